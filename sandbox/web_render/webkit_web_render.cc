// libvelk_web_render.so with a real web engine: WebKitGTK renders each page
// in an off-screen GTK window (never shown on the screen) on a thread of the
// module's own, which runs GTK's main loop; the game's calls are handed to
// that thread, and every callback comes from it. A page's pictures are
// snapshots of its view (cairo ARGB32, which is BGRA in memory), taken after
// each load, on each damage of the off-screen window and twice a second,
// and painted only when they changed; a paint's surface is freed at the
// render's next paint or its destruction, as the module contract allows.
//
// GTK needs a display: the X server of $DISPLAY (or $WAYLAND_DISPLAY). With
// none, GetWebRenderInterface answers null and every page creation fails.
// Input comes as the window messages of the contract and is given to the
// view as GDK events: mouse positions are page coordinates; key-down and
// key-up carry Windows virtual-key codes, and text comes only with the
// character messages, as on Windows (where a character beyond the first
// plane comes as two, one surrogate each). A page reports its script events to
// the game by calling `window.velkPageEvent(name, param)`, which reaches the
// game for names it listens to.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sdk/modules/velk_sdk/browser/web_render_api.h"

namespace {

using velk::FlarexBitmap;
using velk::FlarexRect;
using velk::IFlarexWebBrowserEvent;

// Window messages of the contract.
constexpr uint32_t kWmSetFocus = 7;
constexpr uint32_t kWmKillFocus = 8;
constexpr uint32_t kWmKeyDown = 256;
constexpr uint32_t kWmKeyUp = 257;
constexpr uint32_t kWmChar = 258;
constexpr uint32_t kWmUniChar = 265;
constexpr uint32_t kWmMouseMove = 512;
constexpr uint32_t kWmLButtonDown = 513;
constexpr uint32_t kWmMButtonDblClk = 521;
constexpr uint32_t kWmMouseWheel = 522;
// Key flags of a mouse message's wparam.
constexpr uint32_t kMkLButton = 0x1;
constexpr uint32_t kMkRButton = 0x2;
constexpr uint32_t kMkShift = 0x4;
constexpr uint32_t kMkControl = 0x8;
constexpr uint32_t kMkMButton = 0x10;

// How often a page is looked at for changes no damage reported.
constexpr guint kLookIntervalMs = 500;
// A page larger than this is refused (the SDK refuses larger pictures too).
constexpr int kMaxSide = 8192;

std::string Narrow(const char16_t* text) {
  if (text == nullptr) return std::string();
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), -1,
                                nullptr, nullptr, nullptr);
  std::string out = utf8 != nullptr ? utf8 : "";
  g_free(utf8);
  return out;
}

std::u16string Wide(const char* text) {
  if (text == nullptr) return std::u16string();
  gunichar2* utf16 = g_utf8_to_utf16(text, -1, nullptr, nullptr, nullptr);
  std::u16string out =
      utf16 != nullptr ? reinterpret_cast<const char16_t*>(utf16) : u"";
  g_free(utf16);
  return out;
}

// `text` as a JavaScript string literal.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Line and paragraph separators end a literal in older scripts.
  std::string safe;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
      safe += "\\u2028";
      i += 2;
    } else if (out.compare(i, 3, "\xE2\x80\xA9") == 0) {
      safe += "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe + "\"";
}

// A Windows virtual-key code as a GDK key value; 0 for keys whose text the
// character messages carry, and for unknown ones.
guint KeyvalOfVirtualKey(uint32_t key) {
  switch (key) {
    case 0x08:
      return GDK_KEY_BackSpace;
    case 0x09:
      return GDK_KEY_Tab;
    case 0x0D:
      return GDK_KEY_Return;
    case 0x10:
      return GDK_KEY_Shift_L;
    case 0x11:
      return GDK_KEY_Control_L;
    case 0x12:
      return GDK_KEY_Alt_L;
    case 0x1B:
      return GDK_KEY_Escape;
    case 0x21:
      return GDK_KEY_Page_Up;
    case 0x22:
      return GDK_KEY_Page_Down;
    case 0x23:
      return GDK_KEY_End;
    case 0x24:
      return GDK_KEY_Home;
    case 0x25:
      return GDK_KEY_Left;
    case 0x26:
      return GDK_KEY_Up;
    case 0x27:
      return GDK_KEY_Right;
    case 0x28:
      return GDK_KEY_Down;
    case 0x2D:
      return GDK_KEY_Insert;
    case 0x2E:
      return GDK_KEY_Delete;
    default:
      break;
  }
  if (key >= 0x70 && key <= 0x7B) return GDK_KEY_F1 + (key - 0x70);
  return 0;
}

