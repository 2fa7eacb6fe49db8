/*
 * Runs a web page inside the engine for a game that draws it itself. Game calls go through
 * Render() to the engine's object, and input calls are first turned into window messages. In the
 * other direction the engine's callbacks pass Accepts, become events holding their own copy of the
 * data and are queued under the event queue's lock. Both sides meet in Shared, which queued events
 * keep alive after the page object is gone. Locks are taken in the order paint_lock, event queue,
 * Shared::lock. Close ends it all: it marks the page closed, shuts the engine down and takes
 * undelivered events back.
 */
#include "sdk/modules/velk_sdk/browser/velk_browser_render.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/common/notice_ids.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/browser/paint_sizes.h"

namespace velk {
namespace {

// Notices: a page's own changes: its script events, paints, navigations, state
// and title.
const NoticeIds kNotices{kVelkEventBrowserJavascriptEvent,
                         kVelkEventBrowserTryNavigateNewPageRequest,
                         kVelkEventBrowserPaint,
                         kVelkEventBrowserDamageRectPaint,
                         kVelkEventBrowserNavigeteResult,
                         kVelkEventBrowserStateChanged,
                         kVelkEventBrowserTitleChanged};

// Window messages the input calls build.
constexpr uint32_t kWmSetFocus = 7;
constexpr uint32_t kWmKillFocus = 8;
constexpr uint32_t kWmSetCursor = 32;
constexpr uint32_t kWmKeyDown = 256;
constexpr uint32_t kWmKeyUp = 257;
constexpr uint32_t kWmChar = 258;
constexpr uint32_t kWmUniChar = 265;
constexpr uint32_t kWmMouseMove = 512;
constexpr uint32_t kWmLButtonDown = 513;
constexpr uint32_t kWmMouseWheel = 522;
// A key's repeat count of 1 in a key message's lparam.
constexpr uint32_t kKeyLparam = 1;

// Two 16-bit halves in one 32-bit message parameter.
uint32_t MakeLong(uint32_t low, uint32_t high) {
  // The low half is masked so that a large value cannot spill into the high half; bits of the high
  // value above 16 are shifted out. With low 100 and high 50 the result is 50 * 65536 + 100 =
  // 3276900.
  return (high << 16) | (low & 0xFFFFu);
}

// Mouse actions 1 to 10 become the mouse messages 513 to 521 and 512.
uint32_t SwitchVelkMouseButtonMsgTypeToWindowsMsg(uint32_t mouse_msg_type) {
  // Stays 0 for an action outside the table, which DispatchMouseMessage takes as an error.
  uint32_t message = 0;
  if (mouse_msg_type >= kVelkMouseLeftButtonDown &&
      mouse_msg_type <= kVelkMouseMiddleButtonDoubleClick) {
    // The nine button actions run in the same order as the messages, so an offset is enough: the
    // third action gives 513 + 2 = 515. Reordering the enum would break this.
    message = kWmLButtonDown + (mouse_msg_type - kVelkMouseLeftButtonDown);
  } else if (mouse_msg_type == kVelkMouseMove) {
    message = kWmMouseMove;
  }
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]SwitchVelkMouseButtonMsgTypeToWindowsMsg "
      "mouse_msg_type = [%u], switch to windows_message = [%u] ",
      mouse_msg_type, message);
  return message;
}

// A null text from the engine becomes an empty string, so the callbacks need no check of their
// own.
std::string Narrow(const char16_t* text) {
  return text == nullptr ? std::string() : WideToUtf8(text);
}

