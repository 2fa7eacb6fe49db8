// Test helper: one run of velk_sandbox_pulsed with its own port file and
// log, and the JSON lines of the packages it received.
#ifndef VELK_SANDBOX_PULSED_PULSED_SERVER_PROCESS_H_
#define VELK_SANDBOX_PULSED_PULSED_SERVER_PROCESS_H_

#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace velk::sandbox {

// Without the variable the result is empty, and callers then look for the programs directly under
// "/".
inline std::string PulsedBinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return dir != nullptr ? dir : "";
}

// The constructor returns once the server has written its port, or gives up. Failure shows only as
// port() being 0, so tests check that before relying on the server.
class PulsedServer {
 public:
  PulsedServer(const std::string& name, std::vector<std::string> args,
               const std::string& bind = "127.0.0.1")
      : dir_(std::filesystem::temp_directory_path() /
             ("velk_pulsed_" + name + "_" + std::to_string(getpid()))) {
    // The directory is named by `name` and the process id, so servers alive together in one test
    // need different names, or the second would wipe the first one's files.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    args.insert(args.end(),
                {"--bind", bind, "--port-file", (dir_ / "port").string(),
                 "--log", (dir_ / "log").string()});
    std::string error;
    if (!child_.Start(PulsedBinDir() + "/velk_sandbox_pulsed", args, &error)) {
      return;
    }
    // Polls for up to 500 rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(dir_ / "port");
      if (!(in >> port_)) {
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~PulsedServer() {
    // The server must be gone before its directory is removed, as it writes there. The error code
    // keeps a failed removal from throwing out of a destructor.
    child_.Kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PulsedServer(const PulsedServer&) = delete;
  PulsedServer& operator=(const PulsedServer&) = delete;

  int port() const { return port_; }

  // The lines logged so far, after waiting up to `wait_ms` for `at_least`.
  std::vector<Json::Value> Lines(size_t at_least = 0, int wait_ms = 2000) {
    std::vector<Json::Value> lines;
    for (int waited = 0;; waited += 10) {
      // Each round reads the whole log again, so earlier results must go or they would be counted
      // twice.
      lines.clear();
      std::ifstream in(dir_ / "log");
      std::string text;
      while (std::getline(in, text)) {
        Json::Value value;
        std::istringstream line(text);
        std::string error;
        // A last line caught half written does not parse and is skipped; a later round picks it
        // up.
        if (Json::parseFromStream(Json::CharReaderBuilder(), line, &value,
                                  &error)) {
          lines.push_back(value);
        }
      }
      if (lines.size() >= at_least || waited >= wait_ms) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::filesystem::path dir_;
  platform::ChildProcess child_;
  int port_ = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PULSED_PULSED_SERVER_PROCESS_H_
