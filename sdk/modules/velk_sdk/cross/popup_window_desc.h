// The anti-addiction popups of the cross channel: the built-in description of
// each window type, the requester's texts from its JSON `custom_param`, and
// the body of record type 30009 that carries the whole window.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_POPUP_WINDOW_DESC_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_POPUP_WINDOW_DESC_H_

#include <cstdint>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/cross/cross_channel_package.h"

namespace velk {

// Texts are UTF-8; they are cut to their record fields when written.
struct VelkPopupWindowDesc {
  uint32_t position = 0;  // 0 centre, 4 bottom right
  uint32_t window_type = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t countdown = 0;
  uint32_t duration = 0;
  bool has_close_button = false;
  bool need_close_window_after_click_confirm_button = false;
  bool need_close_window_after_click_cancle_button = false;
  std::string title;           // 64-byte field
  std::string desc;            // 1024-byte field
  std::string icon_url;        // 1024-byte field
  std::string confirm_button;  // 64-byte field
  std::string cancle_button;   // 64-byte field
};

// The description of `window_type` (7 to 12) with the texts of
// `custom_param` in place of the built-in ones; false for any other type.
// Malformed JSON is no failure. Any thread.
bool BuildPopupWindowDesc(uint32_t window_type, const std::string& custom_param,
                          VelkPopupWindowDesc* out);

// Writes the body of record type 30009: the message's ids and window type and
// every field of the description.
void WritePopupWindowBody(
    const velk_game_protocol::VelkShowPopupWindow& message,
    const VelkPopupWindowDesc& desc, CrossChannelPackage* record);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_POPUP_WINDOW_DESC_H_
