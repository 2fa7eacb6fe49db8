// Translates user ids between the SDK's own ids and the platform client's
// account ids, for the user and query code. The kind of an id sits in bits 52
// to 55: 1 for an SDK user id, 15 for a platform account id.
#ifndef VELK_SDK_COMMON_VELK_ID_MAPPING_H_
#define VELK_SDK_COMMON_VELK_ID_MAPPING_H_

#include <cstdint>
#include <map>

#include "sdk/common/scoped_lock.h"

namespace velk {

// Any thread; the lock guards the table. The switch and the current user id
// are fixed at construction.
class VelkIdMapping {
 public:
  enum IdClass : uint32_t {
    kIdUnknown = 0,
    kIdVelkUser = 1,
    kIdPlatformAccount = 2,
    kIdCurrentUser = 3,
  };

  VelkIdMapping(uint64_t current_user_id, bool translation_on);
  VelkIdMapping(const VelkIdMapping&) = delete;
  VelkIdMapping& operator=(const VelkIdMapping&) = delete;

  uint32_t ClassifyId(uint64_t id) const;
  // 0 means no translation is known; callers then keep the id they had.
  uint64_t ToPlatformId(uint64_t id);
  uint64_t ToVelkId(uint64_t id);
  // Makes `velk_id` and `display_id` stand for each other. The library adds
  // no translations itself; the platform's and the tests' tables do.
  void AddTranslation(uint64_t velk_id, uint64_t display_id);

 private:
  uint64_t Lookup(uint64_t id);

  CriticalSection lock_;
  const uint64_t current_user_id_;
  const bool translation_on_;
  std::map<uint64_t, uint64_t> table_;
};

// The process-wide table, made on first use from the common information: the
// player's velk id (key 1000) and the switch (key 1005). Any thread.
VelkIdMapping& VelkIdMappingInstance();
// Puts `table` in the process-wide one's place until it is called with null;
// `table` must outlive its use. For tests.
void UseVelkIdMappingForTesting(VelkIdMapping* table);

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_ID_MAPPING_H_
