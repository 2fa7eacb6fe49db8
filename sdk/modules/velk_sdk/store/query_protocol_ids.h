// The query-protocol manager's account id mapping: velk ids and platform
// account (xkq) ids translated one by one, in batches of 50, and
// asynchronously with a call result. Every translation asks the backend.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_IDS_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_IDS_H_

#include <cstdint>
#include <functional>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"

namespace velk {

inline constexpr int32_t kCallResultQueryVelkIDResult = 206006;

// The call result of AsyncQueryVelkID under its tag: `result` 0 or 50,
// `game_id` as asked, `velk_id` the answer (0 on failure).
class VelkQueryVelkIDResult : public VelkEvent<kCallResultQueryVelkIDResult> {
 public:
  VelkQueryVelkIDResult() { this->result = kSuccess; }

  uint32_t tag = 0;
  uint64_t xkq_id = 0;
};

namespace query_protocol {

// What a translation answers when the backend call failed or the backend
// refused it; the output is then left as it was.
inline constexpr VelkResult kQueryIdFailed = static_cast<VelkResult>(50);

// Blocking: worker threads only.
VelkResult SyncQueryXKQID(uint64_t game_id, uint64_t velk_id, uint64_t* xkq_id);
VelkResult SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                           uint64_t* velk_id);
// Appends the resolved ids in reply order; 0 when any was resolved, else 1.
VelkResult SyncBatchQueryXKQID(uint64_t game_id,
                               const VelkArray<VelkID>& velk_ids,
                               VelkArray<uint64_t>* xkq_ids);
// The tag of the VelkQueryVelkIDResult to come. Any thread.
uint32_t AsyncQueryVelkID(uint64_t xkq_id, uint64_t game_id);

// The pause between two batches of one backend walk: 200 to 1000 ms drawn
// afresh. Worker threads only.
void PauseBetweenBatches();
// Sleeps between two batches; `pause` null restores the real sleep.
void SetBatchPauseForTesting(std::function<void(uint32_t ms)> pause);

}  // namespace query_protocol
}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_IDS_H_
