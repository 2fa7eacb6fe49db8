// The Windows system error that a file operation's errno stands for, so that
// the components which report file failures by those codes see the same
// values here.
#ifndef VELK_PLATFORM_FILE_ERROR_H_
#define VELK_PLATFORM_FILE_ERROR_H_

#include <cstdint>

namespace velk::platform {

inline constexpr uint32_t kWin32FileNotFound = 2;
inline constexpr uint32_t kWin32PathNotFound = 3;
inline constexpr uint32_t kWin32TooManyOpenFiles = 4;
inline constexpr uint32_t kWin32AccessDenied = 5;
inline constexpr uint32_t kWin32InvalidHandle = 6;
inline constexpr uint32_t kWin32SharingViolation = 32;
inline constexpr uint32_t kWin32LockViolation = 33;
inline constexpr uint32_t kWin32CannotMake = 82;
inline constexpr uint32_t kWin32DiskFull = 112;

// 0 for no error and for an errno without a file-error counterpart.
uint32_t Win32ErrorOfErrno(int error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_FILE_ERROR_H_
