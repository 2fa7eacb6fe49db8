/*
 * Turns protobuf messages from the game into fixed-size binary records and hands them to
 * registered channels. ForwardPackageSendFromGame picks a forwarder by command number; the
 * forwarder writes its sub-message into a CrossChannelPackage at fixed offsets, and SendAndLog
 * passes it to SendData, which finds the channel and calls its Send. A channel has to be
 * registered before a record can reach it, and the registry releases it on removal or on
 * destruction. The two browser forwarders first run their address through GetJumpUrl, which adds
 * the player's account id and ticket for https pages of the configured domains only.
 */
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr_pimpl.h"

#include <string_view>
#include <utility>

#include "platform/environment.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_login_account_mgr.h"
#include "sdk/common/velk_platform_info.h"
#include "sdk/modules/velk_sdk/cross/popup_window_desc.h"
#include "sdk/modules/velk_sdk/cross/velk_friends_source_update.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;
using Pimpl = VelkCrossMgr::Pimpl;

namespace {

// Notices: the game's friends source, as it changes.
const NoticeIds kNotices{kVelkEventFriendsSourceUpdate};

// The text fields that run to the end of the record.
constexpr size_t kTailTextOffset = 40;
// With a record of 11656 bytes this is 11656 - 40 = 11616, the last byte of which stays zero as
// terminator, leaving 11615 for text.
constexpr size_t kTailTextWidth = kCrossChannelPackageSize - kTailTextOffset;

// Touches only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through unchanged.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Works on a copy of the same length, so the caller's URL keeps its spelling: only the comparison
// in IsJumpHost ignores case, not the address that is sent.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace

// The list is const from here on, which is why IsJumpHost can read it without taking lock_.
Pimpl::Pimpl(std::vector<std::string> jump_domains)
    : jump_domains_(std::move(jump_domains)) {}

// Releases what is still registered. A channel that UnregisterChannel removed has left the map
// already, so it does not get a second Release here.
Pimpl::~Pimpl() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& [id, channel] : channels_) channel->Release();
  channels_.clear();
}

// The order of the entries does not matter, as IsJumpHost tries them in turn. An entry that comes
// back empty matches no host, because IsJumpHost skips it.
std::vector<std::string> Pimpl::ConfiguredJumpDomains() {
  return {platform::EnvironmentOr("VELK_CROSS_WEB_DOMAIN", "lumora.velk"),
          platform::EnvironmentOr("VELK_CROSS_PORTAL_DOMAIN", "velk.net")};
}

