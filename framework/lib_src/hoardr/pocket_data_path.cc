#include "framework/lib_src/hoardr/pocket_data_path.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/private_dir.h"

namespace {

// The folder last found private and the configured text it came from.
struct Verified {
  std::mutex mutex;
  std::string configured;
  std::string folder;
};

Verified& LastVerified() {
  static auto* verified = new Verified();
  return *verified;
}

}  // namespace

int pocket_data_path(std::string* out) {
  const char* configured = std::getenv("POCKET_DATA_PATH");
  Verified& verified = LastVerified();
  // Every lock hold and every segment path asks, so the answer for an
  // unchanged setting is given without spelling the folder out again.
  if (configured != nullptr && configured[0] != '\0') {
    std::lock_guard<std::mutex> hold(verified.mutex);
    if (verified.configured == configured) {
      *out = verified.folder;
      return 0;
    }
  }
  std::string folder = configured != nullptr && configured[0] != '\0'
                           ? configured
                           : velk::platform::DefaultPrivateDir("pocket");
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A folder whose file names would not fit in a path is refused: cutting
  // it would put the segments in some other folder.
  if (folder.size() + kPocketLongestFileName >= PATH_MAX) return -1;
  // Checking the folder and each folder above it costs some thirty system
  // calls, and a path is built several times per call. A folder found private
  // stays so (only its owner can change it), so each one is checked once.
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    if (verified.folder == folder) {
      *out = folder;
      return 0;
    }
  }
  std::string error;
  if (!velk::platform::EnsurePrivateDir(folder, &error)) return -1;
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    verified.folder = folder;
    verified.configured = configured != nullptr ? configured : "";
  }
  *out = folder;
  return 0;
}
