// The JSON side of the payment component: the reading rules for the
// parameter texts of the gift and cart operations, the requests built from
// them, and the result documents built from the backend's replies.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_PAYMENT_JSON_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_PAYMENT_JSON_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

class BuyShoppingCartRequest;
class BuyShoppingCartResponse;
class CancelShoppingCartOrderRequest;
class CancelShoppingCartOrderResponse;
class GetShoppingCartPriceRequest;
class GetShoppingCartPriceResponse;
class QueryUserGiftResponse;

namespace payment_json {

// A member read as a number: an integer as its low 32 bits, a real cut
// toward zero (and held within the 32-bit range), true 1, anything else 0.
int32_t Number(const Json::Value& value);
// A member read as text: a string as it is, a boolean as "true" or "false",
// anything else empty.
std::string Text(const Json::Value& value);
// A 64-bit id sent as decimal text: its leading digits (0 when there are
// none; the largest value when they do not fit).
uint64_t DecimalId(const Json::Value& value);
// A game id: a whole number from 0 to 2^64 - 1 (null reads 0). False for
// anything else, a negative or fractional number or a text among them.
bool GameId(const Json::Value& value, uint64_t* id);

// The parameter texts. Each is false, with the reason in `*error`, for a
// text that is not a JSON object or holds a value the request cannot carry;
// the request is then unspecified.
bool ReadGiftQuery(std::string_view text, int32_t* gift_type,
                   std::string* error);
bool ReadCartPriceParams(std::string_view text,
                         GetShoppingCartPriceRequest* request,
                         std::string* error);
bool ReadBuyCartParams(std::string_view text, BuyShoppingCartRequest* request,
                       std::string* error);
bool ReadCancelCartParams(std::string_view text,
                          CancelShoppingCartOrderRequest* request,
                          std::string* error);

// The result documents; `result` is the outcome the caller settled on.
Json::Value GiftListDocument(int64_t result,
                             const QueryUserGiftResponse& reply);
Json::Value CartPriceDocument(int64_t result,
                              const GetShoppingCartPriceResponse& reply);
Json::Value BuyCartDocument(int64_t result,
                            const BuyShoppingCartResponse& reply);
Json::Value CancelCartDocument(int64_t result,
                               const CancelShoppingCartOrderResponse& reply);

// One line, no spaces, members in ascending order, a newline at the end.
std::string CompactText(const Json::Value& document);

}  // namespace payment_json
}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_PAYMENT_JSON_H_
