#include "platform/ibus_input_method.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <ibus.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/stand_in_window.h"

namespace velk::platform {
namespace {

// Keys typed before the daemon gave the context, kept for it; more are the
// player typing into a daemon that does not answer.
constexpr size_t kMaxEarlyKeys = 64;
// Messages the game's window has not taken yet: a game that stopped taking
// them holds the input method to this many, and what the daemon sends
// beyond is dropped and told.
constexpr size_t kMaxWaitingMessages = 4096;
constexpr int kCallTimeoutMs = 5000;
// X core protocol: the events selected, and the shift bit of a key's state.
constexpr uint32_t kKeyEventMask =
    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK;

// The calls of libibus, GLib and libxcb this file makes, looked up at run
// time; libibus brings GLib with it.
struct Libraries {
  decltype(&ibus_init) init = nullptr;
  decltype(&ibus_get_address) get_address = nullptr;
  decltype(&ibus_input_context_new_async) context_proxy_new = nullptr;
  decltype(&ibus_input_context_new_async_finish) context_proxy_finish = nullptr;
  decltype(&ibus_input_context_set_capabilities) set_capabilities = nullptr;
  decltype(&ibus_input_context_focus_in) focus_in = nullptr;
  decltype(&ibus_input_context_focus_out) focus_out = nullptr;
  decltype(&ibus_input_context_set_cursor_location) set_cursor_location =
      nullptr;
  decltype(&ibus_input_context_process_key_event_async) process_key = nullptr;
  decltype(&ibus_input_context_process_key_event_async_finish)
      process_key_finish = nullptr;
  decltype(&ibus_proxy_destroy) proxy_destroy = nullptr;
  decltype(&ibus_text_get_text) text_get_text = nullptr;
  decltype(&ibus_lookup_table_get_number_of_candidates) table_count = nullptr;
  decltype(&ibus_lookup_table_get_page_size) table_page_size = nullptr;
  decltype(&ibus_lookup_table_get_cursor_pos) table_cursor = nullptr;
  decltype(&ibus_lookup_table_get_candidate) table_candidate = nullptr;
  decltype(&g_main_context_new) context_new = nullptr;
  decltype(&g_main_context_unref) context_unref = nullptr;
  decltype(&g_main_context_push_thread_default) push_default = nullptr;
  decltype(&g_main_context_pop_thread_default) pop_default = nullptr;
  decltype(&g_main_context_invoke_full) invoke = nullptr;
  decltype(&g_main_loop_new) loop_new = nullptr;
  decltype(&g_main_loop_run) loop_run = nullptr;
  decltype(&g_main_loop_quit) loop_quit = nullptr;
  decltype(&g_main_loop_unref) loop_unref = nullptr;
  decltype(&g_unix_fd_source_new) fd_source_new = nullptr;
  decltype(&g_source_set_callback) source_set_callback = nullptr;
  decltype(&g_source_attach) source_attach = nullptr;
  decltype(&g_source_destroy) source_destroy = nullptr;
  decltype(&g_source_unref) source_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_cancellable_new) cancellable_new = nullptr;
  decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
  decltype(&g_signal_connect_data) signal_connect = nullptr;
  decltype(&g_signal_handlers_disconnect_matched) signal_disconnect = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_dbus_connection_new_for_address) dbus_connect = nullptr;
  decltype(&g_dbus_connection_new_for_address_finish) dbus_connected = nullptr;
  decltype(&g_dbus_connection_call) dbus_call = nullptr;
  decltype(&g_dbus_connection_call_finish) dbus_call_finish = nullptr;
  decltype(&g_dbus_connection_close) dbus_close = nullptr;
  decltype(&g_variant_new) variant_new = nullptr;
  decltype(&g_variant_get) variant_get = nullptr;
  decltype(&g_variant_unref) variant_unref = nullptr;
  decltype(&xcb_connect) x_connect = nullptr;
  decltype(&xcb_disconnect) x_disconnect = nullptr;
  decltype(&xcb_connection_has_error) xcb_has_error = nullptr;
  decltype(&xcb_get_file_descriptor) xcb_fd = nullptr;
  decltype(&xcb_poll_for_event) xcb_poll = nullptr;
  decltype(&xcb_get_setup) xcb_setup = nullptr;
  decltype(&xcb_setup_roots_iterator) xcb_roots = nullptr;
  decltype(&xcb_change_window_attributes_checked) xcb_select = nullptr;
  decltype(&xcb_request_check) xcb_check = nullptr;
  decltype(&xcb_get_keyboard_mapping) xcb_keymap = nullptr;
  decltype(&xcb_get_keyboard_mapping_reply) xcb_keymap_reply = nullptr;
  decltype(&xcb_get_keyboard_mapping_keysyms) xcb_keysyms = nullptr;
  decltype(&xcb_translate_coordinates) xcb_translate = nullptr;
  decltype(&xcb_translate_coordinates_reply) xcb_translate_reply = nullptr;

