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

/// The small-object helper: IVelkFactory::VelkSmallObjectServiceHelper (slot
/// 26) answers it. Small objects are numbered slots of the game's files in
/// the cloud object store, read by signed address and kept as local copies.
/// The game never frees it. Game thread. The order of the operations is the
/// binary interface, the destructor first; do not reorder.
class IVelkSmallObjectServiceHelper {
 public:
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkSmallObjectServiceHelper() = default;
  /// Downloads the slots' objects into their local copies.
  /// Answered by event 24002 kVelkEventSmallObjectServiceDownloadResult
  /// (velk_event::VelkSmallObjectDownloadResult; result 0,
  /// kErrorSmallObjectServicePartialFailed when some slots failed, kFailure
  /// (1) when all did).
  /// Results: 0 posted; kErrorInvalidParam (2) for no slots.
  virtual VelkResult AsyncDownloadObjects(const VelkArray<uint32_t>& indexes,
                                          const VelkString& user_data) = 0;
  /// The local copy of slot `index`. Results: 0; kErrorInvalidParam (2) for a
  /// null output; kErrorSmallObjectServiceObjectNotExist (24001) for a slot
  /// not listed or without copy; kFailure (1) when the copy cannot be read.
  virtual VelkResult GetObjectContent(uint32_t index, VelkString* content) = 0;
  /// Lists the slots with the state of their local copies.
  /// Answered by event 24001
  /// kVelkEventSmallObjectServiceQueryObjectStateResult
  /// (velk_event::VelkSmallObjectStateQueryResult). Results: 0 posted.
  virtual VelkResult AsyncQueryObjectState(const VelkString& user_data) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SMALL_OBJECT_H_
