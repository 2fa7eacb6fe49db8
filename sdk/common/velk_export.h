// Marks the symbols a shared library of the system exports by their plain
// names.
#ifndef VELK_SDK_COMMON_VELK_EXPORT_H_
#define VELK_SDK_COMMON_VELK_EXPORT_H_

#define VELK_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // VELK_SDK_COMMON_VELK_EXPORT_H_