// The GTK thread: started once, never stopped (GTK cannot be taken down).
class EngineThread {
 public:
  static EngineThread& Get() {
    static EngineThread* const thread = new EngineThread;
    return *thread;
  }

  // Starts GTK on its thread; false when it finds no display.
  bool Start() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Main(); }).detach();
    }
    ready_cv_.wait(lock, [this] { return ready_; });
    return running_;
  }

  bool OnThread() const { return std::this_thread::get_id() == id_; }

  // Runs `task` on the GTK thread: later, in the order posted; at once when
  // posted there (the thread owns the main context). The tasks wait in a
  // queue of ours under our lock, and the main loop is only woken to run
  // them: GLib's own queue would hand each task's captures and the page it
  // names to the GTK thread under GLib's locks alone, which a race checker
  // does not see, so every page would look shared without order.
  void Post(std::function<void()> task) {
    if (OnThread()) {
      task();
      return;
    }
    {
      std::lock_guard<std::mutex> hold(tasks_lock_);
      tasks_.push_back(std::move(task));
    }
    g_main_context_invoke(nullptr, &EngineThread::RunTasks, this);
  }

  // Runs `task` on the GTK thread and waits for it to end.
  void Run(const std::function<void()>& task) {
    if (OnThread()) {
      task();
      return;
    }
    std::mutex done_lock;
    std::condition_variable done_cv;
    bool done = false;
    Post([&] {
      task();
      std::lock_guard<std::mutex> hold(done_lock);
      done = true;
      done_cv.notify_all();
    });
    std::unique_lock<std::mutex> hold(done_lock);
    done_cv.wait(hold, [&] { return done; });
  }

  WebKitWebContext* context() const { return context_; }

 private:
  // Runs every task posted so far (a wake-up may find them run already by
  // an earlier one). One at a time off the queue: a task that spins the
  // main loop runs the later ones from there, still in order.
  static gboolean RunTasks(gpointer self_pointer) {
    auto* self = static_cast<EngineThread*>(self_pointer);
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> hold(self->tasks_lock_);
        if (self->tasks_.empty()) return G_SOURCE_REMOVE;
        task = std::move(self->tasks_.front());
        self->tasks_.pop_front();
      }
      task();
    }
  }

  void Main() {
    id_ = std::this_thread::get_id();
    // The default main context is GTK's; this thread owns it from here on.
    g_main_context_acquire(g_main_context_default());
    const bool running = gtk_init_check(nullptr, nullptr);
    if (running) {
      // Pages keep nothing on disk: no cookies, no caches between runs.
      context_ = webkit_web_context_new_ephemeral();
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      running_ = running;
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (running) gtk_main();
  }

  std::mutex lock_;
  std::condition_variable ready_cv_;
  bool started_ = false;
  bool ready_ = false;
  bool running_ = false;
  std::thread::id id_;
  WebKitWebContext* context_ = nullptr;
  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;  // under tasks_lock_
};

