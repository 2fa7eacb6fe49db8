// "RoomServer": the rooms of each game with their owner, members, limit,
// type, name, password, joinable flag and game server. Owner and member
// tests use the caller the credential names, never an id the request claims.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "room_message.pb.h"
#include "sandbox/backend/services/rpc_services.h"

namespace velk::sandbox {
namespace {

constexpr uint32_t kInvalidData = 2040001;
constexpr uint32_t kRoomFull = 2040010;
constexpr uint32_t kRoomNotExist = 2040011;
constexpr uint32_t kAlreadyInRoom = 2040012;
constexpr uint32_t kNoPermission = 2040018;
constexpr uint32_t kLeaveUserNotInRoom = 2040019;
constexpr uint32_t kNotRoomMember = 2040021;
constexpr uint32_t kPasswordIncorrect = 2040025;
constexpr uint32_t kNotJoinable = 2040026;

using State = SandboxBackend::State;

bool IsMember(const SeededRoom& room, uint64_t velk_id) {
  return std::find(room.members.begin(), room.members.end(), velk_id) !=
         room.members.end();
}

// Under the lock: the room of this game, or null.
SeededRoom* RoomOfGame(State& state, uint64_t game_id, uint64_t room_id) {
  auto found = state.rooms_.find(room_id);
  if (found == state.rooms_.end() || found->second.game_id != game_id) {
    return nullptr;
  }
  return &found->second;
}

// Under the lock: the switch's code when it applies to `method` (it then
// clears), else 0.
uint32_t TakeSwitchedResult(State& state, const std::string& method) {
  RoomServiceSwitches& s = state.room_switches_;
  if (s.next_result == 0) return 0;
  if (!s.next_result_method.empty() && s.next_result_method != method) {
    return 0;
  }
  const uint32_t result = s.next_result;
  s.next_result = 0;
  s.next_result_method.clear();
  return result;
}

// One room call: decode, the switch's refusal, then `serve` under the lock;
// the reply waits the switch's delay outside the lock.
template <typename Request, typename Response, typename Serve>
std::string Answer(State& state, const DecodedCall& call, Serve serve) {
  Request in;
  Response out;
  uint32_t delay_ms = 0;
  if (!in.ParseFromString(call.body)) {
    out.set_result(2000002);
  } else {
    std::lock_guard<std::mutex> hold(state.lock_);
    delay_ms = state.room_switches_.reply_delay_ms;
    if (uint32_t r = TakeSwitchedResult(state, call.method)) {
      out.set_result(r);
    } else {
      out.set_result(serve(in, &out));
    }
  }
  if (delay_ms != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  return out.SerializePartialAsString();
}

void Describe(uint64_t room_id, const SeededRoom& room, RoomListItem* item) {
  item->set_game_id(room.game_id);
  item->set_zone_id(room.zone_id);
  item->set_room_id(room_id);
  item->set_owner_velk_id(room.owner);
  item->set_room_status(1);
  item->set_max_member_num(room.max_members);
  item->set_cur_member_num(static_cast<uint32_t>(room.members.size()));
  item->set_room_name(room.name);
  item->set_has_password(!room.password.empty());
  item->set_game_server_id(room.game_server_id);
  item->set_is_joinable(room.joinable);
  item->set_room_type(room.type);
  for (const auto& [key, value] : room.values) {
    BatchRoomValue* v = item->add_room_value();
    v->set_room_key(key);
    v->set_room_value(value);
  }
}

}  // namespace

std::string RoomCreateRoom(State& state, const DecodedCall& call) {
  return Answer<CreateRoomRequest, CreateRoomResponse>(
      state, call, [&](const CreateRoomRequest& in, CreateRoomResponse* out) {
        if (in.max_member() == 0 || in.src_velk_id() != call.userid) {
          return kInvalidData;
        }
        SeededRoom room;
        room.game_id = call.gameid;
        room.zone_id = in.zone_id();
        room.owner = call.userid;
        room.members = {call.userid};
        room.max_members = in.max_member();
        room.type = static_cast<int32_t>(in.room_type());
        room.name = in.room_name();
        room.password = in.room_password();
        const uint64_t id = state.next_room_id_++;
        state.rooms_[id] = room;
        out->set_room_id(id);
        return 0u;
      });
}

std::string RoomGetRoomAllData(State& state, const DecodedCall& call) {
  return Answer<GetRoomAllDataRequest, GetRoomAllDataResponse>(
      state, call,
      [&](const GetRoomAllDataRequest& in, GetRoomAllDataResponse* out) {
        const SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        out->set_game_id(room->game_id);
        out->set_zone_id(room->zone_id);
        out->set_room_id(in.room_id());
        out->set_owner_velk_id(room->owner);
        out->set_max_member_num(room->max_members);
        for (uint64_t m : room->members) out->add_room_members(m);
        out->set_room_name(room->name);
        out->set_has_password(!room->password.empty());
        out->set_game_server_id(room->game_server_id);
        out->set_is_joinable(room->joinable);
        out->set_room_type(room->type);
        for (const auto& [key, value] : room->values) {
          BatchRoomValue* v = out->add_room_value();
          v->set_room_key(key);
          v->set_room_value(value);
        }
        return 0u;
      });
}

std::string RoomJoinRoom(State& state, const DecodedCall& call) {
  return Answer<JoinRoomRequest, JoinRoomResponse>(
      state, call, [&](const JoinRoomRequest& in, JoinRoomResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (IsMember(*room, call.userid)) return kAlreadyInRoom;
        if (!room->joinable) return kNotJoinable;
        if (room->password != in.room_password()) return kPasswordIncorrect;
        if (room->members.size() >= room->max_members) return kRoomFull;
        room->members.push_back(call.userid);
        return 0u;
      });
}

std::string RoomLeaveRoom(State& state, const DecodedCall& call) {
  return Answer<LeaveRoomRequest, LeaveRoomResponse>(
      state, call, [&](const LeaveRoomRequest& in, LeaveRoomResponse* out) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (!IsMember(*room, call.userid)) return kLeaveUserNotInRoom;
        std::erase(room->members, call.userid);
        if (room->members.empty()) {
          state.rooms_.erase(in.room_id());
          out->set_is_room_destroied(true);
        } else if (room->owner == call.userid) {
          room->owner = room->members.front();
        }
        return 0u;
      });
}

std::string RoomKickMember(State& state, const DecodedCall& call) {
  return Answer<KickMemberRequest, KickMemberResponse>(
      state, call, [&](const KickMemberRequest& in, KickMemberResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        if (in.member_velk_id() == call.userid ||
            !IsMember(*room, in.member_velk_id())) {
          return kNotRoomMember;
        }
        std::erase(room->members, in.member_velk_id());
        return 0u;
      });
}

std::string RoomGetRoomMembers(State& state, const DecodedCall& call) {
  return Answer<GetRoomMembersRequest, GetRoomMembersResponse>(
      state, call,
      [&](const GetRoomMembersRequest& in, GetRoomMembersResponse* out) {
        const SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        uint32_t index = 0;
        for (uint64_t m : room->members) {
          MemberIndex* entry = out->add_member_list();
          entry->set_member_velk_id(m);
          entry->set_member_index(index++);
        }
        out->set_member_total(index);
        return 0u;
      });
}

std::string RoomSetRoomOwner(State& state, const DecodedCall& call) {
  return Answer<SetRoomOwnerRequest, SetRoomOwnerResponse>(
      state, call, [&](const SetRoomOwnerRequest& in, SetRoomOwnerResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        if (!IsMember(*room, in.owner_velk_id())) return kNotRoomMember;
        room->owner = in.owner_velk_id();
        return 0u;
      });
}

std::string RoomSetRoomGameServer(State& state, const DecodedCall& call) {
  return Answer<SetRoomGameServerRequest, SetRoomGameServerResponse>(
      state, call,
      [&](const SetRoomGameServerRequest& in, SetRoomGameServerResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        room->game_server_id = in.game_server_id();
        return 0u;
      });
}

std::string RoomSetRoomJoinable(State& state, const DecodedCall& call) {
  return Answer<SetRoomJoinableRequest, SetRoomJoinableResponse>(
      state, call,
      [&](const SetRoomJoinableRequest& in, SetRoomJoinableResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        // A request without the flag changes nothing the owner could see.
        if (!in.has_is_joinable()) return kInvalidData;
        room->joinable = in.is_joinable();
        return 0u;
      });
}

std::string RoomGetUserRoomList(State& state, const DecodedCall& call) {
  return Answer<GetUserRoomListRequest, GetUserRoomListResponse>(
      state, call,
      [&](const GetUserRoomListRequest& in, GetUserRoomListResponse* out) {
        if (state.room_switches_.stamp_without_userid) {
          out->mutable_stamp()->mutable_credential()->set_gameid(in.game_id());
        }
        out->set_game_id(in.game_id());
        out->set_user_velk_id(call.userid);
        for (const auto& [id, room] : state.rooms_) {
          if (room.game_id == call.gameid && IsMember(room, call.userid)) {
            Describe(id, room, out->add_room_list());
          }
        }
        return 0u;
      });
}

}  // namespace velk::sandbox
