// A decrypted room-service reply, taken as the room calls take it (a
// well-formed message that carries its result), then converted the way the
// room helper and the room objects convert it. The first byte picks the kind
// of reply: the full room record, the member list, the user's rooms, or a
// batch read of room or member data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace {

volatile size_t sink;

size_t Touch(const velk::VelkArray<velk::VelkKeyValue>& pairs) {
  size_t total = 0;
  for (uint32_t i = 0; i < pairs.size(); ++i) {
    total += pairs.Item(i).key.size() + pairs.Item(i).value.size();
  }
  return total;
}

size_t Touch(const velk::RoomInfo& info) {
  return info.room_name.size() + Touch(info.room_kvs) + info.room_id +
         info.owner_id.id + info.game_server_velk_id + info.current_members;
}

template <typename Reply>
bool Take(const std::string& body, Reply* reply) {
  return reply->ParsePartialFromString(body) && reply->has_result();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t total = 0;
  switch (data[0] % 5) {
    case 0: {
      velk::GetRoomAllDataResponse reply;
      if (!Take(body, &reply)) return 0;
      total += Touch(velk::RoomInfoOfAllData(reply));
      total += static_cast<size_t>(
          velk::RoomErrorConverterInstance().ConvertRoomServerError(
              reply.result()));
      break;
    }
    case 1: {
      velk::GetRoomMembersResponse reply;
      if (!Take(body, &reply)) return 0;
      for (const velk::MemberIndex& member : reply.member_list()) {
        total += member.member_velk_id() +
                 Touch(velk::MemberKeyValuesOf(member.member_value()));
      }
      break;
    }
    case 3: {
      velk::BatchGetRoomDataResponse reply;
      if (!Take(body, &reply)) return 0;
      total += Touch(velk::RoomKeyValuesOf(reply.room_value_list()));
      break;
    }
    case 4: {
      velk::BatchGetRoomMemberDataResponse reply;
      if (!Take(body, &reply)) return 0;
      total += Touch(velk::MemberKeyValuesOf(reply.member_value_list()));
      break;
    }
    default: {
      velk::GetUserRoomListResponse reply;
      if (!Take(body, &reply)) return 0;
      for (const velk::RoomListItem& item : reply.room_list()) {
        total += Touch(velk::RoomInfoOfListItem(item));
      }
      break;
    }
  }
  sink = total;
  return 0;
}