// One page, on the GTK thread only (but `listeners`, under its lock).
class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(uint32_t web_id, FlarexRect content)
      : web_id_(web_id), content_(content) {}

  void Open(const std::string& url) {
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", EngineThread::Get().context(),
        "user-content-manager", scripts, nullptr));
    g_signal_connect(scripts, "script-message-received::velk",
                     G_CALLBACK(&Page::OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(scripts,
                                                                "velk");
    WebKitUserScript* bridge = webkit_user_script_new(
        "window.velkPageEvent = function (name, param) {"
        "  window.webkit.messageHandlers.velk.postMessage("
        "      [String(name), typeof param === 'string' ? param"
        "                                               : "
        "JSON.stringify(param)]"
        "  );"
        "};",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, bridge);
    webkit_user_script_unref(bridge);
    scripts_ = scripts;
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    Resize(content_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Page::OnLoadChanged),
                     this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&Page::OnLoadFailed),
                     this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&Page::OnTitle), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&Page::OnTerminated), this);
    g_signal_connect(window_, "damage-event", G_CALLBACK(&Page::OnDamage),
                     this);
    gtk_widget_show_all(window_);
    look_timer_ = g_timeout_add(kLookIntervalMs, &Page::OnLookTimer, this);
    Navigate(url);
  }

  // Ends every callback of this page: after it, none runs or starts.
  void Close() {
    if (closed_) return;
    closed_ = true;
    sink_ = nullptr;
    if (look_timer_ != 0) g_source_remove(look_timer_);
    look_timer_ = 0;
    if (view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(scripts_, this);
      webkit_web_view_stop_loading(view_);
    }
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);  // takes the view with it
    }
    if (scripts_ != nullptr) g_object_unref(scripts_);
    window_ = nullptr;
    view_ = nullptr;
    scripts_ = nullptr;
    if (shown_ != nullptr) cairo_surface_destroy(shown_);
    shown_ = nullptr;
  }

  void SetSink(IFlarexWebBrowserEvent* sink) {
    if (!closed_) sink_ = sink;
  }
  // Stops painting and loading: the first step of closing.
  void Quiet() {
    quiet_ = true;
    if (view_ != nullptr) webkit_web_view_stop_loading(view_);
  }

  void Navigate(const std::string& url) {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, url.c_str());
  }
  void Reload() {
    if (view_ != nullptr) webkit_web_view_reload(view_);
  }
  void Stop() {
    if (view_ != nullptr) webkit_web_view_stop_loading(view_);
  }
  void Back() {
    if (view_ != nullptr) webkit_web_view_go_back(view_);
  }
  void Forward() {
    if (view_ != nullptr) webkit_web_view_go_forward(view_);
  }
  void Zoom(double level) {
    if (view_ != nullptr && level > 0) {
      webkit_web_view_set_zoom_level(view_, level);
    }
  }
  void Script(const std::string& text) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, text.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void Resize(const FlarexRect& content) {
    content_ = content;
    const int width = std::clamp(content.right - content.left, 1, kMaxSide);
    const int height = std::clamp(content.bottom - content.top, 1, kMaxSide);
    if (view_ == nullptr) return;
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    Look();
  }

  void Message(uint32_t message, uint32_t wparam, uint32_t lparam) {
    if (view_ == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(view_);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr) return;
    const double x = static_cast<double>(lparam & 0xFFFFu);
    const double y = static_cast<double>(lparam >> 16);
    if (message == kWmSetFocus || message == kWmKillFocus) {
      if (message == kWmSetFocus) gtk_widget_grab_focus(widget);
      GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
      event->focus_change.window = GDK_WINDOW(g_object_ref(window));
      event->focus_change.send_event = TRUE;
      event->focus_change.in = message == kWmSetFocus;
      gtk_widget_send_focus_change(widget, event);
      gdk_event_free(event);
      return;
    }
    if (message >= kWmMouseMove && message <= kWmMButtonDblClk) {
      Mouse(window, message, wparam, x, y);
    } else if (message == kWmMouseWheel) {
      GdkEvent* event = NewPointerEvent(GDK_SCROLL, window);
      event->scroll.x = x;
      event->scroll.y = y;
      event->scroll.state = StateOf(wparam & 0xFFFFu);
      const int16_t delta = static_cast<int16_t>(wparam >> 16);
      event->scroll.direction = delta > 0 ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
      Deliver(event);
    } else if (message == kWmKeyDown || message == kWmKeyUp) {
      const guint keyval = KeyvalOfVirtualKey(wparam);
      if (keyval != 0) Key(window, keyval, message == kWmKeyDown, false);
    } else if (message == kWmChar || message == kWmUniChar) {
      const uint32_t character =
          message == kWmChar ? FromUtf16Unit(wparam) : wparam;
      if (character != 0) {
        const guint keyval = gdk_unicode_to_keyval(character);
        Key(window, keyval, true, true);
        Key(window, keyval, false, true);
      }
    }
    // Input usually changes the page soon.
    Look();
  }

  bool Listening(const std::string& name) {
    std::lock_guard<std::mutex> lock(listeners_lock_);
    return listeners_.count(name) != 0;
  }
  void Listen(const std::string& name) {
    std::lock_guard<std::mutex> lock(listeners_lock_);
    listeners_.insert(name);
  }
  void ForgetListeners() {
    std::lock_guard<std::mutex> lock(listeners_lock_);
    listeners_.clear();
  }

 private:
  // A character message's UTF-16 unit as a character: a character beyond
  // the first plane comes as two messages, its high surrogate first; 0 while
  // the second is awaited and for a unit without its other half.
  uint32_t FromUtf16Unit(uint32_t unit) {
    const uint32_t high = high_surrogate_;
    high_surrogate_ = 0;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      return 0;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (high == 0) return 0;
      return 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
    }
    return unit;
  }

  static GdkModifierType StateOf(uint32_t keys) {
    int state = 0;
    if (keys & kMkLButton) state |= GDK_BUTTON1_MASK;
    if (keys & kMkMButton) state |= GDK_BUTTON2_MASK;
    if (keys & kMkRButton) state |= GDK_BUTTON3_MASK;
    if (keys & kMkShift) state |= GDK_SHIFT_MASK;
    if (keys & kMkControl) state |= GDK_CONTROL_MASK;
    return static_cast<GdkModifierType>(state);
  }

  GdkEvent* NewPointerEvent(GdkEventType type, GdkWindow* window) {
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    GdkSeat* seat =
        gdk_display_get_default_seat(gdk_window_get_display(window));
    if (seat != nullptr)
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    return event;
  }

  void Deliver(GdkEvent* event) {
    gtk_widget_event(GTK_WIDGET(view_), event);
    gdk_event_free(event);
  }

  void Mouse(GdkWindow* window, uint32_t message, uint32_t wparam, double x,
             double y) {
    if (message == kWmMouseMove) {
      GdkEvent* event = NewPointerEvent(GDK_MOTION_NOTIFY, window);
      event->motion.x = x;
      event->motion.y = y;
      event->motion.x_root = x;
      event->motion.y_root = y;
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.state = StateOf(wparam);
      Deliver(event);
      return;
    }
    // 513 to 521: left, right, middle; each down, up, double click.
    const uint32_t index = message - kWmLButtonDown;
    const guint buttons[] = {1, 3, 2};
    const guint button = buttons[index / 3];
    const uint32_t action = index % 3;
    auto send = [&](GdkEventType type) {
      GdkEvent* event = NewPointerEvent(type, window);
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = x;
      event->button.y_root = y;
      event->button.time = GDK_CURRENT_TIME;
      event->button.button = button;
      event->button.state = StateOf(wparam);
      Deliver(event);
    };
    if (action == 0) {
      send(GDK_BUTTON_PRESS);
    } else if (action == 1) {
      send(GDK_BUTTON_RELEASE);
    } else {
      send(GDK_BUTTON_PRESS);
      send(GDK_2BUTTON_PRESS);
    }
  }

  void Key(GdkWindow* window, guint keyval, bool press, bool text) {
    if (keyval == 0) return;
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkDisplay* display = gdk_window_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (seat != nullptr) {
      gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    }
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display),
                                          keyval, &keys, &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    if (text) {
      char utf8[8] = {0};
      g_unichar_to_utf8(gdk_keyval_to_unicode(keyval), utf8);
      event->key.string = g_strdup(utf8);
      event->key.length = static_cast<gint>(std::strlen(utf8));
    }
    Deliver(event);
  }

  // Asks for a picture of the page; one at a time, a request meanwhile
  // taken up when it comes.
  void Look() {
    if (closed_ || quiet_ || view_ == nullptr) return;
    if (looking_) {
      look_again_ = true;
      return;
    }
    looking_ = true;
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &Page::OnSnapshot,
                                 new std::shared_ptr<Page>(shared_from_this()));
  }

  static void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Page>> held(
        static_cast<std::shared_ptr<Page>*>(data));
    Page* page = held->get();
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(
        WEBKIT_WEB_VIEW(source), result, nullptr);
    page->looking_ = false;
    if (surface != nullptr) page->Show(surface);
    if (page->look_again_) {
      page->look_again_ = false;
      page->Look();
    }
  }

  // Paints `surface` (owned from here) when it differs from the last one.
  void Show(cairo_surface_t* surface) {
    if (closed_ || quiet_ || sink_ == nullptr ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
      cairo_surface_destroy(surface);
      return;
    }
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* bits = cairo_image_surface_get_data(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (bits == nullptr || width <= 0 || height <= 0 ||
        (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
      cairo_surface_destroy(surface);
      return;
    }
    if (format == CAIRO_FORMAT_RGB24) {
      // The fourth byte is undefined there: the page is opaque.
      for (int y = 0; y < height; ++y) {
        unsigned char* row = bits + static_cast<ptrdiff_t>(stride) * y;
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
      }
      cairo_surface_mark_dirty(surface);
    }
    if (shown_ != nullptr && cairo_image_surface_get_width(shown_) == width &&
        cairo_image_surface_get_height(shown_) == height &&
        cairo_image_surface_get_stride(shown_) == stride &&
        std::memcmp(cairo_image_surface_get_data(shown_), bits,
                    static_cast<size_t>(stride) * height) == 0) {
      cairo_surface_destroy(surface);
      return;
    }
    FlarexBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.width_bytes = stride;
    bitmap.bits = bits;
    // The last picture stays valid until this paint.
    cairo_surface_t* previous = shown_;
    shown_ = surface;
    sink_->OnBitmapUpdate(web_id_, &bitmap, content_.left, content_.top);
    if (previous != nullptr) cairo_surface_destroy(previous);
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event,
                            gpointer data) {
    auto* page = static_cast<Page*>(data);
    const std::u16string url = Wide(webkit_web_view_get_uri(view));
    if (event == WEBKIT_LOAD_STARTED) {
      page->failed_ = false;
      page->started_ = url;
      if (page->sink_ != nullptr) {
        page->sink_->OnBeforeNavigate(page->web_id_, url.c_str());
      }
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    IFlarexWebBrowserEvent* sink = page->sink_;
    if (sink != nullptr && !page->failed_) {
      // A page the server refused loads as its error page: a failure.
      guint status = 0;
      if (WebKitWebResource* resource =
              webkit_web_view_get_main_resource(view)) {
        if (WebKitURIResponse* response =
                webkit_web_resource_get_response(resource)) {
          status = webkit_uri_response_get_status_code(response);
        }
      }
      // An address the engine will not reach (a port it keeps browsers off,
      // such as a mail server's) ends as a blank page with no failure
      // reported: the load failed all the same.
      const bool refused = url == u"about:blank" && !page->started_.empty() &&
                           page->started_ != u"about:blank";
      if (refused) {
        sink->OnNavigateError(page->web_id_, u"main", u"address refused",
                              page->started_.c_str(), 0);
      } else if (status >= 400) {
        sink->OnNavigateError(page->web_id_, u"main", u"http status",
                              url.c_str(), static_cast<int32_t>(status));
      } else {
        sink->OnNavigateComplete(page->web_id_, url.c_str());
        sink->OnDocumentComplete(page->web_id_, url.c_str());
      }
    }
    if (page->sink_ != nullptr) {
      page->sink_->OnCommandStateChange(
          page->web_id_, webkit_web_view_can_go_back(view) ? 1 : 0,
          webkit_web_view_can_go_forward(view) ? 1 : 0);
    }
    page->Look();
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent,
                               gchar* failing_uri, GError* error,
                               gpointer data) {
    auto* page = static_cast<Page*>(data);
    // A load given up for another one is no failure of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR,
                        WEBKIT_NETWORK_ERROR_CANCELLED)) {
      return TRUE;
    }
    page->failed_ = true;
    if (page->sink_ != nullptr) {
      const std::u16string url = Wide(failing_uri);
      const std::u16string reason =
          Wide(error != nullptr ? error->message : "");
      page->sink_->OnNavigateError(page->web_id_, u"main", reason.c_str(),
                                   url.c_str(),
                                   error != nullptr ? error->code : 0);
    }
    // No error page of the engine's: the game shows failures its own way.
    return TRUE;
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (page->sink_ == nullptr) return;
    const std::u16string title = Wide(webkit_web_view_get_title(view));
    page->sink_->OnTitleChange(page->web_id_, title.c_str());
  }

  static void OnTerminated(WebKitWebView*,
                           WebKitWebProcessTerminationReason reason,
                           gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (page->sink_ != nullptr) {
      page->sink_->OnCrashed(page->web_id_, static_cast<int32_t>(reason));
    }
  }

  static gboolean OnDamage(GtkWidget*, GdkEventExpose*, gpointer data) {
    static_cast<Page*>(data)->Look();
    return FALSE;
  }

  static gboolean OnLookTimer(gpointer data) {
    static_cast<Page*>(data)->Look();
    return G_SOURCE_CONTINUE;
  }

  static void OnScriptMessage(WebKitUserContentManager*,
                              WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<Page*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (page->sink_ == nullptr || !jsc_value_is_array(value)) return;
    auto text_at = [value](guint index) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, index);
      gchar* text = jsc_value_to_string(item);
      std::string out = text != nullptr ? text : "";
      g_free(text);
      g_object_unref(item);
      return out;
    };
    const std::string name = text_at(0);
    if (!page->Listening(name)) return;
    const std::u16string wide_name = Wide(name.c_str());
    const std::u16string param = Wide(text_at(1).c_str());
    page->sink_->OnJsCallBack(page->web_id_, wide_name.c_str(), param.c_str());
  }

  const uint32_t web_id_;
  FlarexRect content_;
  IFlarexWebBrowserEvent* sink_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* scripts_ = nullptr;
  cairo_surface_t* shown_ = nullptr;  // the last paint's pixels
  guint look_timer_ = 0;
  bool looking_ = false;
  bool look_again_ = false;
  bool failed_ = false;
  uint32_t high_surrogate_ = 0;  // of a character whose second half is due
  std::u16string started_;       // the address the load under way started at
  bool quiet_ = false;
  bool closed_ = false;
  std::mutex listeners_lock_;
  std::set<std::string> listeners_;
};

