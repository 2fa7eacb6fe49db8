// The operations that change assets, against the sandbox backend: what each
// sends, answers and leaves in the cache for each state of the cache.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/assets_test_support.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {
namespace {

using assets_test::Asset;
using assets_test::AssetsBackendTest;
using assets_test::ExpectHolding;
using assets_test::Held;
using assets_test::Items;
using assets_test::kGame;
using assets_test::kPlayer;
using Assets = VelkSDKAssets::Pimpl;

// The inventory every case starts from: 11 and 12 of product 501, 13 of
// product 502 in consumption, 14 of product 501.
std::vector<sandbox::SeededAsset> Inventory() {
  // The mix gives each refusal something to hit: 11, 12 and 14 share a product and can be merged,
  // 13 differs from them in both product and state, and 14 holds a single unit. Id 99 is left out
  // so that the cases can use it as the absent asset.
  return {Asset(11, 501, 5), Asset(12, 501, 3), Asset(13, 502, 4, 2),
          Asset(14, 501, 1)};
}
// The same holdings as Inventory in the form ExpectHolding compares. The two must be edited
// together, or the refused cases fail for the wrong reason.
const std::vector<Held> kUnchanged = {{11, 5}, {12, 3}, {13, 4, 2}, {14, 1}};

// Gives the id, the quantity the client believed it held, and the units to take or add. Using 2 of
// the 5 units of asset 11 reads "11/5/2".
std::string Wire(const AssetItem& item) {
  return std::to_string(item.asset_id()) + "/" +
         std::to_string(item.origin_asset_num()) + "/" +
         std::to_string(item.change_asset_num());
}

// A space follows each item, the last one included, so expected texts for item lists end in a
// space, as "11/5/5 " does.
template <typename Items>
std::string WireAll(const Items& items) {
  std::string text;
  for (const AssetItem& item : items) text += Wire(item) + " ";
  return text;
}

// One operation with what it must send, report, leave in the cache and write to the quality
// record. When method is null, sent is null as well and expected_sent is not looked at.
struct ChangeCase {
  const char* name;
  std::function<VelkResult(Assets&)> call;
  const char* method;  // the backend call, null when nothing may be sent
  // The fields of the last request as "id/origin/change" texts.
  std::function<std::string(sandbox::SandboxBackend&)> sent;
  const char* expected_sent;
  // The result carried by the event, not the value the call returns, which Run expects to be
  // kSuccess in each case.
  VelkResult result;
  // A row is id, quantity, state, product and position, with trailing values left out where a case
  // does not care. State 2 marks an asset in consumption.
  std::vector<Held> cache_after;
  // The texts of the quality record, in order. They are written for refused operations too.
  std::vector<std::string> qos_texts;
};

class AssetsChangeTest : public AssetsBackendTest {
 protected:
  // Makes the sent function for a case from a request type and a formatter. Request is deduced
  // from the formatter's parameter, so the two cannot disagree.
  template <typename Request>
  std::function<std::string(sandbox::SandboxBackend&)> Last(
      const std::string& method, std::string (*text)(const Request&)) {
    // The method name is copied into the lambda because the argument is a temporary that is gone
    // by the time Run calls it. The backend argument goes unused, since Sent already reads from
    // the fixture.
    return [this, method, text](sandbox::SandboxBackend&) {
      auto sent = Sent<Request>(method);
      // Returning "none" keeps back() off an empty list and makes a missing request show up as a
      // readable mismatch.
      return sent.empty() ? std::string("none") : text(sent.back());
    };
  }

