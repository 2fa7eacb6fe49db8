/*
 * Stands between the game and a shared implementation object that does the actual work on one
 * owner's assets. The only state here is pimpl_: an operation tests it, makes the matching call
 * and returns that call's answer as its own. DeserializeAssetsFromBuffer spells these steps out by
 * hand because it has a check of its own to place between them. Release destroys the object, so it
 * has to be the last call made on it.
 */
#include "sdk/modules/velk_sdk/store/velk_sdk_assets.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"

namespace velk {

// The implementation made here is tied to the surroundings that AssetsOutside::Library() supplies,
// whereas the other constructor leaves that choice to whoever built the Pimpl.
VelkSDKAssets::VelkSDKAssets(uint64_t owner_id, uint64_t game_id)
    : pimpl_(std::make_shared<Pimpl>(owner_id, game_id,
                                     AssetsOutside::Library())) {}
VelkSDKAssets::VelkSDKAssets(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
// Destruction gives up this object's share of the implementation and no more. Another holder of
// the same shared_ptr keeps the Pimpl alive past this point.
VelkSDKAssets::~VelkSDKAssets() = default;

uint64_t VelkSDKAssets::GetComponentVersion() { return 0; }

// The object frees itself, so it must have been created with new, must be released once, and its
// pointer is dead afterwards. The answer is a constant because no member may be read after the
// delete.
int32_t VelkSDKAssets::Release() {
  delete this;
  return 0;
}

// Each operation goes to the implementation unchanged, or answers its
// neutral value without one.
#define VELK_ASSETS_FORWARD(call) \
  return pimpl_ ? pimpl_->call : NeutralAnswer<VelkResult>()

VelkResult VelkSDKAssets::AsyncRequestAllAssets(const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsyncRequestAllAssets(user_data));
}

VelkResult VelkSDKAssets::QueryAssetInfo(uint64_t asset_id,
                                         VelkAssetInfo* asset_info) {
  VELK_ASSETS_FORWARD(QueryAssetInfo(asset_id, asset_info));
}

VelkResult VelkSDKAssets::AsyncUpdateAssetsProperty(
    const VelkArray<VelkAssetProperty>& asset_property_list,
    const VelkString& user_data) {
  VELK_ASSETS_FORWARD(
      AsyncUpdateAssetsProperty(asset_property_list, user_data));
}

VelkResult VelkSDKAssets::AsyncDirectConsumeAssets(
    const VelkArray<VelkAssetItem>& assets, const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsyncDirectConsumeAssets(assets, user_data));
}

VelkResult VelkSDKAssets::AsyncStartConsumeAsset(uint64_t asset_id,
                                                 const VelkString& user_data) {
  // The implementation's name begins with Asyn, without the c, so a search for the public name
  // does not lead to it. The same holds for progress, completion, both splits and the merge into a
  // new asset, but not for the exchanges or AsyncMergeAssetTo.
  VELK_ASSETS_FORWARD(AsynStartConsumeAsset(asset_id, user_data));
}

VelkResult VelkSDKAssets::AsyncUpdateConsumeProgress(
    uint64_t asset_id, const VelkString& progress,
    const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsynUpdateConsumeProgress(asset_id, progress, user_data));
}

VelkResult VelkSDKAssets::AsyncCompleteConsumeAsset(
    uint64_t asset_id, uint32_t quantity, const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsynCompleteConsumeAsset(asset_id, quantity, user_data));
}

VelkResult VelkSDKAssets::AsyncExchangeAssets(
    const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
    const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsyncExchangeAssets(old_assets, to, user_data));
}

VelkResult VelkSDKAssets::AsyncExchangeAssetsTo(
    const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
    const uint64_t& add_to, const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsyncExchangeAssetsTo(old_assets, to, add_to, user_data));
}

VelkResult VelkSDKAssets::AsyncSplitAsset(uint64_t source_asset,
                                          uint32_t to_quantity,
                                          const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsynSplitAsset(source_asset, to_quantity, user_data));
}

VelkResult VelkSDKAssets::AsyncSplitAssetTo(uint64_t source_asset,
                                            uint32_t to_quantity,
                                            uint64_t add_to,
                                            const VelkString& user_data) {
  VELK_ASSETS_FORWARD(
      AsynSplitAssetTo(source_asset, to_quantity, add_to, user_data));
}

VelkResult VelkSDKAssets::AsyncMergeAsset(
    const VelkArray<VelkAssetItem>& source_assets,
    const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsynMergeAsset(source_assets, user_data));
}

VelkResult VelkSDKAssets::AsyncMergeAssetTo(
    const VelkArray<VelkAssetItem>& source_assets, uint64_t add_to,
    const VelkString& user_data) {
  VELK_ASSETS_FORWARD(AsyncMergeAssetTo(source_assets, add_to, user_data));
}

VelkResult VelkSDKAssets::SerializeAssetsToBuffer(
    const VelkArray<VelkAssetID>& assets, VelkString* buffer) {
  // The two overloads differ only by the asset list, and each reaches the implementation's
  // overload with the same parameters.
  VELK_ASSETS_FORWARD(SerializeAssetsToBuffer(assets, buffer));
}

VelkResult VelkSDKAssets::SerializeAssetsToBuffer(VelkString* buffer) {
  VELK_ASSETS_FORWARD(SerializeAssetsToBuffer(buffer));
}

VelkResult VelkSDKAssets::DeserializeAssetsFromBuffer(
    VelkID assets_owner, const VelkString& buffer,
    VelkArray<VelkAssetInfo>* assets_info) {
  // A missing implementation is answered before the argument is looked at.
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  // With an implementation present, a null output array ends the call here and the buffer is never
  // handed on. QueryAssetInfo and the serializers pass their output pointers through as given.
  if (assets_info == nullptr) return kErrorInvalidParam;
  return pimpl_->DeserializeAssetsFromBuffer(assets_owner, buffer, assets_info);
}

#undef VELK_ASSETS_FORWARD

}  // namespace velk
