// The shopping-cart half of the payment schema, the payment log and game
// refunds: their files as the backend knows them, the fields, and the wire
// details that the backend relies on.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/payment_log_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/payment_refund_message.pb.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::FieldRow;
using schema_test::Hex;
using schema_test::Unhex;

// The three files are reached through whichever generated type is at hand, a message or an
// enumeration, since either descriptor knows its file.
TEST(PaymentCartLogRefundMessageTest, FilesDeclareTheirMessagesInOrder) {
  // One row per file: its descriptor, its package and its top-level messages in declaration order.
  // The descriptors belong to protobuf and live as long as the program, so plain pointers are
  // enough.
  struct Case {
    const pb::FileDescriptor* file;
    const char* package;
    std::vector<std::string> messages;
  } kCases[] = {
      {BuyShoppingCartRequest::descriptor()->file(),
       "velk",
       {"BuyGoodsRequest",
        "BuyGoodsResponse",
        "GoodsBasicRequestInfo",
        "BuyGoodsListRequest",
        "BuyGoodsListResponse",
        "InGamePurchasePushProductInfo",
        "InGamePurchasePushOrderInfo",
        "InGamePurchasePushOrderStateInfo",
        "ShoppingCartGiftInfo",
        "ShoppingCartProductInfo",
        "QueryShoppingCartRequest",
        "QueryShoppingCartResponse",
        "ModifyShoppingCartRequest",
        "ModifyShoppingCartResponse",
        "RemoveInShoppingCartRequest",
        "RemoveInShoppingCartResponse",
        "BuyShoppingCartRequest",
        "BuyShoppingCartResponse",
        "CancelShoppingCartOrderRequest",
        "CancelShoppingCartOrderResponse",
        "SendPresentMsgInfo",
        "TipOtherUserRequest",
        "TipOtherUserResponse",
        "BindCashAccountRequest",
        "BindCashAccountResponse",
        "QueryCashAccountRequest",
        "QueryCashAccountResponse",
        "WithdrawCashRequest",
        "WithdrawCashResponse"}},
      {PayLimitsType_descriptor()->file(),
       "velk",
       {"QueryPaymentStateRequest", "QueryPaymentStateResponse",
        "QueryOrderInfoRequest", "OrderInfo", "QueryOrderInfoResponse",
        "QueryUserOrderRequest", "QueryUserOrderResponse"}},
      {internal::RefundState_descriptor()->file(),
       "velk.internal",
       {"RefundGameRequest", "RefundGameResponse", "CancelRefundGameRequest",
        "CancelRefundGameResponse", "RefundPushInfo"}},
  };
  for (const Case& c : kCases) {
    // Puts the file name into each failure inside the loop, including those raised in the helper,
    // which cannot know the row.
    SCOPED_TRACE(c.file->name());
    EXPECT_EQ(c.file->package(), c.package);
    // All three files import the common file and nothing else. The assertion also keeps
    // dependency(0) in range.
    ASSERT_EQ(c.file->dependency_count(), 1);
    EXPECT_EQ(c.file->dependency(0)->name(),
              "velk/share/proto/velk_common_message.proto");
    schema_test::ExpectMessageOrder(c.file, c.messages);
    // With no nested messages anywhere, the lists above name every message of these files.
    for (int i = 0; i < c.file->message_type_count(); ++i) {
      EXPECT_EQ(c.file->message_type(i)->nested_type_count(), 0);
    }
  }
  // The payment log and the refund file declare one enumeration each. Other enumerations used in
  // their fields, such as PaymentState, are therefore declared elsewhere.
  EXPECT_EQ(PayLimitsType_descriptor()->file()->enum_type_count(), 1);
  EXPECT_EQ(internal::RefundState_descriptor()->file()->enum_type_count(), 1);
}

