/*
 * Turns the game's requests for overlay windows into one of two things: a command on the platform
 * pipe (friend list, live commenting, store, notice position, achievement unlock) or a browser
 * window for a web page (achievements, user space, leaderboard). The return value tells only
 * whether the request went out. The outcome of a pipe window comes back later through Receive,
 * that of a browser window through the observer Watch installs, and both end in an event, mostly
 * with a QoS report beside it. The public class only converts arguments and forwards to Pimpl,
 * which keeps the browsers it owns in two tables until they close, fail to open or are replaced.
 * Everything else it needs is reached through FloatWindowOutside, which Library() binds to the
 * process-wide singletons.
 */
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_id_mapping.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/browser/velk_browser.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_helper.h"
#include "sdk/modules/velk_sdk/url_mgr/velk_url_mgr.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_browser.h"
#include "sdk/public/velk_users_types.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;

namespace {

// Notices: an invitation and its answer, as the overlay's window shows them.
const NoticeIds kNotices{kVelkEventUsersNotifyInviter,
                         kVelkEventUsersRespondInvitation};

constexpr uint32_t kAchievementWidth = 694;
constexpr uint32_t kAchievementHeight = 585;
constexpr uint32_t kPageWindowSize = 100;
// The browser module's address limit: a longer address would be cut.
constexpr size_t kMaxPageUrlChars = 2047;
// The report type fixes what each position of the values means. A window report is {shown, window
// or cross type, failed, error code}; the invitation reports start with {result, 0, low half of
// the id, high half of the id}, and the two that carry an answer append it and the invitation
// type.
constexpr uint32_t kQosWindowType = 1001;
constexpr uint32_t kQosInviteIntoGame = 2;
constexpr uint32_t kQosInviteToGame = 3;
constexpr uint32_t kQosInviteResponse = 5;

// The size goes along with the pointer, so the copy does not end at a zero byte inside the text.
std::string Text(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

// QoS values are 32 bits wide, so a 64-bit id travels as two of them. For 0x0000000500000007, Low
// gives 7 and High gives 5; the id is (High << 32) | Low.
uint32_t Low(uint64_t id) { return static_cast<uint32_t>(id); }
uint32_t High(uint64_t id) { return static_cast<uint32_t>(id >> 32); }

// Every occurrence of `placeholder` in `text` becomes `value`; nothing else
// of the text is read.
std::string ReplaceAll(std::string text, const std::string& placeholder,
                       const std::string& value) {
  // The search resumes behind the inserted value, so a value that itself contains the placeholder
  // is not expanded again and the loop ends. The placeholder must not be empty: an empty one
  // matches at each position, and the text would grow without end.
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

// lock_ guards the two window tables. Events for the entries are queued
// under it (the callback manager only queues); browsers are released after
// it is let go, since releasing one calls into the browser helper.
class VelkSDKFloatWindow::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // The page address is built from outside_, not from the parameter, which has been moved from by
  // then. This relies on outside_ being declared before achievement_page_url_, since members are
  // initialised in declaration order. The "%llu" stays in the text as a marker for
  // ShowAchievementWindow to replace.
  explicit Pimpl(FloatWindowOutside outside)
      : outside_(std::move(outside)),
        achievement_page_url_("https://" + outside_.web_host +
                              "/pc_game/achievement.html#/%llu") {}

  // No lock is taken: the last shared_ptr is gone, so the observers' weak pointers can no longer
  // be locked and nobody else reaches the tables. An achievement entry may hold a null browser
  // after a refused creation, hence the check; a page entry is added only with a browser in hand.
  ~Pimpl() {
    std::vector<IVelkBrowser*> browsers;
    for (auto& [game_id, info] : achievement_windows_) {
      if (info.browser != nullptr) browsers.push_back(info.browser);
    }
    for (const auto& entry : browser_windows_) {
      browsers.push_back(entry->browser);
    }
    ReleaseBrowsers(browsers);
  }

  VelkResult Show(int32_t window_type, const std::string& user_data);
  VelkResult Close(int32_t window_type, const std::string& user_data);
  VelkResult SetNotifyWindowPosition(int32_t window_type,
                                     const VelkWindowLayout& layout);
  VelkResult ShowStore(const char* operation, uint64_t id,
                       const VelkStoreOptions& options,
                       const std::string& user_data);
  VelkResult AchievementUnlocked(const std::string& json);
  void Receive(const VelkGameMessage* message);

  bool available() const { return available_; }
  void set_available(bool available) { available_ = available; }
  // Only stored. The platform learns the state with the next live-commenting message, be it a show
  // or a hide.
  void set_playing_state(uint32_t state) { playing_state_ = state; }
  void SetAchievementPageUrl(const std::string& url) {
    if (!url.empty()) achievement_page_url_ = url;
  }
  uint64_t game_id() const { return outside_.game_id(); }

 private:
  // One entry per game id, so a second show replaces the first window. The browser is null after a
  // refused creation, and the entry then stays until the next show for that game.
  struct AchievementWindowInfo {
    uint64_t game_id = 0;
    std::string user_data;
    IVelkBrowser* browser = nullptr;  // owned
    int32_t create_result = 1;
    int32_t close_result = 1;
  };
  // One entry per opened page, with no limit per window type: showing the leaderboard twice makes
  // two entries. The user data and window type are kept here because the browser's answer brings
  // only an event id and a result.
  struct BrowserFloatWindowInfo {
    std::string user_data;
    IVelkBrowser* browser = nullptr;  // owned
    int32_t window_type = 0;
  };

  PlatformSend Send(const VelkGameMessage& message) {
    return SendToPlatformPipe(outside_.route, outside_.game_id(), message);
  }
  // Logs what became of `send` for `operation`; 0 when it went out.
  VelkResult Logged(const char* operation, const PlatformSend& send);
  VelkResult SendCrossDialog(const char* operation, bool show,
                             int32_t window_type);
  VelkResult ShowAchievementWindow(const std::string& user_data);
  VelkResult ShowBrowserFloatWindow(const std::string& url,
                                    const std::string& user_data,
                                    int32_t window_type);
  void OnPageAnswer(IVelkBrowser* browser, int32_t event_id, int32_t result);
  void OnAchievementAnswer(IVelkBrowser* browser, int32_t event_id,
                           int32_t result);
  void ReleaseBrowsers(const std::vector<IVelkBrowser*>& browsers);
  void Watch(IVelkBrowser* browser, bool achievement);

  // Allocates an event with the fields common to all of them filled in. The caller owns it until
  // it hands it to fire_event, so each path that creates one has to fire it.
  template <typename Event>
  Event* NewEvent(int32_t result) {
    Event* event = new Event;
    event->game_id = outside_.game_id();
    event->velk_id = outside_.velk_id();
    event->result = static_cast<VelkResult>(result);
    return event;
  }
  // A closed window and a failed one both arrive with is_show false; the result tells them apart,
  // being nonzero for a failure to open.
  void FireWindowEvent(int32_t result, bool is_show, int32_t window_type,
                       const std::string& user_data) {
    auto* event = NewEvent<velk_event::ShowFloatingWindowResult>(result);
    event->is_show = is_show;
    event->window_type = window_type;
    event->user_data = user_data.c_str();
    outside_.fire_event(kVelkEventShowFloatingWindow, event);
  }
  // Values are written by position with no check against the size of request.values. The longest
  // lists here have six entries; check the array in QosFriendsRequest before adding a seventh.
  void Qos(uint32_t type, std::initializer_list<uint32_t> values) {
    QosFriendsRequest request;
    request.type = type;
    size_t i = 0;
    for (uint32_t value : values) request.values[i++] = value;
    outside_.qos_friends(request);
  }
  // An id without a mapping is passed on unchanged rather than as 0. The result is used for events
  // only; the QoS reports take the id as the platform sent it.
  uint64_t Mapped(uint64_t id) {
    uint64_t mapped = outside_.to_platform_id(id);
    return mapped != 0 ? mapped : id;
  }

  void StoreResult(const VelkGameMessage& message, bool create);
  void CrossDisplay(const VelkGameMessage& message);
  void InviteFriendToGame(const VelkGameMessage& message);
  void InviteResponse(const VelkGameMessage& message);
  void InviteToGame(const VelkGameMessage& message);

  // Must stay ahead of achievement_page_url_, whose initialiser reads web_host from it. Being
  // const, the callbacks cannot be swapped after construction.
  const FloatWindowOutside outside_;
  std::recursive_mutex lock_;
  bool available_ = false;
  std::map<uint64_t, AchievementWindowInfo> achievement_windows_;
  std::vector<std::shared_ptr<BrowserFloatWindowInfo>> browser_windows_;
  std::string achievement_page_url_;
  uint32_t playing_state_ = 0;
};

using Pimpl = VelkSDKFloatWindow::Pimpl;

// Both failures become kFailure, so only the log tells a missing pipe from a failed send. kSuccess
// means the message was handed to the pipe, not that the platform has acted on it.
VelkResult Pimpl::Logged(const char* operation, const PlatformSend& send) {
  if (send.outcome == PlatformSend::kUnavailable) {
    VELK_LOGF_ERROR("[VelkSDKFloatWindow]%s, pipe[%u] is not available",
                    operation, send.channel);
    return kFailure;
  }
  if (send.outcome == PlatformSend::kSendFailed) {
    VELK_LOGF_ERROR("[VelkSDKFloatWindow]%s, send pipe data failed", operation);
    return kFailure;
  }
  VELK_LOGF_TRACE("[VelkSDKFloatWindow]%s, send pipe data success", operation);
  return kSuccess;
}

// Show and hide use the same command and differ in one field. Any type other than the friend list
// is sent as live commenting, so callers must let through only those two types, as Show and Close
// do.
VelkResult Pimpl::SendCrossDialog(const char* operation, bool show,
                                  int32_t window_type) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_DISPLAY_CROSS_DIALOG);
  auto* dialog = message.mutable_display_cross_dialog();
  dialog->set_game_id(outside_.game_id());
  dialog->set_is_show(show ? velk_common_protocol::CROSS_SHOW
                           : velk_common_protocol::CROSS_HIDE);
  if (window_type == kVelkWindowFriendList) {
    dialog->set_cross_type(velk_common_protocol::CROSS_FRIEND_LIST);
    // Writing the field, even with 0, marks the friend_list sub-message as present in the message.
    dialog->mutable_friend_list()->set_backup(0);
  } else {
    dialog->set_cross_type(velk_common_protocol::CROSS_LIVE_COMMENTING);
    dialog->mutable_live_commenting()->set_game_playing_state(playing_state_);
  }
  PlatformSend send = Send(message);
  // Live commenting takes the player's typing while it is open and hands it
  // back when it closes; only once the platform was told.
  if (window_type == kVelkWindowLiveCommenting && send.sent()) {
    outside_.ime_window(!show);
  }
  return Logged(operation, send);
}

