// What the kit's desktop tests share: an X server of their own (Xvfb on a
// display number it chooses itself), a sound server of their own
// (PulseAudio with a null sink on a private socket) with a recorder of that
// sink, and the X server's view of a window (its pixels, a click at a
// point) through the server itself.
#ifndef VELK_INSTALLER_KIT_DESKTOP_TEST_SUPPORT_H_
#define VELK_INSTALLER_KIT_DESKTOP_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer/kit/raster.h"
#include "platform/process.h"
#include "platform/virtual_display.h"

namespace setup::kit::testing {

// Waits until `done` holds, looking every 20 ms, for at most `limit_ms`.
inline bool WaitFor(const std::function<bool()>& done, int limit_ms = 60000) {
  auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The whole lines of a journal another process is writing.
inline std::vector<nlohmann::json> JournalLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::string text = ReadText(path);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    nlohmann::json line =
        nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
  }
  return lines;
}

inline std::vector<nlohmann::json> JournalCalls(const std::string& path,
                                                const std::string& call) {
  std::vector<nlohmann::json> found;
  for (nlohmann::json& line : JournalLines(path)) {
    if (line.value("call", "") == call) found.push_back(std::move(line));
  }
  return found;
}

// Sets environment variables for the programs started while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(
      std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old)
                                               : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An X server of the test's own, on a display number Xvfb picks itself,
// with a connection of the test's to read the windows' pixels.
class XServer {
 public:
  bool Start(std::string* error) {
    if (!server_.Start(error, 640, 700)) return false;
    display_ = server_.name();
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
      *error = "cannot reach " + display_;
      return false;
    }
    return true;
  }
  // The server itself ends with `server_`, asked to first, so that it
  // removes its socket in /tmp/.X11-unix.
  ~XServer() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  const std::string& display() const { return display_; }

  // The window's pixels as the server holds them (premultiplied alpha on
  // a 32-bit window); none when it has no such window.
  std::unique_ptr<Bitmap> Capture(uint32_t window) {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
        connection_, xcb_get_geometry(connection_, window), nullptr);
    if (geometry == nullptr) return nullptr;
    int width = geometry->width, height = geometry->height;
    uint8_t depth = geometry->depth;
    std::free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (image == nullptr) return nullptr;
    std::unique_ptr<Bitmap> bitmap = Bitmap::Create(width, height);
    const auto* pixels =
        reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
    if (bitmap != nullptr &&
        xcb_get_image_data_length(image) >= width * height * 4) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          uint32_t p = pixels[y * width + x];
          bitmap->Set(x, y, depth == 32 ? p : (p | 0xFF000000u));
        }
      }
    }
    std::free(image);
    return bitmap;
  }

  // The 32-bit values of `window`'s property `name` (any type); none when
  // it has no such property.
  std::vector<uint32_t> Property(uint32_t window, const std::string& name) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()),
                        name.c_str()),
        nullptr);
    if (atom == nullptr) return {};
    xcb_atom_t id = atom->atom;
    std::free(atom);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, id, XCB_GET_PROPERTY_TYPE_ANY,
                         0, 64),
        nullptr);
    if (reply == nullptr) return {};
    std::vector<uint32_t> values;
    if (reply->format == 32) {
      const auto* data =
          static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  // The window's parent: the root until a window manager frames it.
  uint32_t Parent(uint32_t window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
        connection_, xcb_query_tree(connection_, window), nullptr);
    if (tree == nullptr) return 0;
    uint32_t parent = tree->parent;
    std::free(tree);
    return parent;
  }

  uint32_t Root() {
    return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }

  // Presses and lets go the key of `keysym`, as the keyboard would; the
  // window must have the input focus.
  bool PressKey(uint32_t window, uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    uint8_t count =
        static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode, count),
        nullptr);
    if (map == nullptr) return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    int length = xcb_get_keyboard_mapping_keysyms_length(map);
    int code = 0;
    for (int i = 0; i < length && code == 0; ++i) {
      if (syms[i] == keysym)
        code = setup->min_keycode + i / map->keysyms_per_keycode;
    }
    std::free(map);
    if (code == 0) return false;
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window,
                        XCB_CURRENT_TIME);
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, static_cast<uint8_t>(code),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE,
                        static_cast<uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
    xcb_aux_sync();
    return true;
  }

  // A left click at window point (x, y), as the pointer would give it.
  bool Click(uint32_t window, int x, int y) {
    xcb_screen_t* screen =
        xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection_,
        xcb_translate_coordinates(connection_, window, screen->root,
                                  static_cast<int16_t>(x),
                                  static_cast<int16_t>(y)),
        nullptr);
    if (at == nullptr) return false;
    int16_t rx = at->dst_x, ry = at->dst_y;
    std::free(at);
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME,
                        screen->root, rx, ry, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_aux_sync();
    return true;
  }

 private:
  void xcb_aux_sync() {
    free(xcb_get_input_focus_reply(connection_,
                                   xcb_get_input_focus(connection_), nullptr));
  }

  velk::platform::VirtualDisplay server_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
};