TEST(PaymentCartLogRefundMessageTest, EnumerationsHoldTheirValues) {
  // Permanent is 0 and listed first, which makes it the value read from an unset field as well.
  schema_test::ExpectEnum(
      PayLimitsType_descriptor(),
      {{"PayLimitsType_Permanent", 0}, {"PayLimitsType_Temporary", 1}});
  // The values are not consecutive, so they cannot serve as array indexes. Apart from 0 they are
  // all above 127 and take two bytes on the wire.
  schema_test::ExpectEnum(internal::RefundState_descriptor(),
                          {{"RefundState_Unknow", 0},
                           {"RefundState_ApplyReceive", 1000},
                           {"RefundState_UserCancelApply", 1100},
                           {"RefundState_AdminCancelApply", 1101},
                           {"RefundState_RefundOk", 1200},
                           {"RefundState_RefundFail", 1201}});
  // The refund file's state is its own type, not the common file's.
  EXPECT_NE(internal::RefundState_descriptor(), velk::RefundState_descriptor());
  // The full names differ by the package, velk.RefundState against velk.internal.RefundState. In
  // C++ the plain name in namespace velk means the common one, so the refund file's type needs its
  // internal prefix.
  EXPECT_EQ(velk::RefundState_descriptor()->full_name(), "velk.RefundState");
  // Two enumerations with the same short name are in reach of the refund file, so the field's type
  // is checked by descriptor address. Protobuf resolves a plain type name from the innermost
  // package outwards, which makes the internal one win.
  EXPECT_EQ(internal::RefundPushInfo::descriptor()
                ->FindFieldByName("refund_state")
                ->enum_type(),
            internal::RefundState_descriptor());
}