// Friend list and live commenting go over the pipe, where user_data is dropped; the three page
// windows open a browser and keep it. kVelkWindowStore has no case and ends in the default with
// kFailure, because store windows are opened through ShowStore, which needs an id and options.
VelkResult Pimpl::Show(int32_t window_type, const std::string& user_data) {
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]AsyncShowVelkFloatingWindow, window_type = %d",
      window_type);
  switch (window_type) {
    case kVelkWindowFriendList:
      return SendCrossDialog("DoShowVelkFloatWindow", true, window_type);
    case kVelkWindowAchievement:
      return ShowAchievementWindow(user_data);
    case kVelkWindowUserSpaceStore:
      return ShowBrowserFloatWindow(
          outside_.user_space_page_url(outside_.game_id()), user_data,
          window_type);
    // For game 42 a template ending in "rank/{game_id}" becomes "rank/42". An empty template stays
    // empty and is passed to the browser helper as it is, so whether a window opens is up to the
    // helper.
    case kVelkWindowLeaderboard:
      return ShowBrowserFloatWindow(
          ReplaceAll(outside_.leaderboard_url(), "{game_id}",
                     std::to_string(outside_.game_id())),
          user_data, window_type);
    case kVelkWindowLiveCommenting:
      return SendCrossDialog("ShowLiveCommentingWindow", true, window_type);
    default:
      VELK_LOGF_ERROR(
          "[VelkSDKFloatWindow]AsyncShowVelkFloatWindowwindow_type = %u",
          static_cast<uint32_t>(window_type));
      return kFailure;
  }
}

