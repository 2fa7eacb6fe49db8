// Test support: reaches the sandbox downloader library that the module loads
// (the same file, so the same instance) to steer it and read its journal.
#ifndef VELK_SANDBOX_FETCHWELL_FETCHWELL_SANDBOX_CONTROL_H_
#define VELK_SANDBOX_FETCHWELL_FETCHWELL_SANDBOX_CONTROL_H_

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"

namespace velk::sandbox {

class FetchwellSandbox {
 public:
  // The build folder: the library lies below it as below a platform
  // client's folder.
  static std::string InstallFolder() {
    const char* bin = std::getenv("VELK_TEST_BIN_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/..";
  }
  static std::string LibraryPath() {
    return InstallFolder() + "/plch/Fetchw/Fetchwell/libFetchwell.so";
  }

  FetchwellSandbox() {
    handle_ = platform::LoadModule(LibraryPath(), &error_);
    if (handle_ != nullptr) {
      set_ = reinterpret_cast<SetFn>(
          platform::GetModuleExport(handle_, "FetchwellSandboxSet"));
      journal_ = reinterpret_cast<JournalFn>(
          platform::GetModuleExport(handle_, "FetchwellSandboxJournal"));
    }
    Set("reset", 0);
  }
  ~FetchwellSandbox() {
    if (handle_ != nullptr) {
      Set("reset", 0);
      platform::FreeModule(handle_);
    }
  }
  FetchwellSandbox(const FetchwellSandbox&) = delete;
  FetchwellSandbox& operator=(const FetchwellSandbox&) = delete;

  bool loaded() const { return set_ != nullptr && journal_ != nullptr; }
  const std::string& error() const { return error_; }

  // "fail_create_object", "fail_init", "fail_set_concurrent",
  // "fail_create_task", "fail_start_task", "fail_stop_task", "fail_del_task",
  // "fail_task_code" (the code every started task fails with), "hold" (tasks
  // run until stopped); "reset" clears them all and the journal.
  void Set(const char* key, int64_t value) {
    if (set_ != nullptr) set_(key, value);
  }

  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    if (journal_ == nullptr) return lines;
    std::string text(static_cast<size_t>(journal_(nullptr, 0)), '\0');
    journal_(text.data(), static_cast<int64_t>(text.size()));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The journal lines that begin with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Journal()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  using SetFn = void (*)(const char*, int64_t);
  using JournalFn = int64_t (*)(char*, int64_t);

  platform::ModuleHandle handle_ = nullptr;
  std::string error_;
  SetFn set_ = nullptr;
  JournalFn journal_ = nullptr;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_FETCHWELL_FETCHWELL_SANDBOX_CONTROL_H_
