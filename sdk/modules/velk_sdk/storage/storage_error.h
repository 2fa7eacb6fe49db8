// The result a failed cloud-file operation reports for the system error that
// ended it.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_ERROR_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_ERROR_H_

#include <cstddef>
#include <cstdint>

#include "sdk/common/velk_result.h"

namespace velk {

// Results of cloud files that the result list does not name.
inline constexpr VelkResult kErrorQuotaExceeded = static_cast<VelkResult>(1009);
inline constexpr VelkResult kErrorOfflineMode = static_cast<VelkResult>(8);
inline constexpr VelkResult kErrorStreamFileNameTooLong =
    static_cast<VelkResult>(1020);
inline constexpr VelkResult kErrorCloudStorageOffForApp =
    static_cast<VelkResult>(1021);
inline constexpr VelkResult kErrorCloudStorageOffForPlayer =
    static_cast<VelkResult>(1022);

// The longest name of a stream file in the store, percent-encoded.
inline constexpr size_t kMaxStreamFileNameBytes = 255;

// `win32_error` is a Windows system error (platform/file_error.h); one
// without a result of its own answers `default_result`.
VelkResult MapWin32ErrorToResult(uint32_t win32_error,
                                 VelkResult default_result);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_ERROR_H_
