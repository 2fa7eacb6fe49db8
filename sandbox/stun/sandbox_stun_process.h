// Starts velk_sandbox_stun for a test and waits until it serves: the tests
// of the stand-in and of the NAT type check share it.
#ifndef VELK_SANDBOX_STUN_SANDBOX_STUN_PROCESS_H_
#define VELK_SANDBOX_STUN_SANDBOX_STUN_PROCESS_H_

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace velk::sandbox {

// Runs the program as a child that lives as long as the object and learns its port through a file
// in a temporary directory of its own. Start launches the child and polls that file, and port() is
// meaningful only after Start returned true. The destructor kills and reaps the child before it
// removes the directory.
class SandboxStunProcess {
 public:
  SandboxStunProcess() = default;
  ~SandboxStunProcess() {
    child_.Kill();
    int code = 0;
    child_.Wait(5000, &code);
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SandboxStunProcess(const SandboxStunProcess&) = delete;
  SandboxStunProcess& operator=(const SandboxStunProcess&) = delete;

  // Starts the program with `args`; true once it printed its port (S).
  bool Start(const std::vector<std::string>& args, std::string* error) {
    // The process id separates test programs running at once, and the serial separates objects
    // within one program.
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("velk_sandbox_stun_" + std::to_string(getpid()) + "_" +
            std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const char* bin = std::getenv("VELK_TEST_BIN_DIR");
    std::vector<std::string> all = args;
    all.push_back("--port-file");
    all.push_back((dir_ / "port").string());
    if (!child_.Start(
            std::string(bin != nullptr ? bin : "") + "/velk_sandbox_stun", all,
            error)) {
      return false;
    }
    // 500 tries 10 ms apart give about five seconds; a file not there yet just fails getline.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ / "port");
      std::string text;
      if (std::getline(in, text)) {
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
          // atoi stops at the closing brace, so {"port":23456} gives 23456. The program renames a
          // finished file into place, so no half-written number is read.
          port_ = static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1));
          if (port_ != 0) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "velk_sandbox_stun did not report its port";
    return false;
  }

  uint16_t port() const { return port_; }

 private:
  platform::ChildProcess child_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_STUN_SANDBOX_STUN_PROCESS_H_
