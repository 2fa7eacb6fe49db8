// The friends metadata service: see velk_friends_common_impl.h. A friend's
// metadata is the friend's own player data of the game; reading it and
// clearing the player's own are one backend call each, run on the task pool.
#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/json_text.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

// Runs the friends metadata operations: reading a friend's stored values and clearing the player's
// own. A public method forwards to the Pimpl, which checks the offline state and the ids, posts a
// task holding copies of the arguments, and returns. The task builds the request, makes the
// backend call, lets CallOutcome turn the result into a code and fires one event carrying that
// code and the caller's user data. Reads share a single path, where the key list alone decides
// which event class answers. A request refused by the early checks posts no task, so its return
// value is the only answer.
VelkString TextOf(const std::string& text) {
  VelkString out;
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

// Compares the whole text, case included, so a key that merely begins with a reserved name counts
// as ordinary metadata.
bool IsKey(const VelkString& key, const char* reserved) {
  return std::strcmp(key.c_str(), reserved) == 0;
}

// The code of `call` once made: 5 when the exchange failed or the reply did
// not parse, 13 when the backend refused, else 0.
template <typename Response>
VelkResult CallOutcome(const char* operation, const service::ServiceCall& call,
                       const Response& reply) {
  // This must come before any look at the reply: after a failed exchange the reply may still hold
  // its defaults, and a default result of 0 would read as success.
  if (!call.arrived()) {
    VELK_LOGF_ERROR("[VelkFriendsCommonImpl]%s, invoke failed, result = [%d]",
                    operation, call.failure_code());
    return kErrorNetworkError;
  }
  VELK_LOGF_TRACE("[VelkFriendsCommonImpl]%s, rsp = [%s]", operation,
                  MessageLogText(reply).c_str());
  // The backend's own code goes to the log only; the caller gets 13 whatever the refusal was.
  if (reply.result() != 0) {
    VELK_LOGF_ERROR("[VelkFriendsCommonImpl]%s, result = [%u]", operation,
                    reply.result());
    return static_cast<VelkResult>(13);
  }
  return kSuccess;
}

// An id as the played-game value writes it: text of decimal digits, read as
// a signed 64-bit number would be (leading blanks, a sign, saturation), and
// kept as its unsigned pattern.
uint64_t IdOf(const Json::Value& value) {
  // Stays empty for a JSON number, null, array or object, and the conversion below then gives 0:
  // "42" in quotes yields 42, a bare 42 yields 0.
  std::string text;
  if (value.isString()) {
    text = value.asString();
  } else if (value.isBool()) {
    text = value.asBool() ? "true" : "false";
  }
  // Conversion stops at the first character that is not a digit, so "12ab" gives 12 and "true"
  // gives 0. "-1" becomes 18446744073709551615 through the cast, and text too large for the signed
  // range ends at 9223372036854775807.
  return static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// "room_id" or "game_server_id": an array of objects that carry the same
// key (null for none), or the id itself.
void ReadIds(const Json::Value& root, const char* key, const char* array_line,
             const char* single_line, VelkArray<uint64_t>* ids) {
  // An absent key leaves the list empty, which the caller later turns into a false flag.
  if (!root.isMember(key)) return;
  const Json::Value& member = root[key];
  if (member.isNull() || member.isArray()) {
    // A null member has no elements, so the loop adds nothing for it.
    for (const Json::Value& element : member) {
      // The object test has to come first, since isMember may only be asked of an object or null.
      // For "room_id": [{"room_id":"7"}, 5, {"room_id":"8"}] the 5 is skipped and the list becomes
      // 7, 8.
      if (!element.isObject() || !element.isMember(key)) continue;
      const uint64_t id = IdOf(element[key]);
      // The caller's text is used as the format string, so it must hold exactly one conversion for
      // an unsigned 64-bit value.
      VELK_LOGF_TRACE(array_line, id);
      ids->push_back(id);
    }
    return;
  }
  // A member that is neither null nor an array adds exactly one id: "room_id": "7" gives a list
  // holding just 7.
  const uint64_t id = IdOf(member);
  VELK_LOGF_TRACE(single_line, id);
  ids->push_back(id);
}

}  // namespace

// A reserved key selects its own type only when it is the sole key. Asked together with another
// key, as in "velk_friend_commandline" plus "hp", it is read as ordinary metadata and comes back
// as one entry among the others.
FriendMetadataType GetFriendMetadataType(const VelkArray<VelkString>& keys) {
  if (keys.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsCommonImpl]GetFriendMetadataType, input param is "
        "invalid");
    return FriendMetadataType::kInvalid;
  }
  FriendMetadataType type = FriendMetadataType::kMetadata;
  if (keys.size() == 1 && IsKey(keys.Item(0), kFriendCommandLineKey)) {
    type = FriendMetadataType::kInviteCommandLine;
  } else if (keys.size() == 1 && IsKey(keys.Item(0), kPlayedGameKey)) {
    type = FriendMetadataType::kPlayedGames;
  }
  VELK_LOGF_TRACE(
      "[VelkFriendsCommonImpl]GetFriendMetadataType, metadata_type = [%u]",
      static_cast<uint32_t>(type));
  return type;
}

