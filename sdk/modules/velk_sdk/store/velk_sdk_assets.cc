#include "sdk/modules/velk_sdk/store/velk_sdk_assets.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the assets feature, made from the owner and
// game ids given here. Until it does, pimpl_ stays null and every operation
// answers its neutral value.

namespace velk {

VelkSDKAssets::VelkSDKAssets(uint64_t, uint64_t) {}
VelkSDKAssets::~VelkSDKAssets() = default;

uint64_t VelkSDKAssets::GetComponentVersion() { return 0; }

int32_t VelkSDKAssets::Release() {
  delete this;
  return 0;
}

VelkResult VelkSDKAssets::AsyncRequestAllAssets(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::QueryAssetInfo(uint64_t, VelkAssetInfo*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncUpdateAssetsProperty(
    const VelkArray<VelkAssetProperty>&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncDirectConsumeAssets(
    const VelkArray<VelkAssetItem>&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncStartConsumeAsset(uint64_t, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncUpdateConsumeProgress(uint64_t,
                                                     const VelkString&,
                                                     const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncCompleteConsumeAsset(uint64_t, uint32_t,
                                                    const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncExchangeAssets(const VelkArray<VelkAssetItem>&,
                                              const VelkProductItem&,
                                              const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncExchangeAssetsTo(const VelkArray<VelkAssetItem>&,
                                                const VelkProductItem&,
                                                uint64_t, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncSplitAsset(uint64_t, uint32_t,
                                          const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncSplitAssetTo(uint64_t, uint32_t, uint64_t,
                                            const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncMergeAsset(const VelkArray<VelkAssetItem>&,
                                          const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::AsyncMergeAssetTo(const VelkArray<VelkAssetItem>&,
                                            uint64_t, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::SerializeAssetsToBuffer(const VelkArray<VelkAssetID>&,
                                                  VelkString*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::SerializeAssetsToBuffer(VelkString*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkSDKAssets::DeserializeAssetsFromBuffer(
    VelkID, const VelkString&, VelkArray<VelkAssetInfo>* assets_info) {
  // A missing implementation is answered before the argument is looked at.
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  if (assets_info == nullptr) return kErrorInvalidParam;
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
