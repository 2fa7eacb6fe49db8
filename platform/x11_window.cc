/*
 * Finds the game's X11 window through libxcb, loaded at run time, and tells whether a given window
 * exists. Both public functions take the lock of the one Display and call Ready before any query,
 * since it loads the library, connects, and fills in the root window and atoms that the queries
 * use. The search tries the window named by the setting, then the active window, then the focus
 * window and those above it. A query that gets no reply reads as 0 or false.
 */
#include "platform/x11_window.h"

#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

namespace velk::platform {
namespace {

// The few calls of libxcb this file makes, looked up at run time.
struct Xcb {
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_connection_has_error) has_error = nullptr;
  decltype(&xcb_get_setup) get_setup = nullptr;
  decltype(&xcb_setup_roots_iterator) roots = nullptr;
  decltype(&xcb_intern_atom) intern_atom = nullptr;
  decltype(&xcb_intern_atom_reply) intern_atom_reply = nullptr;
  decltype(&xcb_get_property) get_property = nullptr;
  decltype(&xcb_get_property_reply) get_property_reply = nullptr;
  decltype(&xcb_get_property_value) property_value = nullptr;
  decltype(&xcb_get_property_value_length) property_length = nullptr;
  decltype(&xcb_get_input_focus) get_input_focus = nullptr;
  decltype(&xcb_get_input_focus_reply) get_input_focus_reply = nullptr;
  decltype(&xcb_query_tree) query_tree = nullptr;
  decltype(&xcb_query_tree_reply) query_tree_reply = nullptr;
  decltype(&xcb_get_window_attributes) get_attributes = nullptr;
  decltype(&xcb_get_window_attributes_reply) get_attributes_reply = nullptr;

  // One missing function fails the whole load, so later code can call each slot without a null
  // check.
  bool Load() {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool found = true;
    auto bind = [&](auto* slot, const char* name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(
          dlsym(library, name));
      found = found && *slot != nullptr;
    };
    bind(&connect, "xcb_connect");
    bind(&disconnect, "xcb_disconnect");
    bind(&has_error, "xcb_connection_has_error");
    bind(&get_setup, "xcb_get_setup");
    bind(&roots, "xcb_setup_roots_iterator");
    bind(&intern_atom, "xcb_intern_atom");
    bind(&intern_atom_reply, "xcb_intern_atom_reply");
    bind(&get_property, "xcb_get_property");
    bind(&get_property_reply, "xcb_get_property_reply");
    bind(&property_value, "xcb_get_property_value");
    bind(&property_length, "xcb_get_property_value_length");
    bind(&get_input_focus, "xcb_get_input_focus");
    bind(&get_input_focus_reply, "xcb_get_input_focus_reply");
    bind(&query_tree, "xcb_query_tree");
    bind(&query_tree_reply, "xcb_query_tree_reply");
    bind(&get_attributes, "xcb_get_window_attributes");
    bind(&get_attributes_reply, "xcb_get_window_attributes_reply");
    return found;  // the library stays loaded
  }
};

// How far up from the focus a top-level window may be.
constexpr int kMaxDepth = 64;

// One connection for the process, made on first use and again after the
// display went away; guarded by `lock`.
class Display {
 public:
  static Display& Get() {
    // Never destroyed, so a call made while the process exits still finds a live mutex.
    static Display* const display = new Display;
    return *display;
  }

  std::mutex lock;

  // Under lock: a working connection, or false.
  bool Ready() {
    if (!loaded_) {
      loaded_ = true;
      usable_ = xcb_.Load();
    }
    if (!usable_) return false;
    // An xcb connection that has failed stays failed, so it is closed and a new one made; the root
    // window and atoms are then read again from the new server.
    if (connection_ != nullptr && xcb_.has_error(connection_) == 0) return true;
    if (connection_ != nullptr) xcb_.disconnect(connection_);
    connection_ = nullptr;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    int screen = 0;
    xcb_connection_t* connection = xcb_.connect(name, &screen);
    if (connection == nullptr || xcb_.has_error(connection) != 0) {
      // xcb_connect gives an object even when it fails, and that object must be released with
      // xcb_disconnect too.
      if (connection != nullptr) xcb_.disconnect(connection);
      return false;
    }
    connection_ = connection;
    xcb_screen_iterator_t roots = xcb_.roots(xcb_.get_setup(connection_));
    for (int i = 0; i < screen && roots.rem > 0; ++i) {
      --roots.rem;
      ++roots.data;
    }
    root_ = roots.rem > 0 ? roots.data->root : 0;
    active_atom_ = Atom("_NET_ACTIVE_WINDOW");
    pid_atom_ = Atom("_NET_WM_PID");
    return true;
  }

