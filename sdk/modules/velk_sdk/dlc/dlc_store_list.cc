/*
 * Turns the store's JSON text into DLC records appended to the caller's vector. The outer shape is
 * checked from the root down to the list before anything is added, so a refused text leaves the
 * vector as it was. After that each element is judged alone: one without a usable id is logged and
 * skipped, while another gap costs just its own field.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_store_list.h"

#include <json/json.h>

#include <string>

#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/dlc/dlc_json.h"

namespace velk {
namespace {

unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// "branch_id" as the store sends it: an integer as it is, a real cut to its
// whole part, a boolean as 1 or 0, anything else 0.
uint32_t BranchId(const Json::Value& value) {
  // JsonCpp also counts a real with a whole value, such as 7.0, as an integer, so the real branch
  // below gets fractions and numbers too large for 64 bits. The cast keeps the low 32 bits: -2
  // becomes 4294967294.
  if (value.isInt64()) return static_cast<uint32_t>(value.asInt64());
  if (value.isUInt64()) return static_cast<uint32_t>(value.asUInt64());
  if (value.isDouble()) {
    double real = value.asDouble();
    // Outside these bounds the conversion has no defined result.
    if (real > -2147483649.0 && real < 4294967296.0) {
      // A negative real goes through int64_t first, because converting it straight to an unsigned
      // type is undefined: -2.5 becomes -2, then 4294967294.
      return real < 0 ? static_cast<uint32_t>(static_cast<int64_t>(real))
                      : static_cast<uint32_t>(real);
    }
    return 0;
  }
  if (value.isBool()) return value.asBool() ? 1 : 0;
  return 0;
}

bool IsMinusOne(const Json::Value& value) {
  return value.isInt64() && value.asInt64() == -1;
}

bool ReadElement(const Json::Value& element, uint64_t game_id,
                 VelkDlcStateInfo* record) {
  record->game_id = game_id;
  const Json::Value& id = element["id"];
  uint64_t dlc_id = 0;
  if (id.isString()) StringToNumber(id.asString(), &dlc_id);
  // 0 means no usable id. An absent id, a JSON number instead of a string and the text "0" all end
  // here.
  if (dlc_id == 0) {
    VELK_LOG_ERROR("[VelkDlcHelper]ParseResponse cant not find dlc id");
    return false;
  }
  record->dlc_id = dlc_id;
  if (element["name"].isString()) {
    record->name.SetValue(element["name"].asString().c_str());
  } else {
    VELK_LOGF_ERROR("[VelkDlcHelper]ParseResponse,no name.dlc_id=%llu",
                    Ull(dlc_id));
  }
  if (element["description"].isString()) {
    record->description.SetValue(element["description"].asString().c_str());
  } else {
    VELK_LOGF_ERROR("[VelkDlcHelper]ParseResponse,no description.dlc_id=%llu",
                    Ull(dlc_id));
  }
  if (element["original_price"].isNumeric()) {
    record->original_price = element["original_price"].asDouble();
  } else {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper]ParseResponse,no original_price.dlc_id=%llu",
        Ull(dlc_id));
  }
  // Unlike the original price, an absent discount is passed over without a log line.
  if (element["discount_price"].isNumeric()) {
    record->discount_price = element["discount_price"].asDouble();
  }
  const Json::Value& branch = element["branch_id"];
  if (branch.isNull() || IsMinusOne(branch)) {
    record->product_id = VelkDlcStateInfo::kUnknownProductId;
    VELK_LOG_ERROR("[VelkDlcHelper]ParseResponse cant not branch dlc id");
  } else {
    // A value of an unsupported type does not become the unknown id: the string "7" gives product
    // 0.
    record->product_id = BranchId(branch);
  }
  if (element["version"].isString()) {
    std::string version = element["version"].asString();
    record->version.SetValue(version.c_str());
    uint64_t number = 0;
    // The text is kept even when it does not parse as a version: "1.2.3" is stored, but
    // version_num stays as it was.
    if (ParseVersionString(version, &number)) record->version_num = number;
  } else {
    VELK_LOGF_ERROR("[VelkDlcHelper]ParseResponse,no version.dlc_id=%llu",
                    Ull(dlc_id));
  }
  return true;
}

}  // namespace

bool ReadDlcStoreList(std::string_view text, uint64_t game_id,
                      std::vector<VelkDlcStateInfo>* out) {
  Json::Value root;
  // The object test has to come before root["data"], as JsonCpp's operator[] with a key does not
  // accept an array, string or number.
  if (!ParseJsonWithComments(text, &root) || !root.isObject()) return false;
  const Json::Value& data = root["data"];
  if (!data.isObject()) return false;
  const Json::Value& list = data["dlc_list"];
  if (!list.isArray()) return false;
  for (const Json::Value& element : list) {
    VelkDlcStateInfo record;
    if (element.isObject() && ReadElement(element, game_id, &record)) {
      out->push_back(record);
    } else if (!element.isObject()) {
      // ReadElement logs its own refusals, so this covers the elements that are not objects.
      VELK_LOG_ERROR("[VelkDlcHelper]ParseResponse cant not find dlc id");
    }
  }
  return true;
}

}  // namespace velk