// Only the two pipe windows can be closed from here. The page types are refused before anything is
// sent, and their browsers and table entries stay untouched until the browser reports its own
// close. The user data is logged and goes no further.
VelkResult Pimpl::Close(int32_t window_type, const std::string& user_data) {
  if (window_type != kVelkWindowFriendList &&
      window_type != kVelkWindowLiveCommenting) {
    VELK_LOG_TRACE(
        "[VelkSDKFloatWindow]AsyncCloseVelkFloatingWindow, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]AsyncCloseVelkFloatingWindow, window_type = %d, "
      "user_data = %s",
      window_type, user_data.c_str());
  return SendCrossDialog("AsyncCloseVelkFloatingWindow", false, window_type);
}

// Opens the achievement page for the current game and makes it that game's only entry. The steps
// are ordered: create without the lock, swap the entry under it, release the old browser after it,
// and start watching last.
VelkResult Pimpl::ShowAchievementWindow(const std::string& user_data) {
  const uint64_t game_id = outside_.game_id();
  // Works on a copy so the template keeps its marker for the next show. The marker is replaced as
  // plain text, not used as a printf format, so other percent signs in the address, such as %20,
  // survive. For game 42, "#/%llu" becomes "#/42"; a template without the marker is used
  // unchanged.
  std::string url = achievement_page_url_;
  const size_t at = url.find("%llu");
  if (at != std::string::npos) url.replace(at, 4, std::to_string(game_id));
  // Checked after the substitution because the id can lengthen the address: a 20-digit id adds 16
  // characters to the 4 it replaces. An address of 2047 characters passes, one of 2048 is refused,
  // and a window already open is left alone.
  if (url.size() > kMaxPageUrlChars) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]AsyncShowAchievementWindow, url of %zu "
        "characters is too long",
        url.size());
    return kFailure;
  }
  VelkResult result = kFailure;
  IVelkBrowser* browser = outside_.create_browser(
      url, kAchievementWidth, kAchievementHeight, user_data, &result);
  std::vector<IVelkBrowser*> replaced;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // operator[] creates the entry on the first show. It is overwritten even when the new browser
    // is null, so a refused creation still takes the previous window down. If the helper returned
    // the same object again, it is kept and not released.
    AchievementWindowInfo& info = achievement_windows_[game_id];
    // The window it replaces would otherwise stay open with nobody to
    // release it.
    if (info.browser != nullptr && info.browser != browser) {
      replaced.push_back(info.browser);
    }
    info.game_id = game_id;
    info.user_data = user_data;
    info.browser = browser;
    info.create_result = 1;
    info.close_result = 1;
  }
  ReleaseBrowsers(replaced);
  if (browser == nullptr) return kFailure;
  // Watching starts only once the browser is in the table. OnAchievementAnswer finds the entry by
  // its browser pointer, so an answer that came before the entry would be ignored.
  Watch(browser, true);
  return kSuccess;
}