  bool Load() {
    void* ibus = dlopen("libibus-1.0.so.5", RTLD_NOW | RTLD_LOCAL);
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (ibus == nullptr || xcb == nullptr) return false;
    bool found = true;
    auto bind = [&](void* library, auto* slot, const char* name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(
          dlsym(library, name));
      found = found && *slot != nullptr;
    };
    bind(ibus, &init, "ibus_init");
    bind(ibus, &get_address, "ibus_get_address");
    bind(ibus, &context_proxy_new, "ibus_input_context_new_async");
    bind(ibus, &context_proxy_finish, "ibus_input_context_new_async_finish");
    bind(ibus, &set_capabilities, "ibus_input_context_set_capabilities");
    bind(ibus, &focus_in, "ibus_input_context_focus_in");
    bind(ibus, &focus_out, "ibus_input_context_focus_out");
    bind(ibus, &set_cursor_location, "ibus_input_context_set_cursor_location");
    bind(ibus, &process_key, "ibus_input_context_process_key_event_async");
    bind(ibus, &process_key_finish,
         "ibus_input_context_process_key_event_async_finish");
    bind(ibus, &proxy_destroy, "ibus_proxy_destroy");
    bind(ibus, &text_get_text, "ibus_text_get_text");
    bind(ibus, &table_count, "ibus_lookup_table_get_number_of_candidates");
    bind(ibus, &table_page_size, "ibus_lookup_table_get_page_size");
    bind(ibus, &table_cursor, "ibus_lookup_table_get_cursor_pos");
    bind(ibus, &table_candidate, "ibus_lookup_table_get_candidate");
    // GLib's calls through libibus, which depends on it.
    bind(ibus, &context_new, "g_main_context_new");
    bind(ibus, &context_unref, "g_main_context_unref");
    bind(ibus, &push_default, "g_main_context_push_thread_default");
    bind(ibus, &pop_default, "g_main_context_pop_thread_default");
    bind(ibus, &invoke, "g_main_context_invoke_full");
    bind(ibus, &loop_new, "g_main_loop_new");
    bind(ibus, &loop_run, "g_main_loop_run");
    bind(ibus, &loop_quit, "g_main_loop_quit");
    bind(ibus, &loop_unref, "g_main_loop_unref");
    bind(ibus, &fd_source_new, "g_unix_fd_source_new");
    bind(ibus, &source_set_callback, "g_source_set_callback");
    bind(ibus, &source_attach, "g_source_attach");
    bind(ibus, &source_destroy, "g_source_destroy");
    bind(ibus, &source_unref, "g_source_unref");
    bind(ibus, &error_free, "g_error_free");
    bind(ibus, &cancellable_new, "g_cancellable_new");
    bind(ibus, &cancellable_cancel, "g_cancellable_cancel");
    bind(ibus, &signal_connect, "g_signal_connect_data");
    bind(ibus, &signal_disconnect, "g_signal_handlers_disconnect_matched");
    bind(ibus, &object_unref, "g_object_unref");
    bind(ibus, &dbus_connect, "g_dbus_connection_new_for_address");
    bind(ibus, &dbus_connected, "g_dbus_connection_new_for_address_finish");
    bind(ibus, &dbus_call, "g_dbus_connection_call");
    bind(ibus, &dbus_call_finish, "g_dbus_connection_call_finish");
    bind(ibus, &dbus_close, "g_dbus_connection_close");
    bind(ibus, &variant_new, "g_variant_new");
    bind(ibus, &variant_get, "g_variant_get");
    bind(ibus, &variant_unref, "g_variant_unref");
    bind(xcb, &x_connect, "xcb_connect");
    bind(xcb, &x_disconnect, "xcb_disconnect");
    bind(xcb, &xcb_has_error, "xcb_connection_has_error");
    bind(xcb, &xcb_fd, "xcb_get_file_descriptor");
    bind(xcb, &xcb_poll, "xcb_poll_for_event");
    bind(xcb, &xcb_setup, "xcb_get_setup");
    bind(xcb, &xcb_roots, "xcb_setup_roots_iterator");
    bind(xcb, &xcb_select, "xcb_change_window_attributes_checked");
    bind(xcb, &xcb_check, "xcb_request_check");
    bind(xcb, &xcb_keymap, "xcb_get_keyboard_mapping");
    bind(xcb, &xcb_keymap_reply, "xcb_get_keyboard_mapping_reply");
    bind(xcb, &xcb_keysyms, "xcb_get_keyboard_mapping_keysyms");
    bind(xcb, &xcb_translate, "xcb_translate_coordinates");
    bind(xcb, &xcb_translate_reply, "xcb_translate_coordinates_reply");
    if (found) init();
    return found;  // the libraries stay loaded
  }
};