  // Plays one case from a fresh inventory and a fresh client, so cases do not depend on their
  // order. Those that create an asset all expect id 900001, which relies on this setup starting
  // the numbering over.
  void Run(const ChangeCase& c) {
    SCOPED_TRACE(c.name);
    backend_->SeedAssets(kGame, kPlayer, Inventory());
    // Without this, requests left by an earlier case with the same method would be counted by
    // CallsOf below.
    backend_->ClearRequests();
    auto assets = Open();
    // Fills the cache before the operation under test. It finishes without RunPosted, so the
    // single posted task expected below belongs to the case's own call.
    ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
    // Taken after the load, so the load's own request does not count against the cases that must
    // send nothing.
    const size_t before = backend_->Calls().size();
    // Holds for refused operations as well: the checks against the cache run in the posted task,
    // and their outcome shows only in the event.
    ASSERT_EQ(c.call(*assets), kSuccess);
    ASSERT_EQ(outside_.RunPosted(), 1u);
    // Read through the base type because the cases end in different event types. The fields
    // compared here are the ones they have in common.
    EventBase* event = outside_.Last<EventBase>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.result);
    EXPECT_EQ(event->velk_id.get_id(), kPlayer);
    EXPECT_EQ(event->game_id.get_id(), kGame);
    EXPECT_STREQ(event->user_data.c_str(), "ud");
    if (c.method == nullptr) {
      EXPECT_EQ(backend_->Calls().size(), before) << "nothing is sent";
    } else {
      // Exactly one request also shows that no retry took place, since a retry would send the same
      // method again.
      EXPECT_EQ(CallsOf(c.method), 1u);
      EXPECT_EQ(c.sent(*backend_), c.expected_sent);
    }
    ExpectHolding(*assets, c.cache_after, c.name);
    qos::QosRecord record = outside_.LastQos();
    EXPECT_EQ(record.qos_id, kAssetsQosId);
    ASSERT_EQ(record.int_values.size(), 7u);
    // The record holds 32-bit integers, so a 64-bit id is written as its low half followed by its
    // high half. An id of 0x0000000500000007 would appear as 7 and then 5. Slot 4, the operation's
    // number, is left to EachOperationReportsItsNumber.
    EXPECT_EQ(record.int_values[0], static_cast<int32_t>(kGame & 0xFFFFFFFF));
    EXPECT_EQ(record.int_values[1], static_cast<int32_t>(kGame >> 32));
    EXPECT_EQ(record.int_values[2], static_cast<int32_t>(kPlayer & 0xFFFFFFFF));
    EXPECT_EQ(record.int_values[3], static_cast<int32_t>(kPlayer >> 32));
    EXPECT_EQ(record.int_values[5], assets_test::kElapsedMs);
    // The quality record has to report the same result as the event, refusals included.
    EXPECT_EQ(record.int_values[6], c.result);
    EXPECT_EQ(record.str_values, c.qos_texts);
  }
};

std::string DirectText(const DirectConsumeAssetsRequest& r) {
  return WireAll(r.asset_items());
}
std::string CompleteText(const CompleteConsumeAssetRequest& r) {
  return Wire(r.asset_item());
}
std::string StartText(const StartConsumeAssetRequest& r) {
  return std::to_string(r.asset_id());
}
std::string ProgressText(const UpdateConsumeProgressRequest& r) {
  return std::to_string(r.asset_id()) + ":" + r.progress();
}
// The destination is either a product, for a new asset, or an existing asset. Both are printed if
// present, so a request that carried the two at once would not match either kind of expected text.
std::string ExchangeText(const ExchangeAssetsRequest& r) {
  std::string text = WireAll(r.old_asset_items());
  if (r.has_to_product_item()) {
    text += "product " + std::to_string(r.to_product_item().product_id()) +
            "x" + std::to_string(r.to_product_item().product_num());
  }
  if (r.has_add_to_exist_asset_item()) {
    text += "to " + Wire(r.add_to_exist_asset_item());
  }
  return text;
}
// A split has one source and Wire adds no space after it, hence the space before "to" that the
// exchange and merge texts do not need.
std::string SplitText(const SplitAssetRequest& r) {
  std::string text = Wire(r.src_asset_item());
  if (r.has_add_to_exist_asset_item()) {
    text += " to " + Wire(r.add_to_exist_asset_item());
  }
  return text;
}
std::string MergeText(const MergeAssetRequest& r) {
  std::string text = WireAll(r.src_asset_items());
  if (r.has_add_to_exist_asset_item()) {
    text += "to " + Wire(r.add_to_exist_asset_item());
  }
  return text;
}
// The item's last number is 0 because a property update takes no units. Moving asset 11 to
// position 7 reads "11/5/0@7 ".
std::string PropertyText(const UpdateAssetsPropertyRequest& r) {
  std::string text;
  for (const AssetProperty& p : r.asset_properties()) {
    text += Wire(p.asset_item()) + "@" + std::to_string(p.position()) + " ";
  }
  return text;
}

