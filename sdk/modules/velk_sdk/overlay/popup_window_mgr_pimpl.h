// The popup-window manager's state: the window-id counter and one record per
// popup shown, kept until the platform says it timed out or was closed.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_sdk/overlay/platform_route.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"

namespace velk {

class EventBase;

// Any thread; lock_ guards the counter and the records. The route is called
// outside the lock.
class PopupWindowMgr::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // Where popups go: the game's pipe, or inside the platform client (SDK
  // type 2) its cross channel. Tests record instead.
  struct Route : PlatformRoute {
    std::function<uint32_t()> next_event_tag;
    // Takes the event.
    std::function<void(int32_t, EventBase*)> fire_event;
  };
  static Route LibraryRoute();

  Pimpl();
  explicit Pimpl(Route route);

  // The counter is the last id handed out; the next window takes counter+1.
  void SetWindowIdCounter(uint32_t counter);
  uint32_t NextWindowId();

  uint32_t ShowPopupWindow(uint64_t game_id, uint32_t window_type,
                           const std::string& custom_param);
  void ReceivePopupWindowEventFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  bool ClosePopupWindow(uint32_t event_tag);

 private:
  struct Record {
    uint64_t game_id = 0;
    uint32_t window_id = 0;
    uint32_t event_tag = 0;
    uint32_t window_type = 0;
  };
  // "" when sent, else the failure's wording for the caller's log line.
  const char* Send(uint64_t game_id,
                   const velk_game_protocol::VelkGameMessage& message,
                   uint32_t* channel);

  const Route route_;
  std::recursive_mutex lock_;
  // 0 until Initialize: a dedicated game server never runs it.
  uint32_t window_id_counter_ = 0;
  std::map<uint32_t, Record> records_;  // by event tag
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_POPUP_WINDOW_MGR_PIMPL_H_
