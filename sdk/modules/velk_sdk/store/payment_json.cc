/*
 * Turns the parameter texts of the gift and cart operations into protobuf requests, and protobuf
 * replies into JSON result documents. Reading starts at ReadRoot, walks lists of objects with
 * ForEachObject and stops at the first refused value, with the reason in `*error` and the request
 * left partly filled. Most scalars are read leniently through Number, Text and DecimalId, which
 * fall back to a default, while game ids and gift kinds are checked and can refuse the whole text.
 * Writing starts at ResultDocument and adds only the fields the reply has set. The functions share
 * no state and work on their arguments alone.
 */
#include "sdk/modules/velk_sdk/store/payment_json.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "sdk/modules/velk_sdk/dlc/dlc_json.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk::payment_json {

namespace {

// A parameter text whose root is not an object holds none of the members;
// it is refused like a text that is not JSON.
bool ReadRoot(std::string_view text, Json::Value* root, std::string* error) {
  // "[1]" is valid JSON but stops here: Json::Value::find, which Member() calls, works only on an
  // object or null.
  if (!ParseJsonWithComments(text, root) || !root->isObject()) {
    *error = "param params_json failed";
    return false;
  }
  return true;
}

// Null means the member is absent; a member written as null gives a pointer to a null value, and
// some callers treat the two differently. The pointer leads into `object` and is good only while
// that lives unchanged.
const Json::Value* Member(const Json::Value& object, const char* name) {
  return object.find(name, name + std::strlen(name));
}

// Null counts as an empty list: its size is 0 and a loop over it does nothing.
bool IsList(const Json::Value& value) {
  return value.isArray() || value.isNull();
}

// The elements of the list member `name` of `object`, or none when the
// member is absent or not a list. Elements must be objects.
template <typename Each>
bool ForEachObject(const Json::Value& object, const char* name,
                   std::string* error, Each each) {
  const Json::Value* list = Member(object, name);
  // A member of the wrong kind, such as "commodity_list": 5, is passed over without an error, just
  // like a missing one.
  if (list == nullptr || !IsList(*list)) return true;
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    const Json::Value& element = (*list)[i];
    if (!element.isObject()) {
      *error = std::string("an element of ") + name + " is not an object";
      return false;
    }
    // `each` has already set `*error`, so it must not be overwritten here. Elements handled before
    // this one stay in the request.
    if (!each(element)) return false;
  }
  return true;
}

// `*present` lets the caller tell a missing member from a null one: a missing game_id leaves the
// request field unset, while null sets it to 0.
bool ReadGameId(const Json::Value& element, uint64_t* id, bool* present,
                std::string* error) {
  const Json::Value* member = Member(element, "game_id");
  *present = member != nullptr;
  if (member == nullptr) return true;
  if (!GameId(*member, id)) {
    *error = "game_id is not a whole number from 0 to 2^64-1";
    return false;
  }
  return true;
}

bool ReadCartGift(const Json::Value& element, ShoppingCartGiftInfo* gift,
                  std::string* error) {
  const Json::Value* type = Member(element, "gift_type");
  const int32_t gift_type = type != nullptr ? Number(*type) : 0;
  // Checked before the cast below, so no number outside the enum reaches the request. A missing
  // type, or one given as text such as "2", arrives here as 0 and is judged like any other number.
  if (!EnumGiftType_IsValid(gift_type)) {
    *error = "gift_type " + std::to_string(gift_type) + " is not a gift kind";
    return false;
  }
  const Json::Value* text = Member(element, "gift");
  gift->set_gift(text != nullptr ? Text(*text) : std::string());
  gift->set_gift_type(static_cast<EnumGiftType>(gift_type));
  return true;
}

// Widening is exact, so the float's own rounding shows: 0.1f is written as about 0.1000000015, not
// 0.1.
Json::Value Real(float value) {
  return Json::Value(static_cast<double>(value));
}

Json::Value AuditInfoToJson(const AuditInfo& audit) {
  Json::Value out(Json::objectValue);
  if (audit.has_sponsor()) out["sponsor"] = std::to_string(audit.sponsor());
  if (audit.has_value()) out["value"] = Real(audit.value());
  return out;
}

Json::Value ActivityInfoToJson(const ActivityInfo& activity) {
  Json::Value out(Json::objectValue);
  if (activity.has_activity_id()) {
    // Written as decimal text, so a reader that keeps JSON numbers as doubles cannot round an id
    // above 2^53. DecimalId() reads the same form back.
    out["activity_id"] = std::to_string(activity.activity_id());
  }
  if (activity.has_audit_info()) {
    out["audit_info"] = AuditInfoToJson(activity.audit_info());
  }
  if (activity.has_old_price()) out["old_price"] = Real(activity.old_price());
  if (activity.has_cur_price()) out["cur_price"] = Real(activity.cur_price());
  if (activity.has_begin_time()) {
    out["begin_time"] = Json::UInt(activity.begin_time());
  }
  if (activity.has_end_time())
    out["end_time"] = Json::UInt(activity.end_time());
  // Enum fields are written as their numbers, not their names.
  if (activity.has_discount_type()) {
    out["discount_type"] = Json::Int(activity.discount_type());
  }
  return out;
}

