// The popup-window manager's state. The window-id counter is here now; the
// platform route of showing and closing popups comes with the overlay
// feature and sends nothing until then.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_PIMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"

namespace velk {

// Any thread; lock_ guards window_id_counter_.
class PopupWindowMgr::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // The counter is the last id handed out; the next window takes counter+1.
  void SetWindowIdCounter(uint32_t counter);
  uint32_t NextWindowId();

  uint32_t ShowPopupWindow(uint64_t game_id, uint32_t window_type,
                           const std::string& custom_param);
  void ReceivePopupWindowEventFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  bool ClosePopupWindow(uint32_t event_tag);

 private:
  std::recursive_mutex lock_;
  // 0 until Initialize: a dedicated game server never runs it.
  uint32_t window_id_counter_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_PIMPL_H_