// Every check stands before the single append at the end, so an early return leaves the list as it
// was. The caller is not told of a failure: it sees a list without a new record, and the reason is
// only in the log.
void ParseQueryFriendPlayedGamesResult(
    const std::string& text, VelkArray<VelkFriendPlayedGameInfo>* list) {
  // The value can carry room passwords of the game's own making: its size
  // only.
  VELK_LOGF_TRACE(
      "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, json_value "
      "length = [%zu]",
      text.size());
  if (text.empty()) {
    VELK_LOG_TRACE(
        "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, input "
        "param is invalid");
    return;
  }
  Json::Value root;
  if (!ParseJsonText(text, &root)) {
    VELK_LOG_ERROR(
        "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, json "
        "parse failed");
    return;
  }
  // Arrays, numbers and strings must stop here, because the isMember calls below need an object or
  // null. A null root passes, has no members, and ends at the "game_id" check.
  if (!root.isObject() && !root.isNull()) {
    VELK_LOG_ERROR(
        "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, json "
        "value is invalid");
    return;
  }
  if (!root.isMember("game_id")) {
    VELK_LOG_ERROR(
        "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, no "
        "game_id value");
    return;
  }
  if (!root.isMember("velk_id")) {
    VELK_LOG_ERROR(
        "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, no "
        "velk_id value");
    return;
  }
  VelkFriendPlayedGameInfo info;
  // Only the presence of the two ids was checked. Text that does not read as a number gives 0 here
  // and the record is still appended.
  info.game_id = IdOf(root["game_id"]);
  info.friend_id = IdOf(root["velk_id"]);
  ReadIds(root, "room_id",
          "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, is array "
          "room_id:%" PRIu64,
          "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, not "
          "array room_id:%" PRIu64,
          &info.room_id_list);
  ReadIds(root, "game_server_id",
          "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, array "
          "game_server_id:%" PRIu64,
          "[VelkFriendsCommonImpl]ParseQueryFriendPlayedGamesResult, not "
          "array game_server_id:%" PRIu64,
          &info.game_server_id_list);
  // Both flags are derived from the lists, so they must be set after the two ReadIds calls.
  info.in_room = info.room_id_list.size() != 0;
  info.in_game_server = info.game_server_id_list.size() != 0;
  // The same value for each record; it is not read from the text.
  info.friend_played_game_play_state = 1;
  list->push_back(info);
}

