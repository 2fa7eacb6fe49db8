// The price, gift, in-game purchase and payment schemas: their files as the
// backend knows them, the fields the client relies on, and their wire form.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::FieldRow;
using schema_test::Hex;
using schema_test::Unhex;

TEST(StorePaymentMessageTest, FilesImportAndDeclareInOrder) {
  // Each case names a file by a descriptor and lists what it must import and declare. Order counts
  // in both lists, because the checks below compare position by position: the price file imports
  // the common messages last, the in-game purchase file imports them first.
  struct Case {
    const pb::FileDescriptor* file;
    std::vector<std::string> imports;
    std::vector<std::string> messages;
  } kCases[] = {
      {EnumGiftActivityType_descriptor()->file(),
       {"velk/share/proto/velk_common_message.proto"},
       {"QueryUserGiftRequest", "QueryUserGiftResponse", "LockGiftRequest",
        "LockGiftResponse", "UnLockGiftRequest", "UnLockGiftResponse",
        "ConsumeGiftRequest", "ConsumeGiftResponse", "QueryGiftListRequest",
        "QueryGiftListResponse", "ObtainActivityGiftRequest",
        "ObtainActivityGiftResponse", "GiftPushObtainedGiftInfo",
        "AddUserGiftRequest", "AddUserGiftResponse"}},
      {EnumDiscountType_descriptor()->file(),
       {"velk/share/proto/cs/appstore_message.proto",
        "velk/share/proto/cs/gift_message.proto",
        "velk/share/proto/velk_common_message.proto"},
       {"DiscountPrice", "BundleItem", "ProductInfo", "GetProductPriceRequest",
        "GetProductPriceResponse", "AuditInfo", "ActivityInfo", "UseGiftInfo",
        "CommodityPurchasingInfo", "TotalPurchasingInfo",
        "GetProductDetailToUserRequest", "GetProductDetailToUserResponse",
        "GetShoppingCartPriceRequest", "GetShoppingCartPriceResponse",
        "GetGameProductPriceListRequest", "GetGameProductPriceListResponse",
        "RefreshCacheRequest", "RefreshCacheResponse"}},
      {EnumPlatformType_descriptor()->file(),
       {"velk/share/proto/velk_common_message.proto",
        "velk/share/proto/cs/price_message.proto"},
       {"DiscountInfo", "InGameProductInfo", "PurchaseProductsRequest",
        "PurchaseProductsResponse", "QueryPurchaseStateRequest",
        "QueryPurchaseStateResponse", "QueryAndDeliverRequest",
        "QueryAndDeliverResponse", "FinishPurchaseRequest",
        "FinishPurchaseResponse", "WebAuthTicketRequest",
        "WebAuthTicketResponse", "WebAddAssetsRequest", "WebAddAssetsResponse",
        "QueryProductListRequest", "QueryProductListResponse"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file->name());
    EXPECT_EQ(c.file->package(), "velk");
    // The assertion guards the loop after it, which indexes the file's dependencies by the length
    // of the expected list.
    ASSERT_EQ(c.file->dependency_count(), static_cast<int>(c.imports.size()));
    for (size_t i = 0; i < c.imports.size(); ++i) {
      EXPECT_EQ(c.file->dependency(static_cast<int>(i))->name(), c.imports[i]);
    }
    schema_test::ExpectMessageOrder(c.file, c.messages);
    for (int i = 0; i < c.file->message_type_count(); ++i) {
      // Messages are expected at top level only. A map field would fail here too, since protobuf
      // generates a nested entry type for it.
      EXPECT_EQ(c.file->message_type(i)->nested_type_count(), 0);
    }
  }
  // The payment file starts with the goods purchase and the order push; the
  // cart messages join after them.
  const pb::FileDescriptor* payment =
      InGamePurchasePushOrderInfo::descriptor()->file();
  // Only the head of the payment file is fixed. Messages may follow these eight without touching
  // the test, but inserting one among them moves the rest and fails the name checks.
  const char* kPaymentFirst[] = {"BuyGoodsRequest",
                                 "BuyGoodsResponse",
                                 "GoodsBasicRequestInfo",
                                 "BuyGoodsListRequest",
                                 "BuyGoodsListResponse",
                                 "InGamePurchasePushProductInfo",
                                 "InGamePurchasePushOrderInfo",
                                 "InGamePurchasePushOrderStateInfo"};
  // At least eight, not exactly eight, leaves room for later messages while keeping the indexes 0
  // to 7 in range.
  ASSERT_GE(payment->message_type_count(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(payment->message_type(i)->name(), kPaymentFirst[i]);
  }
  // Unlike the message list, the import list is exact: one entry, which also makes dependency(0)
  // valid to read.
  ASSERT_EQ(payment->dependency_count(), 1);
  EXPECT_EQ(payment->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
}

// The gift file's import list is given here as well as in its row of FilesImportAndDeclareInOrder,
// so a new import has to be entered in both places.
TEST(StorePaymentMessageTest, GiftFileDescriptorIsTheBackendsSize) {
  schema_test::ExpectPublishedFile(
      EnumGiftActivityType_descriptor()->file(),
      "velk/share/proto/cs/gift_message.proto",
      {"velk/share/proto/velk_common_message.proto"}, 1894);
}

// Where a field declares no default, proto2 uses the first declared value of its enumeration.
// Three kinds of start appear in these lists: "All", an invalid or null value, and, for
// EnumPlatformType, a real platform numbered 1. An unset velk_platform therefore reads as a usable
// platform, and only has_velk_platform() tells that it was not sent.
TEST(StorePaymentMessageTest, EnumerationsHoldTheirValues) {
  schema_test::ExpectEnum(EnumGiftActivityType_descriptor(),
                          {{"EnumGiftActivityType_All", 0},
                           {"EnumGiftActivityType_Cash_Pay", 1},
                           {"EnumGiftActivityType_Web_Activity", 2}});
  schema_test::ExpectEnum(EnumDiscountType_descriptor(),
                          {{"EnumDiscountTypeInvalid", 0},
                           {"EnumDiscountTypeNone", 1},
                           {"EnumDiscountTypePermanent", 2},
                           {"EnumDiscountTypeTimed", 3}});
  schema_test::ExpectEnum(EnumValidityType_descriptor(),
                          {{"EnumValidityTypeInvalid", 0},
                           {"EnumValidityTypePermanent", 1},
                           {"EnumValidityTypePeriodical", 2},
                           {"EnumValidityTypeHourly", 3}});
  schema_test::ExpectEnum(EnumLimitType_descriptor(),
                          {{"EnumLimitTypeNull", 0},
                           {"EnumLimitTypeDownload", 1},
                           {"EnumLimitTypePreDownload", 2}});
  schema_test::ExpectEnum(
      EnumPlatformType_descriptor(),
      {{"kVelkServerPlatformXKQ", 1}, {"kVelkServerPlatformOrbix", 2}});
}

// The messages the in-game purchase and the order push build and read.
TEST(StorePaymentMessageTest, PurchaseFieldsAreTheBackends) {
  // These shorthands hold the type names as the rows spell them: scalar names as they are, message
  // and enumeration names with their package.
  const char* kUint32 = "uint32";
  const char* kUint64 = "uint64";
  const char* kString = "string";
  const char* kProduct = "velk.InGameProductInfo";
  const char* kAccuracy = "velk.EnumCurrencyAccuracy";
  const char* kPlatform = "velk.EnumPlatformType";
  const char* kStamp = "velk.SessionStamp";
  // The numbers are part of the wire contract, including their gaps: GoodsBasicRequestInfo starts
  // at 6, and CommodityPurchasingInfo jumps from 8 to 21, 41, 51 and 90. Closing a gap would make
  // old and new peers misread each other. Types matter just as much: product_price is a uint32
  // varint, while original_price in the same message is a float of four fixed bytes. Two rows
  // carry a default, "1" for num and "0" for need_user_game_info.
  schema_test::ExpectFields({
      {"velk.DiscountInfo", 1, "optional", "float", "discount_off"},
      {"velk.DiscountInfo", 2, "optional", "float", "discount_price"},
      {"velk.DiscountInfo", 3, "optional", "velk.EnumDiscountType", "type"},
      {"velk.DiscountInfo", 4, "optional", kUint32, "start_time"},
      {"velk.DiscountInfo", 5, "optional", kUint32, "end_time"},
      {"velk.InGameProductInfo", 1, "optional", kUint32, "product_id"},
      {"velk.InGameProductInfo", 2, "optional", kUint32, "product_num"},
      {"velk.InGameProductInfo", 3, "optional", kUint32, "product_price"},
      {"velk.InGameProductInfo", 4, "optional", kString, "product_desc"},
      {"velk.InGameProductInfo", 5, "optional", kString, "product_picture"},
      {"velk.InGameProductInfo", 6, "optional", kString, "product_name"},
      {"velk.InGameProductInfo", 7, "optional", kUint64, "asset_id"},
      {"velk.InGameProductInfo", 8, "optional", "float", "original_price"},
      {"velk.InGameProductInfo", 9, "optional", "velk.DiscountInfo",
       "discount_info"},
      {"velk.InGameProductInfo", 10, "optional", kString, "currency_type"},
      {"velk.InGameProductInfo", 11, "optional", "bool", "is_purchasable"},
      {"velk.InGameProductInfo", 12, "optional", kString, "category"},
      {"velk.InGameProductInfo", 13, "optional", kString, "product_thumbnail"},
      {"velk.InGameProductInfo", 14, "optional", kAccuracy, "accuracy"},
      {"velk.PurchaseProductsRequest", 1, "optional", kStamp, "stamp"},
      {"velk.PurchaseProductsRequest", 2, "optional", kPlatform,
       "velk_platform"},
      {"velk.PurchaseProductsRequest", 3, "optional", kString,
       "velk_session_ticket"},
      {"velk.PurchaseProductsRequest", 4, "required", kUint64, "velk_id"},
      {"velk.PurchaseProductsRequest", 5, "required", kUint64, "velk_game_id"},
      {"velk.PurchaseProductsRequest", 6, "optional", "bool",
       "velk_add_to_assets"},
      {"velk.PurchaseProductsRequest", 7, "repeated", kProduct, "product_list"},
      {"velk.PurchaseProductsRequest", 8, "optional", kString, "currency_type"},
      {"velk.PurchaseProductsRequest", 9, "optional", kAccuracy, "accuracy"},
      {"velk.PurchaseProductsResponse", 1, "required", "int32", "error_code"},
      {"velk.PurchaseProductsResponse", 2, "optional", kString, "error_msg"},
      {"velk.PurchaseProductsResponse", 3, "optional", kString,
       "velk_order_id"},
      {"velk.PurchaseProductsResponse", 4, "repeated", kProduct,
       "product_list"},
      {"velk.PurchaseProductsResponse", 5, "optional", kString, "extra_info"},
      {"velk.PurchaseProductsResponse", 6, "optional", kString,
       "currency_type"},
      {"velk.PurchaseProductsResponse", 7, "optional", kAccuracy, "accuracy"},
      {"velk.QueryAndDeliverResponse", 1, "required", "int32", "error_code"},
      {"velk.QueryAndDeliverResponse", 2, "optional", kString, "error_msg"},
      {"velk.QueryAndDeliverResponse", 3, "optional", kString, "error_status"},
      {"velk.QueryAndDeliverResponse", 4, "optional", kString, "order_id"},
      {"velk.QueryAndDeliverResponse", 5, "optional", "velk.PaymentState",
       "order_state"},
      {"velk.QueryAndDeliverResponse", 6, "optional", "velk.EnumPurchaseType",
       "purchase_type"},
      {"velk.QueryAndDeliverResponse", 7, "repeated", kProduct, "product_list"},
      {"velk.QueryAndDeliverResponse", 8, "optional", kString, "currency_type"},
      {"velk.QueryAndDeliverResponse", 9, "optional", kAccuracy, "accuracy"},
      {"velk.FinishPurchaseRequest", 1, "optional", kStamp, "stamp"},
      {"velk.FinishPurchaseRequest", 2, "optional", kPlatform, "velk_platform"},
      {"velk.FinishPurchaseRequest", 3, "optional", kString,
       "velk_session_ticket"},
      {"velk.FinishPurchaseRequest", 4, "required", kUint64, "velk_id"},
      {"velk.FinishPurchaseRequest", 5, "required", kUint64, "velk_game_id"},
      {"velk.FinishPurchaseRequest", 6, "required", kString, "velk_order_id"},
      {"velk.QueryProductListRequest", 1, "optional", kStamp, "stamp"},
      {"velk.QueryProductListRequest", 2, "optional", kPlatform,
       "velk_platform"},
      {"velk.QueryProductListRequest", 3, "optional", kUint64, "velk_id"},
      {"velk.QueryProductListRequest", 4, "optional", kUint64, "velk_game_id"},
      {"velk.QueryProductListRequest", 5, "optional", kUint32, "page_begin"},
      {"velk.QueryProductListResponse", 1, "optional", "int32", "result"},
      {"velk.QueryProductListResponse", 2, "optional", kString, "error_msg"},
      {"velk.QueryProductListResponse", 3, "optional", kUint32, "total_count"},
      {"velk.QueryProductListResponse", 4, "optional", kUint32,
       "next_page_begin"},
      {"velk.QueryProductListResponse", 5, "repeated", kProduct,
       "product_list"},
      {"velk.InGamePurchasePushProductInfo", 1, "required", kUint32,
       "product_id"},
      {"velk.InGamePurchasePushProductInfo", 2, "optional", kString,
       "product_desc"},
      {"velk.InGamePurchasePushProductInfo", 3, "optional", "int32", "price"},
      {"velk.InGamePurchasePushProductInfo", 4, "optional", "int32", "num"},
      {"velk.InGamePurchasePushProductInfo", 5, "optional", kString,
       "product_pic"},
      {"velk.InGamePurchasePushProductInfo", 6, "optional", kString,
       "product_name"},
      {"velk.InGamePurchasePushOrderInfo", 1, "required", kUint64, "xkqid"},
      {"velk.InGamePurchasePushOrderInfo", 2, "optional", kUint64, "gameid"},
      {"velk.InGamePurchasePushOrderInfo", 3, "optional", kString, "orderid"},
      {"velk.InGamePurchasePushOrderInfo", 4, "repeated",
       "velk.InGamePurchasePushProductInfo", "product_info_list"},
      {"velk.InGamePurchasePushOrderInfo", 5, "optional", kString,
       "extra_info"},
      {"velk.InGamePurchasePushOrderInfo", 6, "optional", kString, "currency"},
      {"velk.InGamePurchasePushOrderInfo", 7, "optional", kAccuracy,
       "accuracy"},
      {"velk.InGamePurchasePushOrderStateInfo", 1, "required", kString,
       "orderid"},
      {"velk.InGamePurchasePushOrderStateInfo", 2, "optional", "int32",
       "order_state"},
      {"velk.InGamePurchasePushOrderStateInfo", 3, "optional", kUint64,
       "gameid"},
      {"velk.InGamePurchasePushOrderStateInfo", 4, "optional", kString,
       "extra_info"},
      {"velk.GoodsBasicRequestInfo", 6, "required", kUint32, "goods_id"},
      {"velk.GoodsBasicRequestInfo", 7, "required", "int32", "goods_num"},
      {"velk.GoodsBasicRequestInfo", 8, "required", "int32", "goods_price"},
      {"velk.CommodityPurchasingInfo", 1, "required", kUint64, "game_id"},
      {"velk.CommodityPurchasingInfo", 2, "required", kUint64, "product_id"},
      {"velk.CommodityPurchasingInfo", 3, "optional", kUint32, "num", "1"},
      {"velk.CommodityPurchasingInfo", 4, "optional", kUint32,
       "original_price_for_coinvale"},
      {"velk.CommodityPurchasingInfo", 5, "optional", kUint32,
       "final_price_for_coinvale"},
      {"velk.CommodityPurchasingInfo", 6, "optional", "float",
       "original_price"},
      {"velk.CommodityPurchasingInfo", 7, "optional", "float", "final_price"},
      {"velk.CommodityPurchasingInfo", 8, "optional", kString, "currency"},
      {"velk.CommodityPurchasingInfo", 21, "optional", "velk.UserGameInfo",
       "user_game_info"},
      {"velk.CommodityPurchasingInfo", 41, "optional", "velk.EnumGameType",
       "game_type"},
      {"velk.CommodityPurchasingInfo", 42, "repeated", "velk.BundleItem",
       "game_bundle_list"},
      {"velk.CommodityPurchasingInfo", 51, "optional", kString, "product_name"},
      {"velk.CommodityPurchasingInfo", 52, "optional", kString, "product_desc"},
      {"velk.CommodityPurchasingInfo", 53, "optional", kString, "product_url"},
      {"velk.CommodityPurchasingInfo", 54, "optional", kString,
       "product_category"},
      {"velk.CommodityPurchasingInfo", 90, "optional", "velk.EnumLimitType",
       "limit_type"},
      {"velk.CommodityPurchasingInfo", 91, "optional", kUint32,
       "downloadable_time"},
      {"velk.CommodityPurchasingInfo", 92, "optional", kUint32,
       "downloadable_endtime"},
      {"velk.CommodityPurchasingInfo", 99, "repeated", "velk.ActivityInfo",
       "future_activity_info_list"},
      {"velk.CommodityPurchasingInfo", 100, "repeated", "velk.ActivityInfo",
       "other_activity_info_list"},
      {"velk.CommodityPurchasingInfo", 101, "optional", "velk.ActivityInfo",
       "activity_info"},
      {"velk.CommodityPurchasingInfo", 102, "repeated", "velk.UseGiftInfo",
       "use_gift_list"},
      {"velk.GetProductDetailToUserRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetProductDetailToUserRequest", 2, "required", kUint64, "xkqid"},
      {"velk.GetProductDetailToUserRequest", 3, "repeated",
       "velk.CommodityPurchasingInfo", "commodity_list"},
      {"velk.GetProductDetailToUserRequest", 4, "optional", kUint32,
       "need_user_game_info", "0"},
  });
}

TEST(StorePaymentMessageTest, MessagesEncodeAsTheBackendReadsThem) {
  GetProductPriceRequest price_request;
  // The stamp stays unset on purpose, as the case name says. Its absence leaves no trace in the
  // bytes, which start with field 2: 10 05 is xkqid 5.
  price_request.set_xkqid(5);
  // Both calls reach the same submessage: the first creates it, the second returns it again. It is
  // written as 22 04 (field 4, length 4), then 08 07 for the game id and 10 03 for the product id.
  price_request.mutable_product()->set_game_id(7);
  price_request.mutable_product()->set_product_id(3);
  DiscountPrice discount;
  // 1.5 is exact in binary, so the expected bytes involve no rounding: 0x3FC00000, sent
  // little-endian as 00 00 C0 3F. The tag 35 is 6 * 8 + 5, field 6 with four fixed bytes.
  discount.set_cur_price(1.5f);
  ProductInfo product;
  product.set_game_id(1);
  product.set_product_id(2);
  // State is set before the name but written after it, because the generated code writes fields by
  // number: the name is field 3 (1A), the state field 7 (38).
  product.set_state(3);
  product.set_product_name("a");
  QueryProductListRequest list_request;
  list_request.set_velk_platform(kVelkServerPlatformXKQ);
  list_request.set_velk_id(1);
  list_request.set_velk_game_id(2);
  // Page 0 is set explicitly so that it is sent as 28 00. Left unset, it would read as 0 on the
  // other side but could not be told from a missing page.
  list_request.set_page_begin(0);
  InGameProductInfo in_game;
  // The value is the same as in the discount above, but this is field 8, so only the tag differs:
  // 8 * 8 + 5 = 0x45.
  in_game.set_original_price(1.5f);
  GoodsBasicRequestInfo goods;
  // All three goods fields are required, so all are set before the checked serializer runs.
  // Numbering from 6 gives the tags 30, 38 and 40.
  goods.set_goods_id(1);
  goods.set_goods_num(2);
  goods.set_goods_price(3);
  struct Case {
    const char* name;
    const pb::Message* message;
    const char* hex;
  } kCases[] = {
      {"price request without stamp", &price_request,
       "10 05 22 04 08 07 10 03"},
      {"a float as four fixed bytes", &discount, "35 00 00 C0 3F"},
      {"product in number order", &product, "08 01 10 02 1A 01 61 38 03"},
      {"product list page 0 is sent", &list_request, "10 01 18 01 20 02 28 00"},
      {"in-game original price", &in_game, "45 00 00 C0 3F"},
      {"goods numbered from 6", &goods, "30 01 38 02 40 03"},
  };
  for (const Case& c : kCases) {
    // Comparing hex text makes a mismatch readable byte by byte, and the exact match also catches
    // extra fields that a decoding test would overlook.
    EXPECT_EQ(Hex(c.message->SerializeAsString()), c.hex) << c.name;
  }
}

TEST(StorePaymentMessageTest, DefaultsAndRequiredFieldsHoldAsTheBackendsDo) {
  struct Case {
    const char* name;
    // Each rule is a function without captures that builds its own messages, so no case depends on
    // another or on the order of the table. A case returns one bool, so a failure names the case
    // but not which of its conditions broke.
    std::function<bool()> holds;
  } kCases[] = {
      {"cart line num reads 1 unset and after Clear",
       [] {
         CommodityPurchasingInfo line;
         // Both halves matter: the getter gives 1, yet the field counts as absent.
         bool fresh = line.num() == 1 && !line.has_num();
         // A value other than the default is set first; otherwise the check after Clear could not
         // tell whether Clear did anything.
         line.set_num(4);
         line.Clear();
         CommodityPurchasingInfo parsed;
         // The order of the conditions is needed, since parsed is only meaningful once the parse
         // has run. The bytes 08 01 10 02 supply the two required ids and no num. The default then
         // shows in the getter but is not added when the message is written again, so a decode and
         // encode leaves the bytes unchanged.
         return fresh && line.num() == 1 && !line.has_num() &&
                parsed.ParseFromString(Unhex("08 01 10 02")) &&
                parsed.num() == 1 &&
                Hex(parsed.SerializeAsString()) == "08 01 10 02";
       }},
      {"game type reads -1 and writes ten bytes",
       [] {
         ProductInfo p;
         // The default must be read before the setter below, which stores the very same value and
         // would hide a wrong default.
         bool unset = p.game_type() == EnumGameType_Invalid;
         p.set_game_id(1);
         p.set_product_id(1);
         p.set_game_type(EnumGameType_Invalid);
         // The sum is spelled out by part: 4 bytes for two ids with one-byte tags and values, 2
         // for the tag of game_type, and 10 for -1, which an enumeration field sign-extends to 64
         // bits before writing it as a varint.
         return unset && p.ByteSizeLong() == 4 + 2 + 10;
       }},
      {"enumerations read their first value",
       [] {
         BuyGoodsListRequest list;
         InGamePurchasePushOrderInfo order;
         QueryAndDeliverResponse deliver;
         // The getters run on fresh messages, so these are fallback values and not received data.
         // Code that must tell an unknown order state from one that was never sent has to ask
         // has_order_state().
         return list.language_type() == EnumLanguageTypeDanish &&
                list.purchase_channel() == PurchaseChannel_XKQ_Windows &&
                list.accuracy() == kEnumCurrencyAccuracyUnit &&
                order.accuracy() == kEnumCurrencyAccuracyUnit &&
                deliver.order_state() == PaymentState_Unknown &&
                deliver.purchase_type() == EnumPurchaseType_Platform_Begin;
       }},
      {"reply without error_code fails the checked parse",
       [] {
         PurchaseProductsResponse bare;
         // Something other than error_code is set so that the bytes are not empty; the failure
         // then comes from the missing required field and not from an absence of data.
         bare.set_velk_order_id("o-1");
         // The partial serializer lets the incomplete reply out so that the parser can be the one
         // to refuse it. The product list reply is the contrast: its fields are optional or
         // repeated, so even zero bytes parse, and a caller cannot take success as proof that a
         // result was sent.
         return !PurchaseProductsResponse().ParseFromString(
                    bare.SerializePartialAsString()) &&
                QueryProductListResponse().ParseFromString("");
       }},
      {"gift reply needs xkqid and whole gifts",
       [] {
         QueryUserGiftResponse reply;
         reply.set_result(0);
         // The entry gets its gift right away, so that at this point xkqid is the only thing
         // missing and the next check tests that alone.
         reply.add_gift_info_list()->set_gift("g");
         bool without_xkqid = !reply.IsInitialized();
         reply.set_xkqid(9);
         bool whole = reply.IsInitialized();
         // An entry added without a gift makes the whole reply incomplete again, although the
         // first entry and xkqid are in order.
         reply.add_gift_info_list();
         // The last condition goes through the bytes: the reply is serialized without the check,
         // and a checked parse of it must fail. One incomplete gift thus costs the receiver the
         // full list, not just that entry.
         return without_xkqid && whole &&
                !QueryUserGiftResponse().ParseFromString(
                    reply.SerializePartialAsString());
       }},
      {"order push needs xkqid and each product id",
       [] {
         InGamePurchasePushOrderInfo order;
         order.set_xkqid(1);
         // The result is taken before an entry is added: a push with no products at all is
         // complete, because a repeated field may be empty.
         bool empty_list = order.IsInitialized();
         // The new entry has no product_id, which is required, so its mere presence makes the
         // order incomplete.
         order.add_product_info_list();
         return empty_list && !order.IsInitialized();
       }},
      {"delivery_xkqid has a two-byte tag",
       [] {
         ConsumeGiftRequest consume;
         consume.set_delivery_xkqid(1);
         // Field numbers from 16 up no longer fit a one-byte tag. A8 01 decodes as 0x28 + 1 * 128
         // = 168 = 21 * 8 + 0, so this is field 21 as a varint, and the last byte is the value 1.
         return Hex(consume.SerializePartialAsString()) == "A8 01 01";
       }},
      {"signed counts of -1 take ten bytes",
       [] {
         GoodsBasicRequestInfo goods;
         goods.set_goods_num(-1);
         // One byte of tag plus ten for the value: a negative int32 is sign-extended to 64 bits,
         // and 64 bits need ten groups of seven. The other two goods fields are unset and add
         // nothing.
         return goods.ByteSizeLong() == 11;
       }},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(c.holds()) << c.name;
  }
}

// An enumeration number the schema does not list stays unset and is
// written back as it came.
TEST(StorePaymentMessageTest, UnlistedEnumerationNumbersAreKept) {
  struct Case {
    const char* name;
    // The cases hold base-class pointers to different message types, so the loop below works
    // through descriptors and reflection and finds the field by its name.
    pb::Message* message;
    const char* field;
    const char* hex;
  };
  QueryProductListRequest list;
  QueryAndDeliverResponse deliver;
  BuyGoodsRequest goods;
  ObtainActivityGiftRequest activity;
  // Each hex string carries a number outside the enumeration. In the order_state row, 08 00 first
  // sets error_code to 0, then 28 is field 5 and 96 01 is 22 + 1 * 128 = 150. The other rows hold
  // just the enumeration field: 10, 50 and 20 are the tags of fields 2, 10 and 4.
  Case cases[] = {
      {"velk_platform 3", &list, "velk_platform", "10 03"},
      {"order_state 150", &deliver, "order_state", "08 00 28 96 01"},
      {"purchase_channel 7", &goods, "purchase_channel", "50 07"},
      {"activity_type 3", &activity, "activity_type", "20 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The partial parse is needed because these inputs leave out fields that some of the messages
    // require. An unlisted enumeration number is no parse error, so the call must still succeed.
    ASSERT_TRUE(c.message->ParsePartialFromString(Unhex(c.hex)));
    const pb::FieldDescriptor* field =
        c.message->GetDescriptor()->FindFieldByName(c.field);
    // A renamed field makes the lookup return null, and reflection must not be called with that,
    // so the case stops here.
    ASSERT_NE(field, nullptr);
    // A receiver that looks only at the getter would see the default here, such as
    // PaymentState_Unknown for order state 150. The number itself can be found only among the
    // unknown fields.
    EXPECT_FALSE(c.message->GetReflection()->HasField(*c.message, field));
    const pb::UnknownFieldSet& unknown =
        c.message->GetReflection()->GetUnknownFields(*c.message);
    // Exactly one field is unknown, even in the order_state row with its two fields, because
    // error_code is recognised and stored normally.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), field->number());
    // Unknown fields are written after the known ones. The bytes still match the input because the
    // only known field in these rows, error_code, came first already; a row with a known field
    // behind the enumeration would come back in a different order.
    EXPECT_EQ(Hex(c.message->SerializePartialAsString()), c.hex);
  }
}

}  // namespace
}  // namespace velk
