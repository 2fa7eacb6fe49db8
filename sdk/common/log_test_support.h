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
// lives as long as the process (its files may still be open then); a forked
// child that ends leaves it. Once per process.
inline void RemoveFolderAtExit(const std::string& folder) {
  static const std::string* const kept = new std::string(folder);
  static const pid_t owner = getpid();
  std::atexit([] {
    if (getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(*kept, ignored);
  });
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
