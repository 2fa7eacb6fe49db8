// Test support: a desktop input method of the test's own. A private D-Bus
// session bus, an IBus daemon on it (no panel, no configuration program, no
// emoji extension) for the test's X server, and the tests' engine
// (velk_ibus_test_engine) made the daemon's engine. Every file lives in a
// private folder, every program gets that folder as its home; nothing of
// the machine's own session, display or daemons is touched. Everything
// ends with the object.
#ifndef VELK_PLATFORM_INPUT_METHOD_TESTING_IBUS_DESKTOP_TEST_SUPPORT_H_
#define VELK_PLATFORM_INPUT_METHOD_TESTING_IBUS_DESKTOP_TEST_SUPPORT_H_

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace velk::testing {

inline constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
inline constexpr char kIBusDaemon[] = "/usr/bin/ibus-daemon";

class IBusDesktop {
 public:
  // The programs, or what is missing.
  static std::string Missing(const std::string& engine) {
    for (const std::string& program :
         {std::string(kDbusDaemon), std::string(kIBusDaemon), engine}) {
      if (access(program.c_str(), X_OK) != 0) return program;
    }
    return std::string();
  }

  // Waits (at most 20 s) until `done` holds; false when it never does.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Starts all three for the X server `display`; false, with `error`, when
  // one does not come up.
  bool Start(const std::string& display, const std::string& engine,
             std::string* error) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_ibus_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      *error = "no private folder";
      return false;
    }
    dir_ = pattern;
    address_ = "unix:path=" + dir_ + "/ibus";
    const std::string bus = "unix:path=" + dir_ + "/session";
    environment_ = {"HOME=" + dir_,
                    "XDG_CONFIG_HOME=" + dir_ + "/config",
                    "XDG_CACHE_HOME=" + dir_ + "/cache",
                    "XDG_RUNTIME_DIR=" + dir_,
                    "DBUS_SESSION_BUS_ADDRESS=" + bus,
                    "GSETTINGS_BACKEND=memory",
                    "DISPLAY=" + display,
                    "IBUS_ADDRESS=" + address_};
    // A bus that starts no service of the machine's on demand.
    const std::string config = dir_ + "/session.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>" << bus
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    if (!Run(&session_bus_, kDbusDaemon,
             {"--config-file=" + config, "--nofork", "--nopidfile"}, error) ||
        !WaitForFile(dir_ + "/session", "the session bus", error)) {
      return false;
    }
    if (!Run(&daemon_, kIBusDaemon,
             {"--panel=disable", "--emoji-extension=disable",
              "--config=disable", "--cache=none", "--address=" + address_},
             error) ||
        !WaitForFile(dir_ + "/ibus", "the IBus daemon", error)) {
      return false;
    }
    const std::string ready = dir_ + "/engine-ready";
    return Run(&engine_, engine, {ready}, error) &&
           WaitForFile(ready, "the test engine", error);
  }

  ~IBusDesktop() {
    for (auto* child : {&engine_, &daemon_, &session_bus_}) {
      if (*child) (*child)->Kill();
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // The daemon as a crash would end it.
  void KillDaemon() {
    if (daemon_) daemon_->Kill();
  }

  const std::string& address() const { return address_; }

 private:
  // What the programs log.
  std::string log() const { return dir_ + "/log"; }

  bool Run(std::unique_ptr<platform::ChildProcess>* child,
           const std::string& program, const std::vector<std::string>& args,
           std::string* error) {
    // Through env, with the private environment, and into the log.
    std::vector<std::string> line = {
        "-c", "exec \"$0\" \"$@\" >>'" + log() + "' 2>&1", "/usr/bin/env"};
    line.insert(line.end(), environment_.begin(), environment_.end());
    line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    *child = std::make_unique<platform::ChildProcess>();
    return (*child)->Start("/bin/sh", line, error);
  }

  bool WaitForFile(const std::string& path, const char* what,
                   std::string* error) {
    if (WaitFor([&] { return access(path.c_str(), F_OK) == 0; })) return true;
    std::ifstream in(log());
    *error = std::string(what) + " did not come up; it logged:\n" +
             std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  }

  std::string dir_;
  std::string address_;
  std::vector<std::string> environment_;
  std::unique_ptr<platform::ChildProcess> session_bus_;
  std::unique_ptr<platform::ChildProcess> daemon_;
  std::unique_ptr<platform::ChildProcess> engine_;
};

}  // namespace velk::testing

#endif  // VELK_PLATFORM_INPUT_METHOD_TESTING_IBUS_DESKTOP_TEST_SUPPORT_H_