// Passes the length along instead of relying on a terminating zero.
VelkString ToVelk(const std::string& text) {
  VelkString out;
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

std::string FromVelk(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

// The ids of the events a page raises, which Close takes back.
constexpr int32_t kPageEventIds[] = {
    kVelkEventBrowserJavascriptEvent, kVelkEventBrowserPaint,
    kVelkEventBrowserDamageRectPaint, kVelkEventBrowserNavigeteResult,
    kVelkEventBrowserStateChanged,    kVelkEventBrowserTitleChanged,
};

}  // namespace

// What the game's thread and the engine's threads share. lock guards every
// member but `spare`; it is taken for short copies only, and may be taken
// under the event queue's lock, never the other way round.
class VelkBrowserRender::Shared {
 public:
  // An event of this page that the shared state can reach while it waits in
  // the event queue, so that Close can take it back and a later paint can
  // give it newer pixels; its destructor (after delivery or withdrawal)
  // lets go. Paints own their pixels.
  template <typename Base>
  class Tracked : public Base {
   public:
    // Each event shares ownership of the state, because it can still be waiting in the queue when
    // the page object has been deleted.
    explicit Tracked(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)) {}
    // Takes the lock, which is not re-entrant, so an event must never be deleted by a thread that
    // holds it. The shared pointer is a member and is released after this body, so the mutex still
    // exists when the guard lets go.
    ~Tracked() override {
      std::lock_guard<std::mutex> lock(shared_->lock);
      shared_->Forget(this);
    }

    // What bgra_data of a paint points into, so the picture lives exactly as long as its event.
    // Other events leave it empty.
    std::vector<char> pixels;

   private:
    const std::shared_ptr<Shared> shared_;
  };
  using Paint = Tracked<velk_event::BrowserNeedsPaintRequest>;
  using PartPaint = Tracked<velk_event::BrowserDamageRectNeedsPaintRequest>;

  // Under lock.
  void Forget(const EventBase* event) {
    // Comparing the pointers matters: when a newer paint has already become the waiting one, the
    // older one leaving must not clear it. Erasing an event that was never queued does nothing.
    queued.erase(event);
    if (event == waiting_paint) waiting_paint = nullptr;
    if (event == waiting_part) waiting_part = nullptr;
  }

  std::mutex lock;
  // Goes from false to true once, in Close, and is never reset. Callbacks look at it again under
  // the event queue's lock before they queue anything.
  bool closed = false;
  // Cleared by Close in the same locked step that sets closed, so later game calls find null and
  // do nothing.
  IFlarexWebRender* render = nullptr;  // owned
  // The address last asked for, replaced by the one the engine reports when a navigation
  // completes.
  std::string url;
  // This page's events not yet delivered or withdrawn.
  std::set<const EventBase*> queued;
  // The paint of each kind still queued, which a later paint updates in
  // place rather than queue another.
  Paint* waiting_paint = nullptr;
  // Like waiting_paint, this does not own the event; the event's destructor clears it through
  // Forget.
  PartPaint* waiting_part = nullptr;
  // Serializes the engine's paints; guards `spare`, the buffer the next
  // paint's pixels are copied into before they are handed over.
  std::mutex paint_lock;
  // Gets the old buffer back when a waiting paint takes new pixels, so repeated paints can reuse
  // memory.
  std::vector<char> spare;
};

VelkBrowserRender::VelkBrowserRender(BrowserOutside outside)
    : outside_(std::move(outside)), shared_(std::make_shared<Shared>()) {}

// After Release the page is already closed and nothing is left to do. The lock is dropped before
// Close is called, because Close takes it again.
VelkBrowserRender::~VelkBrowserRender() {
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    closed = shared_->closed;
  }
  if (!closed) Close();
}

// Returns false without writing to the result, so the caller chooses the error code. The page
// starts with no engine object, and this is meant to be called once: a second success would
// replace the owned object without closing it.
bool VelkBrowserRender::CreateBrowser(
    IFlarexWebSystem* web_system, uint32_t browser_id, const std::string& url,
    const std::string& user_data,
    const CreateCustomerDrawBrowserOptions& options, VelkResult* result) {
  if (web_system == nullptr) {
    VELK_LOG_ERROR("[VelkBrowserRender]CreateBrowser, fx_web_sys is invalid");
    return false;
  }
  if (url.empty()) {
    VELK_LOG_ERROR("[VelkBrowserRender]CreateBrowser, url is invalid");
    return false;
  }
  // Set before the engine can call back, since Accepts compares each callback's id with this one
  // and the events carry this user data.
  browser_id_ = browser_id;
  user_data_ = user_data;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->url = url;
  }
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]CreateBrowser, browser_id = [%u], url = [%s], "
      "content_offset_x = [%u], content_offset_y = [%u] content_window_width "
      "= [%u], cotent_window_height = [%u], has_scroll = [%u]",
      browser_id, url.c_str(), options.content_offset_x,
      options.content_offset_y, options.content_window_width,
      options.content_window_height, static_cast<unsigned>(options.has_scroll));
  // The options give an offset and a size while the engine takes edges: offset 10, 20 with size
  // 640 by 480 becomes left 10, top 20, right 650, bottom 500.
  FlarexRect content;
  content.left = static_cast<int32_t>(options.content_offset_x);
  content.top = static_cast<int32_t>(options.content_offset_y);
  content.right = static_cast<int32_t>(options.content_offset_x +
                                       options.content_window_width);
  content.bottom = static_cast<int32_t>(options.content_offset_y +
                                        options.content_window_height);
  const uint32_t style =
      options.has_scroll ? kFlarexStyleScrollBars : kFlarexStylePlain;
  IFlarexWebRender* render = web_system->CreateRender(
      browser_id, Utf8ToWide(url).c_str(), content, style, 0);
  if (render == nullptr) {
    VELK_LOG_ERROR(
        "[VelkBrowserRender]CreateBrowser, fun_web_render_create failed");
    return false;
  }
  {
    // Stored before the event sink is set, so that a callback that leads back to a game call finds
    // the object.
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->render = render;
  }
  if (result != nullptr) *result = kSuccess;
  // Comes last: from here on the engine's threads can enter the callbacks below.
  render->SetEventSink(this);
  VELK_LOG_TRACE("[VelkBrowserRender]CreateBrowser, success");
  return true;
}

