// The shape every leaderboard task shares: a start tick and a new GUID that
// names the call, one backend call through the service channel, the event
// fired, then the QoS record 13842.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TASK_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TASK_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

#include "sdk/common/qos/qos_id_halves.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "velk/share/proto/velk_common_message.pb.h"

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
class LeaderboardTask {
 public:
  explicit LeaderboardTask(const LeaderboardOutside& outside);

  const std::string& guid() const { return guid_; }
  uint64_t game_id() const { return game_id_; }
  // Puts the call's GUID into the request's stamp.
  void Stamp(SessionStamp* stamp) const;

  // True when the reply arrived and decoded; `response` is then filled.
  bool Call(const std::string& method, const google::protobuf::Message& request,
            google::protobuf::Message* response);
  // The channel's error code, or the HTTP status when the channel has none.
  int error_code() const { return error_code_; }

  int32_t elapsed_ms() const;

  // The record's first four integers: `kind`, the error code,
  // `response_result` (1 when no reply arrived) and `event_result`.
  qos::QosRecord QosHead(LeaderboardQosKind kind, uint32_t response_result,
                         VelkResult event_result) const;
  // Fires the event, then reports the record.
  void Finish(EventBase* event, const qos::QosRecord& record);

 private:
  const LeaderboardOutside& outside_;
  const uint32_t start_tick_;
  const uint64_t game_id_;
  std::string guid_;
  int error_code_ = 0;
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