TEST_F(AssetsChangeTest, ConsumptionAndPropertyUpdate) {
  VelkString never;
  // A string never given a text has no storage, as one from the flat
  // binding may arrive.
  static_cast<VelkArray<char>&>(never).clear();
  // The short cases carry rules too. Starting asset 12 sets its state to 2. Completing 1 of the 4
  // units of asset 13 leaves 3 and returns the state to 1, while completing all 4 removes the
  // record. Completing 5 is refused from the cache alone.
  const ChangeCase cases[] = {
      {"direct consumption of one asset named twice",
       [](Assets& a) {
         // Repeated ids are added up before anything is checked or sent: 2 and 3 become one item
         // of 5. That is all asset 11 holds, so its record leaves the cache. The quality text
         // shows the sum as well.
         return a.AsyncDirectConsumeAssets(Items({{11, 2}, {11, 3}}), "ud");
       },
       "DirectConsumeAssets",
       Last("DirectConsumeAssets", &DirectText),
       "11/5/5 ",
       kSuccess,
       {{12, 3}, {13, 4, 2}, {14, 1}},
       {"a_id:11, num:5;"}},
      {"direct consumption of two assets",
       [](Assets& a) {
         // Items keep the order in which the caller first named them; they are not sorted by id.
         return a.AsyncDirectConsumeAssets(Items({{12, 1}, {11, 2}}), "ud");
       },
       "DirectConsumeAssets",
       Last("DirectConsumeAssets", &DirectText),
       "12/3/1 11/5/2 ",
       kSuccess,
       {{11, 3}, {12, 2}, {13, 4, 2}, {14, 1}},
       {"a_id:12, num:1;a_id:11, num:2;"}},
      {"direct consumption of an absent asset",
       [](Assets& a) {
         // One bad item refuses the whole call. Asset 11 could have given its unit, but it stays
         // at 5 and nothing is sent.
         return a.AsyncDirectConsumeAssets(Items({{11, 1}, {99, 1}}), "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"a_id:11, num:1;a_id:99, num:1;"}},
      {"direct consumption of more than held",
       [](Assets& a) {
         return a.AsyncDirectConsumeAssets(Items({{12, 4}}), "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetConsumeQuantityTooBig,
       kUnchanged,
       {"a_id:12, num:4;"}},
      {"direct consumption of an asset in consumption",
       [](Assets& a) {
         // One unit is within the 4 held, so the refusal comes from the asset's state and not from
         // the quantity.
         return a.AsyncDirectConsumeAssets(Items({{13, 1}}), "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetStateConsuing,
       kUnchanged,
       {"a_id:13, num:1;"}},
      {"direct consumption of nothing",
       [](Assets& a) {
         // A total of zero leaves nothing to do, which counts as success without a request.
         return a.AsyncDirectConsumeAssets(Items({{11, 0}}), "ud");
       },
       nullptr,
       nullptr,
       "",
       kSuccess,
       kUnchanged,
       {"a_id:11, num:0;"}},
      {"direct consumption whose sum passes 32 bits",
       [](Assets& a) {
         // The two halves add up to 4294967296, which is 0 in 32 bits and would pass as consuming
         // nothing. The sum stops at 4294967295 instead, and that is more than the 5 held.
         return a.AsyncDirectConsumeAssets(
             Items({{11, 0x80000000u}, {11, 0x80000000u}}), "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetConsumeQuantityTooBig,
       kUnchanged,
       {"a_id:11, num:4294967295;"}},
      {"start",
       [](Assets& a) { return a.AsynStartConsumeAsset(12, "ud"); },
       "StartConsumeAsset",
       Last("StartConsumeAsset", &StartText),
       "12",
       kSuccess,
       {{11, 5}, {12, 3, 2}, {13, 4, 2}, {14, 1}},
       {"asset_id:12"}},
      {"start of an absent asset",
       [](Assets& a) { return a.AsynStartConsumeAsset(99, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"asset_id:99"}},
      {"progress",
       [](Assets& a) { return a.AsynUpdateConsumeProgress(13, "half", "ud"); },
       "UpdateConsumeProgress",
       Last("UpdateConsumeProgress", &ProgressText),
       "13:half",
       kSuccess,
       kUnchanged,
       {"asset_id:13;progress:half"}},
      {"empty progress",
       [](Assets& a) { return a.AsynUpdateConsumeProgress(13, "", "ud"); },
       "UpdateConsumeProgress",
       Last("UpdateConsumeProgress", &ProgressText),
       "13:",
       kSuccess,
       kUnchanged,
       {"asset_id:13;no progress"}},
      {"progress without a text",
       [&never](Assets& a) {
         // A string without storage is refused, while the empty text of the case before is sent as
         // "13:". Both are logged as "no progress". The capture by reference is sound because Run
         // is called while never is still in scope.
         return a.AsynUpdateConsumeProgress(13, never, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetsUpdateConsumeProgressNull,
       kUnchanged,
       {"asset_id:13;no progress"}},
      {"progress of an asset not in consumption",
       [](Assets& a) { return a.AsynUpdateConsumeProgress(12, "x", "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetStateNotConsuing,
       kUnchanged,
       {"asset_id:12;progress:x"}},
      {"completion leaving units",
       [](Assets& a) { return a.AsynCompleteConsumeAsset(13, 1, "ud"); },
       "CompleteConsumeAsset",
       Last("CompleteConsumeAsset", &CompleteText),
       "13/4/1",
       kSuccess,
       {{11, 5}, {12, 3}, {13, 3, 1}, {14, 1}},
       {"asset_id:13;quantity:1"}},
      {"completion of everything",
       [](Assets& a) { return a.AsynCompleteConsumeAsset(13, 4, "ud"); },
       "CompleteConsumeAsset",
       Last("CompleteConsumeAsset", &CompleteText),
       "13/4/4",
       kSuccess,
       {{11, 5}, {12, 3}, {14, 1}},
       {"asset_id:13;quantity:4"}},
      {"completion of an asset not in consumption",
       [](Assets& a) { return a.AsynCompleteConsumeAsset(12, 1, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetStateNotConsuing,
       kUnchanged,
       {"asset_id:12;quantity:1"}},
      {"completion of more than held",
       [](Assets& a) { return a.AsynCompleteConsumeAsset(13, 5, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetConsumeQuantityTooBig,
       kUnchanged,
       {"asset_id:13;quantity:5"}},
      {"property update",
       [](Assets& a) {
         VelkArray<VelkAssetProperty> list;
         list.push_back({11, 7});
         // A negative position is passed through unchanged, to the backend and into the cache.
         list.push_back({12, -3});
         return a.AsyncUpdateAssetsProperty(list, "ud");
       },
       "UpdateAssetsProperty",
       Last("UpdateAssetsProperty", &PropertyText),
       "11/5/0@7 12/3/0@-3 ",
       kSuccess,
       {{11, 5, 1, 501, 7}, {12, 3, 1, 501, -3}, {13, 4, 2}, {14, 1}},
       {"a_id:11,pos:7;a_id:12,pos:-3;"}},
      {"property update of an absent asset",
       [](Assets& a) {
         // The valid entry for asset 11 comes first, which shows that nothing is applied before
         // the whole list has been checked.
         VelkArray<VelkAssetProperty> list;
         list.push_back({11, 7});
         list.push_back({99, 1});
         return a.AsyncUpdateAssetsProperty(list, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"a_id:11,pos:7;a_id:99,pos:1;"}},
  };
  // A failed ASSERT inside Run leaves only that call, so the remaining cases still run.
  for (const ChangeCase& c : cases) Run(c);
}

TEST_F(AssetsChangeTest, ExchangeSplitAndMerge) {
  const VelkString ud = "ud";
  // A split of 0 units succeeds without a request for asset 11 but fails for the absent 99, so
  // existence is checked before the zero quantity. Where a split or exchange was to create an
  // asset and is not sent, the quality text gives the new id as 0.
  const ChangeCase cases[] = {
      {"exchange into a new asset",
       [](Assets& a) {
         // Asset 12 gives all 3 units and disappears, while 11 keeps 3 of 5. The new record takes
         // its quantity and product from the requested item, 2 of 777, and starts at position -1.
         return a.AsyncExchangeAssets(Items({{11, 2}, {12, 3}}), {777, 2},
                                      "ud");
       },
       "ExchangeAssets",
       Last("ExchangeAssets", &ExchangeText),
       "11/5/2 12/3/3 product 777x2",
       kSuccess,
       {{11, 3}, {13, 4, 2}, {14, 1}, {900001, 2, 1, 777, -1}},
       {"a_id:11,num:2;a_id:12,num:3;", "p_id:777,num:2;new_aid:900001"}},
      {"exchange of an asset in consumption",
       [](Assets& a) {
         return a.AsyncExchangeAssets(Items({{13, 1}}), {777, 1}, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetStateConsuing,
       kUnchanged,
       {"a_id:13,num:1;", "p_id:777,num:1;new_aid:0"}},
      {"exchange of an absent asset",
       [](Assets& a) {
         return a.AsyncExchangeAssets(Items({{99, 1}}), {777, 1}, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"a_id:99,num:1;", "p_id:777,num:1;new_aid:0"}},
      {"exchange into an existing asset",
       [](Assets& a) {
         // The request names asset 14 in place of a product: "14/1/2" says that it held 1 and
         // gains 2, which gives the 3 in the cache. The units added come from the product item,
         // not from the 1 unit given up.
         return a.AsyncExchangeAssetsTo(Items({{11, 1}}), {501, 2}, 14, "ud");
       },
       "ExchangeAssets",
       Last("ExchangeAssets", &ExchangeText),
       "11/5/1 to 14/1/2",
       kSuccess,
       {{11, 4}, {12, 3}, {13, 4, 2}, {14, 3}},
       {"a_id:11,num:1;", "p_id:501,num:2;to_aid:14"}},
      {"exchange into an absent asset",
       [](Assets& a) {
         // The destination is looked up in the cache before sending, just as the sources are.
         return a.AsyncExchangeAssetsTo(Items({{11, 1}}), {501, 2}, 99, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"a_id:11,num:1;", "p_id:501,num:2;to_aid:99"}},
      {"exchange of more than held",
       [](Assets& a) {
         // Asset 14 holds 1 unit, so asking for 2 fails although the destination, 11, is valid.
         return a.AsyncExchangeAssetsTo(Items({{14, 2}}), {501, 2}, 11, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetConsumeQuantityTooBig,
       kUnchanged,
       {"a_id:14,num:2;", "p_id:501,num:2;to_aid:11"}},
      {"split into a new asset",
       [](Assets& a) { return a.AsynSplitAsset(11, 2, "ud"); },
       "SplitAsset",
       Last("SplitAsset", &SplitText),
       "11/5/2",
       kSuccess,
       {{11, 3}, {12, 3}, {13, 4, 2}, {14, 1}, {900001, 2, 1, 501, -1}},
       {"asset_id:11;quantity:2;new_asset_id:900001"}},
      {"split of nothing",
       [](Assets& a) { return a.AsynSplitAsset(11, 0, "ud"); },
       nullptr,
       nullptr,
       "",
       kSuccess,
       kUnchanged,
       {"asset_id:11;quantity:0;new_asset_id:0"}},
      {"split of nothing from an absent asset",
       [](Assets& a) { return a.AsynSplitAsset(99, 0, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"asset_id:99;quantity:0;new_asset_id:0"}},
      {"split of an asset in consumption",
       [](Assets& a) { return a.AsynSplitAsset(13, 1, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetStateConsuing,
       kUnchanged,
       {"asset_id:13;quantity:1;new_asset_id:0"}},
      {"split of more than held",
       [](Assets& a) { return a.AsynSplitAsset(12, 4, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetConsumeQuantityTooBig,
       kUnchanged,
       {"asset_id:12;quantity:4;new_asset_id:0"}},
      {"split into an existing asset",
       [](Assets& a) { return a.AsynSplitAssetTo(11, 2, 12, "ud"); },
       "SplitAsset",
       Last("SplitAsset", &SplitText),
       "11/5/2 to 12/3/2",
       kSuccess,
       {{11, 3}, {12, 5}, {13, 4, 2}, {14, 1}},
       {"asset_id:11;quantity:2;to_asset_id:12"}},
      {"split into an absent asset",
       [](Assets& a) { return a.AsynSplitAssetTo(11, 2, 99, "ud"); },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"asset_id:11;quantity:2;to_asset_id:99"}},
      {"merge into a new asset",
       [](Assets& a) {
         // The two entries for asset 11 join into 5 units in the place of the first, and 12 adds
         // 1, so the new asset holds 6. It keeps the sources' product, 501.
         return a.AsynMergeAsset(Items({{11, 2}, {12, 1}, {11, 3}}), "ud");
       },
       "MergeAsset",
       Last("MergeAsset", &MergeText),
       "11/5/5 12/3/1 ",
       kSuccess,
       {{12, 2}, {13, 4, 2}, {14, 1}, {900001, 6, 1, 501, -1}},
       {"a_id:11,num:5;a_id:12,num:1;", "new_aid:900001;"}},
      {"merge of different products",
       [](Assets& a) {
         // Asset 13 breaks two rules at once, being of product 502 and in consumption. The product
         // error is the one reported, which fixes the order of those checks.
         return a.AsynMergeAsset(Items({{11, 1}, {13, 1}}), "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetDifferentProductId,
       kUnchanged,
       {"a_id:11,num:1;a_id:13,num:1;", "new_aid:0;"}},
      {"merge into an existing asset",
       [](Assets& a) {
         // The destination's gain is the sum over the sources, here 1 and 1, which takes asset 14
         // from 1 to 3.
         return a.AsyncMergeAssetTo(Items({{11, 1}, {12, 1}}), 14, "ud");
       },
       "MergeAsset",
       Last("MergeAsset", &MergeText),
       "11/5/1 12/3/1 to 14/1/2",
       kSuccess,
       {{11, 4}, {12, 2}, {13, 4, 2}, {14, 3}},
       {"a_id:11,num:1;a_id:12,num:1;", "to_aid:14"}},
      {"merge into an absent asset",
       [](Assets& a) {
         return a.AsyncMergeAssetTo(Items({{11, 1}}), 99, "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetsCanNotFindAssetId,
       kUnchanged,
       {"a_id:11,num:1;", "to_aid:99"}},
      {"merge whose sum passes 32 bits",
       [](Assets& a) {
         // The sum runs across different assets and would wrap to 0 in 32 bits. The entry for 11
         // alone already exceeds the 5 units held, and the quality text still gives each requested
         // quantity in full.
         return a.AsyncMergeAssetTo(Items({{11, 0xFFFFFFFFu}, {12, 1}}), 14,
                                    "ud");
       },
       nullptr,
       nullptr,
       "",
       kErrorAssetConsumeQuantityTooBig,
       kUnchanged,
       {"a_id:11,num:4294967295;a_id:12,num:1;", "to_aid:14"}},
  };
  for (const ChangeCase& c : cases) Run(c);
}

// Checks slot 4 of the quality record, which Run leaves out. The numbers are part of what is
// reported, so renumbering an operation has to show up here.
TEST_F(AssetsChangeTest, EachOperationReportsItsNumber) {
  const std::pair<std::function<VelkResult(Assets&)>, int32_t> operations[] = {
      {[](Assets& a) { return a.AsyncRequestAllAssets(""); }, 1},
      {[](Assets& a) {
         return a.AsyncDirectConsumeAssets(Items({{11, 1}}), "");
       },
       2},
      {[](Assets& a) { return a.AsynStartConsumeAsset(12, ""); }, 3},
      {[](Assets& a) { return a.AsynUpdateConsumeProgress(13, "p", ""); }, 4},
      {[](Assets& a) { return a.AsynCompleteConsumeAsset(13, 1, ""); }, 5},
      {[](Assets& a) {
         return a.AsyncExchangeAssets(Items({{11, 1}}), {5, 1}, "");
       },
       7},
      {[](Assets& a) {
         return a.AsyncExchangeAssetsTo(Items({{11, 1}}), {5, 1}, 12, "");
       },
       8},
      {[](Assets& a) { return a.AsynSplitAsset(11, 1, ""); }, 9},
      {[](Assets& a) { return a.AsynSplitAssetTo(11, 1, 12, ""); }, 10},
      {[](Assets& a) {
         return a.AsynMergeAsset(Items({{11, 1}}), "");
       },
       11},
      {[](Assets& a) {
         // Both kinds of merge report 11, whereas exchange and split have separate numbers for
         // their two kinds.
         return a.AsyncMergeAssetTo(Items({{11, 1}}), 12, "");
       },
       11},
      {[](Assets& a) { return a.AsyncUpdateAssetsProperty({}, ""); }, 14},
  };
  for (const auto& [call, number] : operations) {
    // Seeded anew for each operation because the earlier ones change what the backend holds.
    backend_->SeedAssets(kGame, kPlayer, Inventory());
    auto assets = Open();
    ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
    ASSERT_EQ(call(*assets), kSuccess);
    outside_.RunPosted();
    qos::QosRecord record = outside_.LastQos();
    // Stops before the indexing below if the record has another shape. The number is printed
    // because this loop has no named cases.
    ASSERT_EQ(record.int_values.size(), 7u) << number;
    EXPECT_EQ(record.int_values[4], number);
    EXPECT_EQ(record.int_values[6], kSuccess) << number;
  }
}

// Looks at the fields that belong to single event types. The operations share one client and build
// on each other's results, so moving a step can change the ids and quantities expected later.
TEST_F(AssetsChangeTest, EventsCarryTheirOwnFields) {
  backend_->SeedAssets(kGame, kPlayer, Inventory());
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  assets->AsyncExchangeAssetsTo(Items({{11, 1}}), {501, 2}, 14, "ud");
  outside_.RunPosted();
  auto* to = outside_.Last<velk_event::ExchangeAssetsToFinished>();
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->exchange_to_asset_id, 14u);
  EXPECT_EQ(to->to_product_info.product_id, 501u);
  ASSERT_EQ(to->old_assets.size(), 1u);
  assets->AsynSplitAsset(12, 1, "ud");
  outside_.RunPosted();
  auto* split = outside_.Last<velk_event::SplitAssetsFinished>();
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->source_asset, 12u);
  EXPECT_EQ(split->to_quantity, 1);
  // The exchange before went into existing asset 14 and created nothing, so the split is the first
  // operation to receive a new id.
  EXPECT_EQ(split->new_asset_id, 900001u);
  assets->AsynUpdateConsumeProgress(13, "two thirds", "ud");
  outside_.RunPosted();
  VelkAssetInfo record;
  ASSERT_EQ(assets->QueryAssetInfo(13, &record), kSuccess);
  EXPECT_STREQ(record.progress.c_str(), "two thirds");  // the cache follows
  auto* progress = outside_.Last<velk_event::UpdateConsumeAssetsFinished>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->asset_id, 13u);
  assets->AsynCompleteConsumeAsset(13, 2, "ud");
  outside_.RunPosted();
  auto* complete = outside_.Last<velk_event::CompleteConsumeAssetsFinished>();
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->asset_item.asset_id, 13u);
  EXPECT_EQ(complete->asset_item.quantity, 2);
  // Asset 11 still has 4 units after the exchange, enough for 1 and 1. The event lists the joined
  // entry, one asset with quantity 2, and not the two the caller passed.
  assets->AsynMergeAsset(Items({{11, 1}, {11, 1}}), "ud");
  outside_.RunPosted();
  auto* merge = outside_.Last<velk_event::MergeAssetsFinished>();
  ASSERT_NE(merge, nullptr);
  ASSERT_EQ(merge->source_assets.size(), 1u);
  EXPECT_EQ(merge->source_assets.Item(0).quantity, 2);
}

struct BackendAnswer {
  const char* name;
  std::vector<uint32_t> results;  // of the change, in turn
  VelkResult result;
  // Counts the first attempt together with its retries.
  size_t requests;
  // Counts full inventory loads made by the operation itself. The initial load is cleared away
  // before counting starts.
  size_t reloads;
};

// An answer of stale data makes the client reload and send again, up to three requests. One stale
// answer followed by 0 gives 2 requests and 1 reload. Three in a row give 3 and 3, since the last
// refusal reloads too, and end in kFailure. Other errors are reported at once.
TEST_F(AssetsChangeTest, BackendResultsMapAndStaleDataReloads) {
  const BackendAnswer answers[] = {
      {"stale once", {2230003, 0}, kSuccess, 2, 1},
      {"stale three times", {2230003, 2230003, 2230003}, kFailure, 3, 3},
      {"asset in consumption", {2230004}, kErrorAssetInConsume, 1, 0},
      {"outside the asset codes", {2230009}, kFailure, 1, 0},
  };
  for (const BackendAnswer& a : answers) {
    SCOPED_TRACE(a.name);
    backend_->SeedAssets(kGame, kPlayer, Inventory());
    auto assets = Open();
    ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
    // Has to come after the load, or its QueryAllAssets would be added to the expected reloads.
    backend_->ClearRequests();
    backend_->ScriptAssetsResults("CompleteConsumeAsset", a.results);
    assets->AsynCompleteConsumeAsset(13, 1, "");
    outside_.RunPosted();
    EXPECT_EQ(outside_.Last<EventBase>()->result, a.result);
    EXPECT_EQ(CallsOf("CompleteConsumeAsset"), a.requests);
    EXPECT_EQ(CallsOf("QueryAllAssets"), a.reloads);
  }
  // The start and the progress update do not reload; the progress update
  // maps nothing.
  backend_->SeedAssets(kGame, kPlayer, Inventory());
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  backend_->ScriptAssetsResults("StartConsumeAsset", {2230003});
  // The code that made the completion above reload and retry is reported here directly, as
  // kErrorAssetDataTooOld.
  assets->AsynStartConsumeAsset(12, "");
  backend_->ScriptAssetsResults("UpdateConsumeProgress", {2230004});
  assets->AsynUpdateConsumeProgress(13, "p", "");
  backend_->ScriptAssetsResults("UpdateAssetsProperty", {2230005});
  VelkArray<VelkAssetProperty> list;
  list.push_back({11, 3});
  assets->AsyncUpdateAssetsProperty(list, "");
  // The loop's events are in the same list, so the three new ones are found by their offset. They
  // are expected in the order of the calls, although all three operations run in one RunPosted.
  const size_t before = outside_.EventCount();
  outside_.RunPosted();
  ASSERT_EQ(outside_.events.size(), before + 3);
  EXPECT_EQ(outside_.events[before]->result, kErrorAssetDataTooOld);
  // The completion above turned this same code into kErrorAssetInConsume; the progress update
  // gives the general failure.
  EXPECT_EQ(outside_.events[before + 1]->result, kFailure);
  EXPECT_EQ(outside_.events[before + 2]->result, kErrorAssetNotExist);
  ExpectHolding(*assets, kUnchanged, "after failed changes");
}

TEST_F(AssetsChangeTest, ChangeBehindTheClientsBackReloadsAndRetries) {
  backend_->SeedAssets(kGame, kPlayer, Inventory());
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  // Another device used two of asset 11 meanwhile.
  auto changed = Inventory();
  changed[0].quantity = 3;
  // Changes the backend only. The client opened earlier goes on believing that asset 11 holds 5.
  backend_->SeedAssets(kGame, kPlayer, changed);
  backend_->ClearRequests();
  assets->AsyncDirectConsumeAssets(Items({{11, 1}}), "");
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<EventBase>()->result, kSuccess);
  auto sent = Sent<DirectConsumeAssetsRequest>("DirectConsumeAssets");
  ASSERT_EQ(sent.size(), 2u);
  // The quantity sent as the origin is how the backend notices an outdated client: 5 is refused,
  // the reload brings 3, and the second request passes.
  EXPECT_EQ(sent[0].asset_items(0).origin_asset_num(), 5u);
  EXPECT_EQ(sent[1].asset_items(0).origin_asset_num(), 3u);
  // Asset 11 ends at 3 less 1, worked out from the reloaded record and not from the 5 cached at
  // first.
  ExpectHolding(*assets, {{11, 2}, {12, 3}, {13, 4, 2}, {14, 1}}, "reloaded");
  EXPECT_EQ(backend_->Assets(kGame, kPlayer)[0].quantity, 2u);
}

TEST_F(AssetsChangeTest, CacheTakesTheChangeOnTheRecordsAsTheyAreThen) {
  backend_->SeedAssets(kGame, kPlayer, Inventory());
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  // While the request is out, another task changes record 12.
  sandbox::AssetsSwitches switches;
  // Runs while the merge request is being served, after the client has read its records and before
  // it applies the change. The hook also sees other calls, and method names carry the server's
  // prefix here, unlike those given to CallsOf.
  switches.on_call = [&assets](const std::string& method) {
    if (method != "AssetsServer.MergeAsset") return;
    VelkAssetInfo record;
    ASSERT_TRUE(assets->GetAssetInfoById(12, &record));
    record.position = 8;
    assets->SetAssetInfoById(12, record);
  };
  backend_->SetAssetsSwitches(switches);
  assets->AsynMergeAsset(Items({{11, 1}, {12, 1}}), "");
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<EventBase>()->result, kSuccess);
  // The merge's change and the other task's both stay.
  ExpectHolding(*assets,
                {{11, 4},
                 {12, 2, 1, 501, 8},
                 {13, 4, 2},
                 {14, 1},
                 {900001, 2, 1, 501, -1}},
                "both changes");
}

// The backend completes the merge, but the cache has lost one of its sources by then. The change
// cannot be applied to a missing record, so the client loads the inventory again and still reports
// success, because the units really have moved.
TEST_F(AssetsChangeTest, AssetGoneMeanwhileReloadsAndReportsTheDoneWork) {
  backend_->SeedAssets(kGame, kPlayer, Inventory());
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  sandbox::AssetsSwitches switches;
  switches.on_call = [&assets](const std::string& method) {
    if (method == "AssetsServer.MergeAsset") assets->RemoveAssetInfoById(12);
  };
  backend_->SetAssetsSwitches(switches);
  // Leaves only the reload to be counted below.
  backend_->ClearRequests();
  // On the backend, 11 and 12 give 1 unit each and 14 goes from 1 to 3. Asset 12 returns to the
  // cache with 2 units because only the client had dropped it.
  assets->AsyncMergeAssetTo(Items({{11, 1}, {12, 1}}), 14, "");
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<EventBase>()->result, kSuccess);
  EXPECT_EQ(CallsOf("QueryAllAssets"), 1u);
  // The reloaded inventory, as the backend holds it after the merge.
  ExpectHolding(*assets, {{11, 4}, {12, 2}, {13, 4, 2}, {14, 3}}, "reloaded");
}

// Separates two kinds of incomplete reply. A missing detail about the new asset does not turn a
// finished exchange into a failure, whereas a missing result means the outcome is unknown and the
// operation fails.
TEST_F(AssetsChangeTest, UnreadPartsOfAReplyDoNotUndoADoneChange) {
  backend_->SeedAssets(kGame, kPlayer, Inventory());
  auto assets = Open();
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  sandbox::AssetsSwitches switches;
  switches.new_asset_without_product_id = true;
  backend_->SetAssetsSwitches(switches);
  // All 3 units of asset 12 are used up. The new record must still show product 777, although the
  // reply leaves the product id out.
  assets->AsyncExchangeAssets(Items({{12, 3}}), {777, 1}, "");
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<EventBase>()->result, kSuccess);
  ExpectHolding(*assets,
                {{11, 5}, {13, 4, 2}, {14, 1}, {900001, 1, 1, 777, -1}},
                "exchanged");
  // A reply without its result is no answer at all.
  switches.new_asset_without_product_id = false;
  // The first switch is turned off beforehand so that the missing result is the only thing wrong
  // with this reply.
  switches.omit_result = true;
  backend_->SetAssetsSwitches(switches);
  assets->AsynSplitAsset(11, 1, "");
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<EventBase>()->result,
            kErrorAssetsRequestInvokeFailed);
}

}  // namespace
}  // namespace velk