// Several fields look alike but are not interchangeable. The skey is bytes in
// BuyShoppingCartRequest and a string in TipOtherUserRequest; the original and current prices are
// floats while sale_price is a uint32. Numbers also jump: the cart product goes from 11 to 21 and
// the tip request from 4 to 11.
TEST(PaymentCartLogRefundMessageTest, CartMessagesHaveTheBackendsFields) {
  // The short names keep each row on one line or two. Types that occur only once or twice are
  // written out in the rows.
  const char* kU32 = "uint32";
  const char* kU64 = "uint64";
  const char* kI32 = "int32";
  const char* kStr = "string";
  const char* kStamp = "velk.SessionStamp";
  const char* kProduct = "velk.ShoppingCartProductInfo";
  const char* kGift = "velk.ShoppingCartGiftInfo";
  const char* kOpt = "optional";
  const char* kReq = "required";
  const char* kRep = "repeated";
  // ShoppingCartProductInfo is used by the query, modify, remove, buy and tip messages alike, so a
  // change to it touches all of them. Its game_id and product_id are required, which means that
  // even a product to be removed from the cart has to carry both.
  schema_test::ExpectFields({
      {"velk.ShoppingCartGiftInfo", 1, kReq, kStr, "gift"},
      {"velk.ShoppingCartGiftInfo", 2, kOpt, "velk.EnumGiftType", "gift_type"},
      {"velk.ShoppingCartProductInfo", 1, kReq, kU64, "game_id"},
      {"velk.ShoppingCartProductInfo", 2, kReq, kU32, "product_id"},
      {"velk.ShoppingCartProductInfo", 3, kOpt, kI32, "product_num"},
      {"velk.ShoppingCartProductInfo", 4, kRep, kGift, "gift_info_list"},
      {"velk.ShoppingCartProductInfo", 5, kOpt, kStr, "product_name"},
      {"velk.ShoppingCartProductInfo", 6, kOpt, kStr, "product_pic_url"},
      {"velk.ShoppingCartProductInfo", 7, kOpt, kI32, "purchase_type"},
      {"velk.ShoppingCartProductInfo", 8, kOpt, "float",
       "product_original_price"},
      {"velk.ShoppingCartProductInfo", 9, kOpt, "float",
       "product_current_price"},
      {"velk.ShoppingCartProductInfo", 10, kOpt, kU32, "activity_expire_time"},
      {"velk.ShoppingCartProductInfo", 11, kOpt, kU64, "choose_activity_id"},
      {"velk.ShoppingCartProductInfo", 21, kOpt, kU32, "sale_price"},
      {"velk.ShoppingCartProductInfo", 22, kOpt, kStr, "itemid"},
      {"velk.QueryShoppingCartRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.QueryShoppingCartRequest", 2, kReq, kU64, "xkqid"},
      {"velk.QueryShoppingCartResponse", 1, kReq, kI32, "result"},
      {"velk.QueryShoppingCartResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.QueryShoppingCartResponse", 3, kRep, kProduct,
       "product_info_list"},
      {"velk.ModifyShoppingCartRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.ModifyShoppingCartRequest", 2, kReq, kU64, "xkqid"},
      {"velk.ModifyShoppingCartRequest", 3, kRep, kProduct,
       "product_info_list"},
      {"velk.ModifyShoppingCartResponse", 1, kReq, kI32, "result"},
      {"velk.ModifyShoppingCartResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.RemoveInShoppingCartRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.RemoveInShoppingCartRequest", 2, kReq, kU64, "xkqid"},
      {"velk.RemoveInShoppingCartRequest", 3, kRep, kProduct,
       "product_info_list"},
      {"velk.RemoveInShoppingCartResponse", 1, kReq, kI32, "result"},
      {"velk.RemoveInShoppingCartResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.BuyShoppingCartRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.BuyShoppingCartRequest", 2, kReq, kU64, "xkqid"},
      {"velk.BuyShoppingCartRequest", 3, kOpt, kU64, "uin"},
      {"velk.BuyShoppingCartRequest", 4, kOpt, "bytes", "skey"},
      {"velk.BuyShoppingCartRequest", 5, kRep, kProduct, "product_info_list"},
      {"velk.BuyShoppingCartRequest", 6, kRep, kGift, "gift_info_list"},
      {"velk.BuyShoppingCartRequest", 7, kOpt, kStr, "shopping_cart_name"},
      {"velk.BuyShoppingCartRequest", 8, kOpt, kStr, "shopping_cart_desc"},
      {"velk.BuyShoppingCartRequest", 9, kOpt, kStr, "shopping_cart_pic_url"},
      {"velk.BuyShoppingCartRequest", 10, kOpt, kStr, "buy_token"},
      {"velk.BuyShoppingCartRequest", 11, kOpt, kU64, "delivery_xkqid"},
      {"velk.BuyShoppingCartRequest", 12, kOpt, "bytes", "pkey"},
      {"velk.BuyShoppingCartRequest", 13, kOpt, "velk.PurchaseChannel",
       "purchase_channel"},
      {"velk.BuyShoppingCartRequest", 14, kOpt, kStr, "promoter"},
      {"velk.BuyShoppingCartRequest", 15, kOpt, kStr, "meta_data"},
      {"velk.BuyShoppingCartResponse", 1, kReq, kI32, "result"},
      {"velk.BuyShoppingCartResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.BuyShoppingCartResponse", 3, kOpt, kStr, "url_params"},
      {"velk.CancelShoppingCartOrderRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.CancelShoppingCartOrderRequest", 2, kReq, kU64, "xkqid"},
      {"velk.CancelShoppingCartOrderRequest", 3, kOpt, kStr, "token_id"},
      {"velk.CancelShoppingCartOrderResponse", 1, kReq, kI32, "result"},
      {"velk.CancelShoppingCartOrderResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.CancelShoppingCartOrderResponse", 3, kOpt, kStr, "token_id"},
      {"velk.SendPresentMsgInfo", 1, kOpt, kU64, "from_xkqid"},
      {"velk.SendPresentMsgInfo", 2, kOpt, kU64, "to_xkqid"},
      {"velk.SendPresentMsgInfo", 3, kRep, kU64, "game_id_list"},
      {"velk.TipOtherUserRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.TipOtherUserRequest", 2, kReq, kU64, "xkqid"},
      {"velk.TipOtherUserRequest", 3, kOpt, kProduct, "product_info"},
      {"velk.TipOtherUserRequest", 4, kReq, kU64, "tip_xkqid"},
      {"velk.TipOtherUserRequest", 11, kOpt, kU64, "uin"},
      {"velk.TipOtherUserRequest", 12, kOpt, kStr, "skey"},
      {"velk.TipOtherUserResponse", 1, kReq, kI32, "result"},
      {"velk.TipOtherUserResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.TipOtherUserResponse", 3, kOpt, kStr, "token_id"},
      {"velk.TipOtherUserResponse", 4, kOpt, kStr, "url_params"},
      {"velk.BindCashAccountRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.BindCashAccountRequest", 2, kReq, kU64, "xkqid"},
      {"velk.BindCashAccountRequest", 3, kOpt, kStr, "murmel_id"},
      {"velk.BindCashAccountRequest", 4, kOpt, kStr, "phone_num"},
      {"velk.BindCashAccountResponse", 1, kReq, kI32, "result"},
      {"velk.BindCashAccountResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.QueryCashAccountRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.QueryCashAccountRequest", 2, kReq, kU64, "xkqid"},
      {"velk.QueryCashAccountResponse", 1, kReq, kI32, "result"},
      {"velk.QueryCashAccountResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.QueryCashAccountResponse", 3, kOpt, "bool", "is_bind"},
      {"velk.QueryCashAccountResponse", 4, kOpt, kU32, "effect_time"},
      {"velk.QueryCashAccountResponse", 5, kOpt, kStr, "murmel_id"},
      {"velk.QueryCashAccountResponse", 6, kOpt, kStr, "murmel_nickname"},
      {"velk.QueryCashAccountResponse", 7, kOpt, kStr, "phone_num"},
      {"velk.QueryCashAccountResponse", 8, kOpt, kStr, "verify_url"},
      {"velk.WithdrawCashRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.WithdrawCashRequest", 2, kReq, kU64, "xkqid"},
      {"velk.WithdrawCashRequest", 3, kOpt, kU32, "amount"},
      {"velk.WithdrawCashRequest", 4, kOpt, kStr, "verify_code"},
      {"velk.WithdrawCashResponse", 1, kReq, kI32, "result"},
      {"velk.WithdrawCashResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.WithdrawCashResponse", 3, kOpt, kU32, "amount"},
  });
}