uint64_t VelkBrowserRender::GetComponentVersion() { return 0; }

// Close runs before the deletion so that the engine has let go of its event sink, which is this
// object, and no queued event of the page is left for the game.
int32_t VelkBrowserRender::Release() {
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]Release, browser_id_ = %u, user_data_ = %s",
      browser_id_, user_data_.c_str());
  Close();
  // Never registered with the helper: nothing else holds this object.
  delete this;
  return 0;
}

// Hands out the pointer after the lock is dropped, so the engine is called without it; the mutex
// is not re-entrant, and a callback made from inside such a call needs it. The pointer stays good
// only until Close, so these calls and Close must not overlap.
IFlarexWebRender* VelkBrowserRender::Render(const char* operation) const {
  IFlarexWebRender* render = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    render = shared_->render;
  }
  if (render == nullptr) {
    // After Close this is the normal outcome: the call is logged under its name and ignored.
    VELK_LOGF_ERROR("[VelkBrowserRender]%s, flarex_render_ invalid", operation);
  }
  return render;
}

bool VelkBrowserRender::GetCurrentUrl(VelkString* url) {
  if (url == nullptr) {
    VELK_LOG_ERROR("[VelkBrowserRender]GetCurrentUrl, url is invalid");
    return false;
  }
  // Needs no engine object, so the last address can still be read after Close.
  std::lock_guard<std::mutex> lock(shared_->lock);
  *url = ToVelk(shared_->url);
  return true;
}

// An empty address reloads the current page; any other becomes the current address and is
// navigated to. Both are refused while navigation is not allowed.
bool VelkBrowserRender::ReloadWithUrl(const VelkString& new_url) {
  if (!allow_navigate_) {
    VELK_LOG_ERROR(
        "[VelkBrowserRender]ReloadWithUrl, navigate new page not allowed");
    return false;
  }
  IFlarexWebRender* render = Render("ReloadWithUrl");
  if (render == nullptr) return false;
  const std::string url = FromVelk(new_url);
  if (url.empty()) {
    render->Reload();
    std::string current;
    {
      std::lock_guard<std::mutex> lock(shared_->lock);
      current = shared_->url;
    }
    VELK_LOGF_TRACE(
        "[VelkBrowserRender]ReloadWithUrl, new_url = [%s], Refresh url_ = "
        "[%s]",
        url.c_str(), current.c_str());
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    // Stored before the engine is asked and kept even when Navigate answers false.
    // OnNavigateComplete later overwrites it with the address actually reached.
    shared_->url = url;
  }
  const bool navigated = render->Navigate(Utf8ToWide(url).c_str());
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]ReloadWithUrl, new_url = [%s], Navigate ret = [%u]",
      url.c_str(), static_cast<unsigned>(navigated));
  return navigated;
}

void VelkBrowserRender::StopLoad() {
  VELK_LOG_TRACE("[VelkBrowserRender]StopLoad");
  if (IFlarexWebRender* render = Render("StopLoad")) render->StopLoading();
}

bool VelkBrowserRender::AddJavascriptEventListener(
    const VelkString& event_name) {
  IFlarexWebRender* render = Render("AddJavascriptEventListener");
  if (render == nullptr) return false;
  // The engine filters the page's events; empty names are its business.
  const std::string name = FromVelk(event_name);
  const bool added = render->AddJavascriptListener(Utf8ToWide(name).c_str());
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]AddJavascriptEventListener, event_name = [%s], ret "
      "= [%u]",
      name.c_str(), static_cast<unsigned>(added));
  return added;
}

