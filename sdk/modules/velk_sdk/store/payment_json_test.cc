// The JSON side of the payment component: reading rules, the requests built
// from parameter texts, and result documents as the compact writer writes
// them.
#include "sdk/modules/velk_sdk/store/payment_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk::payment_json {
namespace {

// Wraps one parse so a table row can state just a member's value. The expectation is not fatal:
// after bad JSON the test carries on with whatever root holds and the failure shows the text. The
// member is returned by value, so it outlives the local root.
Json::Value Parsed(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(
      reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      << text;
  return root["v"];
}

// Four readers see the same value and disagree on purpose. Number keeps the low 32 bits of a whole
// number (4294967297 is 2^32+1 and gives 1), cuts fractions toward zero, and clamps 1e300 to
// INT32_MAX. Text answers for strings and booleans, and DecimalId for strings alone.
TEST(PaymentJsonTest, MembersReadByTheirRules) {
  struct Case {
    const char* value;  // the JSON of member "v"
    int32_t number;
    const char* text;
    // DecimalId takes the leading digits of a string and stops at the first other character, so
    // "12ab" gives 12 while " 12" and "-12" give 0. One past the 64-bit range sticks at UINT64_MAX
    // instead of wrapping.
    uint64_t decimal_id;
    // GameId accepts whole, non-negative numbers, including 5.0, and null, which reads as 0.
    // Strings, booleans, fractions and negatives are refused, not converted.
    bool game_id_ok;
    uint64_t game_id;
  } kCases[] = {
      {"7", 7, "", 0, true, 7},
      {"-1", -1, "", 0, false, 0},
      {"4294967297", 1, "", 0, true, 4294967297ull},
      {"18446744073709551615", -1, "", 0, true, UINT64_MAX},
      {"2.9", 2, "", 0, false, 0},
      {"-2.9", -2, "", 0, false, 0},
      {"5.0", 5, "", 0, true, 5},
      {"1e300", INT32_MAX, "", 0, false, 0},
      {"true", 1, "true", 0, false, 0},
      {"false", 0, "false", 0, false, 0},
      {"\"12\"", 0, "12", 12, false, 0},
      {"\"4294967297\"", 0, "4294967297", 4294967297ull, false, 0},
      {"\"18446744073709551616\"", 0, "18446744073709551616", UINT64_MAX, false,
       0},
      {"\"12ab\"", 0, "12ab", 12, false, 0},
      {"\" 12\"", 0, " 12", 0, false, 0},
      {"\"-12\"", 0, "-12", 0, false, 0},
      {"null", 0, "", 0, true, 0},
      {"[1]", 0, "", 0, false, 0},
      {"{}", 0, "", 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    const Json::Value v = Parsed(std::string("{\"v\":") + c.value + "}");
    EXPECT_EQ(Number(v), c.number);
    EXPECT_EQ(Text(v), c.text);
    EXPECT_EQ(DecimalId(v), c.decimal_id);
    // No row expects 99, so a GameId that returns true without writing its output fails here. The
    // null row depends on this: it must write 0.
    uint64_t id = 99;
    EXPECT_EQ(GameId(v, &id), c.game_id_ok);
    // The output is compared just for accepted values; what it holds after a refusal is left open.
    if (c.game_id_ok) {
      EXPECT_EQ(id, c.game_id);
    }
  }
}

// A gift_type that is present goes through the same conversion as Number: 2.9 becomes 2, true
// becomes 1, and "1" or null becomes 0, which is a valid kind. A missing member is an error, and
// so is a converted value that is no gift kind, such as 7. Comments in the text are tolerated, but
// the root must be an object.
TEST(PaymentJsonTest, GiftQueryTakesItsKindOrRefuses) {
  struct Case {
    const char* params;
    bool ok;
    int32_t gift_type;
    const char* error;
  } kCases[] = {
      {R"({"gift_type":1})", true, 1, ""},
      {R"({"gift_type":2.9})", true, 2, ""},
      {R"({"gift_type":true})", true, 1, ""},
      {R"({"gift_type":"1"})", true, 0, ""},
      {R"({"gift_type":null, "other":5})", true, 0, ""},
      {"/* kinds */ {\"gift_type\":2}", true, 2, ""},
      {"{}", false, 0, "member gift_type not found"},
      {"{\"gift_type\":", false, 0, "param params_json failed"},
      {"[1]", false, 0, "param params_json failed"},
      {R"({"gift_type":7})", false, 0, "gift_type 7 is not a gift kind"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.params);
    // Starts at a value no accepted row expects, so an output left unwritten is noticed.
    int32_t gift_type = -1;
    std::string error;
    // The error text is compared on refusal alone; accepted rows do not pin what it holds.
    EXPECT_EQ(ReadGiftQuery(c.params, &gift_type, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(gift_type, c.gift_type);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// Covers how the price request maps names and types: goods_id and activity_id are decimal strings,
// game_id is a JSON number, and goods_id lands in product_id. Whether a field is set follows the
// member being present, not its value being usable.
TEST(PaymentJsonTest, CartPriceParametersBecomeTheRequest) {
  GetShoppingCartPriceRequest request;
  std::string error;
  // Fatal on failure, because the lines below index into lists that a refused text would not have
  // filled.
  ASSERT_TRUE(ReadCartPriceParams(R"({
      "commodity_list": [
        {"game_id": 5, "goods_id": "4294967297", "num": 2,
         "use_gift_list": ["g1", 3], "activity_id": "18446744073709551615"},
        {"game_id": 18446744073709551615, "goods_id": 9},
        {}
      ],
      "total_info": ["t1"]})",
                                  &request, &error))
      << error;
  ASSERT_EQ(request.commodity_list_size(), 3);
  const CommodityPurchasingInfo& first = request.commodity_list(0);
  EXPECT_EQ(first.game_id(), 5u);
  EXPECT_EQ(first.product_id(), 4294967297ull);
  EXPECT_EQ(first.num(), 2u);
  ASSERT_EQ(first.use_gift_list_size(), 2);
  EXPECT_EQ(first.use_gift_list(0).gift(), "g1");
  // The number 3 in use_gift_list is not dropped: it keeps its place as an entry whose gift is
  // empty, since Text gives "" for numbers.
  EXPECT_EQ(first.use_gift_list(1).gift(), "");
  EXPECT_EQ(first.activity_info().activity_id(), UINT64_MAX);
  // A game id uses all 64 bits; a product id given as a number is no text.
  EXPECT_EQ(request.commodity_list(1).game_id(), UINT64_MAX);
  // The member goods_id is there, so the field is set, but 9 is not a string and DecimalId turns
  // it into 0.
  EXPECT_TRUE(request.commodity_list(1).has_product_id());
  EXPECT_EQ(request.commodity_list(1).product_id(), 0u);
  EXPECT_FALSE(request.commodity_list(1).has_num());
  EXPECT_FALSE(request.commodity_list(1).has_activity_info());
  // An empty object still becomes an entry, one with no field set, so it serializes to zero bytes
  // and the list keeps its three positions.
  EXPECT_EQ(request.commodity_list(2).ByteSizeLong(), 0u);
  ASSERT_EQ(request.total_info().use_gift_list_size(), 1);
  EXPECT_EQ(request.total_info().use_gift_list(0).gift(), "t1");

  // An array or null sets total_info even when it adds no gift; an object or a missing member
  // leaves it unset. A commodity_list that is null or a plain number adds nothing and does not
  // refuse the text.
  struct Case {
    const char* params;
    bool has_total;
    int commodities;
  } kTotals[] = {
      {R"({"total_info":[]})", true, 0},
      {R"({"total_info":null,"commodity_list":null})", true, 0},
      {R"({"total_info":{},"commodity_list":5})", false, 0},
      {"{}", false, 0},
  };
  for (const Case& c : kTotals) {
    SCOPED_TRACE(c.params);
    // A new request for each row, so a total_info set by one row cannot satisfy the next.
    GetShoppingCartPriceRequest r;
    ASSERT_TRUE(ReadCartPriceParams(c.params, &r, &error));
    EXPECT_EQ(r.has_total_info(), c.has_total);
    EXPECT_EQ(r.commodity_list_size(), c.commodities);
  }
}

// The purchase text differs from the price text: product_id is a JSON number here, and gifts are
// objects with a code and a kind, not bare strings.
TEST(PaymentJsonTest, CartPurchaseParametersBecomeTheRequest) {
  BuyShoppingCartRequest request;
  std::string error;
  ASSERT_TRUE(ReadBuyCartParams(R"({
      "product_info_list": [
        {"game_id": 4294967301, "product_id": 4294967295, "product_num": 3,
         "gift_info_list": [{"gift": "p1", "gift_type": 1}, {}]},
        {"product_num": 1}
      ],
      "gift_info_list": [{"gift": "c1", "gift_type": 2}],
      "shopping_cart_name": "ignored"})",
                                &request, &error))
      << error;
  ASSERT_EQ(request.product_info_list_size(), 2);
  const ShoppingCartProductInfo& p = request.product_info_list(0);
  // 4294967301 is 2^32+5; a reader that went through 32 bits would send game 5.
  EXPECT_EQ(p.game_id(), 4294967301ull);
  // 4294967295 is the largest 32-bit id and must arrive as that unsigned value, not as a failure
  // or a clamped INT32_MAX.
  EXPECT_EQ(p.product_id(), 4294967295u);
  EXPECT_EQ(p.product_num(), 3);
  ASSERT_EQ(p.gift_info_list_size(), 2);
  EXPECT_EQ(p.gift_info_list(0).gift(), "p1");
  EXPECT_EQ(p.gift_info_list(0).gift_type(), EnumGiftType_Coupon);
  // An empty gift object still sends both fields.
  EXPECT_TRUE(p.gift_info_list(1).has_gift());
  EXPECT_EQ(p.gift_info_list(1).gift(), "");
  EXPECT_TRUE(p.gift_info_list(1).has_gift_type());
  // Inside a gift object a missing gift_type falls back to EnumGiftType_All, whereas ReadGiftQuery
  // refuses a text without that member.
  EXPECT_EQ(p.gift_info_list(1).gift_type(), EnumGiftType_All);
  const ShoppingCartProductInfo& q = request.product_info_list(1);
  // An absent game_id is simply left unset. It is a present but unusable one, such as -5, that
  // refuses the text.
  EXPECT_FALSE(q.has_game_id());
  EXPECT_FALSE(q.has_product_id());
  EXPECT_EQ(q.product_num(), 1);
  ASSERT_EQ(request.gift_info_list_size(), 1);
  EXPECT_EQ(request.gift_info_list(0).gift(), "c1");
  // The cart name is in the text and still must not reach the request; the reader leaves xkqid and
  // stamp unset as well.
  EXPECT_FALSE(request.has_shopping_cart_name());
  EXPECT_FALSE(request.has_xkqid());
  EXPECT_FALSE(request.has_stamp());
}

// Game ids that do not fit an unsigned 64-bit integer, and elements that
// are not objects, refuse the whole text rather than send a wrong entry.
TEST(PaymentJsonTest, BadCartParametersAreRefused) {
  // Both readers share the wording for a bad game_id, and each names the list whose element is no
  // object. The last two rows show that a valid JSON string as root is refused with the same error
  // as text that does not parse.
  struct Case {
    const char* params;
    bool price;  // else the purchase
    const char* error;
  } kCases[] = {
      {R"({"commodity_list":[{"game_id":-1}]})", true,
       "game_id is not a whole number from 0 to 2^64-1"},
      {R"({"commodity_list":[{"game_id":2.5}]})", true,
       "game_id is not a whole number from 0 to 2^64-1"},
      {R"({"commodity_list":[{"game_id":"5"}]})", true,
       "game_id is not a whole number from 0 to 2^64-1"},
      {R"({"commodity_list":[7]})", true,
       "an element of commodity_list is not an object"},
      {R"({"product_info_list":[{"game_id":-5}]})", false,
       "game_id is not a whole number from 0 to 2^64-1"},
      {R"({"product_info_list":[[]]})", false,
       "an element of product_info_list is not an object"},
      {R"({"gift_info_list":["g"]})", false,
       "an element of gift_info_list is not an object"},
      {R"({"gift_info_list":[{"gift":"g","gift_type":9}]})", false,
       "gift_type 9 is not a gift kind"},
      {"\"text\"", true, "param params_json failed"},
      {"{", false, "param params_json failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.params);
    std::string error;
    if (c.price) {
      GetShoppingCartPriceRequest r;
      EXPECT_FALSE(ReadCartPriceParams(c.params, &r, &error));
    } else {
      BuyShoppingCartRequest r;
      EXPECT_FALSE(ReadBuyCartParams(c.params, &r, &error));
    }
    // Compared in full, so changing an error's wording in the readers means changing this table.
    EXPECT_EQ(error, c.error);
  }
}

// A token_id that is present but not a string still sets the field, with empty text; a missing one
// leaves the field unset. Neither refuses the text.
TEST(PaymentJsonTest, CancelTakesTheTokenWhenGiven) {
  std::string error;
  CancelShoppingCartOrderRequest with, without, odd;
  ASSERT_TRUE(ReadCancelCartParams(R"({"token_id":"cart-7"})", &with, &error));
  ASSERT_TRUE(ReadCancelCartParams("{}", &without, &error));
  ASSERT_TRUE(ReadCancelCartParams(R"({"token_id":12})", &odd, &error));
  EXPECT_EQ(with.token_id(), "cart-7");
  EXPECT_FALSE(without.has_token_id());
  EXPECT_TRUE(odd.has_token_id());
  EXPECT_EQ(odd.token_id(), "");
}

// Fields the reply does not carry are left out of the document, and an empty gift list leaves out
// the whole "gifts" member. The result comes from the argument, and each text ends with a newline.
TEST(PaymentJsonTest, GiftDocumentsAreTheCompactWritersText) {
  QueryUserGiftResponse none;
  QueryUserGiftResponse some;
  GiftInfo* bare = some.add_gift_info_list();
  bare->set_gift("G-1");
  bare->set_used_state(GiftUsedState_Used);
  GiftInfo* full = some.add_gift_info_list();
  full->set_gift("G-2");
  full->set_gift_type(EnumGiftType_Coupon);
  full->set_expire_time(9);
  full->set_limit_game_id(4294967297ull);
  // Written under another name: limit_product_id in the message becomes limit_goods_id in the
  // document.
  full->set_limit_product_id(3);
  // The quotes check that the writer escapes text values.
  full->set_desc("d \"q\"");
  full->set_create_time(5);  // not written
  struct Case {
    const char* name;
    int64_t result;
    const QueryUserGiftResponse* reply;
    const char* text;
  } kCases[] = {
      {"no gifts", 0, &none, "{\"result\":0}\n"},
      {"failed call", 50, &none, "{\"result\":50}\n"},
      {"gifts before result, members sorted, game id whole", 0, &some,
       "{\"gifts\":[{\"gift\":\"G-1\",\"used_state\":3},"
       "{\"desc\":\"d \\\"q\\\"\",\"expire_time\":9,\"gift\":\"G-2\","
       "\"gift_type\":1,\"limit_game_id\":4294967297,\"limit_goods_id\":3}],"
       "\"result\":0}\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CompactText(GiftListDocument(c.result, *c.reply)), c.text)
        << c.name;
  }
}

// Pins the number format of each id: activity_id, sponsor and product_id are written as strings,
// game_id as a number. Enum values appear as their numbers, 3 for the timed discount and 2 for a
// locked gift.
TEST(PaymentJsonTest, CartDocumentsAreTheCompactWritersText) {
  GetShoppingCartPriceResponse price;
  price.set_result(0);
  price.set_cur_time(17);
  CommodityPurchasingInfo* c = price.add_commodity_list();
  c->set_game_id(4294967301ull);
  c->set_product_id(4294967297ull);
  // 2.5, like 0.5 below, is exact in binary, so the expected text needs no rounding digits.
  c->set_final_price(2.5f);
  c->set_final_price_for_coinvale(250);
  ActivityInfo* activity = c->mutable_activity_info();
  activity->set_activity_id(8);
  activity->mutable_audit_info()->set_sponsor(1);
  activity->mutable_audit_info()->set_value(0.5f);
  // Set here but missing from the expected audit_info, which holds just sponsor and value.
  activity->mutable_audit_info()->set_value_for_coinvale(50);
  activity->set_discount_type(EnumDiscountTypeTimed);
  activity->set_state(3);  // not written
  UseGiftInfo* use = c->add_use_gift_list();
  use->set_gift("G");
  use->set_used_state(GiftUsedState_Locked);
  price.mutable_total_info()->set_currency("USD");
  // Left without any field: the 50 in its document can come only from the argument.
  GetShoppingCartPriceResponse empty;

  BuyShoppingCartResponse bought;
  bought.set_result(0);
  bought.set_url_params("https://h/pay?token=cart-1");
  bought.set_xkqid(3);  // not written
  CancelShoppingCartOrderResponse cancelled;
  cancelled.set_result(0);
  cancelled.set_token_id("cart-1");
  CancelShoppingCartOrderResponse refused;
  refused.set_result(2210002);

  // The texts are produced while the table is built, so the replies above must be filled before
  // this point.
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  } kCases[] = {
      {"price", CompactText(CartPriceDocument(0, price)),
       "{\"commodity_list\":[{\"activity_info\":{\"activity_id\":\"8\","
       "\"audit_info\":{\"sponsor\":\"1\",\"value\":0.5},\"discount_type\":3},"
       "\"final_price\":2.5,\"final_price_for_coinvale\":250,"
       "\"game_id\":4294967301,\"product_id\":\"4294967297\","
       "\"use_gift_list\":[{\"gift\":\"G\",\"used_state\":2}]}],"
       "\"cur_time\":17,\"result\":0,\"total_info\":{\"currency\":\"USD\"}}\n"},
      {"price of a failed call", CompactText(CartPriceDocument(50, empty)),
       "{\"result\":50}\n"},
      {"purchase", CompactText(BuyCartDocument(0, bought)),
       "{\"result\":0,\"url_params\":\"https://h/pay?token=cart-1\"}\n"},
      {"cancellation", CompactText(CancelCartDocument(0, cancelled)),
       "{\"result\":0,\"token_id\":\"cart-1\"}\n"},
      {"refused cancellation",
       CompactText(CancelCartDocument(2210002, refused)),
       "{\"result\":2210002}\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// Gift codes pay like money: log texts of the requests never show them.
TEST(PaymentJsonTest, LogTextsHideGiftCodesTokensAndPageParameters) {
  BuyShoppingCartRequest cart;
  cart.set_xkqid(1);
  cart.add_gift_info_list()->set_gift("SECRET-GIFT");
  CancelShoppingCartOrderRequest cancel;
  cancel.set_token_id("SECRET-TOKEN");
  BuyShoppingCartResponse bought;
  bought.set_url_params("SECRET-PAGE");
  QueryUserGiftResponse gifts;
  gifts.add_gift_info_list()->set_gift("SECRET-GIFT");
  // The casts give the braced list one element type, since the four messages share just their base
  // class.
  for (const google::protobuf::Message* m :
       {static_cast<const google::protobuf::Message*>(&cart),
        static_cast<const google::protobuf::Message*>(&cancel),
        static_cast<const google::protobuf::Message*>(&bought),
        static_cast<const google::protobuf::Message*>(&gifts)}) {
    const std::string text = MessageLogText(*m);
    // The planted values share the prefix SECRET, so one search covers gift codes, the token and
    // the page parameters.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    // Without this an empty log text would pass; the field must show up as redacted.
    EXPECT_NE(text.find(kRedactedText), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velk::payment_json
