// The shape every backend operation of the rooms shares: one service call (a
// start tick, a new GUID that names it in its stamp, one exchange with the
// room service), the game and player ids read as the operation runs, and the
// QoS record 15063 afterwards.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_CALL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_CALL_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "sdk/common/qos/qos_id_halves.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/room/room_outside.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk {

inline constexpr int32_t kRoomQosId = 15063;

// The first integer of a room QoS record: which operation made it.
enum class RoomQosOperation : int32_t {
  kZoneList = 1,
  kRoomListOfZone = 2,
  kCreate = 3,
  kJoin = 4,
  kLeave = 5,
  kKick = 6,
  kMemberList = 7,
  kAllData = 9,
  kUserRoomList = 10,
};

using qos::High32;
using qos::Low32;

// One operation's exchange, on the thread that runs the operation.
class RoomCall : public service::ServiceCall {
 public:
  explicit RoomCall(const RoomOutside& outside);

  uint64_t game_id() const { return game_id_; }
  uint64_t user_id() const { return user_id_; }

  // The session GUID, and with `with_credential` the player's id in the
  // stamp's credential.
  void Stamp(SessionStamp* stamp, bool with_credential) const;

  // True when a well-formed reply carrying its `result` arrived; `response`
  // is filled then. Parts of the reply the backend only echoes may miss
  // their required fields.
  template <typename Response>
  bool Call(const std::string& method, const google::protobuf::Message& request,
            Response* response) {
    return Exchange(method, request, response,
                    [](const google::protobuf::MessageLite& reply) {
                      return static_cast<const Response&>(reply).has_result();
                    });
  }

  // The operation, the elapsed milliseconds and the result, then `more`.
  qos::QosRecord QosOf(RoomQosOperation operation, VelkResult result,
                       std::initializer_list<int32_t> more) const;

 private:
  bool Exchange(const std::string& method,
                const google::protobuf::Message& request,
                google::protobuf::Message* response,
                bool (*carries_result)(const google::protobuf::MessageLite&));

  const uint64_t game_id_;
  const uint64_t user_id_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_CALL_H_