Json::Value UseGiftInfoToJson(const UseGiftInfo& gift) {
  Json::Value out(Json::objectValue);
  if (gift.has_gift()) out["gift"] = gift.gift();
  if (gift.has_audit_info())
    out["audit_info"] = AuditInfoToJson(gift.audit_info());
  if (gift.has_old_price()) out["old_price"] = Real(gift.old_price());
  if (gift.has_cur_price()) out["cur_price"] = Real(gift.cur_price());
  if (gift.has_used_state()) out["used_state"] = Json::Int(gift.used_state());
  return out;
}

// The first append creates the array, so a message without gifts gets no "use_gift_list" member at
// all rather than an empty list.
template <typename List>
void AddGiftUses(const List& gifts, Json::Value* out) {
  for (const UseGiftInfo& gift : gifts) {
    (*out)["use_gift_list"].append(UseGiftInfoToJson(gift));
  }
}

// Prices in both forms, and the currency, which commodities and totals share.
template <typename Priced>
void AddPrices(const Priced& priced, Json::Value* out) {
  if (priced.has_original_price_for_coinvale()) {
    (*out)["original_price_for_coinvale"] =
        Json::UInt(priced.original_price_for_coinvale());
  }
  if (priced.has_final_price_for_coinvale()) {
    (*out)["final_price_for_coinvale"] =
        Json::UInt(priced.final_price_for_coinvale());
  }
  if (priced.has_original_price()) {
    (*out)["original_price"] = Real(priced.original_price());
  }
  if (priced.has_final_price()) {
    (*out)["final_price"] = Real(priced.final_price());
  }
  if (priced.has_currency()) (*out)["currency"] = priced.currency();
}

Json::Value CommodityToJson(const CommodityPurchasingInfo& c) {
  Json::Value out(Json::objectValue);
  // Whole: game ids use all 64 bits.
  if (c.has_game_id()) out["game_id"] = Json::UInt64(c.game_id());
  // Decimal text, while game_id in the same object is a JSON number; a reader has to handle both
  // forms.
  if (c.has_product_id()) out["product_id"] = std::to_string(c.product_id());
  if (c.has_num()) out["num"] = Json::UInt(c.num());
  AddPrices(c, &out);
  if (c.has_product_name()) out["product_name"] = c.product_name();
  if (c.has_product_desc()) out["product_desc"] = c.product_desc();
  if (c.has_product_url()) out["product_url"] = c.product_url();
  if (c.has_product_category()) out["product_category"] = c.product_category();
  if (c.has_activity_info()) {
    out["activity_info"] = ActivityInfoToJson(c.activity_info());
  }
  AddGiftUses(c.use_gift_list(), &out);
  return out;
}

Json::Value GiftToJson(const GiftInfo& g) {
  Json::Value out(Json::objectValue);
  if (g.has_gift()) out["gift"] = g.gift();
  if (g.has_gift_type()) out["gift_type"] = Json::Int(g.gift_type());
  if (g.has_expire_time()) out["expire_time"] = Json::UInt(g.expire_time());
  // Whole: game ids use all 64 bits.
  if (g.has_limit_game_id()) {
    out["limit_game_id"] = Json::UInt64(g.limit_game_id());
  }
  if (g.has_limit_product_id()) {
    // The key says goods where the field says product, the same wording as "goods_id" in the cart
    // price parameters.
    out["limit_goods_id"] = Json::UInt(g.limit_product_id());
  }
  if (g.has_limit_used_times()) {
    out["limit_used_times"] = Json::UInt(g.limit_used_times());
  }
  if (g.has_limit_buy_money()) {
    out["limit_buy_money"] = Json::UInt(g.limit_buy_money());
  }
  if (g.has_max_gift_value()) {
    out["max_gift_value"] = Json::UInt(g.max_gift_value());
  }
  if (g.has_min_gift_value()) {
    out["min_gift_value"] = Json::UInt(g.min_gift_value());
  }
  if (g.has_desc()) out["desc"] = g.desc();
  if (g.has_used_times()) out["used_times"] = Json::UInt(g.used_times());
  if (g.has_used_game_id()) out["used_game_id"] = Json::UInt(g.used_game_id());
  if (g.has_used_state()) out["used_state"] = Json::Int(g.used_state());
  if (g.has_used_state_change_time()) {
    out["used_state_change_time"] = Json::UInt(g.used_state_change_time());
  }
  if (g.has_generate_gift_value()) {
    out["generate_gift_value"] = Json::UInt(g.generate_gift_value());
  }
  return out;
}