bool VelkBrowserRender::RemoveAllJavascriptEventListener() {
  IFlarexWebRender* render = Render("RemoveAllJavascriptEventListener");
  if (render == nullptr) return false;
  const bool removed = render->RemoveAllJavascriptListeners();
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]RemoveAllJavascriptEventListener, ret = [%u]",
      static_cast<unsigned>(removed));
  return removed;
}

// ReloadWithUrl obeys this flag; GoBack and GoForward go ahead whatever it says.
void VelkBrowserRender::AllowNavigateNewPage(bool allow) {
  VELK_LOGF_TRACE("[VelkBrowserRender]AllowNavigateNewPage allow = [%u]",
                  static_cast<unsigned>(allow));
  allow_navigate_ = allow;
}

// Works in three steps whose order matters: mark the page closed, shut the engine object down,
// then take back the waiting events. Withdrawing before the flag is set would let a callback queue
// another event behind it. A second call returns at once.
void VelkBrowserRender::Close() {
  VELK_LOG_TRACE("[VelkBrowserRender]Close");
  IFlarexWebRender* render = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    if (shared_->closed) {
      VELK_LOG_TRACE("[VelkBrowserRender]Close is_closed is true");
      return;
    }
    // From here on no callback queues an event.
    shared_->closed = true;
    // Taken out under the lock but shut down after it is released, because callbacks still running
    // need the lock to see that the page has closed.
    render = shared_->render;
    shared_->render = nullptr;
  }
  // Null when CreateBrowser never succeeded; then only the closed mark and the empty withdrawal
  // remain.
  if (render != nullptr) {
    render->CloseBegin();
    render->RemoveAllJavascriptListeners();
    render->CloseContent();
    render->CloseFinish();
    delete render;
    VELK_LOG_TRACE("[VelkBrowserRender]flarex_render_ closed");
  }
  // What the page raised before it closed and the game has not had yet
  // never reaches the game now.
  for (int32_t event_id : kPageEventIds) {
    // Other pages raise events with the same ids, so the match goes by membership in this page's
    // set and not by id alone.
    outside_.withdraw_events(event_id, [this](const EventBase* event) {
      // Held for the lookup only. It must be free again before a matched event is deleted, since
      // the event's destructor takes it.
      std::lock_guard<std::mutex> lock(shared_->lock);
      return shared_->queued.count(event) != 0;
    });
  }
}

void VelkBrowserRender::UpdateCustomDrawWindowPos(
    uint32_t content_offset_x, uint32_t content_offset_y,
    uint32_t content_window_width, uint32_t content_window_height) {
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]UpdateCustomDrawWindowPos, content_offset_x = [%u], "
      "content_offset_y = [%u], content_window_width = [%u], "
      "content_window_height = [%u]",
      content_offset_x, content_offset_y, content_window_width,
      content_window_height);
  IFlarexWebRender* render = Render("UpdateCustomDrawWindowPos");
  if (render == nullptr) return;
  FlarexRect rect;
  rect.left = static_cast<int32_t>(content_offset_x);
  rect.top = static_cast<int32_t>(content_offset_y);
  // Right and bottom are edges, not sizes, so the offset is added here as in CreateBrowser.
  rect.right = static_cast<int32_t>(content_offset_x + content_window_width);
  rect.bottom = static_cast<int32_t>(content_offset_y + content_window_height);
  render->SetContentRect(&rect);
}

void VelkBrowserRender::SetBrowserActive(bool active) {
  VELK_LOGF_TRACE("[VelkBrowserRender]SetBrowserActive, active = [%u]",
                  static_cast<unsigned>(active));
  if (IFlarexWebRender* render = Render("SetBrowserActive")) {
    render->SetActive(active);
  }
}

void VelkBrowserRender::GoBack() {
  IFlarexWebRender* render = Render("GoBack");
  if (render == nullptr) return;
  VELK_LOG_TRACE("[VelkBrowserRender]GoBack");
  render->GoBack();
}

void VelkBrowserRender::GoForward() {
  IFlarexWebRender* render = Render("GoForward");
  if (render == nullptr) return;
  VELK_LOG_TRACE("[VelkBrowserRender]GoForward");
  render->GoForward();
}

// Both the name and the value must be non-empty. The engine's call gives nothing back, so true
// means the script event was handed over and says nothing about how the page dealt with it.
bool VelkBrowserRender::ExecuteJavascript(const VelkString& event_name,
                                          const VelkString& event_value) {
  IFlarexWebRender* render = Render("ExecuteJavascript");
  if (render == nullptr) return false;
  if (event_name.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkBrowserRender]ExecuteJavascript, event_name is invalid");
    return false;
  }
  if (event_value.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkBrowserRender]ExecuteJavascript, event_value is invalid");
    return false;
  }
  const std::string name = FromVelk(event_name);
  const std::string value = FromVelk(event_value);
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]ExecuteJavascript event_name = [%s], event_value = "
      "[%s]",
      name.c_str(), value.c_str());
  render->ExecuteJavascript(Utf8ToWide(name).c_str(),
                            Utf8ToWide(value).c_str());
  return true;
}