// After a true result the registry keeps the raw pointer and calls Release on it once, from
// UnregisterChannel or the destructor, so the channel must stay alive until then. After a false
// result the manager holds nothing and the caller still has to dispose of the channel.
bool Pimpl::RegisterChannel(uint32_t channel_id, ICrossChannel* channel) {
  if (channel_id == 0 || channel == nullptr) {
    VELK_LOGF_ERROR("[VelkCrossMgr]RegisterChannel, input param is invalid");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // emplace leaves the existing entry alone when the id is taken, so a second registration never
  // replaces the first channel and does not release either of them.
  if (!channels_.emplace(channel_id, channel).second) {
    VELK_LOGF_ERROR("[VelkCrossMgr]RegisterChannel, channel[%u] exists",
                    channel_id);
    return false;
  }
  VELK_LOGF_TRACE("[VelkCrossMgr]RegisterChannel, channel_id = [%u]",
                  channel_id);
  return true;
}

bool Pimpl::UnregisterChannel(uint32_t channel_id) {
  ICrossChannel* channel = nullptr;
  {
    // The lock covers only the lookup and the erase. Release runs after this block without it, so
    // a channel whose Release waits for another thread that is calling the manager does not block
    // that thread.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto found = channels_.find(channel_id);
    if (found == channels_.end()) {
      VELK_LOGF_ERROR("[VelkCrossMgr]UnregisterChannel, no such channel[%u]",
                      channel_id);
      return false;
    }
    channel = found->second;
    // SendData holds the lock throughout its Send, so this point is reached only after a send on
    // another thread has finished. With the entry gone no new send can find the channel, and
    // Release can follow.
    channels_.erase(found);
  }
  VELK_LOGF_TRACE("[VelkCrossMgr]UnregisterChannel, channel_id = [%u]",
                  channel_id);
  channel->Release();
  return true;
}

// The answer holds only for the moment of the call, since another thread may remove the channel
// right after. SendData therefore does its own lookup and does not rely on this one.
bool Pimpl::IsChannelAvailable(uint32_t channel_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (channels_.count(channel_id) == 0) {
    VELK_LOGF_ERROR("[VelkCrossMgr]IsChannelAvailable, no such channel[%u]",
                    channel_id);
    return false;
  }
  VELK_LOGF_TRACE("[VelkCrossMgr]IsChannelAvailable, channel_id = [%u]",
                  channel_id);
  return true;
}

// False covers three cases, told apart only by the log: a null record, an unregistered channel and
// a nonzero code from the channel.
bool Pimpl::SendData(uint32_t channel_id, const CrossChannelPackage* record) {
  if (record == nullptr) {
    VELK_LOGF_ERROR("[VelkCrossMgr]SendData, input param is invalid");
    return false;
  }
  // Held until Send returns, so UnregisterChannel on another thread cannot release the channel in
  // the middle of a send. The mutex is recursive, so a channel may call back into the manager from
  // its Send on the same thread.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto found = channels_.find(channel_id);
  if (found == channels_.end()) {
    VELK_LOGF_ERROR("[VelkCrossMgr]SendData, no such channel[%u]", channel_id);
    return false;
  }
  VELK_LOGF_TRACE("[VelkCrossMgr]SendData, channel_id = [%u], data_size = [%u]",
                  channel_id, record->size());
  // The record goes out at its full size however few fields the forwarder filled. Zero from the
  // channel means success, and any other value is logged and becomes false.
  const int32_t code = found->second->Send(record->data(), record->size());
  if (code != 0) {
    VELK_LOGF_ERROR("[VelkCrossMgr]SendData, send data failed[%d]", code);
    return false;
  }
  return true;
}

// A failed send leaves two error lines: first the cause from SendData, then the caller's line,
// which says which request was lost.
bool Pimpl::SendAndLog(uint32_t channel_id, const CrossChannelPackage& record,
                       const char* success_line, const char* failure_line) {
  if (!SendData(channel_id, &record)) {
    VELK_LOGF_ERROR("%s", failure_line);
    return false;
  }
  VELK_LOGF_TRACE("%s", success_line);
  return true;
}

// The channel id is only checked for zero here. An id that is not registered is noticed in
// SendData, after the forwarder has built its record and done its other work, such as raising the
// source-state event.
bool Pimpl::ForwardPackageSendFromGame(uint32_t channel_id,
                                       const VelkGameMessage* message) {
  if (channel_id == 0 || message == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardPackageSendFromGame, input param is invalid");
    return false;
  }
  const uint32_t cmd = static_cast<uint32_t>(message->cmd());
  VELK_LOGF_TRACE(
      "[VelkCrossMgr]ForwardPackageSendFromGame, channel_id = [%u], cmd = "
      "[%u]",
      channel_id, cmd);
  using Forwarder = bool (Pimpl::*)(uint32_t, const VelkGameMessage&);
  // Pairs a command number with the member function that handles it; all forwarders share one
  // signature so that a single table can hold them.
  struct Route {
    uint32_t cmd;
    Forwarder forward;
  };
  // A command without an entry here is refused, so a new forwarder has no effect until it is
  // listed. The scan runs from top to bottom and stops at the first match, so each number should
  // appear once; the order has no other meaning.
  static constexpr Route kRoutes[] = {
      {1004, &Pimpl::ForwardDisplayCrossDialog},
      {1001, &Pimpl::ForwardCreateBrowserRequest},
      {1002, &Pimpl::ForwardNavigateWebRequest},
      {1003, &Pimpl::ForwardCloseBrowserRequest},
      {1007, &Pimpl::ForwardUpdateGameSourceState},
      {1008, &Pimpl::ForwardAchievementUnlocked},
      {1010, &Pimpl::ForwardShowPopupWindow},
      {1011, &Pimpl::ForwardClosePopupWindow},
      {1013, &Pimpl::ForwardSetNotifyWindowPosition},
      {1026, &Pimpl::ForwardShowSoftKeyboard},
      {1027, &Pimpl::ForwardInputLanguageChangeResponse},
      {1028, &Pimpl::ForwardInputLanguageStateChange},
      {1029, &Pimpl::ForwardInputLanguageCandidateListChanged},
      {1030, &Pimpl::ForwardInputLanguageSelectResult},
      {1033, &Pimpl::ForwardEnableMultiLanguagesInput},
      {1034, &Pimpl::ForwardSetCandidateListWindowPosition},
  };
  // For example, command 1003 stops at the fourth entry and calls ForwardCloseBrowserRequest,
  // while 1005 has no entry, runs through the loop and ends in the error below.
  for (const Route& route : kRoutes) {
    if (route.cmd == cmd) return (this->*route.forward)(channel_id, *message);
  }
  VELK_LOGF_ERROR("[VelkCrossMgr]ForwardPackageSendFromGame, invalid cmd[%u]",
                  cmd);
  return false;
}

bool Pimpl::ForwardDisplayCrossDialog(uint32_t channel_id,
                                      const VelkGameMessage& message) {
  // Reading an unset protobuf sub-message gives defaults instead of an error, so without this
  // check the request would go on with game id 0.
  if (!message.has_display_cross_dialog()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardDisplayCrossDialog, no display_cross_dialog "
        "value");
    return false;
  }
  const auto& dialog = message.display_cross_dialog();
  const uint32_t cross_type = static_cast<uint32_t>(dialog.cross_type());
  const uint32_t is_show = static_cast<uint32_t>(dialog.is_show());
  VELK_LOGF_TRACE(
      "[VelkCrossMgr]ForwardDisplayCrossDialog, cross_type = [%u], is_show = "
      "[%u]",
      cross_type, is_show);
  // The dialog type decides which sub-message supplies this value. If that sub-message is unset
  // the value reads as 0 and the dialog is still sent; only an unsupported type is refused, before
  // a record exists.
  uint32_t detail = 0;
  if (cross_type == velk_common_protocol::CROSS_FRIEND_LIST) {
    detail = dialog.friend_list().backup();
  } else if (cross_type == velk_common_protocol::CROSS_LIVE_COMMENTING) {
    detail = dialog.live_commenting().game_playing_state();
  } else {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardDisplayCrossDialog, cross_type[%u] is invalid",
        cross_type);
    return false;
  }
  CrossChannelPackage record(kCrossDisplayDialog);
  // The body begins at byte 28, behind the header. A 64-bit value here takes bytes 28 to 35, so
  // the next field starts at 36. The receiver reads by position, so offsets must not shift when a
  // field is added.
  record.PutU64(28, dialog.game_id());
  record.PutU32(36, is_show);
  record.PutU32(40, cross_type);
  // The same 4 goes out for both dialog types; what differs between them is the type at 40 and the
  // value at 48.
  record.PutU32(44, 4);
  record.PutU32(48, detail);
  return SendAndLog(
      channel_id, record, "[VelkCrossMgr]ForwardDisplayCrossDialog, success",
      "[VelkCrossMgr]ForwardDisplayCrossDialog, send data failed");
}

