// The shape every leaderboard task shares: one service call (a start tick,
// a new GUID that names it, the event fired, then the QoS record 13842) and
// the game it runs for.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TASK_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TASK_H_

#include <cstdint>
#include <string>

#include "sdk/common/qos/qos_id_halves.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk {

inline constexpr int32_t kLeaderboardQosId = 13842;

// The first integer of a record: which task made it.
enum class LeaderboardQosKind : int32_t {
  kFind = 1,
  kUpload = 2,
  kDownload = 3,
  kAttach = 4,
  kCreate = 5,
};

// The backend's answer to a creation whose name the game already has.
inline constexpr uint32_t kBackendLeaderboardNameTaken = 2130008;
inline constexpr VelkResult kErrorLeaderboardNameTaken =
    static_cast<VelkResult>(6003);

// One task's call, on the pool worker that runs the task.
class LeaderboardTask : public service::ServiceCall {
 public:
  explicit LeaderboardTask(const LeaderboardOutside& outside);

  uint64_t game_id() const { return game_id_; }
  // The channel's error code, or the HTTP status when the channel has none.
  int error_code() const { return failure_code(); }

  // The record's first four integers: `kind`, the error code,
  // `response_result` (1 when no reply arrived) and `event_result`.
  qos::QosRecord QosHead(LeaderboardQosKind kind, uint32_t response_result,
                         VelkResult event_result) const;

 private:
  const uint64_t game_id_;
};

// The event of a task: result 1 until the task sets it, the game id and the
// caller's user data.
template <typename Event>
Event* NewLeaderboardEvent(uint64_t game_id, const VelkString& user_data) {
  Event* event = new Event();
  event->game_id = game_id;
  event->user_data = user_data;
  event->result = kFailure;
  return event;
}

// Texts cross to the game up to their first NUL.
VelkString ToVelkText(const std::string& text);
std::string FromVelkText(const VelkString& text);

using qos::High32;
using qos::Low32;

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TASK_H_