  bool Exists(uint32_t window) {
    if (window == 0) return false;
    auto* reply = xcb_.get_attributes_reply(
        connection_, xcb_.get_attributes(connection_, window), nullptr);
    const bool exists = reply != nullptr;
    std::free(reply);
    return exists;
  }

  // The first 32-bit value of a window's property, or 0.
  uint32_t Cardinal(uint32_t window, xcb_atom_t property, xcb_atom_t type) {
    if (window == 0 || property == 0) return 0;
    // The length of 1 asks for one 32-bit unit. A missing property, or one of another type, comes
    // back without such a value, so format and size are checked before the copy.
    auto* reply = xcb_.get_property_reply(
        connection_,
        xcb_.get_property(connection_, 0, window, property, type, 0, 1),
        nullptr);
    uint32_t value = 0;
    if (reply != nullptr && reply->format == 32 &&
        xcb_.property_length(reply) >= 4) {
      std::memcpy(&value, xcb_.property_value(reply), 4);
    }
    std::free(reply);
    return value;
  }

  bool Ours(uint32_t window) {
    // A window without the pid property gives 0, which is not this process's pid, so it does not
    // count as ours.
    return Cardinal(window, pid_atom_, XCB_ATOM_CARDINAL) ==
           static_cast<uint32_t>(getpid());
  }

  uint32_t Active() { return Cardinal(root_, active_atom_, XCB_ATOM_WINDOW); }

  // The focus window or the first window above it that is this process's.
  uint32_t FocusedOfOurs() {
    auto* focus = xcb_.get_input_focus_reply(
        connection_, xcb_.get_input_focus(connection_), nullptr);
    uint32_t window = focus != nullptr ? focus->focus : 0;
    std::free(focus);
    // The focus may be on a child window that carries no pid, so the walk goes up: with the focus
    // on 0x400007 and the pid on its parent 0x400001, the first round moves to the parent and the
    // second returns it. A round can wait for two replies, and the limit bounds how many rounds
    // there are.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      // None and PointerRoot are no window of ours.
      if (window <= XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) return 0;
      if (Ours(window)) return window;
      auto* tree = xcb_.query_tree_reply(
          connection_, xcb_.query_tree(connection_, window), nullptr);
      if (tree == nullptr) return 0;
      window = tree->parent;
      std::free(tree);
    }
    return 0;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    // The 1 is only_if_exists: a name the server does not know gives atom 0 rather than a new
    // atom, and Cardinal answers 0 for that.
    auto* reply = xcb_.intern_atom_reply(
        connection_,
        xcb_.intern_atom(connection_, 1,
                         static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
  }

  Xcb xcb_;
  bool loaded_ = false;
  bool usable_ = false;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  xcb_atom_t active_atom_ = 0;
  xcb_atom_t pid_atom_ = 0;
};

// The window the setting names, 0 when unset or unreadable.
uint32_t NamedWindow() {
  const char* text = std::getenv(kGameX11WindowSetting);
  if (text == nullptr || *text == '\0') return 0;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes decimal and hex alike, so "26" and "0x1a" both give 26. Overflow shows only in
  // errno, hence the clearing above; "26x" fails on its leftover text and "0x100000000" on the
  // 32-bit limit.
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value == 0 ||
      value > 0xFFFFFFFFul) {
    return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t FindGameX11Window() {
  Display& display = Display::Get();
  std::lock_guard<std::mutex> hold(display.lock);
  if (!display.Ready()) return 0;
  // A named window is final: when it does not exist the answer is 0, without trying the active or
  // focus window. Its owner is not checked.
  if (const uint32_t named = NamedWindow()) {
    return display.Exists(named) ? named : 0;
  }
  const uint32_t active = display.Active();
  if (active != 0 && display.Ours(active)) return active;
  return display.FocusedOfOurs();
}

bool X11WindowExists(uint32_t window) {
  Display& display = Display::Get();
  std::lock_guard<std::mutex> hold(display.lock);
  // False can also mean that no display could be reached.
  return display.Ready() && display.Exists(window);
}

}  // namespace velk::platform
