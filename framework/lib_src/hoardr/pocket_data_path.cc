#include "framework/lib_src/hoardr/pocket_data_path.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/private_dir.h"

namespace {

constexpr char kSetting[] = "POCKET_DATA_PATH";

// Finds where `configured`, a value that getenv answered, sits in the
// environment; an empty mark when it is null or not found there.
PocketDataPathMark MarkOf(const char* configured) {
  PocketDataPathMark mark;
  if (configured == nullptr || environ == nullptr) return mark;
  for (size_t i = 0; environ[i] != nullptr; ++i) {
    if (environ[i] + sizeof(kSetting) == configured) {
      mark.entries = environ;
      mark.slot = i;
      mark.entry = environ[i];
      mark.text = mark.entry;
      break;
    }
  }
  return mark;
}

// The folder last found private and the mark of the setting it came from.
// Every lock hold and every segment path asks for the folder, and getenv
// walks the whole environment; the mark is looked at instead.
struct Verified {
  std::mutex mutex;
  std::string folder;
  PocketDataPathMark mark;
};

Verified& LastVerified() {
  static auto* verified = new Verified();
  return *verified;
}

}  // namespace

bool PocketDataPathMark::Unchanged() const {
  return entry != nullptr && environ == entries && entries[slot] == entry &&
         text == entry;
}

int pocket_data_path_marked(std::string* out, PocketDataPathMark* mark) {
  Verified& verified = LastVerified();
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    if (verified.mark.Unchanged()) {
      *out = verified.folder;
      if (mark != nullptr) *mark = verified.mark;
      return 0;
    }
  }
  const char* configured = std::getenv(kSetting);
  bool usable = configured != nullptr && configured[0] != '\0';
  std::string folder =
      usable ? configured : velk::platform::DefaultPrivateDir("pocket");
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A folder whose file names would not fit in a path is refused: cutting
  // it would put the segments in some other folder.
  if (folder.size() + kPocketLongestFileName >= PATH_MAX) return -1;
  PocketDataPathMark found = MarkOf(usable ? configured : nullptr);
  // Checking the folder and each folder above it costs some thirty system
  // calls, and a path is built several times per call. A folder found private
  // stays so (only its owner can change it), so each one is checked once.
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    known = verified.folder == folder;
  }
  std::string error;
  if (!known && !velk::platform::EnsurePrivateDir(folder, &error)) return -1;
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    verified.folder = folder;
    verified.mark = found;
  }
  if (mark != nullptr) *mark = std::move(found);
  *out = std::move(folder);
  return 0;
}

int pocket_data_path(std::string* out) {
  return pocket_data_path_marked(out, nullptr);
}
