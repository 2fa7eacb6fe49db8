#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "sdk/modules/velk_sdk/store/query_product_price.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {

// Complete only here: the objects never read them without an
// implementation.
struct VelkQueryProductPriceRequest {};
struct VelkQueryProductListPriceRequest {};
struct ProductPriceRecord {
  uint32_t state = 7;
};
struct PlayerBannedStatusInfo {
  uint32_t banned = 7;
};

namespace {

struct SlotCase {
  const char* operation;
  std::ptrdiff_t slot;
  std::ptrdiff_t expected;
};

struct NeutralCase {
  const char* operation;
  std::function<bool()> answers_neutral;
};

bool Is(const VelkString& text, const char* expected) {
  return std::string(text.c_str()) == expected;
}

TEST(VelkStoreObjectsTest, OperationsSitInTheirSlots) {
  using SerializeSome =
      VelkResult (IVelkAssets::*)(const VelkArray<VelkAssetID>&, VelkString*);
  using SerializeAll = VelkResult (IVelkAssets::*)(VelkString*);
  const SlotCase kCases[] = {
      {"OpenAssets", VirtualSlotOf(&IVelkAssetsHelper::OpenAssets), 0},
      {"OpenGameServerAssets",
       VirtualSlotOf(&IVelkAssetsHelper::OpenGameServerAssets), 1},
      {"IVelkAssets::GetComponentVersion",
       VirtualSlotOf(&IVelkAssets::GetComponentVersion), 0},
      {"IVelkAssets::Release", VirtualSlotOf(&IVelkAssets::Release), 1},
      // Slots 2 and 3: the destructor of IVelkComponent.
      {"AsyncRequestAllAssets",
       VirtualSlotOf(&IVelkAssets::AsyncRequestAllAssets), 4},
      {"QueryAssetInfo", VirtualSlotOf(&IVelkAssets::QueryAssetInfo), 5},
      {"AsyncUpdateAssetsProperty",
       VirtualSlotOf(&IVelkAssets::AsyncUpdateAssetsProperty), 6},
      {"AsyncDirectConsumeAssets",
       VirtualSlotOf(&IVelkAssets::AsyncDirectConsumeAssets), 7},
      {"AsyncStartConsumeAsset",
       VirtualSlotOf(&IVelkAssets::AsyncStartConsumeAsset), 8},
      {"AsyncUpdateConsumeProgress",
       VirtualSlotOf(&IVelkAssets::AsyncUpdateConsumeProgress), 9},
      {"AsyncCompleteConsumeAsset",
       VirtualSlotOf(&IVelkAssets::AsyncCompleteConsumeAsset), 10},
      {"AsyncExchangeAssets", VirtualSlotOf(&IVelkAssets::AsyncExchangeAssets),
       11},
      {"AsyncExchangeAssetsTo",
       VirtualSlotOf(&IVelkAssets::AsyncExchangeAssetsTo), 12},
      {"AsyncSplitAsset", VirtualSlotOf(&IVelkAssets::AsyncSplitAsset), 13},
      {"AsyncSplitAssetTo", VirtualSlotOf(&IVelkAssets::AsyncSplitAssetTo), 14},
      {"AsyncMergeAsset", VirtualSlotOf(&IVelkAssets::AsyncMergeAsset), 15},
      {"AsyncMergeAssetTo", VirtualSlotOf(&IVelkAssets::AsyncMergeAssetTo), 16},
      {"SerializeAssetsToBuffer(listed)",
       VirtualSlotOf(
           static_cast<SerializeSome>(&IVelkAssets::SerializeAssetsToBuffer)),
       17},
      {"SerializeAssetsToBuffer(all)",
       VirtualSlotOf(
           static_cast<SerializeAll>(&IVelkAssets::SerializeAssetsToBuffer)),
       18},
      {"DeserializeAssetsFromBuffer",
       VirtualSlotOf(&IVelkAssets::DeserializeAssetsFromBuffer), 19},
      {"AsyncRequestAllPurchasableProducts",
       VirtualSlotOf(&IVelkInGamePurchase::AsyncRequestAllPurchasableProducts),
       0},
      {"AsyncRequestAllProducts",
       VirtualSlotOf(&IVelkInGamePurchase::AsyncRequestAllProducts), 1},
      {"GetProductInfo", VirtualSlotOf(&IVelkInGamePurchase::GetProductInfo),
       2},
      {"AsyncPurchaseProducts",
       VirtualSlotOf(&IVelkInGamePurchase::AsyncPurchaseProducts), 3},
      {"AsyncFinishOrder",
       VirtualSlotOf(&IVelkInGamePurchase::AsyncFinishOrder), 4},
      {"AsyncPurchaseProductsToAssets",
       VirtualSlotOf(&IVelkInGamePurchase::AsyncPurchaseProductsToAssets), 5},
      // IQueryProductPrice and IQueryProtocolMgr: slots 0 and 1 hold the
      // destructor, declared first.
      {"IQueryProductPrice::Initialize",
       VirtualSlotOf(&IQueryProductPrice::Initialize), 2},
      {"QuerySingleProductPrice",
       VirtualSlotOf(&IQueryProductPrice::QuerySingleProductPrice), 3},
      {"QueryProductListPrice",
       VirtualSlotOf(&IQueryProductPrice::QueryProductListPrice), 4},
      {"IsProductHasPriceInfo",
       VirtualSlotOf(&IQueryProductPrice::IsProductHasPriceInfo), 5},
      {"DeleteCachedGamePriceInfo",
       VirtualSlotOf(&IQueryProductPrice::DeleteCachedGamePriceInfo), 6},
      {"GetSingleProductInfo",
       VirtualSlotOf(&IQueryProductPrice::GetSingleProductInfo), 7},
      {"PayProductRequest",
       VirtualSlotOf(&IQueryProtocolMgr::PayProductRequest), 2},
      {"QueryOrderStatus", VirtualSlotOf(&IQueryProtocolMgr::QueryOrderStatus),
       3},
      {"QueryProductPrice",
       VirtualSlotOf(&IQueryProtocolMgr::QueryProductPrice), 4},
      {"SyncQueryXKQID", VirtualSlotOf(&IQueryProtocolMgr::SyncQueryXKQID), 5},
      {"SyncBatchQueryXKQID",
       VirtualSlotOf(&IQueryProtocolMgr::SyncBatchQueryXKQID), 6},
      {"SyncQueryVelkID", VirtualSlotOf(&IQueryProtocolMgr::SyncQueryVelkID),
       7},
      {"AsyncQueryVelkID", VirtualSlotOf(&IQueryProtocolMgr::AsyncQueryVelkID),
       8},
      {"AsyncGetPlayersInfo",
       VirtualSlotOf(&IQueryProtocolMgr::AsyncGetPlayersInfo), 9},
      {"SyncGetPlayersInfo",
       VirtualSlotOf(&IQueryProtocolMgr::SyncGetPlayersInfo), 10},
      {"QueryUniversal", VirtualSlotOf(&IQueryProtocolMgr::QueryUniversal), 11},
      {"SyncQuerySubscribeWishPlayState",
       VirtualSlotOf(&IQueryProtocolMgr::SyncQuerySubscribeWishPlayState), 12},
      {"SetQuerySubscribeStateUrl",
       VirtualSlotOf(&IQueryProtocolMgr::SetQuerySubscribeStateUrl), 13},
      {"SyncQueryPlayerBannedStatus",
       VirtualSlotOf(&IQueryProtocolMgr::SyncQueryPlayerBannedStatus), 14},
  };
  for (const SlotCase& c : kCases) EXPECT_EQ(c.slot, c.expected) << c.operation;
}

TEST(VelkStoreObjectsTest, AssetsWithoutImplementationAreNeutral) {
  IVelkAssetsHelper& helper = VelkAssetsHelper::Instance();
  IVelkAssets* assets = new VelkSDKAssets(5, 11);
  const VelkString u("u");
  VelkArray<VelkAssetItem> items;
  items.push_back(VelkAssetItem{1, 1});
  VelkArray<VelkAssetProperty> properties;
  properties.push_back(VelkAssetProperty{1, 2});
  VelkArray<VelkAssetID> ids;
  ids.push_back(1);
  VelkAssetInfo info;
  info.quantity = 7;
  VelkString buffer("kept");
  VelkArray<VelkAssetInfo> infos;
  const NeutralCase kCases[] = {
      {"OpenAssets", [&] { return helper.OpenAssets() == nullptr; }},
      {"OpenGameServerAssets",
       [&] { return helper.OpenGameServerAssets() == nullptr; }},
      {"GetComponentVersion",
       [&] { return assets->GetComponentVersion() == 0; }},
      {"AsyncRequestAllAssets",
       [&] { return assets->AsyncRequestAllAssets(u) == kFailure; }},
      {"QueryAssetInfo",
       [&] {
         return assets->QueryAssetInfo(1, &info) == kFailure &&
                info.quantity == 7;
       }},
      {"AsyncUpdateAssetsProperty",
       [&] {
         return assets->AsyncUpdateAssetsProperty(properties, u) == kFailure;
       }},
      {"AsyncDirectConsumeAssets",
       [&] { return assets->AsyncDirectConsumeAssets(items, u) == kFailure; }},
      {"AsyncStartConsumeAsset",
       [&] { return assets->AsyncStartConsumeAsset(1, u) == kFailure; }},
      {"AsyncUpdateConsumeProgress",
       [&] {
         return assets->AsyncUpdateConsumeProgress(1, VelkString("50"), u) ==
                kFailure;
       }},
      {"AsyncCompleteConsumeAsset",
       [&] { return assets->AsyncCompleteConsumeAsset(1, 1, u) == kFailure; }},
      {"AsyncExchangeAssets",
       [&] {
         return assets->AsyncExchangeAssets(items, VelkProductItem{}, u) ==
                kFailure;
       }},
      {"AsyncExchangeAssetsTo",
       [&] {
         return assets->AsyncExchangeAssetsTo(items, VelkProductItem{}, 2, u) ==
                kFailure;
       }},
      {"AsyncSplitAsset",
       [&] { return assets->AsyncSplitAsset(1, 1, u) == kFailure; }},
      {"AsyncSplitAssetTo",
       [&] { return assets->AsyncSplitAssetTo(1, 1, 2, u) == kFailure; }},
      {"AsyncMergeAsset",
       [&] { return assets->AsyncMergeAsset(items, u) == kFailure; }},
      {"AsyncMergeAssetTo",
       [&] { return assets->AsyncMergeAssetTo(items, 2, u) == kFailure; }},
      {"SerializeAssetsToBuffer(listed)",
       [&] {
         return assets->SerializeAssetsToBuffer(ids, &buffer) == kFailure &&
                Is(buffer, "kept");
       }},
      {"SerializeAssetsToBuffer(all)",
       [&] {
         return assets->SerializeAssetsToBuffer(&buffer) == kFailure &&
                Is(buffer, "kept");
       }},
      {"DeserializeAssetsFromBuffer",
       [&] {
         return assets->DeserializeAssetsFromBuffer(5, VelkString("x"),
                                                    &infos) == kFailure &&
                infos.size() == 0;
       }},
      // The missing implementation is answered before the null output.
      {"DeserializeAssetsFromBuffer(null)",
       [&] {
         return assets->DeserializeAssetsFromBuffer(5, VelkString("x"),
                                                    nullptr) == kFailure;
       }},
  };
  for (const NeutralCase& c : kCases) {
    EXPECT_TRUE(c.answers_neutral()) << c.operation;
  }
  assets->Release();
  EXPECT_EQ(&VelkAssetsHelper::Instance(), &helper);
}

TEST(VelkStoreObjectsTest, PurchaseWithoutImplementationIsNeutral) {
  VelkInGamePurchase& purchase = VelkInGamePurchase::Instance();
  const VelkString u("u");
  VelkArray<VelkProductItem> cart;
  cart.push_back(VelkProductItem{3, 1});
  VelkPurchaseProductInfo product;
  product.product_id = 7;
  const NeutralCase kCases[] = {
      {"AsyncRequestAllPurchasableProducts",
       [&] {
         return purchase.AsyncRequestAllPurchasableProducts(u) == kFailure;
       }},
      {"AsyncRequestAllProducts",
       [&] { return purchase.AsyncRequestAllProducts(u) == kFailure; }},
      {"GetProductInfo",
       [&] {
         return purchase.GetProductInfo(3, &product) == kFailure &&
                product.product_id == 7;
       }},
      {"AsyncPurchaseProducts",
       [&] { return purchase.AsyncPurchaseProducts(cart, u) == kFailure; }},
      {"AsyncFinishOrder",
       [&] {
         return purchase.AsyncFinishOrder(VelkString("order"), u) == kFailure;
       }},
      {"AsyncPurchaseProductsToAssets",
       [&] {
         return purchase.AsyncPurchaseProductsToAssets(cart, u) == kFailure;
       }},
      {"Initialize", [&] { return !purchase.Initialize(); }},
  };
  for (const NeutralCase& c : kCases) {
    EXPECT_TRUE(c.answers_neutral()) << c.operation;
  }
  purchase.Update(1000);
  purchase.SetProductsUrl("https://127.0.0.1/products");
  purchase.ReceiveInGamePurchaseWindowCreate(106, nullptr);
  purchase.ReceiveInGamePurchaseWindowClose(108, nullptr);
  purchase.ReceiveInGamePurchaseResult(107, nullptr, true);
}

TEST(VelkStoreObjectsTest,
     PriceAndQueryObjectsWithoutImplementationAreNeutral) {
  QueryProductPrice& price = QueryProductPrice::Instance();
  QueryProtocolMgr& query = QueryProtocolMgr::Instance();
  ProductPriceRecord record;
  PlayerBannedStatusInfo banned;
  VelkArray<VelkID> velk_ids;
  velk_ids.push_back(VelkID(5));
  VelkArray<uint64_t> xkq_ids;
  uint64_t id_out = 77;
  bool subscribed = true;
  const char kRequest[] = "req";
  const NeutralCase kCases[] = {
      {"IQueryProductPrice::Initialize", [&] { return !price.Initialize(); }},
      {"QuerySingleProductPrice",
       [&] { return price.QuerySingleProductPrice({}) == 0; }},
      {"QueryProductListPrice",
       [&] { return price.QueryProductListPrice({}) == 0; }},
      {"IsProductHasPriceInfo",
       [&] { return !price.IsProductHasPriceInfo(11, 3); }},
      {"DeleteCachedGamePriceInfo",
       [&] { return !price.DeleteCachedGamePriceInfo(11); }},
      {"GetSingleProductInfo",
       [&] {
         return price.GetSingleProductInfo(11, 3, &record) == kFailure &&
                record.state == 7;
       }},
      {"PayProductRequest",
       [&] { return query.PayProductRequest("{\"game_id\":1}") == 0; }},
      {"QueryOrderStatus", [&] { return query.QueryOrderStatus("{}") == 0; }},
      {"QueryProductPrice", [&] { return query.QueryProductPrice("{}") == 0; }},
      {"SyncQueryXKQID",
       [&] {
         return query.SyncQueryXKQID(11, 5, &id_out) == kFailure &&
                id_out == 77;
       }},
      {"SyncBatchQueryXKQID",
       [&] {
         return query.SyncBatchQueryXKQID(11, velk_ids, &xkq_ids) == kFailure &&
                xkq_ids.size() == 0;
       }},
      {"SyncBatchQueryXKQID(null)",
       [&] {
         return query.SyncBatchQueryXKQID(11, velk_ids, nullptr) == kFailure;
       }},
      {"SyncQueryVelkID",
       [&] {
         return query.SyncQueryVelkID(9, 11, &id_out) == kFailure &&
                id_out == 77;
       }},
      {"AsyncQueryVelkID", [&] { return query.AsyncQueryVelkID(9, 11) == 0; }},
      {"AsyncGetPlayersInfo",
       [&] {
         return query.AsyncGetPlayersInfo(11, 5, 0, false, velk_ids,
                                          VelkString("u")) == kFailure;
       }},
      {"SyncGetPlayersInfo",
       [&] {
         return query.SyncGetPlayersInfo(velk_ids, nullptr, false) == kFailure;
       }},
      {"QueryUniversal",
       [&] {
         return query.QueryUniversal("S.M", kRequest, sizeof(kRequest), 0) == 0;
       }},
      {"SyncQuerySubscribeWishPlayState",
       [&] {
         return query.SyncQuerySubscribeWishPlayState(11, &subscribed) ==
                    kFailure &&
                subscribed;
       }},
      {"SyncQueryPlayerBannedStatus",
       [&] {
         return query.SyncQueryPlayerBannedStatus(11, 5, &banned) == kFailure &&
                banned.banned == 7;
       }},
  };
  for (const NeutralCase& c : kCases) {
    EXPECT_TRUE(c.answers_neutral()) << c.operation;
  }
  query.SetQuerySubscribeStateUrl("https://127.0.0.1/subscribed");
  EXPECT_EQ(&QueryProductPrice::Instance(), &price);
  EXPECT_EQ(&QueryProtocolMgr::Instance(), &query);
}

}  // namespace
}  // namespace velk