bool Pimpl::ForwardCreateBrowserRequest(uint32_t channel_id,
                                        const VelkGameMessage& message) {
  if (!message.has_create_browser_request()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardCreateBrowserRequest, no create_browser_request "
        "value");
    return false;
  }
  const auto& request = message.create_browser_request();
  std::string url;
  std::string log_url;
  // The result is ignored on purpose of the flow: for an empty address both strings stay empty and
  // the request still goes out, with a text field of zeros.
  GetJumpUrl(request.url(), &url, &log_url);
  // Logs log_url and not url, because url may contain the player's ticket.
  VELK_LOGF_TRACE("[VelkCrossMgr]ForwardCreateBrowserRequest, url = [%s]",
                  log_url.c_str());
  CrossChannelPackage record(kCrossCreateBrowser);
  record.PutU64(28, request.game_id());
  record.PutU32(36, request.browser_id());
  record.PutU32(40, request.width());
  record.PutU32(44, request.height());
  // The field is 2048 bytes wide, so it covers 48 to 2095 and the window type follows at 2096.
  // Longer text is cut at a character boundary to at most 2047 bytes, which keeps a terminating
  // zero.
  record.PutText(48, kCrossTextWidth, url, "url");
  // An unset window type is not written as 0 but as the enumeration's first value, which is 1.
  record.PutU32(2096, static_cast<uint32_t>(request.window_type()));
  // The message field is itself called has_back_button, so protobuf's presence check becomes
  // has_has_back_button. The record gets 1 only if the field is set and true; unset and false both
  // give 0.
  record.PutU32(2100,
                request.has_has_back_button() && request.has_back_button());
  record.PutU32(
      2104, request.has_has_refresh_button() && request.has_refresh_button());
  return SendAndLog(
      channel_id, record, "[VelkCrossMgr]ForwardCreateBrowserRequest, success",
      "[VelkCrossMgr]ForwardCreateBrowserRequest, send data failed");
}

