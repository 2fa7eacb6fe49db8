/*
 * Builds the description of one popup and writes such a description into a cross record.
 * BuildPopupWindowDesc copies a row of a constant table, then lets the members of `custom_param`
 * replace its text or put a line before it; input that is no JSON object falls back to plain text
 * or to the row. WritePopupWindowBody lays the result out at fixed offsets beside the message's
 * ids. No mutable state is shared between calls.
 */
#include "sdk/modules/velk_sdk/cross/popup_window_desc.h"

#include <json/json.h>

#include <memory>

#include "sdk/common/string_util.h"

namespace velk {
namespace {

// `window_type` is the lookup key. A null `desc_key` marks a window for which `custom_param` is
// not read.
struct BuiltInPopup {
  uint32_t window_type;
  uint32_t position;
  uint32_t width;
  uint32_t height;
  uint32_t duration;
  const char* title;
  const char* confirm_button;
  const char* desc_key;  // the member of `custom_param` that replaces `desc`
  const char* desc;
};

// The platform's own wording; the overlay shows these texts as they are.
const BuiltInPopup kBuiltInPopups[] = {
    {7, 4, 240, 180, 6, "", "", nullptr,
     R"txt(<font size="18">           健康游戏忠告</font><br><font size="14">    抵制不良游戏， 拒绝盗版游戏。<br>    注意自我保护， 谨防上当受骗。<br>    适度游戏益脑， 沉迷游戏伤身。<br>    合理安排时间， 享受健康生活。</font>)txt"},
    {8, 0, 240, 180, 60, "温馨提示", "确定", "aas_1_hour_msg",
     R"txt(您累积在线时间已满1小时。<br><br><br><br>)txt"},
    {9, 0, 240, 180, 60, "温馨提示", "确定", "aas_2_hour_msg",
     R"txt(您累积在线时间已满2小时。<br><br><br><br>)txt"},
    {10, 0, 240, 180, 60, "温馨提示", "确定", "aas_3_hour_msg",
     R"txt(您累积在线时间已满3小时，您的<font color="0x0000ff">游戏收益</font>将<font color="0x0000ff">降为正常值的50%</font>，为了您的健康，请尽快下线休息，做适当身体活动，合理安排学习生活。<br>)txt"},
    {11, 0, 240, 205, 60, "温馨提示", "确定", "aas_fatigue_msg",
     R"txt(您已经进入疲劳游戏时间，您的<font color="0x0000ff">游戏收益</font>将<font color="0x0000ff">降为正常值的50%</font>，为了您的健康，请尽快下线休息，做适当身体活动，合理安排学习生活。<br>)txt"},
    {12, 0, 240, 205, 60, "温馨提示", "确定", "aas_unhealthy_msg",
     R"txt(您已进入不健康游戏时间，为了您的健康，请您立即下线休息。如不下线，您的身体将受到损害，<font color="0x0000ff">您的收益已降为零，直到您的累积下线时间满5小时后</font>，才能恢复正常。)txt"},
};

constexpr char kHourLineHead[] = "您累积在线时间已满";
constexpr char kHourLineTail[] = "小时。";

// Only an object counts as parsed: anything else is taken as plain text.
bool ParseObject(const std::string& text, Json::Value* out) {
  // JsonCpp throws on some inputs, such as nesting beyond its depth limit; the catch turns those
  // into the same false, with `*out` not assigned.
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    if (!reader->parse(text.data(), text.data() + text.size(), &value,
                       nullptr) ||
        !value.isObject()) {
      return false;
    }
    *out = std::move(value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The string value of `key`; values of other kinds read as absent.
std::string StringMember(const Json::Value& object, const char* key) {
  // On a const object JsonCpp answers a missing key with a null value and inserts nothing, so it
  // reads like a wrong kind.
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

// The result is assembled in a local and moved out only on success, so a false return leaves
// `*out` untouched.
bool BuildPopupWindowDesc(uint32_t window_type, const std::string& custom_param,
                          VelkPopupWindowDesc* out) {
  if (out == nullptr) return false;
  const BuiltInPopup* row = nullptr;
  for (const BuiltInPopup& candidate : kBuiltInPopups) {
    if (candidate.window_type == window_type) row = &candidate;
  }
  if (row == nullptr) return false;

  VelkPopupWindowDesc desc;
  desc.position = row->position;
  desc.width = row->width;
  desc.height = row->height;
  desc.duration = row->duration;
  desc.has_close_button = true;
  desc.need_close_window_after_click_confirm_button = true;
  desc.need_close_window_after_click_cancle_button = true;
  desc.title = row->title;
  desc.confirm_button = row->confirm_button;
  desc.desc = row->desc;
  if (row->desc_key == nullptr) {
    *out = std::move(desc);
    return true;
  }

  Json::Value param;
  const bool parsed = ParseObject(custom_param, &param);
  const std::string candidate =
      parsed ? StringMember(param, row->desc_key) : std::string();
  // Type 7 has returned above, so this covers 8 to 10: a non-empty member replaces the text whole.
  if (window_type <= 10) {
    if (!candidate.empty()) desc.desc = candidate;
    *out = std::move(desc);
    return true;
  }
  // The fatigue and unhealthy notices lead with the hours played.
  std::string hour_text =
      parsed ? StringMember(param, "hour_string") : custom_param;
  // Decoded as UTF-8: a character of the hour text stays one character.
  hour_text = WideToUtf8(Utf8ToWide(hour_text));
  // Input that is no object is itself the hour text: for type 12 the parameter `3` parses as a
  // number, so the line says 3 hours. Empty text gives no line at all.
  std::string hour_line;
  if (!hour_text.empty()) hour_line = kHourLineHead + hour_text + kHourLineTail;
  desc.desc = hour_line + (candidate.empty() ? desc.desc : candidate);
  *out = std::move(desc);
  return true;
}

// The body starts at 28, right after the header that the record's constructor fills. The window
// type is taken from the message because BuildPopupWindowDesc leaves `desc.window_type` at 0.
void WritePopupWindowBody(
    const velk_game_protocol::VelkShowPopupWindow& message,
    const VelkPopupWindowDesc& desc, CrossChannelPackage* record) {
  record->PutU64(28, message.game_id());
  record->PutU32(36, message.window_id());
  record->PutU32(40, message.event_tag());
  record->PutU32(44, desc.position);
  record->PutU32(48, message.window_type());
  record->PutU32(52, desc.width);
  record->PutU32(56, desc.height);
  record->PutU32(60, desc.countdown);
  record->PutU32(64, desc.duration);
  record->PutU32(68, desc.has_close_button ? 1 : 0);
  record->PutU32(72, desc.need_close_window_after_click_confirm_button ? 1 : 0);
  record->PutU32(76, desc.need_close_window_after_click_cancle_button ? 1 : 0);
  record->PutText(80, 64, desc.title, "title");
  // The width includes the terminating zero, so at most 1023 bytes of text fit, a leading hour
  // line included.
  record->PutText(144, 1024, desc.desc, "desc");
  // The description holds 1024 bytes of it; the rest of the field stays zero.
  record->PutText(1168, 1024, desc.icon_url, "icon_url");
  record->PutText(3216, 64, desc.confirm_button, "confirm_button");
  record->PutText(3280, 64, desc.cancle_button, "cancle_button");
}

}  // namespace velk