// Opens a page window beside those already open; unlike the achievement window it replaces none.
// On refusal it returns the helper's own code instead of a plain kFailure and adds no entry, so no
// event follows either.
VelkResult Pimpl::ShowBrowserFloatWindow(const std::string& url,
                                         const std::string& user_data,
                                         int32_t window_type) {
  VelkResult result = kFailure;
  IVelkBrowser* browser = outside_.create_browser(
      url, kPageWindowSize, kPageWindowSize, user_data, &result);
  if (browser == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]AsyncShowBrowserFloatWindow, create browser "
        "failed, window_type = %d, result = %d",
        window_type, static_cast<int32_t>(result));
    return result;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto entry = std::make_shared<BrowserFloatWindowInfo>();
    entry->user_data = user_data;
    entry->browser = browser;
    entry->window_type = window_type;
    browser_windows_.push_back(std::move(entry));
  }
  // After the push_back for the same reason as with the achievement window: OnPageAnswer does
  // nothing for a browser it cannot find in the list.
  Watch(browser, false);
  return kSuccess;
}

// The observer holds a weak pointer, so a browser that is still watched does not keep the Pimpl
// alive. weak_from_this works only when a shared_ptr owns the object, which the make_shared in
// VelkSDKFloatWindow's constructor provides. The browser pointer is captured as the key for
// finding the entry.
void Pimpl::Watch(IVelkBrowser* browser, bool achievement) {
  std::weak_ptr<Pimpl> weak = weak_from_this();
  outside_.watch_browser(
      browser, [weak, browser, achievement](int32_t event_id, int32_t result) {
        // Held for the whole call, so the Pimpl outlives the handler even if the component is
        // destroyed while it runs.
        std::shared_ptr<Pimpl> self = weak.lock();
        if (self == nullptr) return;
        if (achievement) {
          self->OnAchievementAnswer(browser, event_id, result);
        } else {
          self->OnPageAnswer(browser, event_id, result);
        }
      });
}

// Takes browsers already removed from the tables, none of them null. The observer is cleared
// before Release so that the close caused by releasing is not reported back here. The test of
// watch_browser is needed because calling an empty std::function throws.
void Pimpl::ReleaseBrowsers(const std::vector<IVelkBrowser*>& browsers) {
  for (IVelkBrowser* browser : browsers) {
    if (outside_.watch_browser) outside_.watch_browser(browser, nullptr);
    browser->Release();
  }
}

// Successful creation fires a shown event and keeps the entry. Anything else, a failed creation or
// any other event id, which is treated as a close, fires a hidden event and gives the browser up.
// Create with 0 gives (0, shown), create with 5 gives (5, hidden) and close with 0 gives (0,
// hidden).
void Pimpl::OnPageAnswer(IVelkBrowser* browser, int32_t event_id,
                         int32_t result) {
  std::vector<IVelkBrowser*> released;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto it = browser_windows_.begin(); it != browser_windows_.end();) {
      const BrowserFloatWindowInfo& entry = **it;
      if (entry.browser != browser) {
        ++it;
        continue;
      }
      const bool created = event_id == kVelkEventBrowserCreateResult;
      if (created && result != 0) {
        VELK_LOGF_ERROR(
            "[VelkSDKFloatWindow]OnCreateBrowserResult failed error code is "
            "%d",
            result);
      }
      // Fired before the erase below, since the type and user data are read from the entry that
      // the erase destroys.
      FireWindowEvent(result, created && result == 0, entry.window_type,
                      entry.user_data);
      if (created && result == 0) {
        ++it;
        continue;
      }
      // The pointer is copied out first because entry refers to the object erase drops. erase
      // returns the next position, so the loop must not advance on this path.
      released.push_back(entry.browser);
      it = browser_windows_.erase(it);
    }
  }
  ReleaseBrowsers(released);
}