// Loaded once for the process; null when a library or a call is missing.
// ibus_get_address keeps its answer in a buffer of its own: `lock` is held
// around it.
struct Loaded {
  std::mutex lock;
  const Libraries* libraries = nullptr;
};

Loaded& TheLoaded() {
  static Loaded* const loaded = [] {
    auto* made = new Loaded;
    auto* libraries = new Libraries;
    if (libraries->Load()) {
      made->libraries = libraries;
    } else {
      delete libraries;
    }
    return made;
  }();
  return *loaded;
}

// One session at a time: the service serves the game's one window.
std::atomic<bool> g_session_open{false};

// Whether something accepts connections at a D-Bus address of the unix
// kind ("unix:path=..." or "unix:abstract=...", options after commas). The
// socket does not block: a daemon that stopped answering is not waited for.
bool Accepts(const std::string& address) {
  sockaddr_un where = {};
  where.sun_family = AF_UNIX;
  size_t offset = 0;
  std::string path;
  for (const char* kind : {"unix:path=", "unix:abstract="}) {
    const size_t at = address.find(kind);
    if (at != 0) continue;
    const size_t start = std::strlen(kind);
    path = address.substr(start, address.find(',', start) - start);
    offset = kind[5] == 'a' ? 1 : 0;  // abstract names start with a 0 byte
  }
  if (path.empty() || offset + path.size() >= sizeof where.sun_path) {
    return false;
  }
  std::memcpy(where.sun_path + offset, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const socklen_t length = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + offset + path.size());
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&where), length);
  const bool accepted = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  return accepted;
}

// The daemon's address (IBUS_ADDRESS, else the address file it writes for
// the display); empty without libibus or an address.
std::string DaemonAddress() {
  Loaded& loaded = TheLoaded();
  if (loaded.libraries == nullptr) return std::string();
  std::lock_guard<std::mutex> hold(loaded.lock);
  const char* found = loaded.libraries->get_address();
  return found != nullptr ? std::string(found) : std::string();
}

// What the input context showed when it sent one message: the queries
// made while that message is handled answer it, however far the context
// has moved on since (a game pumps once a frame; a player types faster).
struct Snapshot {
  std::u16string preedit;
  std::u16string result;        // what this message commits
  ImmCandidateList candidates;  // none while the list is hidden
};

// What the session's thread hands the game's thread, under `lock`.
struct Shared {
  std::mutex lock;
  // One for each kWmStandInReport posted and not yet delivered, in order.
  std::deque<Snapshot> snapshots;
  // Dropped since the waiting messages reached kMaxWaitingMessages, and the
  // commits among them; told once the window takes messages again.
  uint64_t dropped = 0;
  uint64_t dropped_commits = 0;
  bool position_set = false;
  int32_t left = 0;
  int32_t top = 0;
};

struct Key {
  uint32_t keysym;
  uint32_t keycode;
  uint32_t state;
};

// One input context for one X window, from Open to destruction.
class Session {
 public:
  // Game thread: selects the key events of `x11_window` on a connection of
  // its own, then starts the session's thread. Null when that cannot be
  // done (another session is open, the window is gone).
  static std::unique_ptr<Session> Open(const Libraries& g, WindowHandle window,
                                       uint32_t x11_window) {
    const std::string address = DaemonAddress();
    if (address.empty() || g_session_open.exchange(true)) return nullptr;
    std::unique_ptr<Session> session(
        new Session(g, window, x11_window, address));
    if (!session->ConnectX()) return nullptr;
    session->context_ = g.context_new();
    session->loop_ = g.loop_new(session->context_, FALSE);
    session->thread_ = std::thread([raw = session.get()] { raw->Run(); });
    return session;
  }

