/*
 * Turns a Windows system error number into the result reported to the caller, through a single
 * switch that keeps no state.
 */
#include "sdk/modules/velk_sdk/storage/storage_error.h"

#include "platform/file_error.h"

namespace velk {

VelkResult MapWin32ErrorToResult(uint32_t win32_error,
                                 VelkResult default_result) {
  namespace p = platform;
  switch (win32_error) {
    case p::kWin32FileNotFound:
      return kErrorFileNotFound;
    case p::kWin32PathNotFound:
      // Results used here without a named constant are cast from their number.
      return static_cast<VelkResult>(1023);
    case p::kWin32TooManyOpenFiles:
      return static_cast<VelkResult>(1024);
    case p::kWin32AccessDenied:
      return static_cast<VelkResult>(1025);
    case p::kWin32InvalidHandle:
      return static_cast<VelkResult>(1026);
    case p::kWin32SharingViolation:
      return static_cast<VelkResult>(1027);
    case p::kWin32LockViolation:
      return static_cast<VelkResult>(1028);
    // 1030 comes before 1029 here; the pairing of error and result matters, not the order.
    case p::kWin32CannotMake:
      return static_cast<VelkResult>(1030);
    case p::kWin32DiskFull:
      return static_cast<VelkResult>(1029);
    default:
      return default_result;
  }
}

}  // namespace velk
