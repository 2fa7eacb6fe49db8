/// \file
/// Web pages for the game: browser windows that the platform client draws over
/// the game, pages rendered off-screen that the game draws itself, and one-shot
/// requests that the platform open an address.
#ifndef VELK_SDK_PUBLIC_VELK_BROWSER_H_
#define VELK_SDK_PUBLIC_VELK_BROWSER_H_

#include <cstdint>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_browser_dlc_types.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// How a browser window looks. The platform client decides its frame itself
/// today: these values are accepted and do not change the request.
struct CreateBrowserOptions {
  bool has_maximum_button = true;  ///< a maximise button
  bool has_minimum_button = true;  ///< a minimise button
  bool has_border = true;          ///< a border
  bool is_movable = true;          ///< the player may move it
  int32_t margin_top = 0;          ///< pixels from the top edge
  int32_t margin_left = 0;         ///< pixels from the left edge
};

/// Where an off-screen page lies on the game's window, in pixels.
struct CreateCustomerDrawBrowserOptions {
  uint32_t content_offset_x = 0;         ///< from the window's left edge
  uint32_t content_offset_y = 0;         ///< from the window's top edge
  uint32_t content_window_width = 600;   ///< the page's width
  uint32_t content_window_height = 400;  ///< the page's height
  bool has_scroll = false;               ///< the page shows scroll bars
};

/// The mouse actions DispatchMouseMessage takes.
enum EnumVelkMouseActionType : uint32_t {
  kVelkMouseLeftButtonDown = 1,
  kVelkMouseLeftButtonUp = 2,
  kVelkMouseLeftButtonDoubleClick = 3,
  kVelkMouseRightButtonDown = 4,
  kVelkMouseRightButtonUp = 5,
  kVelkMouseRightButtonDoubleClick = 6,
  kVelkMouseMiddleButtonDown = 7,
  kVelkMouseMiddleButtonUp = 8,
  kVelkMouseMiddleButtonDoubleClick = 9,
  kVelkMouseMove = 10,
};

/// A browser window the platform client draws over the game, from
/// AsyncCreateBrowser. Every call comes from the game's thread; the game ends
/// the object with Release and must not use it afterwards. The order of the
/// operations is the binary interface; do not reorder.
class IVelkBrowser : public IVelkComponent {
 public:
  /// The address last asked for (at creation or by ReloadWithUrl), not the
  /// page the platform shows. False for a null `url`.
  virtual bool GetCurrentUrl(VelkString* url) = 0;
  /// Asks the platform to show `new_url`; event 15002
  /// kVelkEventBrowserReloadResult (velk_event::ReloadBrowserResult) answers.
  /// False, and nothing sent, for an empty address; false when the request
  /// could not be sent (the address is kept all the same).
  virtual bool ReloadWithUrl(const VelkString& new_url = VelkString()) = 0;
  /// Does nothing for a platform window.
  virtual void StopLoad() = 0;
  /// The page's events of this name reach the game as event 15004
  /// kVelkEventBrowserJavascriptEvent (velk_event::JavascriptEventResult).
  /// False for an empty name.
  virtual bool AddJavascriptEventListener(const VelkString& event_name) = 0;
  /// No page event reaches the game afterwards, until a name is added again.
  virtual bool RemoveAllJavascriptEventListener() = 0;
  /// Does nothing for a platform window.
  virtual void AllowNavigateNewPage(bool allow) = 0;
  /// Asks the platform to close the window; event 15003
  /// kVelkEventBrowserCloseResult (velk_event::CloseBrowserResult) answers.
  virtual void Close() = 0;
};