// Differs from OnPageAnswer in that only the creation answer produces an event and a QoS report; a
// close just drops the entry and releases the browser.
void Pimpl::OnAchievementAnswer(IVelkBrowser* browser, int32_t event_id,
                                int32_t result) {
  std::vector<IVelkBrowser*> released;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The table is keyed by game id while the answer names a browser, so the entry is found by
    // walking through it. The current game id is no substitute, as the entry was stored under the
    // id valid at the time of the show.
    auto it = achievement_windows_.begin();
    while (it != achievement_windows_.end() && it->second.browser != browser) {
      ++it;
    }
    // A browser that was replaced in the meantime is no longer in the table, and whoever removed
    // it also releases it.
    if (it == achievement_windows_.end()) return;
    AchievementWindowInfo& info = it->second;
    if (event_id == kVelkEventBrowserCreateResult) {
      info.create_result = result;
      if (result != 0) {
        VELK_LOGF_ERROR(
            "[VelkSDKFloatWindow]OnCreateBrowserResult failed error code is "
            "%d",
            result);
      }
      // Success is reported as {1, type, 0, 0}, a failure with code 5 as {0, type, 1, 5}.
      Qos(kQosWindowType,
          {result == 0 ? 1u : 0u, static_cast<uint32_t>(kVelkWindowAchievement),
           result != 0 ? 1u : 0u, static_cast<uint32_t>(result)});
      // NotifyShowAchievementWindowCreateResult: the page's own user data
      // stays with the browser's event.
      FireWindowEvent(result, result == 0, kVelkWindowAchievement,
                      std::string());
      // An open window keeps its entry until the close answer. A failed creation falls through to
      // the release, just as a close does.
      if (result == 0) return;
    } else {
      info.close_result = result;
    }
    // info refers into the map node, so its browser has to be copied before the erase.
    released.push_back(info.browser);
    achievement_windows_.erase(it);
  }
  ReleaseBrowsers(released);
}

// Both refusals come before anything is sent but return different codes: kFailure when the route's
// sdk type is 2, kErrorInvalidParam for a window or position outside the protocol's enumerations.
VelkResult Pimpl::SetNotifyWindowPosition(int32_t window_type,
                                          const VelkWindowLayout& layout) {
  if (outside_.route.sdk_type() == 2) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]SetNotifyWindowPosition, invalid call interface");
    return kFailure;
  }
  // Both travel as enumerations: a value the platform does not know cannot
  // be written.
  if (!velk_common_protocol::VelkNotifyWindowType_IsValid(window_type) ||
      !velk_common_protocol::VelkNotifyWindowPosition_IsValid(
          layout.position_type)) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]SetNotifyWindowPosition, window[%d] or "
        "position[%d] is invalid",
        window_type, layout.position_type);
    return kErrorInvalidParam;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_SET_NOTIFY_WINDOW_POSITION);
  auto* position = message.mutable_set_notify_windows_position();
  position->set_game_id(outside_.game_id());
  position->set_window(
      static_cast<velk_common_protocol::VelkNotifyWindowType>(window_type));
  position->set_position(
      static_cast<velk_common_protocol::VelkNotifyWindowPosition>(
          layout.position_type));
  position->set_horizontal_inset(static_cast<uint32_t>(layout.x_margin));
  position->set_vertical_inset(static_cast<uint32_t>(layout.y_margin));
  return Logged("SetNotifyWindowPosition", Send(message));
}

// The operation name appears only in the first trace line. Id 0 is refused here, before a message
// is built. What became of the window arrives later as a create or close result, which StoreResult
// turns into an event.
VelkResult Pimpl::ShowStore(const char* operation, uint64_t id,
                            const VelkStoreOptions& options,
                            const std::string& user_data) {
  VELK_LOGF_TRACE("[VelkSDKFloatWindow]%s id:%llu, store_type:%d", operation,
                  static_cast<unsigned long long>(id), options.store_type);
  if (id == 0) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]AsyncShowStoreWindow, id:%llu is invalid",
        static_cast<unsigned long long>(id));
    return kFailure;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_SHOW_STORE_INFO);
  auto* store = message.mutable_show_store_info();
  store->set_game_id(outside_.game_id());
  store->set_id(id);
  store->set_store_type(static_cast<uint32_t>(options.store_type));
  // Without user data the field is left unset, so it is absent from the message instead of present
  // and empty.
  if (!user_data.empty()) store->set_user_data(user_data);
  store->set_window_margin_top(options.window_margin_top);
  store->set_window_margin_left(options.window_margin_left);
  return Logged("AsyncShowStoreWindow", Send(message));
}

// The JSON is passed on as it came; it is neither parsed nor checked here.
VelkResult Pimpl::AchievementUnlocked(const std::string& json) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_GAME_ACHIEVEMENT_UNLOCK);
  auto* unlock = message.mutable_game_achievement_unlock();
  unlock->set_game_id(outside_.game_id());
  unlock->set_achievement_json(json);
  return Logged("AsyncShowVelkFloatWindow_AchievementUnlocked", Send(message));
}

