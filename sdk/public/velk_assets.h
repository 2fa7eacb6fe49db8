/// \file
/// The player's assets: the inventory of items bought or granted in the game,
/// their consumption, exchange, split and merge, and a portable text form.
#ifndef VELK_SDK_PUBLIC_VELK_ASSETS_H_
#define VELK_SDK_PUBLIC_VELK_ASSETS_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_assets_types.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// The assets of one owner, made by IVelkAssetsHelper::OpenAssets or
/// OpenGameServerAssets; the game ends it with Release. Game thread. The
/// order of the operations is the binary interface; do not reorder.
class IVelkAssets : public IVelkComponent {
 public:
  /// Loads the owner's inventory into the object's cache.
  /// Answered by event 7001 kVelkEventAssetsRequestAllAssetsFinished
  /// (velk_event::RequestAllAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncRequestAllAssets(const VelkString& user_data) = 0;
  /// Copies one asset's record from the cache. First: AsyncRequestAllAssets
  /// (event 7001). Results: 0; kFailure (1) for a null output or an asset not
  /// in the cache.
  virtual VelkResult QueryAssetInfo(uint64_t asset_id,
                                    VelkAssetInfo* asset_info) = 0;
  /// Places assets (their `position`).
  /// Answered by event 7014 kVelkEventAssetsUpdateAssetPropertyFinished
  /// (velk_event::UpdateAssetsPropertyFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncUpdateAssetsProperty(
      const VelkArray<VelkAssetProperty>& asset_property_list,
      const VelkString& user_data) = 0;
  /// Consumes the quantities of the assets in one step.
  /// Answered by event 7005 kVelkEventAssetsDirectConsumeFinished
  /// (velk_event::DirectConsumeAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncDirectConsumeAssets(
      const VelkArray<VelkAssetItem>& assets, const VelkString& user_data) = 0;
  /// Begins a consumption in steps (next: AsyncUpdateConsumeProgress,
  /// AsyncCompleteConsumeAsset).
  /// Answered by event 7006 kVelkEventAssetsStartConsumeFinished
  /// (velk_event::StartConsumeAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncStartConsumeAsset(uint64_t asset_id,
                                            const VelkString& user_data) = 0;
  /// Records the progress text of a consumption begun with
  /// AsyncStartConsumeAsset.
  /// Answered by event 7007 kVelkEventAssetsUpdateConsumeFinished
  /// (velk_event::UpdateConsumeAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncUpdateConsumeProgress(
      uint64_t asset_id, const VelkString& progress,
      const VelkString& user_data) = 0;
  /// Ends a consumption begun with AsyncStartConsumeAsset, consuming
  /// `quantity`. Answered by event 7008 kVelkEventAssetsCompleteConsumeFinished
  /// (velk_event::CompleteConsumeAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncCompleteConsumeAsset(uint64_t asset_id,
                                               uint32_t quantity,
                                               const VelkString& user_data) = 0;
  /// Exchanges assets for a new asset of a product.
  /// Answered by event 7003 kVelkEventAssetsExchangeAssetsFinished
  /// (velk_event::ExchangeAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncExchangeAssets(
      const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
      const VelkString& user_data) = 0;
  /// Exchanges assets for a product added to the asset `add_to`.
  /// Answered by event 7004 kVelkEventAssetsExchangeAssetsToFinished
  /// (velk_event::ExchangeAssetsToFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncExchangeAssetsTo(
      const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
      const uint64_t& add_to, const VelkString& user_data) = 0;
  /// Splits `to_quantity` off an asset into a new one.
  /// Answered by event 7009 kVelkEventAssetsSplitFinished
  /// (velk_event::SplitAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncSplitAsset(uint64_t source_asset,
                                     uint32_t to_quantity,
                                     const VelkString& user_data) = 0;
  /// Splits `to_quantity` off an asset onto the asset `add_to`.
  /// Answered by event 7010 kVelkEventAssetsSplitToFinished
  /// (velk_event::SplitAssetsToFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncSplitAssetTo(uint64_t source_asset,
                                       uint32_t to_quantity, uint64_t add_to,
                                       const VelkString& user_data) = 0;
  /// Merges assets of one product into a new asset.
  /// Answered by event 7011 kVelkEventAssetsMergeFinished
  /// (velk_event::MergeAssetsFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncMergeAsset(
      const VelkArray<VelkAssetItem>& source_assets,
      const VelkString& user_data) = 0;
  /// Merges assets of one product onto the asset `add_to`.
  /// Answered by event 7012 kVelkEventAssetsMergeToFinished
  /// (velk_event::MergeAssetsToFinished).
  /// Results: 0 posted; kResultOfflineMode (8) offline;
  /// kErrorAssetsVelkIdInvalid (7008) or kErrorAssetsGameIdInvalid (7009)
  /// without a player or game. The event's result names what the checks or the
  /// backend refused (e.g. kErrorAssetsCanNotFindAssetId, 7012); stale data
  /// reloads the inventory and tries again, at most three requests.
  virtual VelkResult AsyncMergeAssetTo(
      const VelkArray<VelkAssetItem>& source_assets, uint64_t add_to,
      const VelkString& user_data) = 0;
  /// Hands a snapshot of the listed assets over as an enciphered text that
  /// reads back only for the same player and game; the text proves no
  /// ownership. First: AsyncRequestAllAssets; an asset not in the cache is
  /// left out of the text. Results: 0; kErrorInvalidParam (2) for a null
  /// output; kErrorAssetsVelkIdInvalid (7008) on an object of a player other
  /// than the signed-in one; kFailure (1) when the text cannot be made.
  virtual VelkResult SerializeAssetsToBuffer(
      const VelkArray<VelkAssetID>& assets, VelkString* buffer) = 0;
  /// The snapshot of every asset in the cache. Results as the listed form.
  virtual VelkResult SerializeAssetsToBuffer(VelkString* buffer) = 0;
  /// Reads a text of SerializeAssetsToBuffer back (also in an object of
  /// OpenGameServerAssets). Results: 0; kErrorInvalidParam (2) for a null
  /// `assets_info`, a text over 8 MiB or one that does not decipher; 7025 (a
  /// code without a name) for a text of another player, game or version;
  /// kFailure (1) when the list cannot take the assets.
  virtual VelkResult DeserializeAssetsFromBuffer(
      VelkID assets_owner, const VelkString& buffer,
      VelkArray<VelkAssetInfo>* assets_info) = 0;
};

/// The assets helper: IVelkFactory::VelkAssetsHelper (slot 18) answers it.
/// The game never frees it. Game thread. The order of the operations is the
/// binary interface; do not reorder.
class IVelkAssetsHelper {
 public:
  /// A new assets object of the current player.
  virtual IVelkAssets* OpenAssets() = 0;
  /// A new assets object of the game server's own identity.
  virtual IVelkAssets* OpenGameServerAssets() = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkAssetsHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ASSETS_H_
