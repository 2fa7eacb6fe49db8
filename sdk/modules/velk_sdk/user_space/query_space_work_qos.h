// The QoS record 10391 of every space-work query and search: what was asked,
// how it ended and how long it took, reported once.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_QUERY_SPACE_WORK_QOS_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_QUERY_SPACE_WORK_QOS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {

inline constexpr int32_t kQuerySpaceWorkQosId = 10391;

// Which listing made the record.
enum class SpaceWorkQueryKind : int32_t {
  kNone = 0,
  kSubscribed = 1,
  kFavorites = 2,
  kQuery = 3,
  kSubscribedSync = 4,
  kSearch = 5,
};

// Shared by the call that makes it and the task that reports it; one thread
// at a time writes it.
struct QuerySpaceWorkQos {
  bool success = false;
  int32_t result = 1;
  int32_t invoke_result = 0;
  int32_t retcode = 0;
  uint32_t elapsed_ms = 0;
  uint32_t offset = 0;
  uint32_t max_works = 0;
  SpaceWorkQueryKind kind = SpaceWorkQueryKind::kNone;
  VelkSpaceWorkFilter filter;
  std::string search_text;
  uint32_t required_tags = 0;
  uint32_t excluded_tags = 0;
  uint32_t required_metadata = 0;
  uint32_t excluded_metadata = 0;
  bool match_all = false;
  uint32_t start_tick = 0;

  // Integers: success (1 yes, 2 no), result, invoke result, retcode,
  // elapsed, offset, max_works, kind, the four search counts, match all
  // (1 yes, 2 no). Texts: creators, subscribers and collectors in hex, the
  // types, the search text's first 128 characters.
  qos::QosRecord ToRecord() const;
};

// The values in `format` joined by "#", at most 127 characters; a value
// that would not fit ends the list.
std::string JoinForQos(const std::vector<uint64_t>& values, const char* format);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_QUERY_SPACE_WORK_QOS_H_