// The command alone selects the handler, and each handler then checks that the matching
// sub-message is present. A command and a sub-message that disagree are therefore logged and
// dropped, not read as default values.
void Pimpl::Receive(const VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]ReceivePackageFromPlatform, pkg is invalid");
    return;
  }
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_SHOW_STORE_CREATE_RESULT:
      StoreResult(*message, true);
      break;
    case velk_game_protocol::VELK_XG_SHOW_STORE_CLOSE_RESULT:
      StoreResult(*message, false);
      break;
    case velk_game_protocol::VELK_XG_CROSS_DISPLAY_MSG:
      CrossDisplay(*message);
      break;
    case velk_game_protocol::VELK_XG_INVITE_FRIEND_INTO_GAME_MSG:
      InviteFriendToGame(*message);
      break;
    case velk_game_protocol::VELK_XG_INVITE_RESPONSE_TO_INVITER_MSG:
      InviteResponse(*message);
      break;
    case velk_game_protocol::VELK_XG_INVITE_RESPONSE_TO_INVITEE_MSG:
      InviteToGame(*message);
      break;
    default:
      VELK_LOGF_ERROR(
          "[VelkSDKFloatWindow]ReceivePackageFromPlatform, invalid cmd[%u]",
          static_cast<uint32_t>(message->cmd()));
  }
}

// One handler serves both store answers, with create choosing which sub-message is read. Once that
// sub-message is present, a failure is still reported through an event and a QoS entry.
void Pimpl::StoreResult(const VelkGameMessage& message, bool create) {
  const char* handler =
      create ? "ProcXGShowStoreCreateResult" : "ProcXGShowStoreCloseResult";
  const bool present = create ? message.has_show_store_create_result()
                              : message.has_show_store_close_result();
  if (!present) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]%s no %s value", handler,
        create ? "show_store_create_result" : "show_store_close_result");
    return;
  }
  uint32_t result = create ? message.show_store_create_result().result()
                           : message.show_store_close_result().result();
  // Both branches name a string inside the message, so this reference makes no copy and stays
  // valid only as long as the message does.
  const std::string& user_data =
      create ? message.show_store_create_result().user_data()
             : message.show_store_close_result().user_data();
  if (create) {
    VELK_LOGF_TRACE(
        "[VelkSDKFloatWindow]ProcXGShowStoreCreateResult, result = [%u]",
        result);
  }
  if (result != 0) {
    VELK_LOGF_ERROR("[VelkSDKFloatWindow]%s failed error code is %d", handler,
                    static_cast<int32_t>(result));
  }
  // Only a successful creation counts as shown. Create with 0 reports {1, type, 0, 0}, create with
  // 7 reports {0, type, 1, 7}, and close with 0 reports {0, type, 0, 0}: not shown, yet not
  // failed.
  const bool is_show = create && result == 0;
  Qos(kQosWindowType,
      {is_show ? 1u : 0u, static_cast<uint32_t>(kVelkWindowStore),
       result != 0 ? 1u : 0u, result});
  FireWindowEvent(static_cast<int32_t>(result), is_show, kVelkWindowStore,
                  user_data);
}

void Pimpl::CrossDisplay(const VelkGameMessage& message) {
  if (!message.has_cross_display_msg()) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]ProcXGCrossMsg_Display no cross_display_msg "
        "value");
    return;
  }
  const auto& display = message.cross_display_msg();
  const int32_t cross_type = static_cast<int32_t>(display.cross_type());
  // Any value other than CROSS_SHOW counts as hidden.
  const bool is_show = display.is_show() == velk_common_protocol::CROSS_SHOW;
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]ProcXGCrossMsg_Display, is_show = [%d], "
      "cross_type = [%d]",
      is_show ? 1 : 0, cross_type);
  // Stays 0 for a cross type not known here. Such a message is logged but still fires its event,
  // with window type 0, and its QoS report carries the raw cross type.
  int32_t window_type = 0;
  if (cross_type == velk_common_protocol::CROSS_FRIEND_LIST) {
    window_type = kVelkWindowFriendList;
  } else if (cross_type == velk_common_protocol::CROSS_LIVE_COMMENTING) {
    window_type = kVelkWindowLiveCommenting;
  } else if (cross_type == velk_common_protocol::CROSS_BROWSER) {
    // Browser windows answer through their own commands.
    return;
  } else {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]ProcXGCrossMsg_Display, cross_type[%d] is "
        "unknown",
        cross_type);
  }
  // The display message brings neither a result nor user data, so the event always reports 0 and
  // an empty string.
  FireWindowEvent(0, is_show, window_type, std::string());
  Qos(kQosWindowType,
      {is_show ? 1u : 0u, static_cast<uint32_t>(cross_type), 0u, 0u});
}

void Pimpl::InviteFriendToGame(const VelkGameMessage& message) {
  if (!message.has_invite_friend_into_game_msg()) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteFriendToGame no "
        "invite_friend_into_game_msg value");
    return;
  }
  const uint64_t id = message.invite_friend_into_game_msg().friend_velk_id();
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteFriendToGame invitee_id = "
      "[%llu]",
      static_cast<unsigned long long>(id));
  auto* event = NewEvent<velk_event::VelkUsersNotifyInviter>(0);
  // The event carries the mapped id, while the report below takes the unmapped one in two halves.
  event->invitee_id = Mapped(id);
  outside_.fire_event(kVelkEventUsersNotifyInviter, event);
  Qos(kQosInviteIntoGame, {0u, 0u, Low(id), High(id)});
}