// The mouse, wheel, focus and key calls all end here, so the check for a closed page is made in
// one place for them.
void VelkBrowserRender::DispatchWindowsMessage(uint32_t window_msg,
                                               uint32_t wparam,
                                               uint32_t lparam) {
  IFlarexWebRender* render = Render("DispatchWindowsMessage");
  if (render == nullptr) return;
  if (window_msg == kWmSetCursor) {
    // The game's window owns its cursor.
    VELK_LOG_TRACE("[VelkBrowserRender]DispatchWindowsMessage, WM_SETCURSOR");
    return;
  }
  const int32_t handled =
      render->HandleWindowMessage(window_msg, wparam, lparam, 0);
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]DispatchWindowsMessage window_msg = [%u], ret = "
      "[%u]",
      window_msg, static_cast<uint32_t>(handled));
}

void VelkBrowserRender::DispatchMouseMessage(
    EnumVelkMouseActionType button_action, uint32_t user_define_mouse_key,
    uint32_t x_pos, uint32_t y_pos) {
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]DispatchMouseMessage button_action = [%u], x_pos = "
      "[%u], y_pos = [%u]",
      static_cast<uint32_t>(button_action), x_pos, y_pos);
  const uint32_t message =
      SwitchVelkMouseButtonMsgTypeToWindowsMsg(button_action);
  // Nothing is sent for an action without a message, since 0 would reach the engine as a message
  // of its own.
  if (message == 0) {
    VELK_LOG_ERROR(
        "[VelkBrowserRender]DispatchMouseMessage Switch window_msg Error");
    return;
  }
  // The position travels as one number, x in the low 16 bits and y in the high ones.
  DispatchWindowsMessage(message, user_define_mouse_key,
                         MakeLong(x_pos, y_pos));
}

void VelkBrowserRender::MouseWheel(int32_t delta,
                                   uint32_t user_define_mouse_key,
                                   uint32_t x_pos, uint32_t y_pos) {
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]MouseWheel delta = [%d], user_define_mouse_key = "
      "[%u], x_pos = [%u], y_pos = [%u]",
      delta, user_define_mouse_key, x_pos, y_pos);
  // The wheel step goes in the high half as a 16-bit two's complement number. A delta of -120 is
  // 0xFF88 there, so with no key bits set the parameter is 0xFF880000.
  DispatchWindowsMessage(
      kWmMouseWheel,
      MakeLong(user_define_mouse_key, static_cast<uint32_t>(delta) & 0xFFFFu),
      MakeLong(x_pos, y_pos));
}

void VelkBrowserRender::SetFocus(bool has_focus) {
  VELK_LOGF_TRACE("[VelkBrowserRender]SetFocus has_focus = [%u]",
                  static_cast<unsigned>(has_focus));
  DispatchWindowsMessage(has_focus ? kWmSetFocus : kWmKillFocus, 0, 0);
}

void VelkBrowserRender::KeyDown(uint32_t key_code) {
  VELK_LOGF_TRACE("[VelkBrowserRender]KeyDown key_code = [%u]", key_code);
  DispatchWindowsMessage(kWmKeyDown, key_code, kKeyLparam);
}

void VelkBrowserRender::KeyUp(uint32_t key_code) {
  VELK_LOGF_TRACE("[VelkBrowserRender]KeyUp key_code = [%u]", key_code);
  DispatchWindowsMessage(kWmKeyUp, key_code, kKeyLparam);
}

void VelkBrowserRender::KeyChar(uint32_t key_code, bool is_uinchar) {
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]KeyChar is_uinchar = [%u], key_code = [%u]",
      static_cast<unsigned>(is_uinchar), key_code);
  // The flag picks the message alone; the code is passed on unchanged in either case.
  DispatchWindowsMessage(is_uinchar ? kWmUniChar : kWmChar, key_code,
                         kKeyLparam);
}

void VelkBrowserRender::SetWebPageScaleFactor(double zoom_level) {
  IFlarexWebRender* render = Render("SetWebPageScaleFactor");
  if (render == nullptr) return;
  VELK_LOGF_TRACE("[VelkBrowserRender]SetWebPageScaleFactor, zoom_level = %.3f",
                  zoom_level);
  render->SetZoom(zoom_level);
}