// Keeps nothing: every task carries copies of its arguments and holds a
// plain pointer, since the implementation lives until the library unloads.
class VelkFriendsCommonImpl::Pimpl {
 public:
  // The return value tells only whether the request was accepted. The outcome of the read arrives
  // later in an event, matched to the request by user_data.
  VelkResult AsyncGetFriendMetadata(uint64_t game_id, const VelkID& velk_id,
                                    const VelkID& friend_velk_id,
                                    const VelkArray<VelkString>& keys,
                                    const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkFriendsCommonImpl]AsyncGetFriendMetadata, game_id = [%" PRIu64
        "], velk_id = [%" PRIu64 "], friend_velk_id = [%" PRIu64
        "], user_data = [%s]",
        game_id, velk_id.id, friend_velk_id.id, user_data.c_str());
    // Tested before the arguments, so an invalid request made offline gets the offline code, not
    // the invalid-parameter one.
    if (VelkSDKGlobal::Instance().IsOfflineMode()) {
      return static_cast<VelkResult>(kResultOfflineMode);
    }
    // An empty key list has to be refused here: in the task it would be of type kInvalid, which
    // ends without an event and would leave the game waiting.
    if (game_id == 0 || velk_id.id == 0 || friend_velk_id.id == 0 ||
        keys.size() == 0) {
      VELK_LOG_ERROR(
          "[VelkFriendsCommonImpl]AsyncGetFriendMetadata, input param is "
          "invalid");
      return kErrorInvalidParam;
    }
    Post(game_id, velk_id, friend_velk_id, keys, user_data);
    return kSuccess;
  }

  VelkResult AsyncClearAllMyMetadata(uint64_t game_id, const VelkID& velk_id,
                                     const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkFriendsCommonImpl]AsyncClearAllMyMetadata, game_id = [%" PRIu64
        "], velk_id = [%" PRIu64 "], user_data = [%s]",
        game_id, velk_id.id, user_data.c_str());
    if (VelkSDKGlobal::Instance().IsOfflineMode()) {
      return static_cast<VelkResult>(kResultOfflineMode);
    }
    if (game_id == 0 || velk_id.id == 0) {
      VELK_LOG_ERROR(
          "[VelkFriendsCommonImpl]AsyncClearAllMyMetadata, input param is "
          "invalid");
      return kErrorInvalidParam;
    }
    // The arguments arrive as references that may be gone once this method returns, so the lambda
    // captures them by value.
    AsyncPostTask(
        [this, game_id, velk_id, user_data] {
          DoClearAllMyMetadata(game_id, velk_id, user_data);
        },
        nullptr);
    return kSuccess;
  }

  VelkResult AsyncGetInviteCommandLine(uint64_t game_id, const VelkID& velk_id,
                                       const VelkID& friend_velk_id,
                                       const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkFriendsCommonImpl]AsyncGetInviteCommandLine, game_id = [%" PRIu64
        "], velk_id = [%" PRIu64 "], friend_velk_id = [%" PRIu64
        "], user_data = [%s]",
        game_id, velk_id.id, friend_velk_id.id, user_data.c_str());
    if (VelkSDKGlobal::Instance().IsOfflineMode()) {
      return static_cast<VelkResult>(kResultOfflineMode);
    }
    // The game id is not checked: the command line is read as asked.
    if (velk_id.id == 0 || friend_velk_id.id == 0) {
      VELK_LOG_ERROR(
          "[VelkFriendsCommonImpl]AsyncGetInviteCommandLine, input param is "
          "invalid");
      return kErrorInvalidParam;
    }
    // A list with just this key makes GetFriendMetadataType choose kInviteCommandLine in the task,
    // which is what selects the event. Adding a second key here would change the answer to the
    // general metadata event.
    VelkArray<VelkString> keys;
    keys.push_back(VelkString(kFriendCommandLineKey));
    Post(game_id, velk_id, friend_velk_id, keys, user_data);
    return kSuccess;
  }

 private:
  // Shared by both kinds of read. The keys are copied into the task, and the type is worked out
  // from them there rather than passed along.
  void Post(uint64_t game_id, const VelkID& velk_id,
            const VelkID& friend_velk_id, const VelkArray<VelkString>& keys,
            const VelkString& user_data) {
    AsyncPostTask(
        [this, game_id, velk_id, friend_velk_id, keys, user_data] {
          DoGetFriendMetadata(game_id, velk_id, friend_velk_id, keys,
                              user_data);
        },
        nullptr);
  }

  // Fills the fields common to the events. The result is copied at this moment, so a caller must
  // have settled its code first.
  static void Stamp(EventBase* event, uint64_t game_id, const VelkID& velk_id,
                    const VelkString& user_data, VelkResult result) {
    event->velk_id = velk_id;
    event->game_id = game_id;
    event->user_data = user_data;
    event->result = result;
  }

  // Runs as the posted task. Once the type is known to be valid, each path below fires exactly one
  // event, also when the backend call failed.
  void DoGetFriendMetadata(uint64_t game_id, const VelkID& velk_id,
                           const VelkID& friend_velk_id,
                           const VelkArray<VelkString>& keys,
                           const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkFriendsCommonImpl]DoGetFriendMetadata, game_id = [%" PRIu64
        "], velk_id = [%" PRIu64 "], friend_velk_id = [%" PRIu64
        "], user_data = [%s]",
        game_id, velk_id.id, friend_velk_id.id, user_data.c_str());
    const FriendMetadataType type = GetFriendMetadataType(keys);
    if (type == FriendMetadataType::kInvalid) {
      VELK_LOG_ERROR(
          "[VelkFriendsCommonImpl]DoGetFriendMetadata, input param is "
          "invalid");
      VELK_LOG_ERROR(
          "[VelkFriendsCommonImpl]DoGetFriendMetadata, metadata_type is "
          "invalid");
      // Leaves before the backend call and without an event. Both methods that post this task
      // supply at least one key, so they do not lead here.
      return;
    }
    GetPlayerDatasRequest request;
    // The request names the friend as the owner of the data. The player's own id is not sent in it
    // and serves only to stamp the event.
    request.mutable_player_id()->set_velkid(friend_velk_id.id);
    request.mutable_player_id()->set_gameid(game_id);
    // One request entry per key, in the caller's order, with duplicates kept.
    for (uint32_t i = 0; i < keys.size(); ++i) {
      request.add_key_list()->set_common_key(keys.Item(i).c_str());
    }
    VELK_LOGF_TRACE("[VelkFriendsCommonImpl]DoGetFriendMetadata, req = [%s]",
                    MessageLogText(request).c_str());
    GetPlayerDatasResponse reply;
    service::ServiceCall call;
    call.Call("PersonalGamedataServer.GetPlayerDatas", request, &reply);
    // Not const, because the invite command line case may still replace it with the error of its
    // single entry.
    VelkResult code = CallOutcome("DoGetFriendMetadata", call, reply);
    if (code == kSuccess) {
      VELK_LOGF_TRACE(
          "[VelkFriendsCommonImpl]DoGetFriendMetadata, list_size = [%u]",
          static_cast<uint32_t>(reply.key_value_list_size()));
    }
    // Types 2 and 3 read the one entry they asked for; a reply without it
    // has nothing to give.
    const CommonKeyValueNode* first =
        code == kSuccess && reply.key_value_list_size() > 0
            ? &reply.key_value_list(0)
            : nullptr;
    switch (type) {
      case FriendMetadataType::kMetadata: {
        auto* event = new velk_event::VelkFriendsGetMetadataResult;
        Stamp(event, game_id, velk_id, user_data, code);
        event->friend_id = friend_velk_id;
        // After a failed call the event still goes out, with the code and an empty entry list.
        if (code == kSuccess) {
          for (const CommonKeyValueNode& node : reply.key_value_list()) {
            VelkKeyValueResult entry;
            // A failure of one key stays in its own entry, and the event's result remains success.
            // If the second of three nodes fails, the event holds three entries, the second with
            // an error code and no key or value set, so a reader must check each entry before
            // using it.
            if (node.error_code() != 0) {
              entry.error_code = kErrorGameServerGetMetadataFailed;
            } else {
              entry.error_code = kSuccess;
              entry.key = TextOf(node.common_key());
              entry.value = TextOf(node.common_value());
            }
            event->friend_kvs.push_back(entry);
          }
        }
        CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
        return;
      }
      case FriendMetadataType::kInviteCommandLine: {
        auto* event = new velk_event::VelkFriendsGetInviteCommandLine;
        event->friend_id = friend_velk_id;
        if (first != nullptr && first->error_code() != 0) {
          // The backend could not read the value: not an empty one.
          code = kErrorGameServerGetMetadataFailed;
        } else if (first != nullptr) {
          // With a successful call but no entry in the reply, neither branch runs: the event
          // reports success and the command line is left unset.
          event->invite_command_line = TextOf(first->common_value());
        }
        // Stamped last, unlike the other two cases, because the check above can change the code;
        // an earlier stamp would report success for a value that could not be read.
        Stamp(event, game_id, velk_id, user_data, code);
        CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
        return;
      }
      case FriendMetadataType::kPlayedGames: {
        auto* event = new velk_event::VelkFriendsQueryFriendPlayedGamesResult;
        Stamp(event, game_id, velk_id, user_data, code);
        if (first != nullptr) {
          // Text that does not parse leaves the list empty while the event keeps the result of the
          // call, so success with no record is a possible answer.
          ParseQueryFriendPlayedGamesResult(
              first->common_value(), &event->friend_played_games_info_list);
        }
        CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
        return;
      }
      // Already handled by the early return above; the case keeps the switch covering each value
      // of the enum.
      case FriendMetadataType::kInvalid:
        return;
    }
  }

  void DoClearAllMyMetadata(uint64_t game_id, const VelkID& velk_id,
                            const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkFriendsCommonImpl]DoClearAllMyMetadata, game_id = [%" PRIu64
        "], velk_id = [%" PRIu64 "], user_data = [%s]",
        game_id, velk_id.id, user_data.c_str());
    ClearPlayerDatasRequest request;
    // Here the player is the owner of the data, whereas the read above puts the friend's id in
    // this field.
    request.mutable_player_id()->set_velkid(velk_id.id);
    request.mutable_player_id()->set_gameid(game_id);
    request.set_notify_friends_when_changed(true);
    VELK_LOGF_TRACE("[VelkFriendsCommonImpl]DoClearAllMyMetadata, req = [%s]",
                    MessageLogText(request).c_str());
    ClearPlayerDatasResponse reply;
    service::ServiceCall call;
    call.Call("PersonalGamedataServer.ClearPlayerDatas", request, &reply);
    const VelkResult code = CallOutcome("DoClearAllMyMetadata", call, reply);
    if (code == kSuccess) {
      VELK_LOG_TRACE("[VelkFriendsCommonImpl]DoClearAllMyMetadata, success");
    }
    // Made for success and failure alike, so the game hears of each clear that was posted; the
    // code tells the two apart.
    auto* event = new velk_event::VelkFriendsClearMetadataResult;
    Stamp(event, game_id, velk_id, user_data, code);
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  }
};

