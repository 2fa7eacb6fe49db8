// velk_friends_test_game: a game of the friends API on the public headers
// only, a scripted game (sandbox/platform_client/scripted_game.h). Its calls:
//   update            (12010)
//   list              the cached friends
//   add_friend        target (12015)
//   personal_info     ids (13501)
//   report            players: [{"velk_id": N, "text": T}] (12006)
//   coplay_list       (12012)
//   coplay_time       ids (12013)
//   coplay_games      ids (12014)
//   set_metadata      pairs: {"key": "value"} (12002)
//   set_invite_line   line (12002)
//   invite            line, ids, type (13505)
//   chat              target (13509, once the platform answers)
// The platform's join request (102) and friends' changed metadata (12017)
// are written as they come; "wait" waits for them.
// An asynchronous call that answers 0 waits for its event before the next
// call.
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_friends.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_system_events.h"
#include "sdk/public/velk_users.h"

namespace {

using velk::sandbox::EmitLine;
using velk::sandbox::IdJson;

// Shared by the online-state event and the "list" call, so both write a friend's state under the
// same keys.
Json::Value StateJson(const velk::VelkFriendOnLineState& state) {
  Json::Value out;
  out["velk_id"] = IdJson(state.friend_velk_id.id);
  out["online"] = state.friend_online_state;
  out["playing"] = state.game_define_game_playing_state;
  return out;
}

// The ids main hands to RunScriptedGame. Every event that Player::Play awaits is in here; a new
// call needs its event added as well. The online state change, the join request and the changed
// metadata are here too, though no call in Play awaits them.
const std::vector<int32_t> kEventIds = {
    velk::kVelkEventFriendsFriendsListChanged,
    velk::kVelkEventFriendsAddFriendResult,
    velk::kVelkEventFriendsOnlineStateChanged,
    velk::kVelkEventFriendsReportPlayedWithUserListResult,
    velk::kVelkEventFriendsQueryPlayedWithFriendsListResult,
    velk::kVelkEventFriendsQueryPlayedWithFriendsTimeResult,
    velk::kVelkEventFriendsQueryPlayedWithFriendsGamesResult,
    velk::kVelkEventUsersGetUsersInfo,
    velk::kVelkEventFriendsSetMetadataResult,
    velk::kVelkPlatformNotifyEventJoinGameByUser,
    velk::kVelkEventFriendsMetadataChanged,
    velk::kVelkEventUsersInviteUsersResult,
    velk::kVelkEventUsersShowChatWindowWithFriendResult,
};

// Turns an event's payload into JSON fields. Player reaches the same object through its events_
// pointer to await results.
class FriendsEvents : public velk::sandbox::ScriptedEvents {
 protected:
  // The id alone picks the type that `event` is cast to, with no check at run time, so each case
  // must name the struct that belongs to its id. Fields are added to the line passed in. The list
  // change, the play report and the metadata result have no case and fall to the default, which
  // adds nothing.
  void Describe(int32_t id, velk::EventBase* event, Json::Value* out) override {
    Json::Value& line = *out;
    switch (id) {
      case velk::kVelkEventFriendsAddFriendResult:
        line["target"] = IdJson(
            static_cast<velk::velk_event::VelkFriendsAddFriendResult*>(event)
                ->target_velk_id.id);
        break;
      case velk::kVelkEventFriendsOnlineStateChanged:
        line["state"] = StateJson(
            static_cast<velk::velk_event::VelkFriendsOnlineStateChanged*>(event)
                ->friend_online_state);
        break;
      case velk::kVelkEventFriendsQueryPlayedWithFriendsListResult: {
        auto* e = static_cast<
            velk::velk_event::VelkFriendsQueryPlayedWithFriendsListResult*>(
            event);
        // Made an array before the loop, so an empty result is written as [] and the key is still
        // there. The lists below do the same.
        line["ids"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->played_with_friends_list.size(); ++i) {
          line["ids"].append(IdJson(e->played_with_friends_list.Item(i).id));
        }
        break;
      }
      case velk::kVelkEventFriendsQueryPlayedWithFriendsTimeResult: {
        auto* e = static_cast<
            velk::velk_event::VelkFriendsQueryPlayedWithFriendsTimeResult*>(
            event);
        line["times"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->played_with_friends_time_list.size(); ++i) {
          // A reference into the event's list, valid only as long as the event is; IdJson and the
          // assignments take what the line needs before the case ends.
          const auto& item = e->played_with_friends_time_list.Item(i);
          Json::Value entry;
          entry["velk_id"] = IdJson(item.velk_id.id);
          entry["play_time"] = item.play_time;
          line["times"].append(entry);
        }
        break;
      }
      case velk::kVelkEventFriendsQueryPlayedWithFriendsGamesResult: {
        auto* e = static_cast<
            velk::velk_event::VelkFriendsQueryPlayedWithFriendsGamesResult*>(
            event);
        line["games"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->played_with_friends_game_list.size(); ++i) {
          const auto& item = e->played_with_friends_game_list.Item(i);
          Json::Value entry;
          entry["velk_id"] = IdJson(item.velk_id.id);
          // Set per friend, so a friend without games in the answer still gets an empty game_ids
          // array.
          entry["game_ids"] = Json::Value(Json::arrayValue);
          for (uint32_t j = 0; j < item.game_ids.size(); ++j) {
            entry["game_ids"].append(IdJson(item.game_ids.Item(j).id));
          }
          line["games"].append(entry);
        }
        break;
      }
      case velk::kVelkEventUsersGetUsersInfo: {
        auto* e = static_cast<velk::velk_event::VelkUsersInfoData*>(event);
        line["users"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->user_info_list.size(); ++i) {
          const velk::PlayerPersonalInfo& info = e->user_info_list.Item(i);
          Json::Value entry;
          entry["velk_id"] = IdJson(info.velk_id.id);
          // Each user carries an error code of its own, so one answer can hold users with
          // different codes; the entry is written whatever the code is.
          entry["error_code"] = static_cast<int>(info.error_code);
          // Json::Value copies the characters, so the line doesn't point into the event
          // afterwards.
          entry["name"] = info.velk_name.c_str();
          entry["level"] = info.velk_level;
          entry["avatar_url"] = info.avatar_url.c_str();
          entry["mail"] = info.email_address.c_str();
          line["users"].append(entry);
        }
        break;
      }
      case velk::kVelkPlatformNotifyEventJoinGameByUser: {
        auto* e = static_cast<
            velk::velk_event::VelkPlatformNotifyEventJoinGameByUser*>(event);
        // The friend's id and the command line come from the platform's request, not from a call
        // of the script.
        line["friend"] = IdJson(e->velk_id_to_join.id);
        line["line"] = e->commandline_info.c_str();
        break;
      }
      case velk::kVelkEventFriendsMetadataChanged: {
        auto* e =
            static_cast<velk::velk_event::VelkFriendsMetadataChanged*>(event);
        line["friends"] = Json::Value(Json::arrayValue);
        for (uint32_t i = 0; i < e->friends_changed_metadata.size(); ++i) {
          const velk::VelkFriendMetadata& m =
              e->friends_changed_metadata.Item(i);
          Json::Value entry;
          entry["velk_id"] = IdJson(m.friend_velk_id.id);
          // An object rather than an array: a friend with no pairs gives {}, and if a key came
          // twice the later value would replace the earlier one.
          entry["pairs"] = Json::Value(Json::objectValue);
          for (uint32_t j = 0; j < m.metadatas.size(); ++j) {
            entry["pairs"][m.metadatas.Item(j).key.c_str()] =
                m.metadatas.Item(j).value.c_str();
          }
          line["friends"].append(entry);
        }
        break;
      }
      case velk::kVelkEventUsersInviteUsersResult:
        line["invite_type"] = static_cast<int>(
            static_cast<velk::velk_event::VelkUsersInviteUsersResult*>(event)
                ->invite_type);
        break;
      case velk::kVelkEventUsersShowChatWindowWithFriendResult:
        line["is_show"] =
            static_cast<velk::velk_event::VelkShowChatWindowWithFriendResult*>(
                event)
                ->is_show;
        // Read from the EventBase part of the event, while is_show above needs the cast to the
        // chat result's own type.
        line["velk_id"] = IdJson(event->velk_id.id);
        break;
      default:
        break;
    }
  }
};

// A call without "ids" gives an empty list, since a missing key reads as null and null has no
// elements to loop over. Order and duplicates are kept as the script wrote them; an element that
// jsoncpp can't turn into an unsigned 64-bit number fails in asUInt64.
velk::VelkArray<velk::VelkID> IdsOf(const Json::Value& ids) {
  velk::VelkArray<velk::VelkID> out;
  for (const Json::Value& id : ids) out.push_back(velk::VelkID(id.asUInt64()));
  return out;
}

// Plays the script's calls one at a time against the friends and users interfaces. Each
// asynchronous call pairs its request with the event that answers it.
class Player {
 public:
  // Asks VelkFactory() for both interfaces at once, which is why main builds the Player inside the
  // callback and not before RunScriptedGame.
  explicit Player(FriendsEvents* events)
      : events_(events),
        friends_(VelkFactory()->VelkFriends()),
        users_(VelkFactory()->VelkUsersHelper()) {}

