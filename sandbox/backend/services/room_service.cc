// "RoomServer": the rooms of each game with their owner, members, limit,
// type, name, password, joinable flag and game server. Owner and member
// tests use the caller the credential names, never an id the request claims.
#include "sandbox/backend/services/room_service.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::sandbox {
namespace {

// Answers room calls out of one in-memory state that the handlers share. A handler gives its
// decoded call and a lambda to Answer, which takes state.lock_, consults the test switches, runs
// the lambda and stores the code it returns as the reply's result. A typical lambda finds its room
// through RoomOfGame, tests the caller's rights and the input, and only then changes the room and
// queues notices, so a call refused by its own checks leaves the rooms as they were. Whether a
// notice is queued before or after the member list changes decides who receives it. The zone's
// room list also runs rooms through filters, sorters and an index range.
constexpr uint32_t kInvalidData = 2040001;
constexpr uint32_t kRoomFull = 2040010;
// Also the answer for a room that exists under another game, so a caller cannot tell the two cases
// apart.
constexpr uint32_t kRoomNotExist = 2040011;
constexpr uint32_t kAlreadyInRoom = 2040012;
constexpr uint32_t kNoPermission = 2040018;
// Only for a caller who leaves a room without being in it; a missing target member gives
// kNotRoomMember instead.
constexpr uint32_t kLeaveUserNotInRoom = 2040019;
constexpr uint32_t kNotRoomMember = 2040021;
constexpr uint32_t kPasswordIncorrect = 2040025;
constexpr uint32_t kNotJoinable = 2040026;

using State = SandboxBackend::State;

// Linear search over the member list. The owner gets no special treatment: a seeded room whose
// owner is not listed in `members` has an owner who fails this test.
bool IsMember(const SeededRoom& room, uint64_t velk_id) {
  return std::find(room.members.begin(), room.members.end(), velk_id) !=
         room.members.end();
}

// Under the lock: the room of this game, or null.
SeededRoom* RoomOfGame(State& state, uint64_t game_id, uint64_t room_id) {
  // Room ids are looked up across all games, so the game has to be compared as well. The pointer
  // returned below refers into rooms_ and is good only while the lock is held and the room is not
  // erased.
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
  // An empty method name matches any call. With a name set, other methods return here without
  // clearing, so the switch stays armed until the named method arrives: set for
  // "RoomServer.JoinRoom", it lets a leave call through and refuses the join after it.
  if (!s.next_result_method.empty() && s.next_result_method != method) {
    return 0;
  }
  // Copied out first because the switch is one-shot and is reset as a whole here, the keep-reply
  // flag included. The next call then finds next_result 0 and is served normally.
  const uint32_t result = s.next_result;
  s.next_result = 0;
  s.switched_result_keeps_reply = false;
  s.next_result_method.clear();
  return result;
}

// One room call: decode, the switch's refusal, then `serve` under the lock;
// the reply waits the switch's delay outside the lock.
template <typename Request, typename Response, typename Serve>
std::string Answer(State& state, const DecodedCall& call, Serve serve) {
  // `serve` runs with state.lock_ held, and a std::mutex cannot be locked twice by one thread, so
  // a handler lambda must not lock it again. The lambda returns the result code and fills `out`
  // with everything else.
  return ServeCall<Request, Response>(
      state, call, {.bad_request = 2000002},
      [&](const Request& in, Response& out) {
        uint32_t delay_ms = 0;
        {
          std::lock_guard<std::mutex> hold(state.lock_);
          // Read under the lock and kept in a local, since the wait below happens after the lock
          // is released. It applies to switched refusals as well as to normal answers.
          delay_ms = state.room_switches_.reply_delay_ms;
          // Must be read before TakeSwitchedResult, which resets this flag when the switch
          // applies; read afterwards it would be false in just the case that needs it.
          const bool keeps_reply =
              state.room_switches_.switched_result_keeps_reply;
          if (uint32_t r = TakeSwitchedResult(state, call.method)) {
            // The handler's own code is dropped here, but its reply fields, state changes and
            // notices stay. With next_result 2040010 on a join that would succeed, the caller is
            // told the room is full and yet has become a member. Without the flag the handler does
            // not run at all.
            if (keeps_reply) serve(in, &out);
            out.set_result(r);
          } else {
            out.set_result(serve(in, &out));
          }
        }
        // The guard's scope has ended, so other calls can use the state while this reply waits.
        if (delay_ms != 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        }
      });
}

// Fills one list entry, for both the caller's own rooms and the zone's room list. The password
// itself is not copied, only whether there is one, and the member count is taken from the list at
// the time of the call.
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

// --- Room notices: what the service pushes to members after a change ------

// Under the lock: `body` queued for every id of `to`.
void Notify(State& state, const std::vector<uint64_t>& to,
            const MsgBody& body) {
  // Serialized once and the same bytes appended to each queue. Queues are keyed by member id
  // alone, so one member's notices from several rooms share a queue in the order they were made.
  // An empty `to` queues nothing.
  const std::string bytes = body.SerializeAsString();
  for (uint64_t id : to) state.room_notices_[id].push_back(bytes);
}

// Changer: the room id for the room's own data, else the member.
void NotifyDataChanged(State& state, uint64_t room_id, const SeededRoom& room,
                       uint64_t changer) {
  // The notice says whose data changed but carries neither keys nor values, so a receiver has to
  // fetch the data to learn the new content. It goes to all members, the one who made the change
  // included.
  MsgBody body;
  RoomDataUpdate* update = body.mutable_room_data_update();
  update->set_roomid(room_id);
  update->set_member_velk_id(changer);
  update->set_result(0);
  Notify(state, room.members, body);
}

// Tells `to` that `changed` came (1) or went (2). Both callers report something the member did
// itself, which is why the same id fills the changed and the making-change fields; a kick has its
// own message. The receivers are passed in as a list, so the caller controls whether the changed
// member is among them.
void NotifyMemberState(State& state, uint64_t room_id,
                       const std::vector<uint64_t>& to, uint64_t changed,
                       uint32_t member_state) {
  MsgBody body;
  RoomChatUpdate* update = body.mutable_room_chat_update();
  update->set_roomid(room_id);
  update->set_velk_id_changed(changed);
  update->set_velk_id_making_change(changed);
  update->set_chat_member_state_change(member_state);
  Notify(state, to, body);
}

// Reads the new owner from the room, so room.owner has to be updated before this call and the
// previous owner handed in separately.
void NotifyOwner(State& state, uint64_t room_id, const SeededRoom& room,
                 uint64_t old_owner, SetRoomOwnerReason reason) {
  MsgBody body;
  RoomOwnerUpdate* update = body.mutable_room_owner_update();
  update->set_roomid(room_id);
  update->set_old_owner_velk_id(old_owner);
  update->set_new_owner_velk_id(room.owner);
  update->set_reason(reason);
  Notify(state, room.members, body);
}

// 1 to 50 keys or pairs in one batch.
bool BatchSizeOk(int size) { return size >= 1 && size <= 50; }

// Gives `key` the value, or appends the pair.
void Store(std::vector<std::pair<std::string, std::string>>* values,
           const std::string& key, const std::string& value) {
  // Replacing in place keeps a key's position and keeps keys unique among pairs written here.
  // Later pairs of one batch win: a=1 followed by a=2 leaves a=2.
  for (auto& pair : *values) {
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  }
  values->emplace_back(key, value);
}

// Returns the first match, or null when the key is absent, which the batch readers treat as "leave
// it out" and not as an error. The pointer refers into `values` and is lost when that vector
// changes.
const std::string* Find(
    const std::vector<std::pair<std::string, std::string>>& values,
    const std::string& key) {
  for (const auto& pair : values) {
    if (pair.first == key) return &pair.second;
  }
  return nullptr;
}

}  // namespace