// The engine's callbacks.

bool VelkBrowserRender::Accepts(uint32_t web_id, const char* callback) const {
  // An early way out that spares the work of building an event. It is not the final word: the page
  // can close right after the lock is dropped, so the code that queues checks closed again.
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    closed = shared_->closed;
  }
  if (closed) {
    VELK_LOGF_TRACE("[VelkBrowserRender]%s, is_closed", callback);
    return false;
  }
  // Read without a lock, which works because the id is set before the engine gets its event sink
  // and is not changed afterwards.
  if (web_id != browser_id_) {
    VELK_LOGF_TRACE("[VelkBrowserRender]%s, browser_id_ = [%u]", callback,
                    browser_id_);
    return false;
  }
  return true;
}

void VelkBrowserRender::UnderEventQueue(
    const std::function<void(bool delivering)>& work) {
  // The game thread may close the page from a handler, inside a delivery
  // pass, and wait there for the engine to end this very callback: waiting
  // for the queue's lock would never end, so the callback tries again until
  // it gets the lock or the page has closed.
  for (;;) {
    // The work runs at most once: a true answer ends the loop, and a false one means it has not
    // run.
    if (outside_.try_event_queue(work)) return;
    {
      std::lock_guard<std::mutex> lock(shared_->lock);
      // Gives up without running the work, so callers must cope with that: Raise still owns its
      // event and deletes it, and a paint's pixels simply stay in the spare buffer.
      if (shared_->closed) return;
    }
    // A short pause keeps the retry from spinning at full speed while another thread holds the
    // queue.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

template <typename Event>
void VelkBrowserRender::Fill(Event* event, int32_t result) const {
  // Expects to run before the event is queued, as the game may read it from then on.
  event->velk_id = outside_.velk_id();
  event->game_id = outside_.game_id();
  event->user_data = user_data_.c_str();
  event->result = static_cast<VelkResult>(result);
}

// Under the event queue's lock, so that a Close taking the page's events
// back either finds this one queued or sees it never fired.
template <typename Event>
void VelkBrowserRender::Raise(int32_t result,
                              const std::function<void(Event*)>& fill) {
  // Built and filled before the queue's lock is asked for, which keeps the time under that lock
  // short.
  auto owned = std::make_unique<Shared::Tracked<Event>>(shared_);
  fill(owned.get());
  Fill(owned.get(), result);
  // Not handed over (the page closed first) it is deleted here.
  UnderEventQueue([&](bool /*delivering*/) {
    {
      std::lock_guard<std::mutex> lock(shared_->lock);
      // Leaves the event with its owner. It is deleted when Raise returns, after both locks are
      // free, as its destructor requires.
      if (shared_->closed) return;
      // Entered before the event is handed over, so there is no moment at which it is queued but
      // unknown to Close.
      shared_->queued.insert(owned.get());
    }
    // Called with the shared lock released: should the event be deleted during the call, its
    // destructor needs that lock. Ownership passes to the queue here.
    outside_.fire_event(Event::kInternalVelkEventEventId, owned.release());
  });
}

void VelkBrowserRender::OnJsCallBack(uint32_t web_id,
                                     const char16_t* function_name,
                                     const char16_t* param) {
  VELK_LOGF_TRACE("[VelkBrowserRender]OnJsCallBack, web_id = [%u]", web_id);
  if (!Accepts(web_id, "OnJsCallBack")) return;
  const std::string name = Narrow(function_name);
  const std::string value = Narrow(param);
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]OnJsCallBack, browser_id = [%u], js_func_name = "
      "[%s], js_func_param = [%s], event_value = [%s]",
      web_id, name.c_str(), value.c_str(), value.c_str());
  // The page's parameter becomes the event value as it came, with no parsing, and the result is
  // always 0.
  Raise<velk_event::JavascriptEventResult>(
      0, [&](velk_event::JavascriptEventResult* event) {
        event->event_name = ToVelk(name);
        event->event_value = ToVelk(value);
      });
}