// A sound server of the test's own with one null sink, reached through the
// socket `server()` names; the recorder writes what reaches the sink.
class SoundServer {
 public:
  bool Start(const std::string& folder, std::string* error) {
    folder_ = folder;
    std::filesystem::create_directories(folder + "/run");
    std::filesystem::create_directories(folder + "/home");
    std::filesystem::permissions(folder + "/run",
                                 std::filesystem::perms::owner_all);
    socket_ = folder + "/run/native";
    ScopedEnvironment private_dirs(
        {{"XDG_RUNTIME_DIR", folder + "/run"}, {"HOME", folder + "/home"}});
    if (!server_.Start(
            "/usr/bin/pulseaudio",
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=0", "-L",
             "module-null-sink sink_name=kit_sink", "-L",
             "module-native-protocol-unix socket=" + socket_ +
                 " auth-anonymous=1"},
            error))
      return false;
    if (!WaitFor([&] { return std::filesystem::exists(socket_); }, 60000)) {
      *error = "pulseaudio made no socket";
      return false;
    }
    return true;
  }
  ~SoundServer() {
    recorder_.Kill();
    server_.Kill();
  }

  std::string server() const { return "unix:" + socket_; }

  // Records the sink's monitor, 16-bit mono at 22050 Hz, into `file`.
  bool StartRecording(const std::string& file, std::string* error) {
    record_ = file;
    ScopedEnvironment to_server({{"PULSE_SERVER", server()}});
    return recorder_.Start(
        "/usr/bin/parec",
        {"--device=kit_sink.monitor", "--format=s16le", "--rate=22050",
         "--channels=1", "--raw", "--latency-msec=50", file},
        error);
  }
  // The largest sample magnitude recorded between `from` and `to` seconds
  // into the recording (all of it by default).
  int Loudest(double from = 0, double to = 1e9) const {
    std::string samples = ReadText(record_);
    size_t begin = static_cast<size_t>(from * 22050) * 2;
    size_t end = std::min(samples.size(), static_cast<size_t>(to * 22050) * 2);
    int loudest = 0;
    for (size_t i = begin; i + 1 < end; i += 2) {
      int16_t s =
          static_cast<int16_t>(static_cast<uint8_t>(samples[i]) |
                               (static_cast<uint8_t>(samples[i + 1]) << 8));
      loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    }
    return loudest;
  }
  // How many seconds the recorder has written.
  double Recorded() const {
    std::error_code error;
    uintmax_t bytes = std::filesystem::file_size(record_, error);
    return error ? 0 : static_cast<double>(bytes) / (22050 * 2);
  }
  void StopRecording() { recorder_.Kill(); }

 private:
  std::string folder_, socket_, record_;
  velk::platform::ChildProcess server_, recorder_;
};

}  // namespace setup::kit::testing

#endif  // VELK_INSTALLER_KIT_DESKTOP_TEST_SUPPORT_H_
