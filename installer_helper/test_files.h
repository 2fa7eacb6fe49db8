// Files for the tests: a private temporary folder removed afterwards, and
// whole-file reads and writes.
#ifndef VELK_INSTALLER_HELPER_TEST_FILES_H_
#define VELK_INSTALLER_HELPER_TEST_FILES_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace quarvel::testing {

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A path that cannot be opened gives an empty vector, the same result as an empty file.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns only from this function, so after a failed write the test is marked failed
  // but Write still hands back the path.
  ASSERT_TRUE(out.good()) << path;
}

inline std::string Testdata(const std::string& name) {
  return std::string(QUARVEL_TESTDATA) + "/" + name;
}

class TempFolder {
 public:
  TempFolder() {
    // All folders of the process share this counter. Being atomic, it gives each object its own
    // number even when several are built on different threads.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("quarvel_" + std::to_string(::getpid()) + "_" +
             std::to_string(counter++));
    // Process ids are reused, so a folder left by an earlier run can carry this name; clearing it
    // first makes the folder start empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // A copy would remove the same folder a second time, while the other object might still be using
  // it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path(const std::string& name) const {
    return (path_ / name).string();
  }

  std::string Write(const std::string& name, std::span<const uint8_t> bytes) {
    std::string p = Path(name);
    WriteAll(p, bytes);
    return p;
  }

  std::string Write(const std::string& name, std::string_view text) {
    return Write(name, Bytes(text));
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    // directory_iterator gives entries in no set order, so sorting lets tests compare against a
    // fixed list. Subfolders appear by name but are not entered.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quarvel::testing

#endif  // VELK_INSTALLER_HELPER_TEST_FILES_H_