  // Game thread: ends the thread (it never waits for the daemon, so neither
  // does this) and gives back the window's key events.
  ~Session() {
    // The quit goes through the loop's own context: a quit made before the
    // thread entered the loop would be undone by the loop's start (a game
    // that switches the input method off in the frame it switched it on),
    // while a source waits until the loop runs it.
    if (loop_ != nullptr) {
      g_.invoke(
          context_, G_PRIORITY_DEFAULT,
          [](gpointer self) -> gboolean {
            auto* session = static_cast<Session*>(self);
            session->g_.loop_quit(session->loop_);
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
    if (thread_.joinable()) thread_.join();
    if (loop_ != nullptr) g_.loop_unref(loop_);
    if (context_ != nullptr) g_.context_unref(context_);
    if (x_ != nullptr) g_.x_disconnect(x_);
    g_session_open.store(false);
  }

  WindowHandle window() const { return window_; }
  Shared& shared() { return shared_; }

  // Game thread: where candidates go, in the window's coordinates.
  void SetPosition(int32_t left, int32_t top) {
    {
      std::lock_guard<std::mutex> hold(shared_.lock);
      shared_.position_set = true;
      shared_.left = left;
      shared_.top = top;
    }
    g_.invoke(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<Session*>(self)->ApplyPosition();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

 private:
  Session(const Libraries& g, WindowHandle window, uint32_t x11_window,
          std::string address)
      : g_(g),
        window_(window),
        x11_window_(x11_window),
        address_(std::move(address)) {}

  bool ConnectX() {
    int screen = 0;
    x_ = g_.x_connect(nullptr, &screen);
    if (x_ == nullptr || g_.xcb_has_error(x_) != 0) return false;
    xcb_screen_iterator_t roots = g_.xcb_roots(g_.xcb_setup(x_));
    for (int i = 0; i < screen && roots.rem > 0; ++i) {
      --roots.rem;
      ++roots.data;
    }
    root_ = roots.rem > 0 ? roots.data->root : 0;
    // Beside the game's own selection: X keeps one event mask per client.
    const uint32_t mask = kKeyEventMask;
    xcb_generic_error_t* error = g_.xcb_check(
        x_, g_.xcb_select(x_, x11_window_, XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
      std::free(error);
      return false;
    }
    const xcb_setup_t* setup = g_.xcb_setup(x_);
    min_keycode_ = setup->min_keycode;
    auto* map = g_.xcb_keymap_reply(
        x_,
        g_.xcb_keymap(
            x_, setup->min_keycode,
            static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (map == nullptr) return false;
    per_keycode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = g_.xcb_keysyms(map);
    keysyms_.assign(syms, syms + map->length);
    std::free(map);
    return true;
  }

  // The session's thread from here on.
  void Run() {
    g_.push_default(context_);
    cancellable_ = g_.cancellable_new();
    x_source_ = g_.fd_source_new(g_.xcb_fd(x_), G_IO_IN);
    g_.source_set_callback(
        x_source_,
        // GLib calls a descriptor source's callback with its own
        // arguments; the cast through GCallback is how it is meant to be set.
        reinterpret_cast<GSourceFunc>(reinterpret_cast<GCallback>(
            +[](gint, GIOCondition, gpointer self) -> gboolean {
              static_cast<Session*>(self)->ReadX();
              return G_SOURCE_CONTINUE;
            })),
        this, nullptr);
    g_.source_attach(x_source_, context_);
    x_watched_ = true;
    // Events that came before the source watched the descriptor.
    ReadX();
    // A connection of the session's own, not libibus's one bus of the
    // process: that bus connects in the context of the thread that first
    // asked for it, so a session that ended before it connected would leave
    // every later session waiting for a connection that never comes.
    g_.dbus_connect(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_,
        [](GObject*, GAsyncResult* result, gpointer self) {
          static_cast<Session*>(self)->Connected(result);
        },
        this);
    g_.loop_run(loop_);
    g_.cancellable_cancel(cancellable_);
    DropContext(true);
    if (connection_ != nullptr) {
      Disconnect(connection_);
      // Closed, not only let go: a call still under way holds the
      // connection, and the daemon ends the contexts of a closed one.
      g_.dbus_close(connection_, nullptr, nullptr, nullptr);
      g_.object_unref(connection_);
    }
    if (x_watched_) g_.source_destroy(x_source_);
    g_.source_unref(x_source_);
    g_.object_unref(cancellable_);
    g_.pop_default(context_);
  }

  void Connect(gpointer instance, const char* signal, GCallback callback) {
    g_.signal_connect(instance, signal, callback, this, nullptr,
                      static_cast<GConnectFlags>(0));
  }

  void Disconnect(gpointer instance) {
    g_.signal_disconnect(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                         this);
  }

  void Connected(GAsyncResult* result) {
    GError* error = nullptr;
    connection_ = g_.dbus_connected(result, &error);
    if (error != nullptr) g_.error_free(error);
    if (connection_ == nullptr) return;  // no daemon: nothing was shown
    Connect(connection_, "closed",
            G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
              static_cast<Session*>(self)->Gone();
            }));
    // What ibus_bus_create_input_context_async asks, on this connection.
    g_.dbus_call(
        connection_, "org.freedesktop.IBus", "/org/freedesktop/IBus",
        "org.freedesktop.IBus", "CreateInputContext",
        g_.variant_new("(s)", "velk"),
        // G_VARIANT_TYPE without its check, which GLib would have to
        // export to us: the text is a type string as it stands.
        reinterpret_cast<const GVariantType*>("(o)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, cancellable_,
        [](GObject*, GAsyncResult* result, gpointer self) {
          static_cast<Session*>(self)->ContextMade(result);
        },
        this);
  }

  void ContextMade(GAsyncResult* result) {
    GError* error = nullptr;
    GVariant* reply = g_.dbus_call_finish(connection_, result, &error);
    if (error != nullptr) g_.error_free(error);
    if (reply == nullptr) {
      Gone();
      return;
    }
    const char* path = nullptr;
    g_.variant_get(reply, "(&o)", &path);
    g_.context_proxy_new(
        path, connection_, cancellable_,
        [](GObject*, GAsyncResult* result, gpointer self) {
          static_cast<Session*>(self)->ContextCreated(result);
        },
        this);
    g_.variant_unref(reply);
  }

  void ContextCreated(GAsyncResult* result) {
    GError* error = nullptr;
    IBusInputContext* context = g_.context_proxy_finish(result, &error);
    if (error != nullptr) g_.error_free(error);
    if (context == nullptr) {
      Gone();
      return;
    }
    input_context_ = context;
    Connect(context, "update-preedit-text",
            G_CALLBACK(+[](IBusInputContext*, IBusText* text, guint,
                           gboolean visible, gpointer self) {
              auto* session = static_cast<Session*>(self);
              session->preedit_visible_ = visible != FALSE;
              session->preedit_ =
                  IBusTextToUtf16(session->g_.text_get_text(text));
              session->Preedit();
            }));
    Connect(context, "show-preedit-text",
            G_CALLBACK(+[](IBusInputContext*, gpointer self) {
              auto* session = static_cast<Session*>(self);
              session->preedit_visible_ = true;
              session->Preedit();
            }));
    Connect(context, "hide-preedit-text",
            G_CALLBACK(+[](IBusInputContext*, gpointer self) {
              auto* session = static_cast<Session*>(self);
              session->preedit_visible_ = false;
              session->Preedit();
            }));
    Connect(context, "commit-text",
            G_CALLBACK(+[](IBusInputContext*, IBusText* text, gpointer self) {
              auto* session = static_cast<Session*>(self);
              session->Commit(IBusTextToUtf16(session->g_.text_get_text(text)));
            }));
    Connect(context, "update-lookup-table",
            G_CALLBACK(+[](IBusInputContext*, IBusLookupTable* table,
                           gboolean visible, gpointer self) {
              static_cast<Session*>(self)->Table(table, visible != FALSE);
            }));
    Connect(context, "show-lookup-table",
            G_CALLBACK(+[](IBusInputContext*, gpointer self) {
              static_cast<Session*>(self)->ShowTable(true);
            }));
    Connect(context, "hide-lookup-table",
            G_CALLBACK(+[](IBusInputContext*, gpointer self) {
              static_cast<Session*>(self)->ShowTable(false);
            }));
    // The game draws the preedit and the candidates (through the overlay),
    // so the daemon's panel shows neither.
    g_.set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_LOOKUP_TABLE |
                                     IBUS_CAP_FOCUS);
    g_.focus_in(context);
    ApplyPosition();
    std::deque<Key> early;
    early.swap(early_keys_);
    for (const Key& key : early) Forward(key);
  }

  // The daemon went away (or would not make a context): what it showed is
  // shown no more.
  void Gone() {
    DropContext(false);
    preedit_.clear();
    Preedit();
    ShowTable(false);
  }

  // `destroy`: the daemon is still there to be told the context ends.
  void DropContext(bool destroy) {
    if (input_context_ == nullptr) return;
    Disconnect(input_context_);
    if (destroy) {
      g_.focus_out(input_context_);
      g_.proxy_destroy(reinterpret_cast<IBusProxy*>(input_context_));
    }
    g_.object_unref(input_context_);
    input_context_ = nullptr;
  }

  // The message, after the report that hands the game's thread what the
  // context shows now (and the text services the composition).
  void Send(uint32_t message, uintptr_t wparam, intptr_t lparam,
            std::u16string result = std::u16string()) {
    Snapshot snapshot;
    snapshot.preedit = shown_preedit_;
    snapshot.result = std::move(result);
    if (candidates_shown_) snapshot.candidates = candidates_;
    {
      std::lock_guard<std::mutex> hold(shared_.lock);
      if (shared_.snapshots.size() >= kMaxWaitingMessages) {
        if (shared_.dropped++ == 0) {
          OutputDebugText(
              "velk input method: the game's window takes no messages, " +
              std::to_string(kMaxWaitingMessages) +
              " wait; what the input method sends is dropped until it does");
        }
        if (!snapshot.result.empty()) ++shared_.dropped_commits;
        return;
      }
      shared_.snapshots.push_back(std::move(snapshot));
    }
    PostWindowMessage(window_, kWmStandInReport, 0, 0);
    PostWindowMessage(window_, message, wparam, lparam);
  }

  void Preedit() {
    const std::u16string shown = preedit_visible_ ? preedit_ : u"";
    if (shown == shown_preedit_) return;
    shown_preedit_ = shown;
    Send(kWmImeComposition, 0, kGcsCompStr);
  }

  void Commit(const std::u16string& text) {
    if (!text.empty()) Send(kWmImeComposition, 0, kGcsResultStr, text);
  }

  void Table(IBusLookupTable* table, bool visible) {
    std::vector<std::u16string> texts;
    const uint32_t count = g_.table_count(table);
    for (uint32_t i = 0; i < count; ++i) {
      IBusText* text = g_.table_candidate(table, i);
      texts.push_back(
          IBusTextToUtf16(text != nullptr ? g_.text_get_text(text) : nullptr));
    }
    candidates_ = IBusCandidateList(g_.table_page_size(table),
                                    g_.table_cursor(table), std::move(texts));
    if (visible) {
      // A shown list that changes is a change, not a second opening.
      const bool shown = candidates_shown_;
      candidates_shown_ = true;
      Send(kWmImeNotify, shown ? kImnChangeCandidate : kImnOpenCandidate, 1);
    } else {
      ShowTable(false);
    }
  }

  void ShowTable(bool show) {
    if (candidates_shown_ == show) return;
    if (show && candidates_.count == 0) return;
    candidates_shown_ = show;
    Send(kWmImeNotify, show ? kImnOpenCandidate : kImnCloseCandidate, 1);
  }

  void ApplyPosition() {
    int32_t left = 0;
    int32_t top = 0;
    {
      std::lock_guard<std::mutex> hold(shared_.lock);
      if (!shared_.position_set) return;
      left = shared_.left;
      top = shared_.top;
    }
    if (input_context_ == nullptr) return;
    auto* where = g_.xcb_translate_reply(
        x_,
        g_.xcb_translate(x_, x11_window_, root_, static_cast<int16_t>(left),
                         static_cast<int16_t>(top)),
        nullptr);
    if (where == nullptr) return;
    g_.set_cursor_location(input_context_, where->dst_x, where->dst_y, 0, 0);
    std::free(where);
  }

  void ReadX() {
    while (xcb_generic_event_t* event = g_.xcb_poll(x_)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        Key typed;
        typed.keysym = Keysym(key->detail, key->state);
        // The daemon counts keys from 0, X from 8.
        typed.keycode = key->detail >= 8 ? key->detail - 8u : 0u;
        typed.state = key->state;
        if (type == XCB_KEY_RELEASE) typed.state |= IBUS_RELEASE_MASK;
        if (input_context_ != nullptr) {
          Forward(typed);
        } else if (early_keys_.size() < kMaxEarlyKeys) {
          early_keys_.push_back(typed);
        }
      }
      std::free(event);
    }
    if (g_.xcb_has_error(x_) != 0 && x_watched_) {
      // The X server went away: there are no more keys to read.
      x_watched_ = false;
      g_.source_destroy(x_source_);
    }
  }

  // The keysym of the key's first group: the shifted one when shift or
  // caps lock is down and the key has one.
  uint32_t Keysym(uint8_t keycode, uint16_t state) const {
    if (keycode < min_keycode_ || per_keycode_ == 0) return 0;
    const size_t row =
        static_cast<size_t>(keycode - min_keycode_) * per_keycode_;
    if (row >= keysyms_.size()) return 0;
    const uint32_t plain = keysyms_[row];
    if ((state & kShiftMask) != 0 && per_keycode_ > 1 &&
        row + 1 < keysyms_.size() && keysyms_[row + 1] != 0) {
      return keysyms_[row + 1];
    }
    return plain;
  }

  void Forward(const Key& key) {
    if (key.keysym == 0) return;
    g_.process_key(
        input_context_, key.keysym, key.keycode, key.state, kCallTimeoutMs,
        cancellable_,
        [](GObject* context, GAsyncResult* result, gpointer self) {
          auto* session = static_cast<Session*>(self);
          GError* error = nullptr;
          session->g_.process_key_finish(
              reinterpret_cast<IBusInputContext*>(context), result, &error);
          if (error != nullptr) session->g_.error_free(error);
        },
        this);
  }

  const Libraries& g_;
  const WindowHandle window_;
  const uint32_t x11_window_;
  const std::string address_;  // the daemon's
  Shared shared_;
  // Made on the game's thread before the session's thread starts; then the
  // session's thread's alone, but for the loop's quit.
  xcb_connection_t* x_ = nullptr;
  uint32_t root_ = 0;
  uint8_t min_keycode_ = 0;
  uint8_t per_keycode_ = 0;
  std::vector<uint32_t> keysyms_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // The session's thread's alone.
  GCancellable* cancellable_ = nullptr;
  GSource* x_source_ = nullptr;
  bool x_watched_ = false;
  GDBusConnection* connection_ = nullptr;
  IBusInputContext* input_context_ = nullptr;
  std::u16string preedit_;
  bool preedit_visible_ = false;
  std::u16string shown_preedit_;  // what the last message showed
  ImmCandidateList candidates_;
  bool candidates_shown_ = false;
  std::deque<Key> early_keys_;
};

class IBusInputMethodService : public InputMethodService {
 public:
  IBusInputMethodService(const Libraries& g,
                         std::unique_ptr<InputMethodService> host)
      : g_(g), host_(std::move(host)) {}
  ~IBusInputMethodService() override { Close(); }

  WindowHandle ForegroundWindow() override { return host_->ForegroundWindow(); }
  bool IsWindow(WindowHandle window) override {
    return host_->IsWindow(window);
  }
  std::optional<std::u16string> CompositionString(
      WindowHandle window) override {
    if (!Serving(window)) return host_->CompositionString(window);
    return current_.preedit;
  }
  std::optional<std::u16string> ResultString(WindowHandle window) override {
    if (!Serving(window)) return host_->ResultString(window);
    return current_.result;
  }
  std::optional<ImmCandidateList> CandidateList(WindowHandle window) override {
    if (!Serving(window)) return host_->CandidateList(window);
    return current_.candidates;
  }
  std::optional<uint32_t> ConversionStatus(WindowHandle window) override {
    Serve(window);
    return host_->ConversionStatus(window);
  }
  uint64_t KeyboardLayout(WindowHandle window) override {
    return host_->KeyboardLayout(window);
  }
  void SetCandidateWindowPosition(WindowHandle window, int32_t left,
                                  int32_t top) override {
    if (session_ != nullptr && session_->window() == window) {
      session_->SetPosition(left, top);
    }
  }
  bool StartTextServices(TextServiceSink* sink) override {
    sink_ = sink;
    return true;
  }
  void StopTextServices() override {
    sink_ = nullptr;
    Close();
  }
  std::optional<InputProfile> ActiveKeyboardProfile() override {
    return host_->ActiveKeyboardProfile();
  }
  std::optional<std::vector<InputProfile>> LanguageProfiles(
      uint16_t language) override {
    return host_->LanguageProfiles(language);
  }
  bool ActivateProfile(const InputProfile& profile) override {
    return host_->ActivateProfile(profile);
  }
  bool ActivateKeyboardLayout(const std::u16string& klid) override {
    return host_->ActivateKeyboardLayout(klid);
  }
  std::optional<std::u16string> ReadRegistryString(
      RegistryRoot root, const std::u16string& key,
      const std::u16string& name) override {
    return host_->ReadRegistryString(root, key, name);
  }

 private:
  bool Serving(WindowHandle window) const {
    return session_ != nullptr && session_->window() == window;
  }

  // Opens the input method for `window` when it stands for an X window.
  void Serve(WindowHandle window) {
    if (session_ != nullptr && session_->window() == window) return;
    const uint32_t x11_window = StandInX11Window(window);
    if (x11_window == 0) return;
    Close();
    session_ = Session::Open(g_, window, x11_window);
    if (session_ == nullptr) return;
    SetStandInReporter(window, [this] { Report(); });
  }

  void Close() {
    if (session_ == nullptr) return;
    SetStandInReporter(session_->window(), nullptr);
    session_.reset();
    current_ = Snapshot();
    reported_preedit_.clear();
  }

  // On the window's thread, from its own procedure, before the message
  // the report was posted with: that message is answered from the report's
  // snapshot, and the text services' composition is its preedit.
  void Report() {
    if (session_ == nullptr) return;
    Shared& shared = session_->shared();
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      if (shared.snapshots.empty()) return;
      current_ = std::move(shared.snapshots.front());
      shared.snapshots.pop_front();
      if (shared.dropped != 0) {
        OutputDebugText("velk input method: " + std::to_string(shared.dropped) +
                        " messages were dropped, " +
                        std::to_string(shared.dropped_commits) + " commits");
        shared.dropped = 0;
        shared.dropped_commits = 0;
      }
    }
    if (current_.preedit == reported_preedit_) return;
    reported_preedit_ = current_.preedit;
    if (sink_ == nullptr) return;
    std::vector<std::u16string> views;
    if (!reported_preedit_.empty()) views.push_back(reported_preedit_);
    sink_->OnCompositionEdited(views);
  }

  const Libraries& g_;
  const std::unique_ptr<InputMethodService> host_;
  // The game's thread's alone.
  TextServiceSink* sink_ = nullptr;
  std::unique_ptr<Session> session_;
  Snapshot current_;  // of the message being handled, or the last one
  std::u16string reported_preedit_;  // the text services' composition
};

}  // namespace

std::u16string IBusTextToUtf16(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p++;
    uint32_t code = lead;
    int more = 0;
    uint32_t least = 0;  // below this the sequence is overlong
    if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      more = 1;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      more = 2;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      more = 3;
      least = 0x10000;
    } else if (lead >= 0x80) {
      out.push_back(u'\uFFFD');  // a continuation byte, or no lead at all
      continue;
    }
    for (; more > 0 && (*p & 0xC0) == 0x80; --more, ++p) {
      code = (code << 6) | (*p & 0x3F);
    }
    if (more != 0 || code < least || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
    } else if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

ImmCandidateList IBusCandidateList(uint32_t page_size, uint32_t cursor,
                                   std::vector<std::u16string> candidates) {
  ImmCandidateList list;
  list.count = static_cast<uint32_t>(candidates.size());
  list.page_size = page_size != 0 ? page_size : list.count;
  // A cursor past the end stands on the last candidate.
  list.selection = list.count != 0 ? std::min(cursor, list.count - 1) : 0;
  list.page_start = list.page_size != 0
                        ? list.selection - list.selection % list.page_size
                        : 0;
  list.candidates = std::move(candidates);
  return list;
}

bool IBusReachable() {
  const std::string address = DaemonAddress();
  return !address.empty() && Accepts(address);
}

std::unique_ptr<InputMethodService> OpenIBusInputMethodService(
    std::unique_ptr<InputMethodService> host) {
  const Libraries* libraries = TheLoaded().libraries;
  if (libraries == nullptr) return nullptr;
  return std::make_unique<IBusInputMethodService>(*libraries, std::move(host));
}

}  // namespace velk::platform