// The account is spelled xkq_id in the log messages and xkqid in the refund messages, so the
// generated accessors differ between the two files.
TEST(PaymentCartLogRefundMessageTest, LogAndRefundMessagesHaveTheirFields) {
  const char* kU32 = "uint32";
  const char* kU64 = "uint64";
  const char* kI32 = "int32";
  const char* kStr = "string";
  const char* kStamp = "velk.SessionStamp";
  const char* kState = "velk.PaymentState";
  const char* kOpt = "optional";
  const char* kReq = "required";
  const char* kRep = "repeated";
  // QueryUserOrderResponse is the one reply here that requires the account id besides result; in
  // the other replies it is optional. Nothing in OrderInfo is required, so an order record may
  // arrive with any subset of its fields.
  schema_test::ExpectFields({
      {"velk.QueryPaymentStateRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.QueryPaymentStateRequest", 2, kReq, kU64, "xkq_id"},
      {"velk.QueryPaymentStateRequest", 3, kReq, kU64, "game_id"},
      {"velk.QueryPaymentStateResponse", 1, kReq, kI32, "result"},
      {"velk.QueryPaymentStateResponse", 2, kOpt, kStr, "err_msg"},
      {"velk.QueryPaymentStateResponse", 3, kOpt, kU64, "xkq_id"},
      {"velk.QueryPaymentStateResponse", 4, kOpt, kStr, "token_id"},
      {"velk.QueryPaymentStateResponse", 5, kOpt, kState, "payment_state"},
      {"velk.QueryPaymentStateResponse", 6, kOpt, "velk.PayLimitsType",
       "pay_limits_type"},
      {"velk.QueryOrderInfoRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.QueryOrderInfoRequest", 2, kReq, kU64, "xkq_id"},
      {"velk.QueryOrderInfoRequest", 3, kReq, kStr, "token_id"},
      {"velk.OrderInfo", 1, kOpt, kU64, "game_id"},
      {"velk.OrderInfo", 2, kOpt, kU32, "product_id"},
      {"velk.OrderInfo", 3, kOpt, kState, "state"},
      {"velk.OrderInfo", 4, kOpt, kStr, "token_id"},
      {"velk.OrderInfo", 5, kOpt, kU32, "buy_time"},
      {"velk.OrderInfo", 6, kOpt, kU32, "update_time"},
      {"velk.QueryOrderInfoResponse", 1, kReq, kI32, "result"},
      {"velk.QueryOrderInfoResponse", 2, kOpt, kStr, "err_msg"},
      {"velk.QueryOrderInfoResponse", 3, kOpt, kU64, "xkq_id"},
      {"velk.QueryOrderInfoResponse", 4, kOpt, kStr, "token_id"},
      {"velk.QueryOrderInfoResponse", 5, kOpt, kState, "order_state"},
      {"velk.QueryOrderInfoResponse", 6, kRep, "velk.OrderInfo", "order_info"},
      {"velk.QueryUserOrderRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.QueryUserOrderRequest", 2, kReq, kU64, "xkq_id"},
      {"velk.QueryUserOrderRequest", 3, kOpt, kState, "order_state"},
      {"velk.QueryUserOrderRequest", 4, kOpt, kU32, "begin_time"},
      {"velk.QueryUserOrderRequest", 5, kOpt, kI32, "order_num"},
      {"velk.QueryUserOrderResponse", 1, kReq, kI32, "result"},
      {"velk.QueryUserOrderResponse", 2, kReq, kU64, "xkq_id"},
      {"velk.QueryUserOrderResponse", 3, kRep, "velk.OrderInfo",
       "order_info_list"},
      {"velk.internal.RefundGameRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.internal.RefundGameRequest", 2, kReq, kU64, "xkqid"},
      {"velk.internal.RefundGameRequest", 3, kOpt, kStr, "token_id"},
      {"velk.internal.RefundGameRequest", 4, kOpt, kU64, "game_id"},
      {"velk.internal.RefundGameRequest", 5, kOpt, kU32, "refund_reason_code"},
      {"velk.internal.RefundGameRequest", 6, kOpt, kStr, "refund_reason_desc"},
      {"velk.internal.RefundGameResponse", 1, kReq, kI32, "result"},
      {"velk.internal.RefundGameResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.internal.RefundGameResponse", 3, kOpt, kStr, "token_id"},
      {"velk.internal.RefundGameResponse", 4, kOpt, kU64, "game_id"},
      {"velk.internal.RefundGameResponse", 5, kOpt, kStr, "refund_id"},
      {"velk.internal.CancelRefundGameRequest", 1, kOpt, kStamp, "stamp"},
      {"velk.internal.CancelRefundGameRequest", 2, kReq, kU64, "xkqid"},
      {"velk.internal.CancelRefundGameRequest", 3, kOpt, kStr, "token_id"},
      {"velk.internal.CancelRefundGameRequest", 4, kOpt, kU64, "game_id"},
      {"velk.internal.CancelRefundGameResponse", 1, kReq, kI32, "result"},
      {"velk.internal.CancelRefundGameResponse", 2, kOpt, kU64, "xkqid"},
      {"velk.internal.CancelRefundGameResponse", 3, kOpt, kStr, "token_id"},
      {"velk.internal.CancelRefundGameResponse", 4, kOpt, kU64, "game_id"},
      {"velk.internal.RefundPushInfo", 1, kReq, kU64, "xkqid"},
      {"velk.internal.RefundPushInfo", 2, kOpt, kU64, "game_id"},
      {"velk.internal.RefundPushInfo", 3, kOpt, "velk.internal.RefundState",
       "refund_state"},
  });
}