// The game's handle on a page: every call goes to the GTK thread.
class WebKitRender : public velk::IFlarexWebRender {
 public:
  WebKitRender(uint32_t web_id, const std::string& url, FlarexRect content)
      : page_(std::make_shared<Page>(web_id, content)) {
    std::shared_ptr<Page> page = page_;
    Post([page, url] { page->Open(url); });
  }
  // Waits for the GTK thread to end the page's callbacks.
  ~WebKitRender() override {
    std::shared_ptr<Page> page = page_;
    EngineThread::Get().Run([page] { page->Close(); });
  }

  void CloseFinish() override {}
  void SetEventSink(IFlarexWebBrowserEvent* sink) override {
    Post([page = page_, sink] { page->SetSink(sink); });
  }
  void CloseBegin() override {
    Post([page = page_] { page->Quiet(); });
  }
  bool ExecuteJavascript(const char16_t* function_name,
                         const char16_t* value) override {
    // The page's function, if it has one, is called with the value as text.
    const std::string name = Quoted(Narrow(function_name));
    const std::string script = "if (typeof window[" + name +
                               "] === 'function') window[" + name + "](" +
                               Quoted(Narrow(value)) + ");";
    Post([page = page_, script] { page->Script(script); });
    return true;
  }
  bool Navigate(const char16_t* url) override {
    const std::string address = Narrow(url);
    if (address.empty()) return false;
    Post([page = page_, address] { page->Navigate(address); });
    return true;
  }
  void CloseContent() override {}
  void StopLoading() override {
    Post([page = page_] { page->Stop(); });
  }
  void Reload() override {
    Post([page = page_] { page->Reload(); });
  }
  void SetContentRect(const FlarexRect* rect) override {
    if (rect == nullptr) return;
    Post([page = page_, content = *rect] { page->Resize(content); });
  }
  void GoBack() override {
    Post([page = page_] { page->Back(); });
  }
  void GoForward() override {
    Post([page = page_] { page->Forward(); });
  }
  int32_t HandleWindowMessage(uint32_t message, uint32_t wparam,
                              uint32_t lparam, uint32_t /*reserved*/) override {
    Post([page = page_, message, wparam, lparam] {
      page->Message(message, wparam, lparam);
    });
    return 1;
  }
  void SetActive(bool /*active*/) override {}
  bool AddJavascriptListener(const char16_t* event_name) override {
    page_->Listen(Narrow(event_name));
    return true;
  }
  bool RemoveAllJavascriptListeners() override {
    page_->ForgetListeners();
    return true;
  }
  void SetZoom(double zoom_level) override {
    Post([page = page_, zoom_level] { page->Zoom(zoom_level); });
  }

 private:
  static void Post(std::function<void()> task) {
    EngineThread::Get().Post(std::move(task));
  }

  const std::shared_ptr<Page> page_;
};

class WebKitWebSystem : public velk::IFlarexWebSystem {
 public:
  int32_t Initialize(const char16_t* /*module_folder*/) override { return 0; }
  velk::IFlarexWebRender* CreateRender(uint32_t web_id, const char16_t* url,
                                       FlarexRect content, uint32_t /*style*/,
                                       uint32_t /*reserved*/) override {
    const std::string address = Narrow(url);
    const int width = content.right - content.left;
    const int height = content.bottom - content.top;
    if (address.empty() || width <= 0 || height <= 0 || width > kMaxSide ||
        height > kMaxSide) {
      return nullptr;
    }
    return new WebKitRender(web_id, address, content);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) velk::IFlarexWebSystem*
GetWebRenderInterface() {
  if (!EngineThread::Get().Start()) return nullptr;
  // Never released: the SDK keeps the web system for the process's life.
  static WebKitWebSystem* const system = new WebKitWebSystem;
  return system;
}
