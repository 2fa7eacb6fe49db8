// The assets of one owner behind the public object: the cache of the
// inventory the backend listed, and the operations that change assets on the
// backend and keep the cache in step. Entries run on the game's thread, the
// work in pool tasks that each end with one event and one QoS record.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_VELK_SDK_ASSETS_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_VELK_SDK_ASSETS_PIMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/modules/velk_sdk/store/assets_outside.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets.h"

namespace velk {

class QueryAllAssetsResponse;

inline constexpr int32_t kAssetsQosId = 10336;
// What every asynchronous entry answers in offline mode.
inline constexpr VelkResult kAssetsOfflineAnswer = static_cast<VelkResult>(8);
// What deserialisation answers for a text of another player, game or
// version, or one that deciphers to no message.
inline constexpr VelkResult kErrorAssetsTextNotOwned =
    static_cast<VelkResult>(7025);

// An asset list with each id once, at its first place, holding the sum of
// its quantities; `*overflow` tells a sum above 2^32 - 1 (kept at the
// maximum).
VelkArray<VelkAssetItem> MergeAssetItems(const VelkArray<VelkAssetItem>& items,
                                         bool* overflow = nullptr);
// 2230001..2230008 to 7013..7020, other non-zero results to 1.
VelkResult ConvertAssetsServerResult(uint32_t result);
const char* GetAssetsResultName(VelkResult result);
// The records of one listing page, appended in reply order.
void AppendAssetRecords(const QueryAllAssetsResponse& reply,
                        std::vector<VelkAssetInfo>* records);

class VelkSDKAssets::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  Pimpl(uint64_t velk_id, uint64_t game_id, AssetsOutside outside);

  uint64_t velk_id() const { return velk_id_; }
  uint64_t game_id() const { return game_id_; }

  VelkResult AsyncRequestAllAssets(const VelkString& user_data);
  // The full-inventory query: 0 when the cache took the whole listing.
  VelkResult RequestAllAssets();
  VelkResult QueryAssetInfo(uint64_t asset_id, VelkAssetInfo* out);

  VelkResult AsyncUpdateAssetsProperty(const VelkArray<VelkAssetProperty>& list,
                                       const VelkString& user_data);
  VelkResult AsyncDirectConsumeAssets(const VelkArray<VelkAssetItem>& assets,
                                      const VelkString& user_data);
  VelkResult AsynStartConsumeAsset(uint64_t asset_id,
                                   const VelkString& user_data);
  VelkResult AsynUpdateConsumeProgress(uint64_t asset_id,
                                       const VelkString& progress,
                                       const VelkString& user_data);
  VelkResult AsynCompleteConsumeAsset(uint64_t asset_id, uint32_t quantity,
                                      const VelkString& user_data);
  VelkResult AsyncExchangeAssets(const VelkArray<VelkAssetItem>& old_assets,
                                 const VelkProductItem& to,
                                 const VelkString& user_data);
  VelkResult AsyncExchangeAssetsTo(const VelkArray<VelkAssetItem>& old_assets,
                                   const VelkProductItem& to,
                                   const uint64_t& add_to,
                                   const VelkString& user_data);
  VelkResult AsynSplitAsset(uint64_t source, uint32_t to_quantity,
                            const VelkString& user_data);
  VelkResult AsynSplitAssetTo(uint64_t source, uint32_t to_quantity,
                              uint64_t add_to, const VelkString& user_data);
  VelkResult AsynMergeAsset(const VelkArray<VelkAssetItem>& sources,
                            const VelkString& user_data);
  VelkResult AsyncMergeAssetTo(const VelkArray<VelkAssetItem>& sources,
                               uint64_t add_to, const VelkString& user_data);

  VelkResult SerializeAssetsToBuffer(const VelkArray<VelkAssetID>& ids,
                                     VelkString* buffer);
  VelkResult SerializeAssetsToBuffer(VelkString* buffer);
  VelkResult DeserializeAssetsFromBuffer(VelkID owner, const VelkString& buffer,
                                         VelkArray<VelkAssetInfo>* assets);

  // Cache access, each under the cache lock for its own length.
  bool GetAssetInfoById(uint64_t asset_id, VelkAssetInfo* out);
  void SetAssetInfoById(uint64_t asset_id, const VelkAssetInfo& info);
  void RemoveAssetInfoById(uint64_t asset_id);
  void AppendAssetInfo(const VelkAssetInfo& info);
  std::vector<VelkAssetInfo> CacheSnapshot();

 private:
  // One change of the cache after a successful reply.
  using CacheChange = std::function<void(std::vector<VelkAssetInfo>&)>;
  struct Task;

  // The entry checks every asynchronous operation shares; 0 to post.
  VelkResult EntryCheck(const char* name, const char* offline_name);
  VelkResult IdCheck(const char* name) const;
  void Post(std::function<void(Pimpl&)> work);
  // The entry checks, then `work` posted; what the entry answers.
  VelkResult Start(const char* name, const char* offline_name,
                   std::function<void(Pimpl&)> work);

  // The tries of a change that may meet stale data: a try answering 7015
  // reloads the cache and tries again, three requests at most.
  VelkResult WithRetries(const char* tag, const std::function<VelkResult()>&);
  // Applies `change` to the records as they are now when every id of
  // `needed` is still cached; otherwise reloads the inventory. 0 either way:
  // the backend did the work.
  VelkResult ApplyAfterSuccess(const char* tag,
                               const std::vector<uint64_t>& needed,
                               const CacheChange& change);

  void UpdateAssetsPropertyImpl(VelkArray<VelkAssetProperty> list,
                                VelkString user_data);
  void DirectConsumeAssetsImpl(VelkArray<VelkAssetItem> assets, bool overflow,
                               VelkString user_data);
  void StartConsumeAssetImpl(uint64_t asset_id, VelkString user_data);
  void UpdateConsumeProgressImpl(uint64_t asset_id, VelkString progress,
                                 VelkString user_data);
  void CompleteConsumeAssetImpl(uint64_t asset_id, uint32_t quantity,
                                VelkString user_data);
  void ExchangeAssetsImpl(VelkArray<VelkAssetItem> old_assets,
                          VelkProductItem to, VelkString user_data);
  void ExchangeAssetsToImpl(VelkArray<VelkAssetItem> old_assets,
                            VelkProductItem to, uint64_t add_to,
                            VelkString user_data);
  void SplitAssetImpl(uint64_t source, uint32_t to_quantity,
                      VelkString user_data);
  void SplitAssetToImpl(uint64_t source, uint32_t to_quantity, uint64_t add_to,
                        VelkString user_data);
  void MergeAssetImpl(VelkArray<VelkAssetItem> sources, bool overflow,
                      VelkString user_data);
  void MergeAssetToImpl(VelkArray<VelkAssetItem> sources, bool overflow,
                        uint64_t add_to, VelkString user_data);

  // Rebuilt after every change that moves records.
  void ReindexLocked();

  const uint64_t game_id_;
  const uint64_t velk_id_;
  const AssetsOutside outside_;
  std::mutex lock_;  // guards cache_ and index_
  std::vector<VelkAssetInfo> cache_;
  std::unordered_map<uint64_t, size_t> index_;  // id to its first record
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_VELK_SDK_ASSETS_PIMPL_H_