bool Pimpl::ForwardNavigateWebRequest(uint32_t channel_id,
                                      const VelkGameMessage& message) {
  if (!message.has_navigate_web_request()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardNavigateWebRequest, no navigate_web_request "
        "value");
    return false;
  }
  const auto& request = message.navigate_web_request();
  std::string url;
  std::string log_url;
  // As with creating a browser, an empty address is not refused here: the record then carries an
  // empty text.
  GetJumpUrl(request.url(), &url, &log_url);
  VELK_LOGF_TRACE("[VelkCrossMgr]ForwardNavigateRequest, url = [%s]",
                  log_url.c_str());
  CrossChannelPackage record(kCrossNavigate);
  record.PutU64(28, request.game_id());
  record.PutU32(36, request.browser_id());
  // This record has no width and height, so the address starts at 40, not at 48 as in the create
  // record.
  record.PutText(40, kCrossTextWidth, url, "url");
  return SendAndLog(channel_id, record,
                    "[VelkCrossMgr]ForwardNavigateRequest, success",
                    "[VelkCrossMgr]ForwardNavigateRequest, send data failed");
}

bool Pimpl::ForwardCloseBrowserRequest(uint32_t channel_id,
                                       const VelkGameMessage& message) {
  // Without this check a command that lacks its sub-message would ask to close browser 0 of game
  // 0.
  if (!message.has_close_browser_request()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardCloseBrowserRequest, no close_browser_request "
        "value");
    return false;
  }
  const auto& request = message.close_browser_request();
  CrossChannelPackage record(kCrossCloseBrowser);
  record.PutU64(28, request.game_id());
  record.PutU32(36, request.browser_id());
  return SendAndLog(
      channel_id, record, "[VelkCrossMgr]ForwardCloseBrowserRequest, success",
      "[VelkCrossMgr]ForwardCloseBrowserRequest, send data failed");
}

