#include "framework/lib_src/hoardr/pocket_data_path.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/private_dir.h"

int pocket_data_path(std::string* out) {
  const char* configured = std::getenv("POCKET_DATA_PATH");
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
  static std::mutex verified_mutex;
  static auto* verified = new std::string();
  {
    std::lock_guard<std::mutex> hold(verified_mutex);
    if (*verified == folder) {
      *out = folder;
      return 0;
    }
  }
  std::string error;
  if (!velk::platform::EnsurePrivateDir(folder, &error)) return -1;
  {
    std::lock_guard<std::mutex> hold(verified_mutex);
    *verified = folder;
  }
  *out = folder;
  return 0;
}