void Pimpl::InviteResponse(const VelkGameMessage& message) {
  if (!message.has_invite_response_to_inviter()) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteResponse no "
        "invite_response_to_inviter value");
    return;
  }
  const auto& response = message.invite_response_to_inviter();
  const uint64_t id = response.friend_velk_id();
  // Absent fields get fixed defaults: invitation type 1 and answer 0. The event's own result is 0
  // in either case, since the friend's answer travels in response_value.
  const int32_t invite_type = response.has_invite_type()
                                  ? static_cast<int32_t>(response.invite_type())
                                  : 1;
  const int32_t value =
      response.has_result() ? static_cast<int32_t>(response.result()) : 0;
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteResponse friend_velk_id = "
      "[%llu], response_value = [%u], invite_type=%u",
      static_cast<unsigned long long>(id), static_cast<uint32_t>(value),
      static_cast<uint32_t>(invite_type));
  auto* event = NewEvent<velk_event::VelkUsersInviteJoinGameResult>(0);
  event->invitee_id = Mapped(id);
  event->response_value = value;
  // Brace initialisation from an integer compiles only for an enumeration with a fixed underlying
  // type that can hold it. The number is not checked against the enumerators.
  event->invite_type = EnumVelkUsersInviteType{invite_type};
  outside_.fire_event(kVelkEventUsersInviteJoinGameResult, event);
  Qos(kQosInviteResponse,
      {0u, 0u, Low(id), High(id), static_cast<uint32_t>(value),
       static_cast<uint32_t>(invite_type)});
}

// Passes on the answer to an invitation this user received. Answers 1 to 3 go through with
// kSuccess; anything else still fires the event, but with answer 0 and an error result. A value of
// 2 gives (2, kSuccess), while 7 or an absent field gives (0,
// kErrorFriendsInviteResponseTypeInvalid).
void Pimpl::InviteToGame(const VelkGameMessage& message) {
  if (!message.has_invite_response_to_invitee()) {
    VELK_LOG_ERROR(
        "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteToGameProc no "
        "invite_response_to_invitee value");
    return;
  }
  const auto& response = message.invite_response_to_invitee();
  const uint64_t id = response.friend_velk_id();
  // A value outside the enumeration arrives as an absent field.
  const uint32_t value =
      response.has_result() ? static_cast<uint32_t>(response.result()) : 0;
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteToGameProc inviter_velk_id "
      "= [%llu], response_value = [%u]",
      static_cast<unsigned long long>(id), value);
  int32_t answer = static_cast<int32_t>(value);
  int32_t result = kSuccess;
  if (value < 1 || value > 3) {
    VELK_LOGF_ERROR(
        "[VelkSDKFloatWindow]ProcXGFriendMsg_InviteToGameProc response_value "
        "= %u",
        value);
    answer = 0;
    result = kErrorFriendsInviteResponseTypeInvalid;
  }
  auto* event = NewEvent<velk_event::VelkUsersRespondInvitation>(result);
  event->inviter_id = Mapped(id);
  event->response = answer;
  // Without the option the event keeps the defaults VelkInviteOptions is constructed with, and the
  // report below takes its invitation type from those.
  if (response.has_invite_option()) {
    const auto& option = response.invite_option();
    VelkInviteOptions& original = event->original_invite_option;
    original.invite_type =
        EnumVelkUsersInviteType{static_cast<int32_t>(option.invite_type())};
    original.need_respond_in_game = option.need_respond_in_game();
    original.additional_message = option.additional_message().c_str();
    original.expire_time = static_cast<int32_t>(option.expire_time());
  }
  // Read before the event is fired: fire_event takes ownership, so the event must not be touched
  // afterwards.
  const uint32_t invite_type =
      static_cast<uint32_t>(event->original_invite_option.invite_type);
  outside_.fire_event(kVelkEventUsersRespondInvitation, event);
  Qos(kQosInviteToGame, {static_cast<uint32_t>(result), 0u, Low(id), High(id),
                         static_cast<uint32_t>(answer), invite_type});
}