  // Plays one call; false ends the run.
  bool Play(const Json::Value& call) {
    const std::string op = call["op"].asString();
    // Without "user_data" the operation's name is sent, so {"op": "update"} goes out with
    // "update". When the key is present its value must be a string, as asCString refuses other
    // types.
    const velk::VelkString user_data(call.get("user_data", op).asCString());
    // The line starts with the call's name and is handed to Await by pointer. In the calls below
    // the request is an argument of Await, so it has already been made, and its result code is
    // known, when Await begins.
    Json::Value line;
    line["call"] = op;
    // The one call answered at once: it writes its own line and awaits no event. An error code
    // only shows in "result"; the run goes on either way.
    if (op == "list") {
      velk::VelkArray<velk::VelkFriendInfo> list;
      line["result"] = static_cast<int>(friends_->GetFriendsList(&list));
      line["friends"] = Json::Value(Json::arrayValue);
      for (uint32_t i = 0; i < list.size(); ++i) {
        Json::Value entry = StateJson(list.Item(i).online_state);
        // Replaces the id StateJson took from the nested online state with the id of the list
        // entry itself.
        entry["velk_id"] = IdJson(list.Item(i).friend_velk_id.id);
        entry["type"] = list.Item(i).friend_type;
        line["friends"].append(entry);
      }
      EmitLine(line);
      return true;
    }
    // The answer is the event for a changed friends list; this call has no result event of its own
    // in kEventIds.
    if (op == "update") {
      return events_->Await(velk::kVelkEventFriendsFriendsListChanged, &line,
                            friends_->AsyncUpdateFriendsData(user_data));
    }
    if (op == "add_friend") {
      velk::VelkFriendsAddFriendRequest request;
      // A missing "target" reads as null and becomes id 0, which is sent like any other id.
      request.target_velk_id = call["target"].asUInt64();
      return events_->Await(velk::kVelkEventFriendsAddFriendResult, &line,
                            friends_->AsyncAddFriend(request, user_data));
    }
    // Asked through the friends interface but answered by a users event, which Describe writes as
    // "users".
    if (op == "personal_info") {
      return events_->Await(
          velk::kVelkEventUsersGetUsersInfo, &line,
          friends_->AsyncGetPersonalInfo(IdsOf(call["ids"]), user_data));
    }
    if (op == "report") {
      velk::VelkArray<velk::VelkUserPlayedWith> players;
      // Without "players" the loop doesn't run and an empty list is reported. Each player needs a
      // "text" string, because asCString fails on a missing one.
      for (const Json::Value& p : call["players"]) {
        velk::VelkUserPlayedWith entry;
        entry.velk_id = p["velk_id"].asUInt64();
        entry.user_rich_content = p["text"].asCString();
        players.push_back(entry);
      }
      return events_->Await(
          velk::kVelkEventFriendsReportPlayedWithUserListResult, &line,
          friends_->AsyncReportPlayedWithUserList(players, user_data));
    }
    if (op == "coplay_list") {
      return events_->Await(
          velk::kVelkEventFriendsQueryPlayedWithFriendsListResult, &line,
          friends_->AsyncQueryPlayedWithFriendsList(user_data));
    }
    if (op == "coplay_time") {
      return events_->Await(
          velk::kVelkEventFriendsQueryPlayedWithFriendsTimeResult, &line,
          friends_->AsyncQueryPlayedWithFriendsTime(IdsOf(call["ids"]),
                                                    user_data));
    }
    if (op == "coplay_games") {
      return events_->Await(
          velk::kVelkEventFriendsQueryPlayedWithFriendsGamesResult, &line,
          friends_->AsyncQueryPlayedWithFriendsGames(IdsOf(call["ids"]),
                                                     user_data));
    }
    if (op == "set_metadata") {
      velk::VelkArray<velk::VelkKeyValue> pairs;
      // The names come in jsoncpp's sorted key order, not in the order of the script. Without
      // "pairs" there are no names, and an empty list is sent.
      for (const std::string& key : call["pairs"].getMemberNames()) {
        // Values must be JSON strings: {"level": "5"} works, {"level": 5} fails in asCString.
        pairs.push_back({key.c_str(), call["pairs"][key].asCString()});
      }
      return events_->Await(velk::kVelkEventFriendsSetMetadataResult, &line,
                            friends_->AsyncSetMyMetadata(pairs, user_data));
    }
    // Awaits the same event as set_metadata; the "call" field of the line tells the two apart.
    if (op == "set_invite_line") {
      return events_->Await(velk::kVelkEventFriendsSetMetadataResult, &line,
                            friends_->AsyncSetInviteCommandLine(
                                call["line"].asCString(), user_data));
    }
    if (op == "invite") {
      velk::VelkInviteOptions options;
      // Type 1 unless the script says otherwise. The number is passed on without a check against
      // the enum's named values.
      options.invite_type =
          velk::EnumVelkUsersInviteType{call.get("type", 1).asInt()};
      return events_->Await(
          velk::kVelkEventUsersInviteUsersResult, &line,
          users_->AsyncInviteUsers(call["line"].asCString(), IdsOf(call["ids"]),
                                   options, user_data));
    }
    if (op == "chat") {
      return events_->Await(velk::kVelkEventUsersShowChatWindowWithFriendResult,
                            &line,
                            users_->AsyncShowChatWindowWithFriend(
                                call["target"].asUInt64(), user_data));
    }
    // Reached when no branch above matched. The line still names the call, and false ends the run,
    // so a misspelled operation stops the script.
    line["error"] = "unknown op";
    EmitLine(line);
    return false;
  }

 private:
  // None of the three pointers is freed here. events_ points at main's local object, which
  // outlives the run.
  FriendsEvents* events_;
  velk::IVelkFriends* friends_;
  velk::IVelkUsersHelper* users_;
};

}  // namespace

int main(int argc, char** argv) {
  FriendsEvents events;
  // The callback makes the Player, and the function it returns holds it in a shared_ptr, so copies
  // of that function play on the same Player and keep it alive.
  return velk::sandbox::RunScriptedGame(argc, argv, &events, kEventIds, [&] {
    auto player = std::make_shared<Player>(&events);
    return [player](const Json::Value& call) { return player->Play(call); };
  });
}
