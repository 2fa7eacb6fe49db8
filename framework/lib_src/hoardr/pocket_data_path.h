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

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_DATA_PATH_H_
