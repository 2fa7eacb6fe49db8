// pocket's data folder, where the segment, key and lock files live: a unit of
// its own, so the lock and the segments each need only it, not each other.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_DATA_PATH_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_DATA_PATH_H_

#include <cstddef>
#include <string>

// "/pocket_XXXXXXXX.mmf": the longest name built in the folder.
inline constexpr size_t kPocketLongestFileName = 20;

// The data folder: $POCKET_DATA_PATH, else a private folder of this user.
// Created 0700 when missing. -1 when the folder is another user's, open to
// others, or its name is too long for the paths built in it.
int pocket_data_path(std::string* out);

// Where a data folder's setting was read: the environment's entry array, the
// slot in it, that slot's entry and the entry's text. Looking at it again
// costs a few loads and a compare, where asking for the folder takes a lock
// and a copy. A setenv, unsetenv or putenv of the setting, or one that moves
// or reallocates the entries, leaves another pointer there, and a change in
// place leaves another text. Never unchanged for the default folder.
struct PocketDataPathMark {
  char** entries = nullptr;
  size_t slot = 0;
  const char* entry = nullptr;
  std::string text;

  bool Unchanged() const;
};

// pocket_data_path, and the mark of the setting the folder came from.
int pocket_data_path_marked(std::string* out, PocketDataPathMark* mark);

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_DATA_PATH_H_