/// A page rendered off-screen, from CreateCustomerDrawBrowser: the game draws
/// the pixels of events 15006 and 15007 and feeds the page its input. Calls
/// come from the game's thread; the page's events reach the game in
/// VelkFireEvents. Release closes the page and frees the object at once. After
/// Close every call is refused (false or nothing) and no event follows. The
/// order of the operations is the binary interface; do not reorder.
class IVelkBrowserRender : public IVelkComponent {
 public:
  /// The address given at creation, then of each finished navigation and of
  /// each accepted ReloadWithUrl. False for a null `url`.
  virtual bool GetCurrentUrl(VelkString* url) = 0;
  /// Navigates to `new_url` (event 15008 answers), or reloads the page for an
  /// empty address. False once AllowNavigateNewPage(false) was called or the
  /// page is closed.
  virtual bool ReloadWithUrl(const VelkString& new_url = VelkString()) = 0;
  /// Stops the page's loading.
  virtual void StopLoad() = 0;
  /// The engine filters the page's events by these names (event 15004).
  virtual bool AddJavascriptEventListener(const VelkString& event_name) = 0;
  /// No page event reaches the game afterwards, until a name is added again.
  virtual bool RemoveAllJavascriptEventListener() = 0;
  /// Whether ReloadWithUrl may navigate; true at creation.
  virtual void AllowNavigateNewPage(bool allow) = 0;
  /// Ends the page; a second call only logs.
  virtual void Close() = 0;
  /// Moves or resizes the page on the game's window.
  virtual void UpdateCustomDrawWindowPos(uint32_t content_offset_x,
                                         uint32_t content_offset_y,
                                         uint32_t content_window_width,
                                         uint32_t content_window_height) = 0;
  /// Wakes the page (true) or lets it rest.
  virtual void SetBrowserActive(bool active) = 0;
  /// Goes back a page (event 15009 tells whether one is there).
  virtual void GoBack() = 0;
  /// Goes forward a page.
  virtual void GoForward() = 0;
  /// Calls the page's function `event_name` with `event_value`. False for an
  /// empty name or value.
  virtual bool ExecuteJavascript(const VelkString& event_name,
                                 const VelkString& event_value) = 0;
  /// A window message as the game's window received it; message 32 (the
  /// cursor query) is never forwarded.
  virtual void DispatchWindowsMessage(uint32_t window_msg, uint32_t wparam,
                                      uint32_t lparam) = 0;
  /// An action that is not one of EnumVelkMouseActionType sends nothing.
  virtual void DispatchMouseMessage(EnumVelkMouseActionType button_action,
                                    uint32_t user_define_mouse_key,
                                    uint32_t x_pos, uint32_t y_pos) = 0;
  /// A wheel turn of `delta` at the point.
  virtual void MouseWheel(int32_t delta, uint32_t user_define_mouse_key,
                          uint32_t x_pos, uint32_t y_pos) = 0;
  /// Gives the page the keyboard focus, or takes it.
  virtual void SetFocus(bool has_focus) = 0;
  /// A key pressed (the key code as the window received it).
  virtual void KeyDown(uint32_t key_code) = 0;
  /// A key released.
  virtual void KeyUp(uint32_t key_code) = 0;
  /// A UTF-32 character when `is_uinchar`, else a UTF-16 unit.
  virtual void KeyChar(uint32_t key_code, bool is_uinchar) = 0;
};

/// The browser helper: IVelkFactory::VelkBrowserHelper (slot 4) answers it;
/// the game never frees it. Browser ids start above 100000 in a game. Calls
/// come from the
/// game's thread. The order of the operations is the binary interface; do not
/// reorder.
class IVelkBrowserHelper {
 public:
  /// Asks the platform to open a window of `window_width` x `window_height`
  /// on `url`; event 15001 kVelkEventBrowserCreateResult
  /// (velk_event::CreateBrowserResult) answers with `user_data`. The window
  /// is owned by the caller. `result`, when given, receives: 0 when the
  /// request went out; kErrorInvalidParam (2) for an empty address or a zero
  /// size; kResultOfflineMode (8) offline; kFailure (1) when it could not be
  /// sent. The answer is null for any code but 0.
  virtual IVelkBrowser* AsyncCreateBrowser(
      const VelkString& url, uint32_t window_width, uint32_t window_height,
      const VelkString& user_data,
      const CreateBrowserOptions& options = CreateBrowserOptions(),
      VelkResult* result = nullptr) = 0;
  /// Renders `url` off-screen through the web-render module, loaded on the
  /// first call (a module that cannot be had is not tried again). `result`,
  /// when given, receives: 0; kErrorInvalidParam (2) for an empty address;
  /// kResultOfflineMode (8) offline; kFailure (1) when the module or the
  /// engine failed. The answer is null for any code but 0. The page is owned
  /// by the caller; its pixels arrive as events 15006 kVelkEventBrowserPaint
  /// (velk_event::BrowserNeedsPaintRequest) and 15007
  /// kVelkEventBrowserDamageRectPaint
  /// (velk_event::BrowserDamageRectNeedsPaintRequest).
  virtual IVelkBrowserRender* CreateCustomerDrawBrowser(
      const VelkString& url, const VelkString& user_data,
      const CreateCustomerDrawBrowserOptions& options =
          CreateCustomerDrawBrowserOptions(),
      VelkResult* result = nullptr) = 0;
  /// Asks the platform to open `url` itself, with no object left here; no
  /// event answers. Results: 0 sent; kErrorInvalidParam (2) for an empty
  /// address; kResultOfflineMode (8) offline; kFailure (1) when it could not
  /// be sent.
  virtual VelkResult NavigateWebPage(const VelkString& url,
                                     bool display_in_new_tab) = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkBrowserHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_BROWSER_H_
