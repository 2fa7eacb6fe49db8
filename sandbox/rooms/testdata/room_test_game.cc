// velk_room_test_game: a player of rooms on the public headers only, a
// scripted game (sandbox/platform_client/scripted_game.h). Two of them under
// two sandbox platform clients are two players of one room; they meet at the
// files their calls name.
//
// Its calls: "create" and "open" add a room handle, the others work on the
// newest one, and "release" releases it (the rest are released at the end,
// newest first).
//   create            name, password, max_members, type, zone_id, async
//                     (10003)
//   open              zone_id and room_id, or room_file (waited for)
//   publish           file: the handle's zone and room ids are written there
//   join              password (10005)
//   leave             posts the leave; "wait" for its 10011
//   kick              member (10006)
//   members           (10004)
//   send_to_member    member (0: every other member), text, type: the
//                     member data; each 11006 line carries its sender, type
//                     and text
//   all_data          (10012)
//   user_rooms        (10013)
//   set_owner         velk_id
//   set_game_server   id
//   set_joinable      value
//   set_data          key, value (the owner's room data)
//   watch             key: each 11001 line then carries the handle's value
//                     of it, read inside the handler ("watched")
//   release           expect_leave (waits for the background leave's 10011)
//   friends_in_room, team_voice, info (the handle's getters)
//   signal            file: made empty
//   wait_file         file
// An asynchronous call that answers 0 waits for its event before the next
// call.
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_sdk.h"

namespace {

using velk::sandbox::EmitLine;
using velk::sandbox::IdJson;
using velk::sandbox::PumpUntil;

// Shared by the 10012 and 10013 lines, so a room prints the same fields in both. A field added
// here shows up in both kinds of line.
Json::Value RoomInfoJson(const velk::RoomInfo& info) {
  Json::Value room;
  room["zone_id"] = IdJson(info.zone_id);
  room["room_id"] = IdJson(info.room_id);
  room["owner"] = IdJson(info.owner_id.id);
  room["max_members"] = info.max_members;
  room["current_members"] = info.current_members;
  room["name"] = info.room_name.c_str();
  room["has_password"] = info.has_password;
  room["joinable"] = info.is_joinable;
  room["type"] = info.type;
  room["game_server"] = IdJson(info.game_server_velk_id);
  return room;
}

// Handed to the scripted run in `main`. An id whose line should carry fields needs an entry here
// and a case in `Describe`; the friends list and session request ids have no case and add nothing
// to their line.
const std::vector<int32_t> kEventIds = {
    velk::kVelkEventRoomCreated,
    velk::kVelkEventRoomGotRoomMembers,
    velk::kVelkEventRoomJoinRoomResult,
    velk::kVelkEventRoomKickOffMemberResult,
    velk::kVelkEventRoomLeaveRoomResult,
    velk::kVelkEventRoomGetAllDataResult,
    velk::kVelkEventRoomGetUserRoomListResult,
    velk::kVelkEventFriendsFriendsListChanged,
    velk::kVelkEventRoomNotifyMetadataChanged,
    velk::kVelkEventRoomNotifyMemberChanged,
    velk::kVelkEventRoomNotifyMemberkicked,
    velk::kVelkEventRoomNotifyRoomDestroyed,
    velk::kVelkEventRoomNotifyRoomOwnerChanged,
    velk::kVelkEventRoomNotifyRoomDataReceived,
    // Member data must not open a session of the game network.
    velk::kVelkEventNetworkCreateSessionRequest,
};

// Turns room events into JSON fields. `Player` writes `room` and `watch_key`, and the handler for
// changed room data reads them, so `room` must point to a live handle or be null whenever events
// are delivered.
class RoomEvents : public velk::sandbox::ScriptedEvents {
 public:
  // The newest handle and the room data key its 11001 lines read.
  velk::IVelkRoom* room = nullptr;
  // Empty means no watching, and the line then has no "watched" field. The key is not tied to one
  // handle: it outlives a release and is next read on whichever handle is newest by then.
  std::string watch_key;