// Serves two listeners: the game gets an event through CallbackMgr, and the channel gets a record.
// The return value speaks only of the record.
bool Pimpl::ForwardUpdateGameSourceState(uint32_t channel_id,
                                         const VelkGameMessage& message) {
  if (!message.has_update_game_source_state()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardUpdateGameSourceState, no "
        "update_game_source_state value");
    return false;
  }
  const auto& state = message.update_game_source_state();
  // Taken from the text and not from source_state: a non-empty source_param counts as in the
  // source, an empty or unset one as out. The record carries source_state separately, unchanged.
  const bool is_in_source = !state.source_param().empty();
  VELK_LOGF_TRACE(
      "[VelkCrossMgr]ForwardUpdateGameSourceState is_in_source = %u",
      static_cast<unsigned>(is_in_source));
  // The game hears of the change whether or not the platform takes it.
  auto* event = new VelkFriendsSourceUpdate;
  event->game_id = state.game_id();
  // Success is fixed before the send is tried, so a handler cannot learn from this field whether
  // the channel accepted the record.
  event->result = kSuccess;
  event->is_in_source = is_in_source;
  // The pointer is handed over here and not used or deleted afterwards by this method; what
  // follows reads from the message again. Handlers run when the queue is processed through
  // PeekEvents.
  CallbackMgr::Instance().FireEvent(kVelkEventFriendsSourceUpdate, event);

  CrossChannelPackage record(kCrossSourceState);
  record.PutU64(28, state.game_id());
  record.PutU32(36, static_cast<uint32_t>(state.source_state()));
  record.PutText(40, kCrossTextWidth, state.source_param(), "source_param");
  VELK_LOGF_TRACE(
      "[VelkCrossMgr]ForwardUpdateGameSourceState, game_id = [%llu], "
      "source_state = [%u], source_param = [%s]",
      static_cast<unsigned long long>(state.game_id()),
      static_cast<uint32_t>(state.source_state()),
      state.source_param().c_str());
  return SendAndLog(
      channel_id, record, "[VelkCrossMgr]ForwardUpdateGameSourceState, success",
      "[VelkCrossMgr]ForwardUpdateGameSourceState, send data failed");
}

bool Pimpl::ForwardAchievementUnlocked(uint32_t channel_id,
                                       const VelkGameMessage& message) {
  if (!message.has_game_achievement_unlock()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardAchievementUnlocked, no game_achievement_unlock "
        "value");
    return false;
  }
  const auto& unlock = message.game_achievement_unlock();
  CrossChannelPackage record(kCrossAchievement);
  record.PutU64(28, unlock.game_id());
  // No 32-bit field stands between the game id and the text, so the text starts right at 36.
  record.PutText(36, kCrossTextWidth, unlock.achievement_json(),
                 "achievement_json");
  return SendAndLog(
      channel_id, record, "[VelkCrossMgr]ForwardAchievementUnlocked, success",
      "[VelkCrossMgr]ForwardAchievementUnlocked, send data failed");
}

bool Pimpl::ForwardShowPopupWindow(uint32_t channel_id,
                                   const VelkGameMessage& message) {
  if (!message.has_show_popup_window()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardShowPopupWindow, no show_popup_window value");
    return false;
  }
  const auto& popup = message.show_popup_window();
  CrossChannelPackage record(kCrossShowPopup);
  VelkPopupWindowDesc desc;
  // The window type and its custom parameters are turned into a full description first. A type the
  // builder does not know, such as 0 or 13, ends the request with nothing sent.
  if (!BuildPopupWindowDesc(popup.window_type(), popup.custom_param(), &desc)) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardShowPopupWindow, invalid window type[%u]",
        popup.window_type());
    return false;
  }
  // Writes the body, game id included, which is why this forwarder has no Put calls of its own.
  WritePopupWindowBody(popup, desc, &record);
  return SendAndLog(channel_id, record,
                    "[VelkCrossMgr]ForwardShowPopupWindow, success",
                    "[VelkCrossMgr]ForwardShowPopupWindow, send data failed");
}