// Copies the picture, then either renews the paint still waiting in the queue or queues a new one.
// Two updates between two delivery passes therefore reach the game as one event with the newer
// picture.
void VelkBrowserRender::OnBitmapUpdate(uint32_t web_id,
                                       const FlarexBitmap* bitmap,
                                       int32_t paint_x, int32_t paint_y) {
  VELK_LOGF_TRACE("[VelkBrowserRender]OnBitmapUpdate, web_id = [%u]", web_id);
  if (bitmap == nullptr || !Accepts(web_id, "OnBitmapUpdate")) return;
  // Held to the end, including the wait for the queue, so paints are handed over in the order they
  // got this lock and nobody else touches the spare buffer meanwhile.
  std::lock_guard<std::mutex> painting(shared_->paint_lock);
  // The engine may free these pixels at its next paint: the event gets a
  // copy, made before the queue is locked.
  std::vector<char>& copy = shared_->spare;
  const bool has_pixels = CopyPaintPixels(
      bitmap->bits, bitmap->width, bitmap->height, bitmap->width_bytes, &copy);
  if (!has_pixels && bitmap->bits != nullptr) {
    VELK_LOGF_ERROR(
        "[VelkBrowserRender]OnBitmapUpdate, no picture of %d x %d pixels",
        bitmap->width, bitmap->height);
  }
  // Called once per paint at most, because the swap leaves the event's former pixels in the buffer
  // the lambda reads from.
  auto take = [&](Shared::Paint* event) {
    event->pixels.swap(copy);
    // Set after the swap, as it must point into the event's own buffer. Without a picture the
    // pointer is null and both sizes are 0.
    event->bgra_data = has_pixels ? event->pixels.data() : nullptr;
    event->offset_x = paint_x;
    event->offset_y = paint_y;
    event->bgra_width = has_pixels ? bitmap->width : 0;
    event->bgra_height = has_pixels ? bitmap->height : 0;
  };
  UnderEventQueue([&](bool delivering) {
    Shared::Paint* fresh = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared_->lock);
      if (shared_->closed) return;
      // Outside a pass the waiting paint is still queued, untouched by the
      // game: it shows the newest pixels instead of a second paint queuing.
      if (!delivering && shared_->waiting_paint != nullptr) {
        take(shared_->waiting_paint);
        return;
      }
      // From here until fire_event takes it the event has no owner, so nothing between may return
      // early.
      fresh = new Shared::Paint(shared_);
      take(fresh);
      Fill(fresh, 0);
      shared_->queued.insert(fresh);
      // Replaces a paint that a running pass may still hold. That one stays in the queued set and
      // can no longer be updated.
      shared_->waiting_paint = fresh;
    }
    // Outside the shared lock for the same reason as in Raise, but still under the queue's.
    outside_.fire_event(kVelkEventBrowserPaint, fresh);
  });
}

void VelkBrowserRender::OnBitmapUpdatePart(uint32_t web_id, const void* pixels,
                                           const FlarexRect* full,
                                           const FlarexRect* updated) {
  VELK_LOGF_TRACE("[VelkBrowserRender]OnBitmapUpdatePart, web_id = [%u]",
                  web_id);
  if (full == nullptr || updated == nullptr ||
      !Accepts(web_id, "OnBitmapUpdatePart")) {
    return;
  }
  std::lock_guard<std::mutex> painting(shared_->paint_lock);
  std::vector<char>& copy = shared_->spare;
  // Works out the picture's size from the full rectangle and the changed part to report with it.
  const PaintPart sized = SizePaintPart(*full, *updated);
  const int32_t width = sized.width;
  const int32_t height = sized.height;
  const bool has_pixels = CopyPaintPixels(pixels, width, height, 0, &copy);
  if (!has_pixels && pixels != nullptr) {
    VELK_LOGF_ERROR(
        "[VelkBrowserRender]OnBitmapUpdatePart, no picture of %d x %d pixels",
        width, height);
  }
  // `changed` is what this paint changed; a waiting paint that takes it
  // over changed both. The game is told of a part inside the picture only.
  auto take = [&](Shared::PartPaint* event, const FlarexRect& changed) {
    event->pixels.swap(copy);
    event->bgra_data = has_pixels ? event->pixels.data() : nullptr;
    event->offset_x = full->left;
    event->offset_y = full->top;
    event->bgra_width = has_pixels ? width : 0;
    event->bgra_height = has_pixels ? height : 0;
    // Without pixels the part is an empty rectangle at 0, 0, in line with the zero picture size.
    const FlarexRect part =
        has_pixels ? SizePaintPart(*full, changed).part : FlarexRect{};
    event->update_offset_x = part.left;
    event->update_offset_y = part.top;
    event->update_bgra_width = part.right - part.left;
    event->update_bgra_height = part.bottom - part.top;
  };
  UnderEventQueue([&](bool delivering) {
    Shared::PartPaint* fresh = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared_->lock);
      if (shared_->closed) return;
      if (Shared::PartPaint* waiting = shared_->waiting_part;
          !delivering && waiting != nullptr) {
        // Rebuilds edges from the stored offset and size: offset 10 with width 20 gives right 30.
        // It has to be read before take overwrites these fields.
        const FlarexRect before{
            waiting->update_offset_x, waiting->update_offset_y,
            waiting->update_offset_x + waiting->update_bgra_width,
            waiting->update_offset_y + waiting->update_bgra_height};
        // The game never saw the earlier change, so the renewed event must cover both parts.
        // Reporting just the new one would leave the older area stale on the game's screen.
        take(waiting, PaintUnion(before, *updated));
        return;
      }
      fresh = new Shared::PartPaint(shared_);
      take(fresh, sized.part);
      Fill(fresh, 0);
      shared_->queued.insert(fresh);
      shared_->waiting_part = fresh;
    }
    outside_.fire_event(kVelkEventBrowserDamageRectPaint, fresh);
  });
}