// Every result document starts here, so "result" is there even when the reply is empty.
Json::Value ResultDocument(int64_t result) {
  Json::Value document(Json::objectValue);
  document["result"] = Json::Int64(result);
  return document;
}

}  // namespace

int32_t Number(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
      // Going through uint32_t keeps the low 32 bits: 4294967297 reads 1 and 4294967295 reads -1.
      return static_cast<int32_t>(static_cast<uint32_t>(value.asLargestInt()));
    case Json::uintValue:
      return static_cast<int32_t>(static_cast<uint32_t>(value.asLargestUInt()));
    case Json::realValue: {
      const double cut = std::trunc(value.asDouble());
      // The limits are tested before the cast because converting an out-of-range double to int32_t
      // is undefined. So 2.9 reads 2 and -2.9 reads -2, but 4294967297.0 is held at 2147483647
      // where the integer form would wrap to 1.
      if (cut <= std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
      }
      if (cut >= std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
      }
      return static_cast<int32_t>(cut);
    }
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    // Digits in quotes end up here too: "5" reads 0, not 5.
    default:
      return 0;
  }
}

// Numbers are not turned into text: 12 without quotes gives an empty string, which callers cannot
// tell from "".
std::string Text(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  return std::string();
}

// "12x3" reads 12, and "x1" and "-5" read 0. An unquoted 12 also reads 0, since Text() gives
// nothing for a number.
uint64_t DecimalId(const Json::Value& value) {
  const std::string text = Text(value);
  uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap unnoticed. With id
    // at 1844674407370955161, a next digit of 5 still fits and gives the largest value exactly; a
    // 6 lowers the bound to 1844674407370955160, so the largest value is returned at once.
    if (id > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<uint64_t>::max();
    }
    id = id * 10 + digit;
  }
  return id;
}

bool GameId(const Json::Value& value, uint64_t* id) {
  if (value.isNull()) {
    *id = 0;
    return true;
  }
  // JsonCpp counts a real without a fraction as whole, so 5.0 is taken as 5, while 5.5, -1 and "5"
  // are refused. `*id` is left untouched on refusal.
  if (value.isBool() || !value.isUInt64()) return false;
  *id = value.asUInt64();
  return true;
}

bool ReadGiftQuery(std::string_view text, int32_t* gift_type,
                   std::string* error) {
  Json::Value root;
  if (!ReadRoot(text, &root, error)) return false;
  const Json::Value* member = Member(root, "gift_type");
  // The type is required here, whereas ReadCartGift() reads a missing one as 0.
  if (member == nullptr) {
    *error = "member gift_type not found";
    return false;
  }
  *gift_type = Number(*member);
  // By now `*gift_type` already holds the refused number, so the caller must go by the return
  // value.
  if (!EnumGiftType_IsValid(*gift_type)) {
    *error = "gift_type " + std::to_string(*gift_type) + " is not a gift kind";
    return false;
  }
  return true;
}

// Entries are appended to whatever `request` already holds, so pass in a fresh one.
bool ReadCartPriceParams(std::string_view text,
                         GetShoppingCartPriceRequest* request,
                         std::string* error) {
  Json::Value root;
  if (!ReadRoot(text, &root, error)) return false;
  const bool commodities_read = ForEachObject(
      root, "commodity_list", error, [&](const Json::Value& element) {
        // Added before the element is checked; a bad game_id therefore leaves an empty entry
        // behind in the refused request.
        CommodityPurchasingInfo* c = request->add_commodity_list();
        uint64_t game_id = 0;
        bool present = false;
        if (!ReadGameId(element, &game_id, &present, error)) return false;
        if (present) c->set_game_id(game_id);
        // The id is expected as text here: "goods_id": "42" gives product 42, but an unquoted 42
        // gives 0.
        if (const Json::Value* id = Member(element, "goods_id")) {
          c->set_product_id(DecimalId(*id));
        }
        if (const Json::Value* num = Member(element, "num")) {
          c->set_num(static_cast<uint32_t>(Number(*num)));
        }
        const Json::Value* gifts = Member(element, "use_gift_list");
        if (gifts != nullptr && IsList(*gifts)) {
          // These elements are plain gift texts, not objects, so ForEachObject does not fit. An
          // element that is neither text nor boolean becomes an empty gift instead of an error.
          for (const Json::Value& gift : *gifts) {
            c->add_use_gift_list()->set_gift(Text(gift));
          }
        }
        // mutable_activity_info() creates the sub-message, so it is called only when the member
        // exists; otherwise activity_info stays unset.
        if (const Json::Value* activity = Member(element, "activity_id")) {
          c->mutable_activity_info()->set_activity_id(DecimalId(*activity));
        }
        return true;
      });
  if (!commodities_read) return false;
  const Json::Value* total = Member(root, "total_info");
  if (total != nullptr && IsList(*total)) {
    // In the parameters "total_info" is itself the list of gift texts, while in the result
    // document it is an object. An empty list or null still creates the sub-message here; a
    // missing member does not.
    TotalPurchasingInfo* info = request->mutable_total_info();
    for (const Json::Value& gift : *total) {
      info->add_use_gift_list()->set_gift(Text(gift));
    }
  }
  return true;
}