bool Pimpl::ForwardClosePopupWindow(uint32_t channel_id,
                                    const VelkGameMessage& message) {
  if (!message.has_close_popup_window()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardClosePopupWindow, no close_popup_window value");
    return false;
  }
  const auto& popup = message.close_popup_window();
  CrossChannelPackage record(kCrossClosePopup);
  record.PutU64(28, popup.game_id());
  record.PutU32(36, popup.window_id());
  record.PutU32(40, popup.event_tag());
  // In this record the window type sits at 44, whereas the record that shows a popup carries it at
  // 48; the two layouts are not interchangeable.
  record.PutU32(44, popup.window_type());
  return SendAndLog(channel_id, record,
                    "[VelkCrossMgr]ForwardClosePopupWindow, success",
                    "[VelkCrossMgr]ForwardClosePopupWindow, send data failed");
}

bool Pimpl::ForwardSetNotifyWindowPosition(uint32_t channel_id,
                                           const VelkGameMessage& message) {
  if (!message.has_set_notify_windows_position()) {
    VELK_LOGF_ERROR(
        "[VelkCrossMgr]ForwardSetNotifyWindowPosition, no "
        "set_notify_windows_position value");
    return false;
  }
  const auto& position = message.set_notify_windows_position();
  VELK_LOGF_TRACE(
      "[VelkCrossMgr]ForwardSetNotifyWindowPosition,dwPosition:%"
      "ddwHorizontal_inset:%d,dwVertical_inset:%d",
      static_cast<int>(position.position()),
      static_cast<int>(position.horizontal_inset()),
      static_cast<int>(position.vertical_inset()));
  CrossChannelPackage record(kCrossNotifyPosition);
  record.PutU64(28, position.game_id());
  // Window and position are separate enumerations that travel as plain numbers: the overlay panel
  // at the bottom right, for instance, gives 3 here and 4 in the next field.
  record.PutU32(36, static_cast<uint32_t>(position.window()));
  record.PutU32(40, static_cast<uint32_t>(position.position()));
  record.PutU32(44, position.horizontal_inset());
  record.PutU32(48, position.vertical_inset());
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardSetNotifyWindowPosition, success",
      "[VelkCrossMgr]ForwardSetNotifyWindowPosition, send data failed");
}

// The forwarders below read their sub-message whether set or not: an unset
// one reads as zeros and empty texts.

bool Pimpl::ForwardShowSoftKeyboard(uint32_t channel_id,
                                    const VelkGameMessage& message) {
  const auto& keyboard = message.show_soft_keyboard();
  CrossChannelPackage record(kCrossSoftKeyboard);
  record.PutU64(28, keyboard.game_id());
  record.PutU32(36, keyboard.is_show());
  record.PutU32(40, keyboard.is_password());
  // Two text fields of 2048 bytes lie back to back: 44 + 2048 = 2092 for the tips, and 2092 + 2048
  // = 4140 for the language state behind them.
  record.PutText(44, kCrossTextWidth, keyboard.original_text(),
                 "original_text");
  record.PutText(2092, kCrossTextWidth, keyboard.tips_text(), "tips_text");
  // The embedded language state names the outer message's game.
  record.PutU64(4140, keyboard.game_id());
  // Language and state do come from the embedded message. Only its game id is passed over, so an
  // embedded 999 never reaches the record.
  record.PutU32(4148, keyboard.language_state().language_id());
  record.PutU32(4152, keyboard.language_state().state());
  record.PutU32(4156, keyboard.is_mini_window());
  record.PutU32(4160, keyboard.position_left());
  record.PutU32(4164, keyboard.position_top());
  return SendAndLog(channel_id, record,
                    "[VelkCrossMgr]ForwardShowSoftKeyboard, success",
                    "[VelkCrossMgr]ForwardShowSoftKeyboard, send data failed");
}

