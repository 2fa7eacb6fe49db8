/*
 * Turns a block of code bytes into a path that can be opened, backed by an in-memory descriptor or
 * by a file in a temporary folder private to the process. WriteCodeFile without a place tries
 * memory first and then the folder. Both ways share WriteWhole and SafeLabel, and a failed system
 * call on either comes back as nullopt.
 */
#include "platform/code_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/paths.h"

namespace velk::platform {
namespace {

bool WriteWhole(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One write may take fewer bytes than asked, so each round resumes at `done`.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string SafeLabel(const std::string& label) {
  std::string safe;
  // A slash would point the folder path elsewhere and a NUL would cut the name short at c_str():
  // "a/b" becomes "a_b".
  for (char c : label) safe += (c == '/' || c == '\0') ? '_' : c;
  return safe.empty() ? "code" : safe;
}

std::optional<std::string> WriteAnonymous(std::span<const uint8_t> bytes,
                                          const std::string& label) {
  // The descriptor stays open for the life of the process: the loader and
  // anyone looking the image up reach it by this path.
  int fd = ::memfd_create(SafeLabel(label).c_str(), MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (!WriteWhole(fd, bytes)) {
    ::close(fd);
    return std::nullopt;
  }
  // "self" is whichever process opens the path, so another process would look in its own
  // descriptor table.
  return "/proc/self/fd/" + std::to_string(fd);
}

// The one private folder of this process, removed by the exit handler.
class PrivateFolder {
 public:
  static PrivateFolder& Get() {
    // Never deleted, so the exit handler can still use it whatever the order of static
    // destruction.
    static PrivateFolder* folder = new PrivateFolder;
    return *folder;
  }

  std::optional<std::string> Path() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed mkdtemp leaves `path_` empty, so the next call tries again.
    if (!path_.empty()) return path_;
    std::string pattern = TempDir() + "/velk-code-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;
    path_ = buffer.data();
    // Reached once, after `path_` is set, so the handler has a folder to remove.
    std::atexit(&PrivateFolder::RemoveAtExit);
    return path_;
  }

  int NextNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_number_++;
  }

 private:
  static void RemoveAtExit() {
    std::error_code ignored;
    std::filesystem::remove_all(Get().path_, ignored);
  }

  std::mutex mutex_;
  std::string path_;
  int next_number_ = 0;
};

std::optional<std::string> WriteInPrivateFolder(std::span<const uint8_t> bytes,
                                                const std::string& label) {
  std::optional<std::string> folder = PrivateFolder::Get().Path();
  if (!folder) return std::nullopt;
  // The number keeps equal labels apart: "0-code", then "1-code".
  std::string path = *folder + "/" +
                     std::to_string(PrivateFolder::Get().NextNumber()) + "-" +
                     SafeLabel(label);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return std::nullopt;
  bool written = WriteWhole(fd, bytes);
  // close comes first in the condition so that it runs even after a failed write.
  written = (::close(fd) == 0) && written;
  if (!written) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<std::string> WriteCodeFile(std::span<const uint8_t> bytes,
                                         const std::string& label,
                                         CodeFilePlace place) {
  if (bytes.empty()) return std::nullopt;
  return place == CodeFilePlace::kAnonymous
             ? WriteAnonymous(bytes, label)
             : WriteInPrivateFolder(bytes, label);
}

std::optional<std::string> WriteCodeFile(std::span<const uint8_t> bytes,
                                         const std::string& label) {
  if (auto path = WriteCodeFile(bytes, label, CodeFilePlace::kAnonymous))
    return path;
  return WriteCodeFile(bytes, label, CodeFilePlace::kPrivateFolder);
}

}  // namespace velk::platform
