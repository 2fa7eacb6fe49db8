#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the cloud object store feature. Until it
// does, pimpl_ stays null and every operation answers its neutral value.

namespace velk {

VelkSmallObjectServiceHelper& VelkSmallObjectServiceHelper::Instance() {
  static VelkSmallObjectServiceHelper helper;
  return helper;
}

VelkSmallObjectServiceHelper::VelkSmallObjectServiceHelper() = default;
VelkSmallObjectServiceHelper::~VelkSmallObjectServiceHelper() = default;

VelkResult VelkSmallObjectServiceHelper::AsyncDownloadObjects(
    const VelkArray<uint32_t>&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSmallObjectServiceHelper::GetObjectContent(uint32_t,
                                                          VelkString*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSmallObjectServiceHelper::AsyncQueryObjectState(
    const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

void VelkSmallObjectServiceHelper::Finalize() {}

}  // namespace velk
