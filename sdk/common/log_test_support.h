// Helpers shared by the logger and configuration tests: a fresh folder per
// test and whole-file reads.
#ifndef VELK_SDK_COMMON_LOG_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_LOG_TEST_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velk::testing

#endif  // VELK_SDK_COMMON_LOG_TEST_SUPPORT_H_
