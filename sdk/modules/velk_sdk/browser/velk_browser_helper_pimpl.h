// The browser helper's state: the browser-id counter, the registry of live
// browser windows and the web-render module, loaded once on first use.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_HELPER_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/modules/velk_sdk/browser/web_render_api.h"
#include "sdk/modules/velk_sdk/overlay/platform_route.h"

namespace velk {

class EventBase;
class IVelkBrowserEvent;

// What the helper and its objects need of the rest of the library, so that
// tests can stand in for it. Any thread may call these.
struct BrowserOutside {
  PlatformRoute route;
  std::function<bool()> offline;
  std::function<uint64_t()> game_id;  // common information key 11
  std::function<uint64_t()> velk_id;  // key 1000, the player
  // Takes the event.
  std::function<void(int32_t, EventBase*)> fire_event;
  // Runs the work under the event queue's lock when it is free or this
  // thread's (CallbackMgr::TryWithQueueLocked), answering whether it ran:
  // told whether a delivery pass is under way, it may change events still
  // queued, and fire.
  std::function<bool(const std::function<void(bool delivering)>&)>
      try_event_queue;
  // Takes the queued events of an id that the match picks off the queue and
  // deletes them (CallbackMgr::Withdraw).
  std::function<void(int32_t, const std::function<bool(const EventBase*)>&)>
      withdraw_events;
  // Runs the task on the game's thread at the start of a later frame.
  std::function<void(std::function<void()>)> post_to_game_thread;
  // The web-render module's file and folder (GetVelkModulePath).
  std::function<bool(std::u16string* path, std::u16string* folder)>
      find_render_module;

  static BrowserOutside Library();
};

// Game thread only. lock_ guards the counter, the registry and the module
// state; it is re-entrant, and the browser windows' callbacks run under it.
class VelkBrowserHelper::Pimpl
    : public std::enable_shared_from_this<VelkBrowserHelper::Pimpl> {
 public:
  Pimpl();
  explicit Pimpl(BrowserOutside outside);
  ~Pimpl();

  const BrowserOutside& outside() const { return outside_; }

  void Initialize();
  IVelkBrowser* AsyncCreateBrowser(uint64_t game_id, const std::string& url,
                                   uint32_t window_width,
                                   uint32_t window_height,
                                   const std::string& user_data,
                                   VelkResult* result);
  IVelkBrowserRender* CreateCustomerDrawBrowser(
      const std::string& url, const std::string& user_data,
      const CreateCustomerDrawBrowserOptions& options, VelkResult* result);
  VelkResult NavigateWebPage(uint64_t game_id, const std::string& url,
                             bool display_in_new_tab);
  void ReceiveBrowserEventFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  void DeleteBrowser(uint32_t browser_id);
  // A window released before its create answer came: the answer, when it
  // opens the window, is answered with a close request (1003).
  void CloseWhenCreated(uint32_t browser_id, uint64_t game_id);

 private:
  uint32_t NextBrowserId();
  void WebRenderSDKInit();
  // Sends the close request for a window released before its create answer
  // when that answer opened it.
  void CloseLateWindow(uint32_t browser_id, uint32_t result);
  // Hands the call to every registered browser window, in id order.
  void ForEachBrowser(const std::function<void(IVelkBrowserEvent*)>& call);

  const BrowserOutside outside_;
  std::recursive_mutex lock_;
  bool id_base_set_ = false;
  bool render_module_ready_ = false;
  bool render_init_pending_ = true;
  uint32_t browser_id_counter_ = 0;
  void* module_handle_ = nullptr;  // never unloaded
  IFlarexWebSystem* web_system_ = nullptr;
  std::map<uint32_t, IVelkBrowserEvent*> registry_;  // not owning
  // Released windows waiting for their create answer: id to game id.
  std::map<uint32_t, uint64_t> close_when_created_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_HELPER_PIMPL_H_