// The lambdas look their values up on each call, so a game id or user id that changes later is
// picked up. The route and web host are taken once, here, which fixes the default achievement page
// until SetAchievementPageUrl replaces it.
FloatWindowOutside FloatWindowOutside::Library() {
  FloatWindowOutside outside;
  outside.route = PlatformRoute::LibraryRoute();
  outside.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  outside.velk_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  };
  outside.fire_event = [](int32_t id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(id, event);
  };
  outside.qos_friends = [](const QosFriendsRequest& request) {
    VelkSDKQOSFriends::Instance()->HandleRequest(&request);
  };
  outside.to_platform_id = [](uint64_t id) {
    return VelkIdMappingInstance().ToPlatformId(id);
  };
  outside.create_browser = [](const std::string& url, uint32_t width,
                              uint32_t height, const std::string& user_data,
                              VelkResult* result) {
    return VelkBrowserHelper::GetInstance().AsyncCreateBrowser(
        url.c_str(), width, height, user_data.c_str(), CreateBrowserOptions(),
        result);
  };
  outside.watch_browser = [](IVelkBrowser* browser,
                             std::function<void(int32_t, int32_t)> on_answer) {
    // The helper hands out only its own window objects.
    if (auto* window = dynamic_cast<VelkBrowser*>(browser)) {
      window->SetAnswerObserver(std::move(on_answer));
    }
  };
  outside.user_space_page_url = [](uint64_t game_id) {
    return UserSpaceBaseHelper::GetInstance().FormatSpaceWorkPageUrl(game_id);
  };
  outside.leaderboard_url = [] { return VelkUrlMgr::Instance().GetUrl(); };
  outside.ime_window = [](bool enable) {
    VelkIMEHelper::GetInstance().EnableIMEHelperTextInputWindow(
        enable, VelkWindowPosition());
  };
  outside.web_host = VelkUrlMgr::LibraryWebHost();
  return outside;
}

VelkSDKFloatWindow& VelkSDKFloatWindow::GetInstance() {
  // Never destroyed: its browsers belong to the browser helper, which
  // outlives every caller too.
  static VelkSDKFloatWindow* window =
      new VelkSDKFloatWindow(FloatWindowOutside::Library());
  return *window;
}

// Pimpl has to be created as a shared_ptr, because Watch hands out weak pointers to it.
VelkSDKFloatWindow::VelkSDKFloatWindow(FloatWindowOutside outside)
    : pimpl_(std::make_shared<Pimpl>(std::move(outside))) {}

// Drops the component's reference to Pimpl, whose destructor releases the browsers still open. If
// an answer is being handled at that moment, its own reference postpones this until the handler
// returns.
VelkSDKFloatWindow::~VelkSDKFloatWindow() = default;

VelkResult VelkSDKFloatWindow::AsyncShowVelkFloatingWindow(
    EnumVelkWindowType window_type, const VelkString& user_data) {
  return pimpl_->Show(window_type, Text(user_data));
}

VelkResult VelkSDKFloatWindow::AsyncCloseVelkFloatingWindow(
    EnumVelkWindowType window_type, const VelkString& user_data) {
  return pimpl_->Close(window_type, Text(user_data));
}

VelkResult VelkSDKFloatWindow::SetNotifyWindowPosition(
    EnumVelkNotifyWindowType window_type, const VelkWindowLayout& layout) {
  return pimpl_->SetNotifyWindowPosition(window_type, layout);
}

VelkResult VelkSDKFloatWindow::AsyncShowStoreWindow(
    uint64_t id, const VelkStoreOptions& options, const VelkString& user_data) {
  return pimpl_->ShowStore("AsyncShowStroreWindow", id, options,
                           Text(user_data));
}

// False until SetFloatingWindowAvailable says otherwise. The flag is only reported to the caller;
// the show and close calls do not consult it.
bool VelkSDKFloatWindow::IsFloatingWindowAvailable() {
  return pimpl_->available();
}

// Opens the store page of the running game by passing its own id, so it fails with kFailure while
// the game id is still 0.
VelkResult VelkSDKFloatWindow::AsyncShowDefaultGameStoreWindow(
    const VelkString& user_data) {
  VelkStoreOptions options;
  options.store_type = kVelkStoreTypeGameStorePage;
  options.window_margin_top = 100;
  options.window_margin_left = 100;
  return pimpl_->ShowStore("AsyncShowDefaultGameStoreWindow,",
                           pimpl_->game_id(), options, Text(user_data));
}

VelkResult VelkSDKFloatWindow::SetNotifyWindowEnable(
    EnumVelkNotifyWindowType window_type, bool enable) {
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]SetNotifyWindowEnable, window_type = %d, enable = "
      "%d",
      static_cast<int32_t>(window_type), enable ? 1 : 0);
  return kSuccess;
}

VelkResult VelkSDKFloatWindow::AsyncShowVelkFloatWindow_AchievementUnlocked(
    const VelkString& achievement_json) {
  return pimpl_->AchievementUnlocked(Text(achievement_json));
}

void VelkSDKFloatWindow::SetFloatingWindowAvailable(bool available) {
  pimpl_->set_available(available);
}

void VelkSDKFloatWindow::ReceivePackageFromPlatform(
    const VelkGameMessage* message) {
  pimpl_->Receive(message);
}

void VelkSDKFloatWindow::SetAchievementPageUrl(const std::string& url) {
  pimpl_->SetAchievementPageUrl(url);
}

void VelkSDKFloatWindow::SetGameDefineGamePlayingState(uint32_t state) {
  VELK_LOGF_TRACE(
      "[VelkSDKFloatWindow]SetGameDefineGamePlayingState, state = %u", state);
  pimpl_->set_playing_state(state);
}

}  // namespace velk
