// The small-object service: short texts that the game's operator publishes by
// index, downloaded on request and read back from the local copy.
#ifndef VELK_SDK_PUBLIC_VELK_SMALL_OBJECT_H_
#define VELK_SDK_PUBLIC_VELK_SMALL_OBJECT_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_services_types.h"

namespace velk {

// The order of the operations is the binary interface, the destructor first;
// do not reorder.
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