 protected:
  // The id alone decides the cast, and static_cast checks nothing at run time. A case must
  // therefore name the struct that is sent with its id, or the fields are read from the wrong
  // layout.
  void Describe(int32_t id, velk::EventBase* event, Json::Value* out) override {
    Json::Value& line = *out;
    switch (id) {
      case velk::kVelkEventRoomCreated: {
        auto* e = static_cast<velk::velk_event::CreateRoomInfo*>(event);
        line["zone_id"] = IdJson(e->zone_id);
        line["room_id"] = IdJson(e->room_id);
        break;
      }
      case velk::kVelkEventRoomGotRoomMembers: {
        auto* e = static_cast<velk::velk_event::RoomMembersInfo*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["member_num"] = e->member_num;
        // Set to an array before the loop, so that an empty member list prints as [] and the field
        // is not missing. `member_num` is printed separately, which lets a script compare the
        // announced count with the entries.
        line["members"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->member_info.size(); ++i) {
          const velk::MemberInfo& m = e->member_info.Item(i);
          Json::Value member;
          member["id"] = IdJson(m.member_id);
          member["index"] = m.member_index;
          member["name"] = m.member_name.c_str();
          line["members"].append(member);
        }
        break;
      }
      case velk::kVelkEventRoomJoinRoomResult: {
        auto* e = static_cast<velk::velk_event::JoinRoomInfo*>(event);
        line["zone_id"] = IdJson(e->zone_id);
        line["room_id"] = IdJson(e->room_id);
        break;
      }
      case velk::kVelkEventRoomKickOffMemberResult: {
        auto* e = static_cast<velk::velk_event::KickOffMemberInfo*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["kicked_id"] = IdJson(e->kicked_id);
        break;
      }
      case velk::kVelkEventRoomLeaveRoomResult: {
        auto* e = static_cast<velk::velk_event::LeaveRoomInfo*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["reason"] = e->reason;
        break;
      }
      case velk::kVelkEventRoomGetAllDataResult: {
        auto* e = static_cast<velk::velk_event::RoomAllData*>(event);
        line["room"] = RoomInfoJson(e->room_info);
        break;
      }
      case velk::kVelkEventRoomGetUserRoomListResult: {
        auto* e = static_cast<velk::velk_event::UserRoomListInfo*>(event);
        // Made an array first for the same reason as the member list: a user in no room gives []
        // and not a missing field.
        line["rooms"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->room_info.size(); ++i) {
          line["rooms"].append(RoomInfoJson(e->room_info.Item(i)));
        }
        break;
      }
      case velk::kVelkEventRoomNotifyMetadataChanged: {
        auto* e = static_cast<velk::velk_event::NotifyMetadataChange*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["changer_id"] = IdJson(e->changer_id);
        // A game reads the new value in the handler itself, so the reload
        // must be done before the event is.
        velk::VelkString value;
        // The read goes to the newest handle, whichever room the event names. The field has three
        // outcomes: absent without a handle or key, null when the getter answers false, and
        // otherwise the value as a string.
        if (room != nullptr && !watch_key.empty()) {
          line["watched"] = room->GetRoomMetadata(watch_key.c_str(), &value)
                                ? Json::Value(value.c_str())
                                : Json::Value();
        }
        break;
      }
      case velk::kVelkEventRoomNotifyMemberChanged: {
        auto* e = static_cast<velk::velk_event::NotifyRoomMemberChange*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["changer_id"] = IdJson(e->changer_id);
        line["state_change"] = e->state_change;
        break;
      }
      case velk::kVelkEventRoomNotifyMemberkicked: {
        auto* e = static_cast<velk::velk_event::NotifyRoomMemberKicked*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["kicker_id"] = IdJson(e->id_for_making_kick);
        line["kicked_id"] = IdJson(e->kicked_id);
        break;
      }
      case velk::kVelkEventRoomNotifyRoomDestroyed: {
        auto* e = static_cast<velk::velk_event::NotifyRoomDestroy*>(event);
        line["room_id"] = IdJson(e->room_id);
        break;
      }
      case velk::kVelkEventRoomNotifyRoomDataReceived: {
        auto* e = static_cast<velk::velk_event::RoomDataReceived*>(event);
        line["from"] = IdJson(e->remote_peer.id);
        line["type"] = e->message_type;
        // Built from pointer and length, so zero bytes inside the data survive and the text does
        // not end at the first one.
        line["text"] = std::string(e->data_buf.c_str(), e->data_len);
        break;
      }
      case velk::kVelkEventRoomNotifyRoomOwnerChanged: {
        auto* e = static_cast<velk::velk_event::NotifyRoomOwnerChange*>(event);
        line["room_id"] = IdJson(e->room_id);
        line["old_owner"] = IdJson(e->old_owner_id);
        line["new_owner"] = IdJson(e->new_owner_id);
        line["reason"] = e->reason;
        break;
      }
      default:
        break;
    }
  }
};

// Written beside and renamed, so the other player never reads half a file.
void WriteFile(const std::string& path, const std::string& text) {
  // The part file lies in the same directory as its target, which keeps the rename within one file
  // system, where it can replace the name in one step.
  std::string part = path + ".part";
  // The stream is a temporary that dies at the end of this statement, so the text is flushed and
  // closed before the rename below. A named stream would still be open at that point.
  std::ofstream(part) << text;
  std::error_code ignored;
  // The overload with an error code does not throw. After a failed rename the new text does not
  // appear under `path`, and a player waiting for a new file keeps waiting.
  std::filesystem::rename(part, path, ignored);
}

// Plays script calls against a stack of room handles it owns. `room_` is the back of `rooms_`, or
// null when that is empty, and `events_->room` mirrors it; `Add` and `Release` change all three
// together. The events object is borrowed and must outlive the player, since the destructor still
// writes to it.
class Player {
 public:
  // The helper is fetched during construction, so a player must not be built before the factory
  // can supply it.
  explicit Player(RoomEvents* events)
      : events_(events), helper_(VelkFactory()->VelkRoomHelper()) {}
  // `Release` pops one handle a round and sets `room_` to null after the last, which ends the
  // loop.
  ~Player() {
    while (room_ != nullptr) Release();
  }