VelkFriendsCommonImpl& VelkFriendsCommonImpl::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkFriendsCommonImpl* const service =
      new VelkFriendsCommonImpl(std::make_shared<Pimpl>());
  return *service;
}

// Leaves pimpl_ null, the state in which ForwardOr has no implementation to call.
VelkFriendsCommonImpl::VelkFriendsCommonImpl() = default;
VelkFriendsCommonImpl::VelkFriendsCommonImpl(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkFriendsCommonImpl::~VelkFriendsCommonImpl() = default;

// The checks live in the Pimpl method, not here. Both ids have the same type, so swapping them in
// the forwarded list would still compile and would read the player's own data in place of the
// friend's.
VelkResult VelkFriendsCommonImpl::AsyncGetFriendMetadata(
    uint64_t game_id, const VelkID& velk_id, const VelkID& friend_velk_id,
    const VelkArray<VelkString>& keys, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetFriendMetadata, game_id, velk_id,
                   friend_velk_id, keys, user_data);
}

VelkResult VelkFriendsCommonImpl::AsyncClearAllMyMetadata(
    uint64_t game_id, const VelkID& velk_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncClearAllMyMetadata, game_id, velk_id,
                   user_data);
}

VelkResult VelkFriendsCommonImpl::AsyncGetInviteCommandLine(
    uint64_t game_id, const VelkID& velk_id, const VelkID& friend_velk_id,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetInviteCommandLine, game_id, velk_id,
                   friend_velk_id, user_data);
}

}  // namespace velk
