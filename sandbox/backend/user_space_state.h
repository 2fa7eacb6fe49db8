// What the sandbox's "UserSpaceServer" keeps: works and their in-review
// copies, each player's subscriptions, favourites and votes, and how each
// method is told to answer.
#ifndef VELK_SANDBOX_BACKEND_USER_SPACE_STATE_H_
#define VELK_SANDBOX_BACKEND_USER_SPACE_STATE_H_

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk::sandbox {

struct UserSpaceState {
  std::map<uint64_t, velk::SpaceWorkItem> works;      // by sw_id
  std::map<uint64_t, velk::SpaceWorkItem> in_review;  // by sw_id
  // By player, in the order the works were added.
  std::map<uint64_t, std::vector<uint64_t>> subscriptions;
  std::map<uint64_t, std::vector<uint64_t>> favorites;
  std::map<std::pair<uint64_t, uint64_t>, int32_t> scores;  // player, work
  // Ids of created works, and the clock (seconds) every create and edit
  // advances, so that each change of a work has a time of its own. The ids
  // start from the process id: a work id's sync lock is shared by every
  // process, and backends of tests running side by side must not hand out
  // the same id.
  uint64_t next_work_id = (static_cast<uint64_t>(getpid()) << 20) + 1;
  uint32_t clock = 1700000000;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_USER_SPACE_STATE_H_
