/*
 * Checks two promises of the store objects: the virtual methods of the internal interfaces stay in
 * their expected slots, and an object built over no implementation can still be called. Such an
 * object answers a neutral value, which is a failure result, 0, false or null depending on the
 * return type, and leaves the caller's outputs alone. The neutral tests prepare arguments and
 * marked outputs, list the calls in a table of lambdas and then run the table in order. The
 * lambdas capture those locals by reference, so the objects have to live until the loop is over.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/query_product_price.h"
#include "sdk/modules/velk_sdk/store/query_product_price_records.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk/store/query_protocol_players.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets.h"
#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

// One call on an object without implementation. The function makes the call when it is run, not
// when the table is built, and returns true if the answer and the outputs are as expected;
// `operation` names the call in a failure message.
struct NeutralCase {
  const char* operation;
  std::function<bool()> answers_neutral;
};

// Compares by content; comparing the two character pointers directly would only tell whether they
// are the same address.
bool Is(const VelkString& text, const char* expected) {
  return std::string(text.c_str()) == expected;
}

// The internal price and protocol interfaces, which the binding table does
// not list, keep their order too.
TEST(VelkStoreObjectsTest, OperationsSitInTheirSlots) {
  // Slots 0 and 1: the destructor, declared first.
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"Initialize", VirtualSlotOf(&IQueryProductPrice::Initialize)},
              {"QuerySingleProductPrice",
               VirtualSlotOf(&IQueryProductPrice::QuerySingleProductPrice)},
              {"QueryProductListPrice",
               VirtualSlotOf(&IQueryProductPrice::QueryProductListPrice)},
              {"IsProductHasPriceInfo",
               VirtualSlotOf(&IQueryProductPrice::IsProductHasPriceInfo)},
              {"DeleteCachedGamePriceInfo",
               VirtualSlotOf(&IQueryProductPrice::DeleteCachedGamePriceInfo)},
              {"GetSingleProductInfo",
               VirtualSlotOf(&IQueryProductPrice::GetSingleProductInfo)},
          },
          SlotAfter<IQueryProductPrice>(), 0, 2),
      "");
  // The entries stand in expected slot order from slot 2 on, so PayProductRequest is 2 and the
  // thirteenth, SyncQueryPlayerBannedStatus, is 14. A virtual call goes by slot number, so
  // inserting or moving a method shifts those behind it for callers built against the old order.
  // An empty text means that no mismatch was found.
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"PayProductRequest",
               VirtualSlotOf(&IQueryProtocolMgr::PayProductRequest)},
              {"QueryOrderStatus",
               VirtualSlotOf(&IQueryProtocolMgr::QueryOrderStatus)},
              {"QueryProductPrice",
               VirtualSlotOf(&IQueryProtocolMgr::QueryProductPrice)},
              {"SyncQueryXKQID",
               VirtualSlotOf(&IQueryProtocolMgr::SyncQueryXKQID)},
              {"SyncBatchQueryXKQID",
               VirtualSlotOf(&IQueryProtocolMgr::SyncBatchQueryXKQID)},
              {"SyncQueryVelkID",
               VirtualSlotOf(&IQueryProtocolMgr::SyncQueryVelkID)},
              {"AsyncQueryVelkID",
               VirtualSlotOf(&IQueryProtocolMgr::AsyncQueryVelkID)},
              {"AsyncGetPlayersInfo",
               VirtualSlotOf(&IQueryProtocolMgr::AsyncGetPlayersInfo)},
              {"SyncGetPlayersInfo",
               VirtualSlotOf(&IQueryProtocolMgr::SyncGetPlayersInfo)},
              {"QueryUniversal",
               VirtualSlotOf(&IQueryProtocolMgr::QueryUniversal)},
              {"SyncQuerySubscribeWishPlayState",
               VirtualSlotOf(
                   &IQueryProtocolMgr::SyncQuerySubscribeWishPlayState)},
              {"SetQuerySubscribeStateUrl",
               VirtualSlotOf(&IQueryProtocolMgr::SetQuerySubscribeStateUrl)},
              {"SyncQueryPlayerBannedStatus",
               VirtualSlotOf(&IQueryProtocolMgr::SyncQueryPlayerBannedStatus)},
          },
          SlotAfter<IQueryProtocolMgr>(), 0, 2),
      "");
}

// The helper answers null for the objects it would open, and the assets object answers kFailure
// for its operations, with both kinds of output, records and text, left untouched.
TEST(VelkStoreObjectsTest, AssetsWithoutImplementationAreNeutral) {
  // Objects over no implementation, as the factory's objects were before
  // the assets feature joined.
  VelkAssetsHelper without(nullptr);
  // Called through the interface, so the calls take the virtual path that users of the helper
  // take.
  IVelkAssetsHelper& helper = without;
  // Held by a raw interface pointer and given back with Release at the end of the test.
  IVelkAssets* assets =
      new VelkSDKAssets(std::shared_ptr<VelkSDKAssets::Pimpl>());
  const VelkString u("u");
  VelkArray<VelkAssetItem> items;
  // The lists are filled so that a failure cannot be put down to empty input; it has to come from
  // the missing implementation.
  items.push_back(VelkAssetItem{1, 1});
  VelkArray<VelkAssetProperty> properties;
  properties.push_back(VelkAssetProperty{1, 2});
  VelkArray<VelkAssetID> ids;
  ids.push_back(1);
  VelkAssetInfo info;
  // The 7 here and the text "kept" below are markers: a call that wrote a default into its output
  // would change them.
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
         // The order of the && matters: the call runs first, and the marker is checked after it.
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
         // This overload takes a list of ids and the next one takes none; both must fail without
         // clearing the text already in the buffer.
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
         // The output list starts empty, so its size shows that no record was added.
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
  // The buffer and the record are shared between cases and never reset, so a case that spoiled a
  // marker could make later ones fail too; the first name reported is the one to look at.
  for (const NeutralCase& c : kCases) {
    EXPECT_TRUE(c.answers_neutral()) << c.operation;
  }
  // Only after the loop, since the lambdas still call through this pointer.
  assets->Release();
  // Both calls must give the same address: the helper is one shared object, not a new one for each
  // call.
  EXPECT_EQ(&VelkAssetsHelper::Instance(), &VelkAssetsHelper::Instance());
}

// The purchase object follows the same rule as the assets: failure results, untouched outputs, and
// calls without a result that simply return.
TEST(VelkStoreObjectsTest, PurchaseWithoutImplementationIsNeutral) {
  VelkInGamePurchase purchase(nullptr);
  const VelkString u("u");
  VelkArray<VelkProductItem> cart;
  cart.push_back(VelkProductItem{3, 1});
  VelkPurchaseProductInfo product;
  // The marker differs from product 3, which the lookup below asks for, so a record filled in by
  // mistake would show.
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
         // Checks the result and the marker together, because a failure that still wrote to the
         // output would mislead a caller who reuses the record.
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
  // These calls give no answer to compare. The test passes if each returns normally with no
  // implementation to forward to.
  purchase.Update(1000);
  purchase.SetProductsUrl("https://127.0.0.1/products");
  purchase.ReceiveInGamePurchaseWindowCreate(0, "order");
  purchase.ReceiveInGamePurchaseWindowClose(0, "order");
  purchase.ReceiveInGamePurchaseResult(0, "order", true);
}

TEST(VelkStoreObjectsTest,
     PriceAndQueryObjectsWithoutImplementationAreNeutral) {
  // Objects over no implementation, as the factory's objects were before
  // the store joined.
  QueryProductPrice price(nullptr);
  // The price and the query object are separate wrappers, each given a null implementation of its
  // own.
  QueryProtocolMgr query(nullptr);
  ProductPriceRecord record;
  // This marker and the one for the banned status are non-zero, so zeroing the structure on
  // failure would be noticed.
  record.state = 7;
  PlayerBannedStatusInfo banned;
  banned.status = 7;
  VelkArray<VelkID> velk_ids;
  velk_ids.push_back(VelkID(5));
  VelkArray<uint64_t> xkq_ids;
  // Starts as true because false is what a careless failure path would write; only an untouched
  // flag remains true.
  bool subscribed = true;
  const char kRequest[] = "req";
  // The neutral value depends on the kind of call: those that start a request answer 0 here,
  // yes-or-no questions answer false, and calls that report a result answer kFailure.
  // AsyncGetPlayersInfo is asynchronous and still belongs to the last kind.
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
      {"SyncBatchQueryXKQID",
       [&] {
         // One id goes in and the output must stay empty; a list padded with a zero for that id
         // would fail the size check.
         return query.SyncBatchQueryXKQID(11, velk_ids, &xkq_ids) == kFailure &&
                xkq_ids.size() == 0;
       }},
      {"SyncBatchQueryXKQID(null)",
       [&] {
         // A null output must bring the same failure and not be written through.
         return query.SyncBatchQueryXKQID(11, velk_ids, nullptr) == kFailure;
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
         // The size counts the terminating zero of the array, so 4 bytes are passed for the three
         // letters.
         return query.QueryUniversal("S.M", kRequest, sizeof(kRequest), 0) == 0;
       }},
      {"SyncQuerySubscribeWishPlayState",
       [&] {
         // The result alone is not enough: the flag must still hold the true it started with.
         return query.SyncQuerySubscribeWishPlayState(11, &subscribed) ==
                    kFailure &&
                subscribed;
       }},
      {"SyncQueryPlayerBannedStatus",
       [&] {
         return query.SyncQueryPlayerBannedStatus(11, 5, &banned) == kFailure &&
                banned.status == 7;
       }},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, so one run names all
  // the calls that misbehave.
  for (const NeutralCase& c : kCases) {
    EXPECT_TRUE(c.answers_neutral()) << c.operation;
  }
  // Has no result to check; it only has to return without an implementation behind it.
  query.SetQuerySubscribeStateUrl("https://127.0.0.1/subscribed");
  // Repeated calls must reach the same shared object. These instances are separate from the two
  // local objects above, so the cases before did not touch them.
  EXPECT_EQ(&QueryProductPrice::Instance(), &QueryProductPrice::Instance());
  EXPECT_EQ(&QueryProtocolMgr::Instance(), &QueryProtocolMgr::Instance());
}

}  // namespace
}  // namespace velk