  // Plays one call; false ends the run.
  bool Play(const Json::Value& call) {
    const std::string op = call["op"].asString();
    // Without a "user_data" entry the call's own name is sent, so a plain "join" carries the text
    // "join".
    const velk::VelkString user_data(call.get("user_data", op).asCString());
    Json::Value line;
    // Branches fill this line and fall through to the `EmitLine` at the end. Those that wait for
    // an event pass it to `Await` and return its answer instead.
    line["call"] = op;
    // The calls from here down to the null check need no handle, so they must stay above it. A
    // script can then signal, wait for a file or list rooms before it has created or opened one.
    if (op == "signal") {
      WriteFile(call["file"].asString(), "");
      return true;
    }
    if (op == "wait_file") {
      std::string file = call["file"].asString();
      return PumpUntil([&] { return std::filesystem::exists(file); }, file);
    }
    if (op == "create" || op == "open") {
      return op == "create" ? Create(call, user_data) : Open(call);
    }
    if (op == "user_rooms") {
      return events_->Await(velk::kVelkEventRoomGetUserRoomListResult, &line,
                            helper_->AsyncGetUserRoomList(user_data));
    }
    // Everything below dereferences `room_`. A create or open that gave no handle does not end the
    // run itself; if no older handle exists, the next call that needs one stops here.
    if (room_ == nullptr) {
      line["error"] = "no room handle";
      EmitLine(line);
      return false;
    }
    if (op == "publish") {
      // Two decimal numbers with a space between, zone first, which is the order `Open` reads them
      // in. Zone 3 and room 77 become "3 77".
      WriteFile(call["file"].asString(),
                std::to_string(room_->GetZoneId()) + " " +
                    std::to_string(room_->GetRoomId()));
      return true;
    }
    if (op == "join") {
      velk::VelkString password(call.get("password", "").asCString());
      return events_->Await(velk::kVelkEventRoomJoinRoomResult, &line,
                            room_->AsyncJoinRoom(password, user_data));
    }
    if (op == "leave") {
      // Leaving does not touch the stack: the handle stays the newest one, and later calls still
      // go to it until it is released.
      room_->Leave();
    } else if (op == "kick") {
      return events_->Await(
          velk::kVelkEventRoomKickOffMemberResult, &line,
          room_->AsyncKickOffMember(call["member"].asUInt64(), user_data));
    } else if (op == "send_to_member") {
      // The length is passed along, so the text needs no terminator. A script that omits "member"
      // or "type" sends 0 for it, because a missing JSON value reads as 0; for the member that
      // means every other member.
      const std::string text = call["text"].asString();
      line["result"] = static_cast<int>(room_->SendDataToMember(
          velk::VelkID(call["member"].asUInt64()), text.data(),
          static_cast<uint32_t>(text.size()), call["type"].asUInt()));
    } else if (op == "members") {
      return events_->Await(velk::kVelkEventRoomGotRoomMembers, &line,
                            room_->AsyncGetRoomMembers(user_data));
    } else if (op == "all_data") {
      return events_->Await(velk::kVelkEventRoomGetAllDataResult, &line,
                            room_->AsyncGetAllRoomData(user_data));
    } else if (op == "set_owner") {
      line["answer"] = room_->SetNewOwner(call["velk_id"].asUInt64());
    } else if (op == "set_data") {
      // asCString accepts JSON strings only, so a number has to be scripted in quotes, as "5".
      line["answer"] = room_->SetRoomMetadata(call["key"].asCString(),
                                              call["value"].asCString());
    } else if (op == "watch") {
      // A call without a key stores an empty string, which turns watching off again.
      events_->watch_key = call["key"].asString();
    } else if (op == "set_game_server") {
      line["answer"] = room_->SetGameServerID(call["id"].asUInt64());
    } else if (op == "set_joinable") {
      line["answer"] = room_->SetRoomJoinable(call["value"].asBool());
    } else if (op == "friends_in_room") {
      velk::VelkArray<velk::VelkID> friends;
      line["result"] = static_cast<int>(room_->GetFriendsInRoom(&friends));
      line["friends"] = Json::Value(Json::arrayValue);
      for (uint32_t i = 0; i < friends.size(); ++i) {
        line["friends"].append(IdJson(friends.Item(i).id));
      }
    } else if (op == "team_voice") {
      line["result"] = static_cast<int>(room_->EnableTeamVoice(true));
    } else if (op == "info") {
      Info(&line);
    } else if (op == "release") {
      // A handle that asked to join leaves in the background; its 10011
      // still reaches the game.
      const int before = events_->Count(velk::kVelkEventRoomLeaveRoomResult);
      // The leave count is taken before this, so a 10011 that arrives during the release is
      // counted too. With one leave seen earlier, the wait below ends at the second. It looks at
      // `events_` alone, as the handle is gone by then.
      Release();
      EmitLine(line);
      return !call.get("expect_leave", false).asBool() ||
             PumpUntil(
                 [&] {
                   return events_->Count(velk::kVelkEventRoomLeaveRoomResult) >
                          before;
                 },
                 "event 10011");
    } else {
      // Ends the run, so a misspelled call is not passed over. With no handle held, the same
      // misspelling is reported as "no room handle", because that check comes first.
      line["error"] = "unknown op";
      EmitLine(line);
      return false;
    }
    // A refused call still returns true: its answer is in the line for the test to judge, and the
    // script goes on.
    EmitLine(line);
    return true;
  }