// Field order in the output follows the field numbers, not the order of the setters, so each
// expected string can be written down in advance.
TEST(PaymentCartLogRefundMessageTest, MessagesEncodeAsTheBackendReadsThem) {
  QueryPaymentStateRequest state_request;
  state_request.set_xkq_id(1);
  state_request.set_game_id(2);
  internal::RefundPushInfo refund;
  refund.set_xkqid(1);
  refund.set_refund_state(internal::RefundState_RefundOk);
  SendPresentMsgInfo present;
  // Two values are needed to show that each gets its own tag; with a single one the difference
  // from the packed form would rest on the tag alone.
  present.add_game_id_list(1);
  present.add_game_id_list(300);
  ShoppingCartProductInfo product;
  product.set_game_id(1);
  product.set_product_id(2);
  // 1.5 has an exact float form, 3FC00000, so the expected bytes involve no rounding.
  product.set_product_original_price(1.5f);
  product.set_sale_price(3);
  product.set_itemid("i");
  // The table refers to the messages above by pointer, so they have to be filled before the loop
  // and stay alive through it.
  struct Case {
    const char* name;
    const pb::Message* message;
    const char* hex;
  } kCases[] = {
      {"payment state asked by account and game", &state_request,
       "10 01 18 02"},
      {"refund state 1200 in two bytes", &refund, "08 01 18 B0 09"},
      {"present games one tag each", &present, "18 01 18 AC 02"},
      {"cart product: fixed float, two-byte tags from 21", &product,
       "08 01 10 02 45 00 00 C0 3F A8 01 03 B2 01 01 69"},
  };
  // Refund state 1200 is 9 * 128 + 48, written as B0 09. In the product, tag 45 is field 8 with a
  // 32-bit value (8 * 8 + 5 = 69), sent low byte first as 00 00 C0 3F. Fields above 15 need a
  // two-byte tag: 21 * 8 = 168 gives A8 01, and 22 * 8 + 2 = 178 gives B2 01.
  for (const Case& c : kCases) {
    EXPECT_EQ(Hex(c.message->SerializeAsString()), c.hex) << c.name;
  }
  // The packed form of the game list reads the same games.
  SendPresentMsgInfo packed;
  // Tag 1A is field 3 with wire type 2: three bytes that hold 1 and then 300 as AC 02. The
  // unpacked output above used tag 18 for the same field.
  ASSERT_TRUE(packed.ParseFromString(Unhex("1A 03 01 AC 02")));
  ASSERT_EQ(packed.game_id_list_size(), 2);
  EXPECT_EQ(packed.game_id_list(0), 1u);
  EXPECT_EQ(packed.game_id_list(1), 300u);
}

