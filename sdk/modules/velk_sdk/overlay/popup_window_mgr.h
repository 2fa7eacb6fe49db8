// The popup-window manager: asks the platform client to show small notices
// over the game for other SDK components and numbers the windows it shows.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Initialize runs on the game thread during VelkInitialize; the other
// operations come from the online-time manager and the platform-package
// dispatch. The implementation's lock guards its window-id counter.
class PopupWindowMgr {
 public:
  class Pimpl;

  static PopupWindowMgr& Instance();

  // The SDK type decides where window ids start; the default asks the SDK
  // globals. Tests pass their own.
  explicit PopupWindowMgr(
      std::shared_ptr<Pimpl> pimpl,
      std::function<int32_t()> sdk_type = std::function<int32_t()>());
  ~PopupWindowMgr();
  PopupWindowMgr(const PopupWindowMgr&) = delete;
  PopupWindowMgr& operator=(const PopupWindowMgr&) = delete;

  // Numbers the next popup window 50001 inside the platform client (SDK
  // type 2) and 10001 in a game, on every call.
  bool Initialize();
  // The popup's event tag, 0 when nothing was sent.
  uint32_t ShowPopupWindow(uint64_t game_id, uint32_t window_type,
                           const std::string& custom_param);
  void ReceivePopupWindowEventFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  bool ClosePopupWindow(uint32_t event_tag);

 private:
  std::shared_ptr<Pimpl> pimpl_;
  std::function<int32_t()> sdk_type_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_H_