 private:
  // Returns false only when the wait for 10003 fails. A creation that yields no handle is printed
  // with "handle" false and the run continues, with any older handle still the newest.
  bool Create(const Json::Value& call, const velk::VelkString& user_data) {
    velk::RoomOptions options(call.get("zone_id", 0).asUInt64());
    options.max_members = call.get("max_members", 2).asUInt();
    options.type = call.get("type", 2).asInt();
    options.password = call.get("password", "").asCString();
    velk::VelkString name(call.get("name", "").asCString());
    Json::Value line;
    line["call"] = "create";
    if (call.get("async", false).asBool()) {
      // Counted before the request, so an event that comes early is not missed, and a 10003 from
      // an earlier create does not satisfy this wait.
      int before = events_->Count(velk::kVelkEventRoomCreated);
      velk::IVelkRoom* room =
          helper_->AsyncCreateRoom(options, name, user_data);
      // Added before the wait, so handlers that run during it already see the new handle. The line
      // is also printed first, ahead of the wait for its event.
      Add(room);
      line["handle"] = room != nullptr;
      EmitLine(line);
      // Without a handle there is nothing to wait for, so the call ends at once and the run goes
      // on.
      return room == nullptr ||
             PumpUntil(
                 [&] {
                   return events_->Count(velk::kVelkEventRoomCreated) > before;
                 },
                 "event 10003");
    }
    // Starts as a failure, so a result the helper leaves unset does not print as success.
    velk::VelkResult result = velk::kFailure;
    velk::IVelkRoom* room = helper_->CreateRoom(options, name, &result);
    Add(room);
    line["result"] = static_cast<int>(result);
    line["handle"] = room != nullptr;
    if (room != nullptr) line["room_id"] = IdJson(room->GetRoomId());
    EmitLine(line);
    return true;
  }