void VelkBrowserRender::OnBeforeNavigate(uint32_t web_id,
                                         const char16_t* /*url*/) {
  VELK_LOGF_TRACE("[VelkBrowserRender]OnBeforeNavigate, web_id = [%u]", web_id);
}

void VelkBrowserRender::OnNavigateComplete(uint32_t web_id,
                                           const char16_t* url) {
  const std::string text = Narrow(url);
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]OnNavigateComplete, web_id = [%u] url = [%s]", web_id,
      text.c_str());
  if (!Accepts(web_id, "OnNavigateComplete")) return;
  {
    // Keeps GetCurrentUrl in step with pages the user reached through links or redirects, not only
    // those asked for by the game.
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->url = text;
  }
  Raise<velk_event::BrowserRenderNavigateResult>(
      0, [&](velk_event::BrowserRenderNavigateResult* event) {
        event->url = ToVelk(text);
      });
}

void VelkBrowserRender::OnNavigateError(uint32_t web_id,
                                        const char16_t* /*frame*/,
                                        const char16_t* /*reason*/,
                                        const char16_t* url,
                                        int32_t status_code) {
  const std::string text = Narrow(url);
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]OnNavigateError, web_id = [%u] url = [%s], "
      "status_code = [%d]",
      web_id, text.c_str(), status_code);
  if (!Accepts(web_id, "OnNavigateError")) return;
  // Same event as a completed navigation, told apart by result 1. The current address is left
  // alone, and the status code goes to the log but not to the game.
  Raise<velk_event::BrowserRenderNavigateResult>(
      1, [&](velk_event::BrowserRenderNavigateResult* event) {
        event->url = ToVelk(text);
      });
}

void VelkBrowserRender::OnTitleChange(uint32_t web_id, const char16_t* title) {
  const std::string text = Narrow(title);
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]OnTitleChange, web_id = [%u] title = [%s]", web_id,
      text.c_str());
  if (!Accepts(web_id, "OnTitleChange")) return;
  Raise<velk_event::BrowserRenderTitleChanged>(
      0, [&](velk_event::BrowserRenderTitleChanged* event) {
        event->new_title = ToVelk(text);
      });
}

void VelkBrowserRender::OnCommandStateChange(uint32_t web_id,
                                             int32_t can_go_back,
                                             int32_t can_go_forward) {
  VELK_LOGF_TRACE(
      "[VelkBrowserRender]OnCommandStateChange, web_id = [%u], canGoBack = "
      "[%u], canGoForward = [%u]",
      web_id, static_cast<uint32_t>(can_go_back),
      static_cast<uint32_t>(can_go_forward));
  if (!Accepts(web_id, "OnCommandStateChange")) return;
  Raise<velk_event::BrowserRenderStateChanged>(
      0, [&](velk_event::BrowserRenderStateChanged* event) {
        // The engine reports numbers; anything but 0 counts as yes.
        event->can_go_back = can_go_back != 0;
        event->can_go_forward = can_go_forward != 0;
      });
}

void VelkBrowserRender::OnDocumentComplete(uint32_t web_id,
                                           const char16_t* /*url*/) {
  VELK_LOGF_TRACE("[VelkBrowserRender]OnDocumentComplete, web_id = [%u]",
                  web_id);
}

void VelkBrowserRender::OnCrashed(uint32_t web_id, int32_t /*reason*/) {
  // Only logged: the page stays open and the game gets no event for it.
  VELK_LOGF_TRACE("[VelkBrowserRender]OnCrashed, web_id = [%u]", web_id);
}

}  // namespace velk
