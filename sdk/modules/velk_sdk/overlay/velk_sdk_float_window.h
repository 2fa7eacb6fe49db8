// The floating-window component (factory slot 3): asks the platform client,
// over the game's pipe, to draw its own windows over the game, opens the
// game's web pages in platform browser windows, and turns the platform's
// answers (store, display, invitations) into events.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_SDK_FLOAT_WINDOW_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_SDK_FLOAT_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_sdk/overlay/platform_route.h"
#include "sdk/public/velk_floating_window.h"

namespace velk {

class EventBase;
class IVelkBrowser;
struct QosFriendsRequest;

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// What the component needs of the rest of the library; tests stand in.
// Every member is called on the game's thread.
struct FloatWindowOutside {
  PlatformRoute route;
  std::function<uint64_t()> game_id;  // common information key 11
  std::function<uint64_t()> velk_id;  // key 1000
  std::function<void(int32_t, EventBase*)> fire_event;  // takes the event
  // The browser helper's AsyncCreateBrowser with the default options;
  // null when the helper refused, `result` then holding its code.
  std::function<IVelkBrowser*(const std::string& url, uint32_t width,
                              uint32_t height, const std::string& user_data,
                              VelkResult* result)>
      create_browser;
  // Tells `on_answer` the create (15001) and close (15003) answers of that
  // one browser, with their result; a null `on_answer` stops it.
  std::function<void(
      IVelkBrowser*,
      std::function<void(int32_t event_id, int32_t result)> on_answer)>
      watch_browser;
  std::function<std::string(uint64_t game_id)> user_space_page_url;
  // The leaderboard template, "{game_id}" still in it; empty when none.
  std::function<std::string()> leaderboard_url;
  // The IME helper's EnableIMEHelperTextInputWindow at (0, 0).
  std::function<void(bool enable)> ime_window;
  std::function<void(const QosFriendsRequest&)> qos_friends;
  // The id mapping's ToPlatformId: 0 when the id has no mapping.
  std::function<uint64_t(uint64_t)> to_platform_id;
  // The host of the platform's web pages (for the default achievement page).
  std::string web_host;

  static FloatWindowOutside Library();
};

// Game thread only (the game's calls, the platform packages and browser
// answers pumped in VelkFireEvents); the Pimpl's lock guards its two window
// tables.
class VelkSDKFloatWindow : public IVelkFloatingWindow {
 public:
  class Pimpl;

  // The process-wide component; lives until process exit.
  static VelkSDKFloatWindow& GetInstance();

  explicit VelkSDKFloatWindow(FloatWindowOutside outside);
  ~VelkSDKFloatWindow() override;
  VelkSDKFloatWindow(const VelkSDKFloatWindow&) = delete;
  VelkSDKFloatWindow& operator=(const VelkSDKFloatWindow&) = delete;

  VelkResult AsyncShowVelkFloatingWindow(EnumVelkWindowType window_type,
                                         const VelkString& user_data) override;
  VelkResult AsyncCloseVelkFloatingWindow(EnumVelkWindowType window_type,
                                          const VelkString& user_data) override;
  VelkResult SetNotifyWindowPosition(EnumVelkNotifyWindowType window_type,
                                     const VelkWindowLayout& layout) override;
  VelkResult AsyncShowStoreWindow(uint64_t id, const VelkStoreOptions& options,
                                  const VelkString& user_data) override;
  bool IsFloatingWindowAvailable() override;
  VelkResult AsyncShowDefaultGameStoreWindow(
      const VelkString& user_data) override;
  VelkResult SetNotifyWindowEnable(EnumVelkNotifyWindowType window_type,
                                   bool enable) override;

  // Command 1008 with `achievement_json`: 0 handed to the pipe, 1 when the
  // game's pipe is missing or the hand-over fails.
  VelkResult AsyncShowVelkFloatWindow_AchievementUnlocked(
      const VelkString& achievement_json);
  // Whether the overlay came up; the mediator sets it at VelkInitialize.
  void SetFloatingWindowAvailable(bool available);
  // Commands 109 to 112, 127 and 128, from the mediator. A null message, a
  // message without its sub-message or another command is only logged.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  // The achievement page template ("%llu" stands for the game id); an
  // empty one keeps the one before.
  void SetAchievementPageUrl(const std::string& url);
  // The game-defined playing state the live-commenting window is told.
  void SetGameDefineGamePlayingState(uint32_t state);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_SDK_FLOAT_WINDOW_H_