  bool Open(const Json::Value& call) {
    uint64_t zone_id = call.get("zone_id", 0).asUInt64();
    uint64_t room_id = call.get("room_id", 0).asUInt64();
    // Ids from the file replace those given in the call. The wait repeats the read until it
    // succeeds, and if it gives up the run ends without a line for this call.
    if (call.isMember("room_file")) {
      std::string file = call["room_file"].asString();
      std::string text;
      if (!PumpUntil([&] { return velk::sandbox::ReadWholeFile(file, &text); },
                     file)) {
        return false;
      }
      // The order must match what "publish" writes: "3 77" gives zone 3 and room 77.
      std::istringstream(text) >> zone_id >> room_id;
    }
    velk::VelkResult result = velk::kFailure;
    velk::IVelkRoom* room = helper_->OpenRoom(zone_id, room_id, &result);
    Add(room);
    Json::Value line;
    line["call"] = "open";
    line["room_id"] = IdJson(room_id);
    line["result"] = static_cast<int>(result);
    line["handle"] = room != nullptr;
    EmitLine(line);
    return true;
  }

  void Info(Json::Value* line) {
    velk::VelkString name;
    room_->GetRoomName(&name);
    bool has_password = false;
    room_->GetHasPassword(&has_password);
    uint64_t game_server = 0;
    // The flag is kept apart from the id, so a room without a game server prints null and not an
    // id of 0.
    bool has_game_server = room_->GetGameServerID(&game_server);
    (*line)["room_id"] = IdJson(room_->GetRoomId());
    (*line)["zone_id"] = IdJson(room_->GetZoneId());
    (*line)["name"] = name.c_str();
    (*line)["owner"] = IdJson(room_->GetOwnerId().id);
    (*line)["has_password"] = has_password;
    (*line)["type"] = room_->GetRoomType();
    (*line)["max_members"] = room_->GetMaxMembers();
    (*line)["joinable"] = room_->GetRoomJoinable();
    (*line)["game_server"] =
        has_game_server ? IdJson(game_server) : Json::Value();
    (*line)["members"] = Json::Value(Json::arrayValue);
    for (uint32_t i = 0; i < room_->GetNumOfMembers(); ++i) {
      (*line)["members"].append(IdJson(room_->GetMemberByIndex(i).id));
    }
  }

  // A null handle is ignored, so a failed create or open leaves the previous handle in use. Calls
  // that follow would then work on that older room.
  void Add(velk::IVelkRoom* room) {
    if (room == nullptr) return;
    rooms_.push_back(room);
    room_ = room;
    events_->room = room_;
  }

  // With handles A and B, the first release drops B and makes A the newest, and the second leaves
  // null. `events_->room` has to move before further events are delivered, or a watched read would
  // go through a released handle.
  void Release() {
    if (room_ == nullptr) return;
    room_->Release();
    rooms_.pop_back();
    room_ = rooms_.empty() ? nullptr : rooms_.back();
    events_->room = room_;
  }

  RoomEvents* events_;
  velk::IVelkRoomHelper* helper_;
  // Oldest first. Each entry is owed one `Release`, which the destructor makes for those the
  // script left open.
  std::vector<velk::IVelkRoom*> rooms_;
  velk::IVelkRoom* room_ = nullptr;  // the newest of `rooms_`
};

}  // namespace

// The events object is declared outside the callback, so it outlives the player that points to it.
// The player is built when the run asks for it, not before. Copies of the returned callable share
// one player through the shared_ptr, and its remaining handles are released when the last copy
// goes.
int main(int argc, char** argv) {
  RoomEvents events;
  return velk::sandbox::RunScriptedGame(argc, argv, &events, kEventIds, [&] {
    auto player = std::make_shared<Player>(&events);
    return [player](const Json::Value& call) { return player->Play(call); };
  });
}