bool ReadBuyCartParams(std::string_view text, BuyShoppingCartRequest* request,
                       std::string* error) {
  Json::Value root;
  if (!ReadRoot(text, &root, error)) return false;
  const bool products_read = ForEachObject(
      root, "product_info_list", error, [&](const Json::Value& element) {
        ShoppingCartProductInfo* p = request->add_product_info_list();
        uint64_t game_id = 0;
        bool present = false;
        if (!ReadGameId(element, &game_id, &present, error)) return false;
        if (present) p->set_game_id(game_id);
        if (const Json::Value* id = Member(element, "product_id")) {
          // Read as a number, unlike goods_id in ReadCartPriceParams(): 42 gives product 42 and
          // "42" gives 0.
          p->set_product_id(static_cast<uint32_t>(Number(*id)));
        }
        if (const Json::Value* num = Member(element, "product_num")) {
          p->set_product_num(Number(*num));
        }
        // Gifts inside a product element go to that product; the list of the same name at the
        // root, read last, goes to the whole request.
        return ForEachObject(
            element, "gift_info_list", error, [&](const Json::Value& gift) {
              return ReadCartGift(gift, p->add_gift_info_list(), error);
            });
      });
  if (!products_read) return false;
  return ForEachObject(
      root, "gift_info_list", error, [&](const Json::Value& gift) {
        return ReadCartGift(gift, request->add_gift_info_list(), error);
      });
}

bool ReadCancelCartParams(std::string_view text,
                          CancelShoppingCartOrderRequest* request,
                          std::string* error) {
  Json::Value root;
  if (!ReadRoot(text, &root, error)) return false;
  // A missing token leaves the field unset and one that is a number sets it empty; neither is
  // refused, so the caller sees true in both cases.
  if (const Json::Value* token = Member(root, "token_id")) {
    request->set_token_id(Text(*token));
  }
  return true;
}

Json::Value GiftListDocument(int64_t result,
                             const QueryUserGiftResponse& reply) {
  Json::Value document = ResultDocument(result);
  // With no gifts the loop never runs and the document has no "gifts" member.
  for (const GiftInfo& gift : reply.gift_info_list()) {
    document["gifts"].append(GiftToJson(gift));
  }
  return document;
}

Json::Value CartPriceDocument(int64_t result,
                              const GetShoppingCartPriceResponse& reply) {
  Json::Value document = ResultDocument(result);
  if (reply.has_cur_time()) document["cur_time"] = Json::UInt(reply.cur_time());
  for (const CommodityPurchasingInfo& c : reply.commodity_list()) {
    document["commodity_list"].append(CommodityToJson(c));
  }
  if (reply.has_total_info()) {
    const TotalPurchasingInfo& total = reply.total_info();
    // Starts as an object so that a total with no fields set is written as {} and not as null.
    Json::Value out(Json::objectValue);
    AddPrices(total, &out);
    AddGiftUses(total.use_gift_list(), &out);
    document["total_info"] = out;
  }
  return document;
}

Json::Value BuyCartDocument(int64_t result,
                            const BuyShoppingCartResponse& reply) {
  Json::Value document = ResultDocument(result);
  // Without this field the document is the result alone, as in {"result":0}.
  if (reply.has_url_params()) document["url_params"] = reply.url_params();
  return document;
}

Json::Value CancelCartDocument(int64_t result,
                               const CancelShoppingCartOrderResponse& reply) {
  Json::Value document = ResultDocument(result);
  if (reply.has_token_id()) document["token_id"] = reply.token_id();
  return document;
}

// JsonCpp keeps object members sorted by key, so the order of the assignments above does not
// affect the text. A cancelled order might read {"result":0,"token_id":"t"} and then the newline.
std::string CompactText(const Json::Value& document) {
  return WriteCompactJson(document) + "\n";
}

}  // namespace velk::payment_json
