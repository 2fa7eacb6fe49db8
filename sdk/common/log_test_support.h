// Helpers shared by the logger and configuration tests: a fresh folder per
// test, one removed at exit, and whole-file reads.
#ifndef VELK_SDK_COMMON_LOG_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_LOG_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace velk::testing {

class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_log_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScopedTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes `folder` when this process ends, for the folder of a logger that
// lives as long as the process (its files may still be open then), or of a
// fixture that is never destroyed; a forked child that ends leaves it. Any
// number of folders, from any of the process's callers.
inline void RemoveFolderAtExit(const std::string& folder) {
  // Never destroyed: exit destroys statics before the handler runs.
  static std::vector<std::string>* const kept = [] {
    static const pid_t owner = getpid();
    std::atexit([] {
      if (getpid() != owner) return;
      std::error_code ignored;
      for (const std::string& path : *kept)
        std::filesystem::remove_all(path, ignored);
    });
    return new std::vector<std::string>;
  }();
  kept->push_back(folder);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velk::testing

#endif  // VELK_SDK_COMMON_LOG_TEST_SUPPORT_H_
