// Stand-in for the logger's statement macro until the logger lands.
#ifndef VELK_SDK_COMMON_INFO_LOG_H_
#define VELK_SDK_COMMON_INFO_LOG_H_

template <typename... Args>
inline void VelkInfoLogIgnore(int, const char*, const Args&...) {}

#define VELK_INFO_LOG(level, ...) VelkInfoLogIgnore(level, __VA_ARGS__)

#endif  // VELK_SDK_COMMON_INFO_LOG_H_