// Numbers the enumeration does not list stay out of the field and are
// written back as they came.
TEST(PaymentCartLogRefundMessageTest, UnlistedEnumNumbersAreKeptUnknown) {
  // The field column is both the declared field to look up and the number expected among the
  // unknown fields. The number column is the value that must be preserved there.
  struct Case {
    const char* name;
    pb::Message* message;
    const char* hex;
    int field;
    uint64_t number;
  };
  // Declared ahead of the table, since the last three checks read some of them after the loop.
  QueryPaymentStateResponse limits, state;
  internal::RefundPushInfo refund;
  ShoppingCartGiftInfo gift;
  BuyShoppingCartRequest cart;
  // Each input also sets the fields its message requires, result, xkqid or the gift text, because
  // otherwise the parse would fail for another reason. They stand before the enumeration field,
  // which keeps the rewritten bytes in the same order. State 150 is 128 + 22, hence 96 01.
  Case cases[] = {
      {"pay limits 2", &limits, "08 00 30 02", 6, 2},
      {"payment state 150", &state, "08 00 28 96 01", 5, 150},
      {"refund state 1, the common file's NoFund", &refund, "08 01 18 01", 3,
       1},
      {"gift type 7", &gift, "0A 01 67 10 07", 2, 7},
      {"purchase channel 6", &cart, "10 01 68 06", 13, 6},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.message->ParseFromString(Unhex(c.hex)));
    // The lookup goes by number, so one loop can test five message types without their generated
    // accessors.
    const pb::FieldDescriptor* field =
        c.message->GetDescriptor()->FindFieldByNumber(c.field);
    // The field exists in the schema, yet counts as unset, because its number is outside the
    // enumeration.
    EXPECT_FALSE(c.message->GetReflection()->HasField(*c.message, field));
    // The reference points into the message and is good only until that message is changed. Each
    // pass of the loop works on another message.
    const pb::UnknownFieldSet& unknown =
        c.message->GetReflection()->GetUnknownFields(*c.message);
    // Must hold before field(0) is read. A count of 1 also shows that the required field next to
    // it was recognised.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), c.field);
    // Enumerations travel as varints, so the raw number is still available here to code that wants
    // to handle a value newer than its own list.
    EXPECT_EQ(unknown.field(0).varint(), c.number);
    EXPECT_EQ(Hex(c.message->SerializeAsString()), c.hex);
  }
  // The getters fall back to the default, so an unlisted limit of 2 reads as Permanent, exactly
  // like a real 0. Code that acts on these values must ask the has_ accessor first.
  EXPECT_EQ(limits.pay_limits_type(), PayLimitsType_Permanent);
  EXPECT_EQ(state.payment_state(), PaymentState_Unknown);
  EXPECT_EQ(refund.refund_state(), internal::RefundState_Unknow);
}