bool Pimpl::ForwardInputLanguageChangeResponse(uint32_t channel_id,
                                               const VelkGameMessage& message) {
  const auto& response = message.input_language_change_response();
  CrossChannelPackage record(kCrossLanguageChange);
  record.PutU64(28, response.game_id());
  record.PutU32(36, response.language_id());
  record.PutU32(40, response.result());
  // Game and language of the embedded state come from the outer message.
  record.PutU64(44, response.game_id());
  // Unlike the keyboard record, the language is taken from the outer message as well. With 1033
  // outside and 7 inside, both 36 and 52 hold 1033, and only the state at 56 comes from the
  // embedded message.
  record.PutU32(52, response.language_id());
  record.PutU32(56, response.language_state().state());
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardInputLanguageChangeResponse, success",
      "[VelkCrossMgr]ForwardInputLanguageChangeResponse, send data failed");
}

// Game, language and state stand here in the same order as in the language state embedded in the
// keyboard record at 4140 and in the change response at 44.
bool Pimpl::ForwardInputLanguageStateChange(uint32_t channel_id,
                                            const VelkGameMessage& message) {
  const auto& state = message.input_language_state();
  CrossChannelPackage record(kCrossLanguageState);
  record.PutU64(28, state.game_id());
  record.PutU32(36, state.language_id());
  record.PutU32(40, state.state());
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardInputLanguageStateChange, success",
      "[VelkCrossMgr]ForwardInputLanguageStateChange, send data failed");
}

bool Pimpl::ForwardInputLanguageCandidateListChanged(
    uint32_t channel_id, const VelkGameMessage& message) {
  const auto& list = message.input_language_candidate_list();
  CrossChannelPackage record(kCrossCandidateList);
  record.PutU64(28, list.game_id());
  record.PutU32(36, list.language_id());
  // The text begins directly behind the language id, which takes bytes 36 to 39, and fills the
  // rest of the record. Nothing can be added after it, and a new field before it would have to
  // move kTailTextOffset.
  record.PutText(kTailTextOffset, kTailTextWidth, list.candidate_list_json(),
                 "candidate_list_json");
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardInputLanguageCandidateListChanged,success",
      "[VelkCrossMgr]ForwardInputLanguageCandidateListChanged, send data "
      "failed");
}

bool Pimpl::ForwardInputLanguageSelectResult(uint32_t channel_id,
                                             const VelkGameMessage& message) {
  const auto& result = message.input_language_select_result();
  CrossChannelPackage record(kCrossSelectResult);
  record.PutU64(28, result.game_id());
  record.PutU32(36, result.language_id());
  // Same layout as the candidate list, so only the record type tells the receiver which of the two
  // texts this is.
  record.PutText(kTailTextOffset, kTailTextWidth, result.select_result(),
                 "select_result");
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardInputLanguageSelectResult,success",
      "[VelkCrossMgr]ForwardInputLanguageSelectResult, send data failed");
}

bool Pimpl::ForwardEnableMultiLanguagesInput(uint32_t channel_id,
                                             const VelkGameMessage& message) {
  const auto& enable = message.enable_multi_languages_input();
  CrossChannelPackage record(kCrossMultiLanguages);
  record.PutU64(28, enable.game_id());
  // This id has 64 bits and takes bytes 36 to 43, so the next field is at 44 and not at 40.
  record.PutU64(36, enable.velk_id());
  record.PutU32(44, enable.is_enabled());
  record.PutU32(48, enable.language_id());
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardEnableMultiLanguagesInput,success",
      "[VelkCrossMgr]ForwardEnableMultiLanguagesInput, send data failed");
}

bool Pimpl::ForwardSetCandidateListWindowPosition(
    uint32_t channel_id, const VelkGameMessage& message) {
  const auto& position = message.candidate_list_window_position();
  CrossChannelPackage record(kCrossCandidatePosition);
  record.PutU64(28, position.game_id());
  record.PutU64(36, position.velk_id());
  // Left comes before top, as in the keyboard record, and both follow the 64-bit id at 36.
  record.PutU32(44, position.position_left());
  record.PutU32(48, position.position_top());
  return SendAndLog(
      channel_id, record,
      "[VelkCrossMgr]ForwardSetCandidateListWindowPosition,success",
      "[VelkCrossMgr]ForwardSetCandidateListWindowPosition, send data failed");
}

