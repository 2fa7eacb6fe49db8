/// \file
/// The small-object service: short texts that the game's operator publishes by
/// index, downloaded on request and read back from the local copy.
#ifndef VELK_SDK_PUBLIC_VELK_SMALL_OBJECT_H_
#define VELK_SDK_PUBLIC_VELK_SMALL_OBJECT_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_services_types.h"

namespace velk {

/// The service's own result codes, beside kSuccess, kFailure and
/// kErrorInvalidParam.
inline constexpr VelkResult kErrorSmallObjectServiceObjectNotExist =
    static_cast<VelkResult>(24001);  ///< slot not listed, or no local copy
inline constexpr VelkResult kErrorSmallObjectServiceStartDownloadFailed =
    static_cast<VelkResult>(24002);  ///< the download could not be queued
inline constexpr VelkResult kErrorSmallObjectServiceDownloadFailed =
    static_cast<VelkResult>(24003);  ///< the transfer failed
inline constexpr VelkResult kErrorSmallObjectServiceWriteFileFailed =
    static_cast<VelkResult>(24004);  ///< the local file could not be written
inline constexpr VelkResult kErrorSmallObjectServiceReplaceFileFailed =
    static_cast<VelkResult>(24005);  ///< the object file was not replaced
inline constexpr VelkResult kErrorSmallObjectServicePartialFailed =
    static_cast<VelkResult>(24006);  ///< some slots of a batch failed
inline constexpr VelkResult kErrorSmallObjectServiceRequestSignatureFailed =
    static_cast<VelkResult>(24007);  ///< the signature call did not complete
inline constexpr VelkResult kErrorSmallObjectServiceServerError =
    static_cast<VelkResult>(24008);  ///< the signature answer was a failure
inline constexpr VelkResult kErrorSmallObjectServiceNoBranchId =
    static_cast<VelkResult>(24009);  ///< the game's branch id is unknown

/// The order of the operations is the binary interface, the destructor first;
/// do not reorder.
class IVelkSmallObjectServiceHelper {
 public:
  virtual ~IVelkSmallObjectServiceHelper() = default;
  virtual VelkResult AsyncDownloadObjects(const VelkArray<uint32_t>& indexes,
                                          const VelkString& user_data) = 0;
  virtual VelkResult GetObjectContent(uint32_t index, VelkString* content) = 0;
  virtual VelkResult AsyncQueryObjectState(const VelkString& user_data) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SMALL_OBJECT_H_
