// A web page rendered off-screen by the web-render module and drawn by the
// game: forwards the game's navigation and input to the engine's render and
// turns the engine's callbacks into events 15004 and 15006 to 15010.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_RENDER_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_RENDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/web_render_api.h"
#include "sdk/public/velk_browser.h"

namespace velk {

// The game's calls come from the game's thread; the engine's callbacks from
// any thread of the engine's. What both sides touch (the closed flag, the
// engine render, the current URL and the events not yet delivered) lives in
// a shared state under its own lock, which is never held while the engine
// is called; it may be taken under the event queue's lock.
//
// Paints: each paint event owns a copy of its pixels, since the engine keeps
// them only until its next paint. A page has at most one 15006 and one 15007
// waiting in the queue; a paint that comes while one waits gives it the
// newest pixels (and, for 15007, widens its changed part to cover both)
// rather than queue another, so a page that paints faster than the game's
// frames costs one copy per paint and never piles up.
class VelkBrowserRender : public IVelkBrowserRender,
                          public IFlarexWebBrowserEvent {
 public:
  explicit VelkBrowserRender(BrowserOutside outside);
  // Closes the page first when the game did not.
  ~VelkBrowserRender() override;

  // Asks `web_system` for a render of `url`; writes 0 to `result` (when
  // given) once it exists. False for a null web system, an empty address or
  // an engine that makes no render.
  bool CreateBrowser(IFlarexWebSystem* web_system, uint32_t browser_id,
                     const std::string& url, const std::string& user_data,
                     const CreateCustomerDrawBrowserOptions& options,
                     VelkResult* result);

  uint64_t GetComponentVersion() override;
  // Closes the page and deletes the object at once.
  int32_t Release() override;
  bool GetCurrentUrl(VelkString* url) override;
  bool ReloadWithUrl(const VelkString& new_url) override;
  void StopLoad() override;
  bool AddJavascriptEventListener(const VelkString& event_name) override;
  bool RemoveAllJavascriptEventListener() override;
  void AllowNavigateNewPage(bool allow) override;
  // Takes the engine render down in its order and takes back every event of
  // this page the game has not had yet: nothing of the page arrives after.
  void Close() override;
  void UpdateCustomDrawWindowPos(uint32_t content_offset_x,
                                 uint32_t content_offset_y,
                                 uint32_t content_window_width,
                                 uint32_t content_window_height) override;
  void SetBrowserActive(bool active) override;
  void GoBack() override;
  void GoForward() override;
  bool ExecuteJavascript(const VelkString& event_name,
                         const VelkString& event_value) override;
  void DispatchWindowsMessage(uint32_t window_msg, uint32_t wparam,
                              uint32_t lparam) override;
  void DispatchMouseMessage(EnumVelkMouseActionType button_action,
                            uint32_t user_define_mouse_key, uint32_t x_pos,
                            uint32_t y_pos) override;
  void MouseWheel(int32_t delta, uint32_t user_define_mouse_key, uint32_t x_pos,
                  uint32_t y_pos) override;
  void SetFocus(bool has_focus) override;
  void KeyDown(uint32_t key_code) override;
  void KeyUp(uint32_t key_code) override;
  void KeyChar(uint32_t key_code, bool is_uinchar) override;
  virtual void SetWebPageScaleFactor(double zoom_level);

  // The engine's callbacks.
  void OnJsCallBack(uint32_t web_id, const char16_t* function_name,
                    const char16_t* param) override;
  void OnBitmapUpdate(uint32_t web_id, const FlarexBitmap* bitmap,
                      int32_t paint_x, int32_t paint_y) override;
  void OnBitmapUpdatePart(uint32_t web_id, const void* pixels,
                          const FlarexRect* full,
                          const FlarexRect* updated) override;
  void OnBeforeNavigate(uint32_t web_id, const char16_t* url) override;
  void OnNavigateComplete(uint32_t web_id, const char16_t* url) override;
  void OnNavigateError(uint32_t web_id, const char16_t* frame,
                       const char16_t* reason, const char16_t* url,
                       int32_t status_code) override;
  void OnTitleChange(uint32_t web_id, const char16_t* title) override;
  void OnCommandStateChange(uint32_t web_id, int32_t can_go_back,
                            int32_t can_go_forward) override;
  void OnDocumentComplete(uint32_t web_id, const char16_t* url) override;
  void OnCrashed(uint32_t web_id, int32_t reason) override;

  class Shared;

 private:
  // The engine render, or null (with an error line naming `operation`) when
  // there is none.
  IFlarexWebRender* Render(const char* operation) const;
  // True when a callback of `web_id` named `callback` may raise its event.
  bool Accepts(uint32_t web_id, const char* callback) const;
  // Runs `work` under the event queue's lock, unless the page closes first.
  void UnderEventQueue(const std::function<void(bool delivering)>& work);
  // Sets the fields every event of this page carries.
  template <typename Event>
  void Fill(Event* event, int32_t result) const;
  // Makes an event of this page, lets `fill` set its own fields and queues
  // it for the game unless the page has closed.
  template <typename Event>
  void Raise(int32_t result, const std::function<void(Event*)>& fill);

  const BrowserOutside outside_;
  uint32_t browser_id_ = 0;
  std::string user_data_;
  bool allow_navigate_ = true;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_RENDER_H_
