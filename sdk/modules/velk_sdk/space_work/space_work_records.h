// Small records of the space-work sync: the QoS record reported once per
// sync (6108) and the depth-first folder walker the clean-up of the
// installed content uses.
#ifndef VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_RECORDS_H_
#define VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_RECORDS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_record.h"

namespace velk {

inline constexpr int32_t kSpaceWorkDownloadQosId = 6108;
inline constexpr size_t kSpaceWorkQosTextMax = 127;

// One per work, owned by its sync; not thread-safe.
struct SpaceWorkDownloadQos {
  // `frequency` is the high-resolution counter's, read once.
  explicit SpaceWorkDownloadQos(uint64_t frequency = 1000000000ull);

  // Everything but texts 3 and 4 back to its start value.
  void Reset();
  // Reads `now` as the stop time and derives the elapsed milliseconds.
  void MeasureElapsed(uint64_t now);
  // The report: 13 integers, then texts 1 to 4 cut to 127 characters.
  qos::QosRecord Fill() const;

  uint64_t work_id = 0;
  bool success = false;
  int32_t value2 = 0;  // transfer error
  int32_t result = 1;
  int32_t value4 = 0;  // description fetch's response code
  int32_t value5 = 0;
  uint32_t elapsed_ms = 0;
  uint32_t file_size = 0;
  uint32_t bytes = 0;
  int32_t kind = 0;
  std::string text1;  // description address, unsigned
  std::string text2;  // failing address, cut before "?sign="
  bool upload = false;
  int32_t value13 = 0;
  std::string text3;
  std::string text4;
  uint64_t start = 0;
  uint64_t stop = 0;
  uint64_t frequency = 0;
};

// Walks a tree depth first, reporting each entry before a folder's
// contents, in the order the system lists each folder. Not thread-safe.
class DirectoryWalker {
 public:
  // "\\" in `root` reads as "/"; one final separator is dropped.
  explicit DirectoryWalker(const std::string& root, bool report_dots = false);

  // The next entry's path (root + "/" + ... + name) and whether it is a
  // folder; false when the walk is over or a folder cannot be listed.
  bool Next(std::string* path, bool* is_folder);
  void Reset();
  // The walk ended at a folder it could not list.
  bool failed() const { return failed_; }

 private:
  struct Level {
    std::string folder;
    std::filesystem::directory_iterator it;
  };

  std::string root_;
  bool report_dots_;
  bool open_pending_ = true;
  std::string pending_folder_;
  std::vector<Level> stack_;
  int dots_left_ = 0;
  bool failed_ = false;
};

// The text up to "?sign=": what logs and QoS texts may show of a signed
// address.
std::string CutSignature(const std::string& url);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_RECORDS_H_