// A message is whole when its own required fields are set and every submessage present is whole
// too. The cases walk through both halves of this rule, and then through what the checked parse
// makes of it.
TEST(PaymentCartLogRefundMessageTest, RequiredFieldsDecideInitialisation) {
  // Each case is a function that builds its own messages and returns whether all its steps held. A
  // failure names the case but not the step.
  struct Case {
    const char* name;
    std::function<bool()> holds;
  } kCases[] = {
      {"cart product needs game and product, gift needs its text",
       [] {
         // The intermediate results are stored at once, because the same message is changed
         // further on and the state could not be asked for again at the end.
         ShoppingCartProductInfo p;
         p.set_game_id(1);
         bool without_product = !p.IsInitialized();
         p.set_product_id(2);
         bool whole = p.IsInitialized();
         // The appended gift is empty and lacks its required text, so a product that was whole
         // stops being so. Filling in the text makes it whole again.
         p.add_gift_info_list();
         bool bare_gift = !p.IsInitialized();
         p.mutable_gift_info_list(0)->set_gift("g");
         return without_product && whole && bare_gift && p.IsInitialized();
       }},
      {"cart purchase with empty lists needs only xkqid",
       [] {
         // An empty repeated field asks for nothing. Adding one blank product brings in its
         // required game_id and product_id, and the purchase is incomplete again.
         BuyShoppingCartRequest r;
         bool bare = !r.IsInitialized();
         r.set_xkqid(1);
         bool with_id = r.IsInitialized();
         r.add_product_info_list();
         return bare && with_id && !r.IsInitialized();
       }},
      {"a set stamp needs its credential's userid",
       [] {
         // The stamp is optional, but once it is there its contents count.
         CancelShoppingCartOrderRequest r;
         r.set_xkqid(1);
         // Calling the mutable accessors is enough to create the stamp and its credential, even
         // though nothing is assigned. Code that only wants to look should use the plain getters,
         // which leave the request as it was.
         r.mutable_stamp()->mutable_credential();
         bool partial = !r.IsInitialized();
         r.mutable_stamp()->mutable_credential()->set_userid(1);
         return partial && r.IsInitialized();
       }},
      {"a tip needs both accounts",
       [] {
         // One account alone is not enough: tip_xkqid is required as well as xkqid, while the
         // product is optional.
         TipOtherUserRequest t;
         t.set_xkqid(1);
         bool one = !t.IsInitialized();
         t.set_tip_xkqid(2);
         return one && t.IsInitialized();
       }},
      {"user orders reply needs xkq_id, its parse fails without",
       [] {
         // Only result is set, so the reply still lacks the account id that this message requires.
         QueryUserOrderResponse r;
         r.set_result(0);
         // The partial form of serializing skips the check for required fields, which makes it the
         // right call for producing incomplete bytes. The bytes are well formed, so a failed parse
         // can only come from the absent field.
         return !r.IsInitialized() && !QueryUserOrderResponse().ParseFromString(
                                          r.SerializePartialAsString());
       }},
      {"empty order records are whole",
       [] {
         // An order record with nothing in it is added on purpose: it requires no field, so it
         // cannot make the reply incomplete.
         QueryOrderInfoResponse r;
         r.set_result(0);
         r.add_order_info();
         return OrderInfo().IsInitialized() && r.IsInitialized();
       }},
      {"replies without result fail the checked parse",
       [] {
         // Each reply gets one optional text, so the parser sees real content and still refuses it
         // for want of result.
         BuyShoppingCartResponse buy;
         buy.set_url_params("u");
         QueryPaymentStateResponse state;
         state.set_token_id("t");
         internal::RefundGameResponse refund;
         refund.set_refund_id("r");
         return !BuyShoppingCartResponse().ParseFromString(
                    buy.SerializePartialAsString()) &&
                !QueryPaymentStateResponse().ParseFromString(
                    state.SerializePartialAsString()) &&
                !internal::RefundGameResponse().ParseFromString(
                    refund.SerializePartialAsString());
       }},
      {"refund requests and push need xkqid",
       [] {
         // The messages are freshly built and empty, so this shows that something is required of
         // each, with no stamp or other field involved.
         return !internal::RefundGameRequest().IsInitialized() &&
                !internal::CancelRefundGameRequest().IsInitialized() &&
                !internal::RefundPushInfo().IsInitialized();
       }},
      {"default requests read the default stamp",
       [] {
         // The addresses are compared, not the contents. An unset stamp is read from the shared
         // default instance, so the getter creates nothing and has_stamp() stays false.
         BuyShoppingCartRequest r;
         return !r.has_stamp() &&
                &r.stamp() == &SessionStamp::default_instance();
       }},
  };
  // The functions run only here, one after another, and a case that fails does not stop those
  // behind it.
  for (const auto& c : kCases) EXPECT_TRUE(c.holds()) << c.name;
}

}  // namespace
}  // namespace velk