// Makes the caller both owner and first member and returns the new id. The fields not set here
// keep the SeededRoom defaults, so a new room is joinable and has game server 0. No notice is
// queued.
std::string RoomCreateRoom(State& state, const DecodedCall& call) {
  return Answer<CreateRoomRequest, CreateRoomResponse>(
      state, call, [&](const CreateRoomRequest& in, CreateRoomResponse* out) {
        // A room for nobody is refused, and so is a request whose source id differs from the
        // caller the credential names.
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
        // Taking and advancing the counter needs no atomic, because Answer holds the lock around
        // the lambda.
        const uint64_t id = state.next_room_id_++;
        state.rooms_[id] = room;
        out->set_room_id(id);
        // Written 0u because the lambda has no declared return type: its returns must all deduce
        // the same type, and a plain 0 would be an int beside the uint32_t codes.
        return 0u;
      });
}

// Gives the full picture of one room: member ids in list order and the room's key/values, but not
// the members' own data, which RoomGetRoomMembers returns. The password shows only as a flag.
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
        // The order of these tests decides the answer when several apply. A member who joins again
        // hears that it is already in, even if the room has since been closed or filled.
        if (IsMember(*room, call.userid)) return kAlreadyInRoom;
        if (!room->joinable) return kNotJoinable;
        // Exact comparison, so a room without a password accepts only a request with an empty one;
        // a superfluous password is refused too.
        if (room->password != in.room_password()) return kPasswordIncorrect;
        // With max_members 2, the second member still enters at size 1 and a third is refused at
        // size 2. The >= also covers a seeded room that starts over its limit.
        if (room->members.size() >= room->max_members) return kRoomFull;
        // Queued before the caller is added, so the members already present hear of the newcomer
        // and the newcomer gets no notice about itself.
        NotifyMemberState(state, in.room_id(), room->members, call.userid, 1);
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
        // Removed before any notice, so the leave and owner notices below reach only those who
        // remain.
        std::erase(room->members, call.userid);
        // The last member's leaving destroys the room. This test also guarantees that front()
        // further down has an element to return.
        if (room->members.empty()) {
          MsgBody destroyed;
          destroyed.mutable_room_destroy()->set_roomid(in.room_id());
          // The member list is empty by now, so the leaver is named directly; otherwise nobody
          // would receive the destroy notice.
          Notify(state, {call.userid}, destroyed);
          // `room` points into the erased entry and must not be used after this line, hence the
          // direct return.
          state.rooms_.erase(in.room_id());
          out->set_is_room_destroied(true);
          return 0u;
        }
        NotifyMemberState(state, in.room_id(), room->members, call.userid, 2);
        // Ownership passes to the first remaining member in list order, the longest-standing one
        // when members came in by joining. If owner 1 leaves {1, 2, 3}, the list becomes {2, 3}, 2
        // is the owner, and both hear first that 1 left and then that the owner changed from 1 to
        // 2.
        if (room->owner == call.userid) {
          room->owner = room->members.front();
          NotifyOwner(state, in.room_id(), *room, call.userid,
                      SetRoomOwnerReasonLeave);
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
        // An owner cannot kick itself and gets the same code as for a stranger. Because of this
        // rule a kick cannot empty the room, so no destroy case is needed here.
        if (in.member_velk_id() == call.userid ||
            !IsMember(*room, in.member_velk_id())) {
          return kNotRoomMember;
        }
        MsgBody kicked;
        RoomKick* kick = kicked.mutable_room_kick();
        kick->set_roomid(in.room_id());
        kick->set_admin_velk_id(call.userid);
        kick->set_kicked_velk_id(in.member_velk_id());
        kick->set_kicked_due_to_disconnect(0);
        // Queued before the removal so that the kicked member is still on the list and learns of
        // it as well.
        Notify(state, room->members, kicked);
        std::erase(room->members, in.member_velk_id());
        // The member's own key/values go with it, so after rejoining it does not find its old
        // data.
        room->member_values.erase(in.member_velk_id());
        return 0u;
      });
}

