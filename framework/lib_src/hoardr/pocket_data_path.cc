#include "framework/lib_src/hoardr/pocket_data_path.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/private_dir.h"

namespace {

constexpr char kSetting[] = "POCKET_DATA_PATH";

// The folder last found private, and where its setting was read: the
// environment's entry array, the slot in it and that slot's entry, and the
// entry's text ("POCKET_DATA_PATH=..."), empty when the folder is the default.
struct Verified {
  std::mutex mutex;
  std::string folder;
  char** entries = nullptr;
  size_t slot = 0;
  const char* entry = nullptr;
  std::string text;

  // Every lock hold and every segment path asks for the folder, and getenv
  // walks the whole environment. The slot it answered from last is looked at
  // instead: a setenv, unsetenv or putenv of the setting, or one that moves
  // or reallocates the entries, leaves another pointer there, and a change in
  // place leaves another text.
  bool SettingUnchanged() const {
    return entry != nullptr && environ == entries && entries[slot] == entry &&
           text == entry;
  }

  void Remember(const char* configured, const std::string& verified_folder) {
    folder = verified_folder;
    entry = nullptr;
    text.clear();
    if (configured == nullptr || environ == nullptr) return;
    for (size_t i = 0; environ[i] != nullptr; ++i) {
      if (environ[i] + sizeof(kSetting) == configured) {
        entries = environ;
        slot = i;
        entry = environ[i];
        text = entry;
        return;
      }
    }
  }
};

Verified& LastVerified() {
  static auto* verified = new Verified();
  return *verified;
}

}  // namespace

int pocket_data_path(std::string* out) {
  Verified& verified = LastVerified();
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    if (verified.SettingUnchanged()) {
      *out = verified.folder;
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
  // Checking the folder and each folder above it costs some thirty system
  // calls, and a path is built several times per call. A folder found private
  // stays so (only its owner can change it), so each one is checked once.
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    if (verified.folder == folder) {
      verified.Remember(usable ? configured : nullptr, folder);
      *out = folder;
      return 0;
    }
  }
  std::string error;
  if (!velk::platform::EnsurePrivateDir(folder, &error)) return -1;
  {
    std::lock_guard<std::mutex> hold(verified.mutex);
    verified.Remember(usable ? configured : nullptr, folder);
  }
  *out = folder;
  return 0;
}