// Decides whether a page may receive the player's ticket. It cuts the URL down to the bare host
// step by step and compares that with the configured domains, so a domain name in the path, the
// query or the user part does not count.
bool Pimpl::IsJumpHost(const std::string& url) const {
  constexpr std::string_view kScheme = "https://";
  // Only https qualifies, in upper or lower case, so the ticket is not put on an address that is
  // fetched over plain http.
  if (url.size() < kScheme.size() ||
      Lower(std::string_view(url).substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  std::string_view authority = std::string_view(url).substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // "user@host": the host is what follows the last "@".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port is cut only after the user part is gone, because that part may hold a colon itself:
  // "user:pw@host:8443" has to give "host" and not "user".
  std::string host = Lower(authority.substr(0, authority.find(':')));
  // A trailing dot marks a fully qualified name, so "lumora.velk." is the same host as
  // "lumora.velk". One dot is dropped.
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (const std::string& domain : jump_domains_) {
    const std::string wanted = Lower(domain);
    if (wanted.empty()) continue;
    if (host == wanted) return true;
    if (host.size() > wanted.size() &&
        host.compare(host.size() - wanted.size(), wanted.size(), wanted) == 0 &&
        host[host.size() - wanted.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// True means that an address was produced, not that identity was added: a page outside the domains
// comes back unchanged with the same result.
bool Pimpl::GetJumpUrl(const std::string& input_url, std::string* out,
                       std::string* log_form) const {
  if (input_url.empty() || out == nullptr) {
    VELK_LOGF_ERROR("[VelkCrossMgr]GetJumpUrl, input param is invalid");
    return false;
  }
  VELK_LOGF_TRACE("[VelkCrossMgr]GetJumpUrl, input_url = [%s]",
                  input_url.c_str());
  std::string output = input_url;
  std::string logged = input_url;
  if (IsJumpHost(input_url)) {
    CommonInfo& info = CommonInfo::Instance();
    // The first parameter joins an existing query with "&" or opens one with "?": "/page" becomes
    // "/page?xkq_id=12345...", and "/p?a=1" becomes "/p?a=1&xkq_id=12345...". The head ends right
    // before the ticket's value so that the log form can leave out just that.
    std::string head =
        (input_url.find('?') == std::string::npos ? "?xkq_id=" : "&xkq_id=") +
        std::to_string(info.GetLongValue(common_info_key::kPlatformAccountId)) +
        "&xkq_ticket=";
    std::string tail;
    // Only environment 2 adds a parameter; for other values the address says nothing about the
    // environment.
    if (VelkPlatformInfo::Instance().GetPlatformEnvironmentType() == 2) {
      tail += "&xkq_env=test";
    }
    // The number sent is the account type minus one, so type 2 gives 1. Widening to a signed type
    // before the subtraction makes type 0 give -1 instead of wrapping to a huge unsigned number.
    const int64_t user_type =
        static_cast<int64_t>(
            VelkLoginAccountMgr::GetInstance().GetLoginAccountType()) -
        1;
    tail += "&xkq_user_type=" + std::to_string(user_type);
    // The ticket is encoded because it may contain characters with a meaning in a query: a raw "&"
    // would end the parameter early. "+/=&" becomes "%2B/%3D%26".
    output += head +
              UrlEncode(info.GetStringValue(common_info_key::kPlatformTicket)) +
              tail;
    // The ticket is a secret: the log form leaves its value out.
    logged += head + tail;
  }
  VELK_LOGF_TRACE("[VelkCrossMgr]GetJumpUrl, output_url = [%s]",
                  logged.c_str());
  *out = std::move(output);
  // Also filled when nothing was added, in which case it equals the input, so callers can log it
  // without asking which case applied.
  if (log_form != nullptr) *log_form = std::move(logged);
  return true;
}

}  // namespace velk