std::string RoomGetRoomMembers(State& state, const DecodedCall& call) {
  return Answer<GetRoomMembersRequest, GetRoomMembersResponse>(
      state, call,
      [&](const GetRoomMembersRequest& in, GetRoomMembersResponse* out) {
        const SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        // Counts positions in the member list and serves as the total afterwards: three members
        // get 0, 1 and 2, and the total is 3.
        uint32_t index = 0;
        for (uint64_t m : room->members) {
          MemberIndex* entry = out->add_member_list();
          entry->set_member_velk_id(m);
          entry->set_member_index(index++);
          auto values = room->member_values.find(m);
          // A member who never set data has no entry in the map. It stays in the reply with its
          // index and no values, since both were filled in before this point.
          if (values == room->member_values.end()) continue;
          for (const auto& [key, value] : values->second) {
            BatchMemberValue* v = entry->add_member_value();
            v->set_member_velk_id(m);
            v->set_member_key(key);
            v->set_member_value(value);
          }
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
        // The new owner must already be in the room. The current owner passes this test too, which
        // gives a notice whose old and new owner are equal.
        if (!IsMember(*room, in.owner_velk_id())) return kNotRoomMember;
        // Changed before NotifyOwner, which takes the new owner from the room; the caller is known
        // to be the old owner from the permission test.
        room->owner = in.owner_velk_id();
        NotifyOwner(state, in.room_id(), *room, call.userid,
                    SetRoomOwnerReasonActive);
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
        MsgBody changed;
        RoomSetGameServer* set = changed.mutable_room_set_game_server();
        set->set_roomid(in.room_id());
        set->set_game_server_id(in.game_server_id());
        // The channel id travels only in this notice. The room keeps just the server id, so later
        // reads cannot return the channel.
        set->set_game_server_channel_id(in.game_server_channel_id());
        Notify(state, room->members, changed);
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
        // Setting only the game id makes the credential present but leaves its user id unset. With
        // the switch off, no stamp is added here.
        if (state.room_switches_.stamp_without_userid) {
          out->mutable_stamp()->mutable_credential()->set_gameid(in.game_id());
        }
        out->set_game_id(in.game_id());
        out->set_user_velk_id(call.userid);
        // The selection goes by the game and caller of the decoded call, while the game id echoed
        // above is the one in the request body. A caller in no room gets an empty list and result
        // 0.
        for (const auto& [id, room] : state.rooms_) {
          if (room.game_id == call.gameid && IsMember(room, call.userid)) {
            Describe(id, room, out->add_room_list());
          }
        }
        return 0u;
      });
}

// --- Room data and member data -------------------------------------------
// Room data is the owner's to change; member data the member's own, and in a
// batch also the owner's. Every change is pushed to the members.

std::string RoomSetRoomData(State& state, const DecodedCall& call) {
  return Answer<SetRoomDataRequest, SetRoomDataResponse>(
      state, call, [&](const SetRoomDataRequest& in, SetRoomDataResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        if (in.room_key().empty()) return kInvalidData;
        Store(&room->values, in.room_key(), in.room_value());
        // The room id passed as changer marks this as a change to the room's own data and not to a
        // member's.
        NotifyDataChanged(state, in.room_id(), *room, in.room_id());
        return 0u;
      });
}

std::string RoomBatchSetRoomData(State& state, const DecodedCall& call) {
  return Answer<BatchSetRoomDataRequest, BatchSetRoomDataResponse>(
      state, call,
      [&](const BatchSetRoomDataRequest& in, BatchSetRoomDataResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        if (!BatchSizeOk(in.batch_value_size())) return kInvalidData;
        for (const BatchRoomValue& v : in.batch_value()) {
          Store(&room->values, v.room_key(), v.room_value());
        }
        // One notice for the whole batch, however many pairs it stored.
        NotifyDataChanged(state, in.room_id(), *room, in.room_id());
        return 0u;
      });
}

std::string RoomBatchGetRoomData(State& state, const DecodedCall& call) {
  return Answer<BatchGetRoomDataRequest, BatchGetRoomDataResponse>(
      state, call,
      [&](const BatchGetRoomDataRequest& in, BatchGetRoomDataResponse* out) {
        const SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (!BatchSizeOk(in.room_key_size())) return kInvalidData;
        for (const std::string& key : in.room_key()) {
          const std::string* value = Find(room->values, key);
          // Keys the room does not hold are left out of the reply and the call still succeeds, so
          // a caller has to match values by key and not by position.
          if (value == nullptr) continue;
          BatchRoomValue* v = out->add_room_value_list();
          v->set_room_key(key);
          v->set_room_value(*value);
        }
        return 0u;
      });
}

std::string RoomBatchDelRoomData(State& state, const DecodedCall& call) {
  return Answer<BatchDelRoomDataRequest, BatchDelRoomDataResponse>(
      state, call,
      [&](const BatchDelRoomDataRequest& in, BatchDelRoomDataResponse* out) {
        // Done ahead of the checks, so a refused delete carries the stamp too.
        if (state.room_switches_.stamp_without_userid) {
          out->mutable_stamp()->mutable_credential()->set_gameid(in.game_id());
        }
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (room->owner != call.userid) return kNoPermission;
        if (!BatchSizeOk(in.room_key_size())) return kInvalidData;
        for (const std::string& key : in.room_key()) {
          // The reply holds two lists: each key asked for, and those that were really removed.
          // Deleting a and b from a room that holds only a gives room_key {a, b} and
          // success_room_key {a}. A key named twice is a success only the first time.
          out->add_room_key(key);
          const size_t before = room->values.size();
          std::erase_if(room->values,
                        [&](const auto& pair) { return pair.first == key; });
          if (room->values.size() != before) out->add_success_room_key(key);
        }
        // Queued even if none of the keys existed.
        NotifyDataChanged(state, in.room_id(), *room, in.room_id());
        return 0u;
      });
}

std::string RoomSetRoomMemberData(State& state, const DecodedCall& call) {
  return Answer<SetRoomMemberDataRequest, SetRoomMemberDataResponse>(
      state, call,
      [&](const SetRoomMemberDataRequest& in, SetRoomMemberDataResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        // Stricter than the batch form: here even the owner may write only its own data.
        if (in.member_velk_id() != call.userid) return kNoPermission;
        if (!IsMember(*room, call.userid)) return kNotRoomMember;
        if (in.member_key().empty()) return kInvalidData;
        // Indexing creates the member's list on its first write. The membership test comes
        // earlier, so an outsider's call does not leave an entry behind.
        Store(&room->member_values[call.userid], in.member_key(),
              in.member_value());
        NotifyDataChanged(state, in.room_id(), *room, call.userid);
        return 0u;
      });
}

std::string RoomBatchSetRoomMemberData(State& state, const DecodedCall& call) {
  return Answer<BatchSetRoomMemberDataRequest, BatchSetRoomMemberDataResponse>(
      state, call,
      [&](const BatchSetRoomMemberDataRequest& in,
          BatchSetRoomMemberDataResponse*) {
        SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        const uint64_t member = in.member_velk_id();
        // The owner may write for another member, but that target still has to be in the room,
        // which the next test checks. Data is stored under the target's id, and the notice names
        // the target and not the caller.
        if (member != call.userid && room->owner != call.userid) {
          return kNoPermission;
        }
        if (!IsMember(*room, member)) return kNotRoomMember;
        if (!BatchSizeOk(in.batch_value_size())) return kInvalidData;
        for (const BatchMemberValue& v : in.batch_value()) {
          Store(&room->member_values[member], v.member_key(), v.member_value());
        }
        NotifyDataChanged(state, in.room_id(), *room, member);
        return 0u;
      });
}

std::string RoomBatchGetRoomMemberData(State& state, const DecodedCall& call) {
  return Answer<BatchGetRoomMemberDataRequest, BatchGetRoomMemberDataResponse>(
      state, call,
      [&](const BatchGetRoomMemberDataRequest& in,
          BatchGetRoomMemberDataResponse* out) {
        const SeededRoom* room = RoomOfGame(state, call.gameid, in.room_id());
        if (room == nullptr) return kRoomNotExist;
        if (!IsMember(*room, in.member_velk_id())) return kNotRoomMember;
        if (!BatchSizeOk(in.member_key_size())) return kInvalidData;
        auto values = room->member_values.find(in.member_velk_id());
        // A member without any data gives an empty list with result 0, the same as one whose data
        // lacks all the keys asked for.
        if (values == room->member_values.end()) return 0u;
        for (const std::string& key : in.member_key()) {
          const std::string* value = Find(values->second, key);
          if (value == nullptr) continue;
          BatchMemberValue* v = out->add_member_value_list();
          v->set_member_velk_id(in.member_velk_id());
          v->set_member_key(key);
          v->set_member_value(*value);
        }
        return 0u;
      });
}

// ---- Zones and the room list of a zone.
namespace {

// A room's value of `key` as the filter or sorter's type reads it; nothing
// when the room has no such key or its value is not of the type.
struct TypedValue {
  // The stored value as it is, kept for number types as well, because the substring conditions
  // read it whatever the type.
  std::string text;
  // Stays 0 for values read as text.
  double number = 0;  // int and double values alike
};

std::optional<TypedValue> ValueOf(const SeededRoom& room,
                                  const std::string& key, int value_type) {
  for (const auto& [k, v] : room.values) {
    if (k != key) continue;
    TypedValue typed{v, 0};
    if (value_type == EnumPropertyValueTypeInt) {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole value must be a number that fits int64: "12" passes, while "12a" stops early, an
      // empty value has no digits, and an oversized one reports a range error. All three count as
      // having no value.
      if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
      typed.number = static_cast<double>(n);
    } else if (value_type == EnumPropertyValueTypeDouble) {
      char* end = nullptr;
      typed.number = std::strtod(v.c_str(), &end);
      // strtod reports failure only through `end`. For an empty value `end` points at the
      // terminator just as after a full parse, so emptiness needs its own test; "1.5x" stops at
      // the x and is refused.
      if (v.empty() || *end != '\0') return std::nullopt;
    }
    return typed;
  }
  return std::nullopt;
}

// -1, 0 or 1: the room's value against the condition's value `index`.
int CompareTo(const TypedValue& value, const CommonFilter& filter, int index) {
  // The filter's type picks which of its three value lists is read, so `index` must be below
  // ValueCount for the same filter. Text compares by bytes, so "10" sorts before "9" as a string
  // but after it as an int.
  switch (filter.property_value_type()) {
    case EnumPropertyValueTypeInt: {
      const double other = static_cast<double>(filter.comparison_int(index));
      return value.number < other ? -1 : value.number > other ? 1 : 0;
    }
    case EnumPropertyValueTypeDouble: {
      const double other = filter.comparison_double(index);
      return value.number < other ? -1 : value.number > other ? 1 : 0;
    }
    default: {
      const int c = value.text.compare(filter.comparison_string(index));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
}

// Has to choose the list by the same rule as CompareTo, including text as the default, because its
// result bounds the indexes used there.
int ValueCount(const CommonFilter& filter) {
  switch (filter.property_value_type()) {
    case EnumPropertyValueTypeInt:
      return filter.comparison_int_size();
    case EnumPropertyValueTypeDouble:
      return filter.comparison_double_size();
    default:
      return filter.comparison_string_size();
  }
}

bool Passes(const SeededRoom& room, const CommonFilter& filter) {
  const std::optional<TypedValue> value =
      ValueOf(room, filter.property_key(), filter.property_value_type());
  // A room without the key, or with a value of the wrong type, fails the condition whatever the
  // comparison, the negative ones included: "not equal to 5" does not let through a room that
  // lacks the key.
  if (!value) return false;
  const int count = ValueCount(filter);
  // With an empty list this is false, so In then passes no room and NotIn passes each room that
  // has the value.
  auto equal_to_any = [&] {
    for (int i = 0; i < count; ++i) {
      if (CompareTo(*value, filter, i) == 0) return true;
    }
    return false;
  };
  auto holds = [&](int i) {
    return value->text.find(filter.comparison_string(i)) != std::string::npos;
  };
  switch (filter.property_comparison_type()) {
    case EnumPropertyComparisonTypeIn:
      return equal_to_any();
    case EnumPropertyComparisonTypeNotIn:
      return !equal_to_any();
    case EnumPropertyComparisonTypeContain:
    case EnumPropertyComparisonTypeNotContain: {
      const bool wanted = filter.property_comparison_type() ==
                          EnumPropertyComparisonTypeContain;
      // Contain asks for all the strings and NotContain for none of them. For the value "abcd",
      // Contain {ab, cd} passes, Contain {ab, x} fails, and NotContain {x, ab} fails at ab. An
      // empty list passes both.
      for (int i = 0; i < filter.comparison_string_size(); ++i) {
        if (holds(i) != wanted) return false;
      }
      return true;
    }
    default:
      break;
  }
  // The remaining comparisons read only the first value, so one has to exist before index 0 is
  // used.
  if (count == 0) return false;
  if (filter.property_comparison_type() ==
      EnumPropertyComparisonTypeFuzzyMatch) {
    // Fuzzy match is a plain, case-sensitive substring test against the first string. That list is
    // checked separately, since `count` may have come from one of the number lists.
    return filter.comparison_string_size() > 0 && holds(0);
  }
  const int c = CompareTo(*value, filter, 0);
  switch (filter.property_comparison_type()) {
    case EnumPropertyComparisonTypeEqualToOrLessThan:
      return c <= 0;
    case EnumPropertyComparisonTypeLessThan:
      return c < 0;
    case EnumPropertyComparisonTypeEqual:
      return c == 0;
    case EnumPropertyComparisonTypeGreaterThan:
      return c > 0;
    case EnumPropertyComparisonTypeEqualToOrGreaterThan:
      return c >= 0;
    case EnumPropertyComparisonTypeNotEqual:
      return c != 0;
    default:
      return false;
  }
}

// Joins one filter's parts with "and": its key/value conditions, password state, free places and
// name. A part that fails ends the test.
bool Passes(const SeededRoom& room, const RoomListFilter& filter) {
  for (const CommonFilter& condition : filter.kv_filter()) {
    if (!Passes(room, condition)) return false;
  }
  const bool locked = !room.password.empty();
  // 0 asks for rooms without a password and 1 for rooms with one; other values leave both kinds
  // in.
  if (filter.has_password() == 0 && locked) return false;
  if (filter.has_password() == 1 && !locked) return false;
  // Signed on purpose: a seeded room with 3 members and a limit of 2 has -1 free places, where
  // unsigned arithmetic would wrap to a huge number and let it through.
  const int64_t free_places = static_cast<int64_t>(room.max_members) -
                              static_cast<int64_t>(room.members.size());
  if (free_places < filter.available_slot_count()) return false;
  // An empty search text is found in any name, so it filters nothing.
  return room.name.find(filter.room_name_contained()) != std::string::npos;
}

// -1 when `a` sorts before `b` on the sorter, 1 after, 0 alike; rooms without
// the key go last.
int SortOrder(const SeededRoom& a, const SeededRoom& b,
              const RoomListSorter& sorter) {
  const int type = sorter.property_value_type();
  const std::optional<TypedValue> va = ValueOf(a, sorter.property_key(), type);
  const std::optional<TypedValue> vb = ValueOf(b, sorter.property_key(), type);
  // Decided before the direction is applied, so rooms without a readable value come last in
  // descending order too. If both lack it they tie and the next sorter decides.
  if (!va || !vb) return va ? -1 : vb ? 1 : 0;
  int c = 0;
  if (sorter.property_sort_type() == EnumPropertySortTypeNear) {
    // Orders by distance from the target: for close_to 10, a value of 12 (distance 2) comes before
    // 7 (distance 3). Values read as text have number 0, so they all tie here.
    const double da = std::fabs(va->number - sorter.close_to());
    const double db = std::fabs(vb->number - sorter.close_to());
    return da < db ? -1 : da > db ? 1 : 0;
  }
  if (type == EnumPropertyValueTypeString) {
    c = va->text.compare(vb->text);
  } else {
    c = va->number < vb->number ? -1 : va->number > vb->number ? 1 : 0;
  }
  c = c < 0 ? -1 : c > 0 ? 1 : 0;
  return sorter.property_sort_type() == EnumPropertySortTypeDesc ? -c : c;
}

}  // namespace

std::string RoomQueryZoneList(State& state, const DecodedCall& call) {
  return Answer<QueryZoneListRequest, QueryZoneListResponse>(
      state, call,
      [&](const QueryZoneListRequest&, QueryZoneListResponse* out) {
        // Zones come out in their stored order, and a game without zones gives an empty list and
        // not an error.
        for (const SeededZone& zone : state.zones_[call.gameid]) {
          ZoneListItem* item = out->add_zone_list();
          item->set_game_id(call.gameid);
          item->set_zone_id(zone.zone_id);
          item->set_zone_name(zone.name);
          item->set_zone_status(zone.status);
        }
        // Returned after the entries are filled in, so a test can have a failing result together
        // with a full list.
        return state.room_switches_.list_result;
      });
}

std::string RoomQueryRoomList(State& state, const DecodedCall& call) {
  return Answer<QueryRoomListRequest, QueryRoomListResponse>(
      state, call,
      [&](const QueryRoomListRequest& in, QueryRoomListResponse* out) {
        // The range is half-open and must hold at least one place. Ruling out negatives here is
        // also what makes the casts to size_t below valid.
        if (in.start_index() < 0 || in.end_index() <= in.start_index()) {
          return kInvalidData;
        }
        // Pointers instead of copies, which works because the lock stays held and nothing is added
        // to or erased from rooms_ until the reply is filled.
        std::vector<std::pair<uint64_t, const SeededRoom*>> listed;
        for (const auto& [id, room] : state.rooms_) {
          if (room.game_id != call.gameid || room.zone_id != in.zone_id()) {
            continue;
          }
          bool passes = true;
          for (const RoomListFilter& filter : in.filter()) {
            // A room has to pass all the filters; a request without filters lists the whole zone.
            passes = passes && Passes(room, filter);
          }
          if (passes) listed.emplace_back(id, &room);
        }
        // Sorters apply in request order, each one deciding only where the earlier ones tie. Rooms
        // that tie on all of them compare false both ways, as the sort requires, and keep the
        // order in which rooms_ was walked; this keeps pages consistent between calls while the
        // rooms do not change.
        std::stable_sort(
            listed.begin(), listed.end(), [&](const auto& a, const auto& b) {
              for (const RoomListSorter& sorter : in.sorter()) {
                const int c = SortOrder(*a.second, *b.second, sorter);
                if (c != 0) return c < 0;
              }
              return false;
            });
        // Counts the rooms that passed the filters, before the range is cut, so a client can tell
        // how many there are beyond this page.
        out->set_total_room_num_in_zone(static_cast<int32_t>(listed.size()));
        // Clamped to what exists. With 5 rooms, start 3 and end 10 give the entries at 3 and 4,
        // and a start of 5 or more gives none without being an error.
        const size_t end =
            std::min(listed.size(), static_cast<size_t>(in.end_index()));
        for (size_t i = static_cast<size_t>(in.start_index()); i < end; ++i) {
          Describe(listed[i].first, *listed[i].second, out->add_room_list());
        }
        return state.room_switches_.list_result;
      });
}

}  // namespace velk::sandbox
