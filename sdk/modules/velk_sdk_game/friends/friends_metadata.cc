// The friends component's metadata: the user's own key-values, the invite
// command line, the played-game record of rooms and game servers, the join
// of a friend's game and the notice that friends' metadata changed.
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_system_events.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"
#include "velk/share/proto/cs/push_content_message.pb.h"

namespace velk {
namespace {

// Notices: a friend's metadata and a friend's invitation to join, as pushed.
const NoticeIds kNotices{kVelkPlatformNotifyEventJoinGameByUser,
                         kVelkEventFriendsMetadataChanged};

using velk_game_protocol::VelkGameMessage;

// The limits are inclusive: 50 pairs, a key of 256 and a value of 1024 still pass. The value limit
// also bounds the played-game record, which does not go through CheckMetadata.
constexpr uint32_t kMaxPairs = 50;
constexpr uint32_t kMaxKeyLength = 256;
constexpr uint32_t kMaxValueLength = 1024;
// Must stay in lower case, since HasReservedPrefix lowers only the key's letters before comparing.
constexpr char kReservedPrefix[] = "velk";
// Keys holding this anywhere are the library's, never listed to the game.
constexpr char kLibraryKeyMark[] = "velk_";
// A friend's listing that has not ended after this many pages is dropped: a
// backend whose cursor never reaches 0 would hold the worker for ever.
constexpr uint32_t kMaxMetadataPages = 1000;

// Goes through the C string, so a text holding a null character is cut at the first one.
std::string Text(const VelkString& text) { return text.c_str(); }

// Ignores case, so "VELKroom" is reserved as well as "velk_room". A key shorter than the prefix,
// such as "vel", differs at its terminating null, so the loop stops there and does not read past
// the end.
bool HasReservedPrefix(const VelkString& key) {
  const char* text = key.c_str();
  for (size_t i = 0; kReservedPrefix[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kReservedPrefix[i])
      return false;
  }
  return true;
}

// Builds one object per id, skipping zeros: ids 5, 0, 7 with member "room_id" give
// [{"room_id":"5"},{"room_id":"7"}]. The ids are written as text, which keeps all 64 bits even for
// a JSON reader that holds numbers as doubles.
Json::Value IdObjects(const std::vector<uint64_t>& ids, const char* member) {
  Json::Value list(Json::arrayValue);
  for (uint64_t id : ids) {
    if (id == 0) continue;
    Json::Value entry(Json::objectValue);
    entry[member] = std::to_string(id);
    list.append(entry);
  }
  // No entry at all is null, not an empty array.
  return list.empty() ? Json::Value() : list;
}

// The text printed for a line that must not reach the log: a command line
// may carry a room password.
unsigned Length(const std::string& text) {
  return static_cast<unsigned>(text.size());
}

}  // namespace

// The first pair that breaks a rule decides the result, and within a pair the order is key length,
// value length, reserved prefix. `inner_use` lifts only the prefix rule, so the library can write
// its own keys but keeps to the same sizes.
VelkResult VelkFriendsImpl::Pimpl::CheckMetadata(
    const VelkArray<VelkKeyValue>& key_values, bool inner_use) const {
  if (key_values.size() == 0 || key_values.size() > kMaxPairs) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncSetMyMetadata, input param is invalid");
    return kErrorInvalidParam;
  }
  for (uint32_t i = 0; i < key_values.size(); ++i) {
    const VelkKeyValue& pair = key_values.Item(i);
    if (pair.key.size() > kMaxKeyLength) {
      VELK_LOGF_ERROR("[VelkFriendsImpl]AsyncSetMyMetadata, invalid key[%s]",
                      pair.key.c_str());
      return kErrorFriendsMetadataKeyLenInvalid;
    }
    if (pair.value.size() > kMaxValueLength) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]AsyncSetMyMetadata, invalid value, length = [%u]",
          pair.value.size());
      return kErrorFriendsMetadataValueLenInvalid;
    }
    if (!inner_use && HasReservedPrefix(pair.key)) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]AsyncSetMyMetadata, the name of key is invalid, "
          "key = [%s]",
          pair.key.c_str());
      return kErrorFriendsMetadataKeyInvalid;
    }
  }
  return kSuccess;
}

// Refusals come back at once as the return value and no event follows them. kSuccess means only
// that the write was queued; its outcome arrives later as a VelkFriendsSetMetadataResult event
// carrying `user_data`, and only when `inner_use` is false.
VelkResult VelkFriendsImpl::Pimpl::AsyncSetMyMetadata(
    const VelkArray<VelkKeyValue>& key_values, const VelkString& user_data,
    bool inner_use, bool need_notify_friends) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncSetMyMetadata, size = [%u], user_data = [%s], "
      "inner_use = [%u], need_notify_friends = [%u]",
      key_values.size(), user_data.c_str(), inner_use ? 1u : 0u,
      need_notify_friends ? 1u : 0u);
  // Tested before the arguments, so offline mode answers with its own code even for pairs that
  // would be refused.
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  const VelkResult checked = CheckMetadata(key_values, inner_use);
  if (checked != kSuccess) return checked;
  // The arguments are captured by value because the caller's references may be gone when the task
  // runs. `this` is captured as a plain pointer, so the object has to outlive the task.
  Post([this, key_values, user_data, inner_use, need_notify_friends] {
    DoSetMyMetadata(key_values, user_data, inner_use, need_notify_friends);
  });
  return kSuccess;
}

// Waits for the backend, so it belongs in a posted task. It checks no limits itself: callers
// either ran CheckMetadata, measured the value themselves or mean to send it unlimited.
void VelkFriendsImpl::Pimpl::DoSetMyMetadata(
    const VelkArray<VelkKeyValue>& key_values, const VelkString& user_data,
    bool inner_use, bool need_notify_friends) {
  SetPlayerDatasRequest request;
  request.mutable_player_id()->set_velkid(velk_id_);
  request.mutable_player_id()->set_gameid(game_id_);
  for (uint32_t i = 0; i < key_values.size(); ++i) {
    CommonKeyValueNode* node = request.add_key_value_list();
    node->set_common_key(Text(key_values.Item(i).key));
    node->set_common_value(Text(key_values.Item(i).value));
  }
  request.set_notify_friends_when_changed(need_notify_friends);
  VELK_LOGF_TRACE("[VelkFriendsImpl]DoSetMyMetadata, req = [%s]",
                  MessageLogText(request).c_str());
  SetPlayerDatasResponse reply;
  service::ServiceCall call(outside_);
  VelkResult result = kSuccess;
  // Two failures are kept apart: a call that brought no reply becomes kErrorNetworkError, while a
  // reply with a nonzero result becomes kResultReplyFailure. The backend's own number goes only to
  // the log.
  if (!call.Call("PersonalGamedataServer.SetPlayerDatas", request, &reply)) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]DoSetMyMetadata, invoke failed, result = [%d]",
        call.failure_code());
    result = kErrorNetworkError;
  } else if (reply.result() != 0) {
    VELK_LOGF_ERROR("[VelkFriendsImpl]DoSetMyMetadata, result = [%u]",
                    static_cast<uint32_t>(reply.result()));
    result = static_cast<VelkResult>(kResultReplyFailure);
  }
  // The library's own writes end in the log alone; an event for them would answer a request the
  // game did not make.
  if (!inner_use) {
    Fire(new velk_event::VelkFriendsSetMetadataResult, result, user_data);
  }
}

VelkResult VelkFriendsImpl::Pimpl::AsyncGetFriendMetadata(
    const VelkID& velk_id, const VelkArray<VelkString>& keys,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncGetFriendMetadata, velk_id = [%llu], size = "
      "[%u], user_data = [%s]",
      static_cast<unsigned long long>(velk_id.id), keys.size(),
      user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (velk_id.id == 0 || keys.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncGetFriendMetadata, input param is invalid");
    return kErrorInvalidParam;
  }
  return outside_.get_friend_metadata(game_id_, velk_id_, velk_id.id, keys,
                                      user_data);
}

VelkResult VelkFriendsImpl::Pimpl::AsyncClearAllMyMetadata(
    const VelkString& user_data) {
  VELK_LOGF_TRACE("[VelkFriendsImpl]AsyncClearAllMyMetadata, user_data = [%s]",
                  user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  return outside_.clear_all_my_metadata(game_id_, velk_id_, user_data);
}

VelkResult VelkFriendsImpl::Pimpl::AsyncGetInviteCommandLine(
    const VelkID& velk_id, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncGetInviteCommandLine, velk_id = [%llu], "
      "user_data = [%s]",
      static_cast<unsigned long long>(velk_id.id), user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (velk_id.id == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncGetInviteCommandLine, input param is invalid");
    return kErrorInvalidParam;
  }
  return outside_.get_invite_command_line(game_id_, velk_id_, velk_id.id,
                                          user_data);
}

// A friend's record is ordinary metadata under kPlayedGameKey, the key DoWritePlayedGameRecord
// writes, so this is a metadata query for that single key.
VelkResult VelkFriendsImpl::Pimpl::AsyncQueryFriendPlayedGamesInfo(
    const VelkID& velk_id, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncQueryFriendPlayedGamesInfo, velk_id = [%llu], "
      "user_data = [%s]",
      static_cast<unsigned long long>(velk_id.id), user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (velk_id.id == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncQueryFriendPlayedGamesInfo, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  VelkArray<VelkString> keys;
  keys.push_back(kPlayedGameKey);
  return outside_.get_friend_metadata(game_id_, velk_id_, velk_id.id, keys,
                                      user_data);
}

// Starts two independent things: a queued write to the backend and an immediate message to the
// platform. The message can therefore leave before the backend holds the new line, and kSuccess
// vouches for neither of them.
VelkResult VelkFriendsImpl::Pimpl::AsyncSetInviteCommandLine(
    const VelkString& command_line, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncSetInviteCommandLine, command_line length = "
      "[%u], user_data = [%s]",
      command_line.size(), user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back({kFriendCommandLineKey, command_line});
  // No limits here: the line is the game's own and may be long.
  Post([this, pairs, user_data] {
    // `inner_use` is false here so that the game gets its result event.
    DoSetMyMetadata(pairs, user_data, /*inner_use=*/false,
                    /*need_notify_friends=*/false);
  });
  OnSouceStateChanged(Text(command_line));
  return kSuccess;
}

// Tells the platform process about the new command line over a pipe whose id is derived from the
// game id. A missing pipe or a failed send is logged and not retried, and the caller is not told.
void VelkFriendsImpl::Pimpl::OnSouceStateChanged(
    const std::string& command_line) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]OnSouceStateChanged, command_line length = [%u]",
      Length(command_line));
  const uint32_t pipe_id = FriendsPlatformPipeId(game_id_);
  if (!outside_.is_pipe_available(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]OnSouceStateChanged, pipe is not available, pipe_id "
        "= [%u]",
        pipe_id);
    return;
  }
  const VelkGameMessage message = SourceStateMessage(game_id_, command_line);
  if (outside_.send_package(pipe_id, message)) {
    VELK_LOG_TRACE(
        "[VelkFriendsImpl]OnSouceStateChanged, send pipe data success");
  } else {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]OnSouceStateChanged, send pipe data failed");
  }
}

// Keeps the calling thread waiting until the backend answers; DoJoinFriendGame calls it from a
// posted task. `command_line` is written only on success, so after a failure it still holds what
// the caller put there.
VelkResult VelkFriendsImpl::Pimpl::SyncGetInviteCommandLine(
    uint64_t game_id, uint64_t velk_id, VelkString* command_line) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]SyncGetInviteCommandLine, game_id = [%llu], velk_id = "
      "[%llu]",
      static_cast<unsigned long long>(game_id),
      static_cast<unsigned long long>(velk_id));
  if (game_id == 0 || velk_id == 0 || command_line == nullptr) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]SyncGetInviteCommandLine, input param is invalid");
    return kErrorInvalidParam;
  }
  GetPlayerDatasRequest request;
  request.mutable_player_id()->set_velkid(velk_id);
  request.mutable_player_id()->set_gameid(game_id);
  // A single key is asked for, which is why only the first entry of the reply is looked at below.
  request.add_key_list()->set_common_key(kFriendCommandLineKey);
  VELK_LOGF_TRACE("[VelkFriendsImpl]SyncGetInviteCommandLine, req = [%s]",
                  MessageLogText(request).c_str());
  GetPlayerDatasResponse reply;
  service::ServiceCall call(outside_);
  if (!call.Call("PersonalGamedataServer.GetPlayerDatas", request, &reply)) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]SyncGetInviteCommandLine, invoke failed, result = "
        "[%d]",
        call.failure_code());
    return kErrorNetworkError;
  }
  if (reply.result() != 0) {
    VELK_LOGF_ERROR("[VelkFriendsImpl]SyncGetInviteCommandLine, result = [%u]",
                    static_cast<uint32_t>(reply.result()));
    return static_cast<VelkResult>(kResultReplyFailure);
  }
  // An empty list has no entry 0 to read, so the key is left empty and the comparison below turns
  // the reply away before the value is touched.
  const std::string key = reply.key_value_list_size() == 0
                              ? std::string()
                              : reply.key_value_list(0).common_key();
  if (key != kFriendCommandLineKey) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]SyncGetInviteCommandLine, get command line failed, "
        "key = [%s]",
        key.c_str());
    return kFailure;
  }
  const std::string& value = reply.key_value_list(0).common_value();
  command_line->assign(value.c_str(), static_cast<uint32_t>(value.size()));
  return kSuccess;
}

// Only checks the message on the receiving thread; the lookup of the friend's command line waits
// on the network and is posted.
void VelkFriendsImpl::Pimpl::ReceiveJoinFriendGameMessage(
    const VelkGameMessage& package) {
  if (!package.has_join_friend_game()) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceiveJoinFriendGameMessage, no join_friend_game "
        "value");
    return;
  }
  const auto& join = package.join_friend_game();
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]ReceiveJoinFriendGameMessage, game_id = [%llu], "
      "friend_velk_id = [%llu]",
      static_cast<unsigned long long>(join.game_id()),
      static_cast<unsigned long long>(join.friend_velk_id()));
  if (join.friend_velk_id() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceiveJoinFriendGameMessage, friend_velk_id is "
        "invalid");
    return;
  }
  // The object serves one game, so a join meant for another game id is dropped.
  if (join.game_id() != game_id_) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]ReceiveJoinFriendGameMessage, game_id[%llu] != "
        "game_id_[%llu]",
        static_cast<unsigned long long>(join.game_id()),
        static_cast<unsigned long long>(game_id_));
    return;
  }
  // Copied out because `join` refers into the package, which may be gone when the task runs.
  const uint64_t game_id = join.game_id();
  const uint64_t friend_id = join.friend_velk_id();
  Post([this, game_id, friend_id] { DoJoinFriendGame(game_id, friend_id); });
}

// Fetches the friend's command line first and fires the join event only with that line in hand. If
// the lookup fails the game hears nothing and only the log shows it.
void VelkFriendsImpl::Pimpl::DoJoinFriendGame(uint64_t game_id,
                                              uint64_t friend_velk_id) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]DoJoinFriendGame, game_id = [%llu], friend_velk_id = "
      "[%llu]",
      static_cast<unsigned long long>(game_id),
      static_cast<unsigned long long>(friend_velk_id));
  VelkString command_line;
  const VelkResult result =
      SyncGetInviteCommandLine(game_id, friend_velk_id, &command_line);
  if (result != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]DoJoinFriendGame, get invite command line failed, "
        "ret = [%u]",
        static_cast<uint32_t>(result));
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]DoJoinFriendGame, command_line length = [%u]",
      command_line.size());
  auto* event = new velk_event::VelkPlatformNotifyEventJoinGameByUser;
  event->velk_id_to_join = friend_velk_id;
  event->commandline_info = command_line;
  // The user data is empty because the join came from the platform and answers no call by the
  // game.
  Fire(event, kSuccess, VelkString());
}

// ---- The played-game record ----------------------------------------------

VelkFriendsImpl::Pimpl::PlayedGameLists
VelkFriendsImpl::Pimpl::PlayedGameListsLocked() const {
  // The caller must hold lock_. Returning copies lets the text be built after the lock is
  // released. The values follow the member order of PlayedGameLists; swapping the two leading ids
  // would still compile.
  return {game_id_, velk_id_, room_ids_, game_server_ids_};
}

// Game 10, user 20, room 30 and no server give
// {"game_id":"10","game_server_id":null,"room_id":[{"room_id":"30"}],"velk_id":"20"} and a
// newline. The newline counts towards the value limit.
std::string VelkFriendsImpl::Pimpl::PlayedGameRecord(
    const PlayedGameLists& lists) {
  Json::Value record(Json::objectValue);
  record["game_id"] = std::to_string(lists.game_id);
  record["velk_id"] = std::to_string(lists.velk_id);
  record["room_id"] = IdObjects(lists.room_ids, "room_id");
  record["game_server_id"] = IdObjects(lists.game_server_ids, "game_server_id");
  Json::StreamWriterBuilder writer;
  // An empty indentation puts the whole record on one line without padding, which leaves more of
  // the limited length for ids.
  writer["indentation"] = "";
  return Json::writeString(writer, record) + "\n";
}

VelkResult VelkFriendsImpl::Pimpl::AsyncSetPlayedGameMetadata() {
  PlayedGameLists lists;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lists = PlayedGameListsLocked();
  }
  const size_t rooms = lists.room_ids.size();
  const size_t servers = lists.game_server_ids.size();
  // Only lists can take the record past its bound: without them it is the
  // two ids (under a hundred bytes), which the write builds anyway. Every
  // start clears both, so its record is not built twice on the game's
  // thread.
  const std::string record =
      rooms != 0 || servers != 0 ? PlayedGameRecord(lists) : std::string();
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncSetPlayedGameMetadata, room size = [%u], game "
      "server size = [%u]",
      static_cast<uint32_t>(rooms), static_cast<uint32_t>(servers));
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (record.size() > kMaxValueLength) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]AsyncSetMyMetadata, invalid value, length = [%u]",
        Length(record));
    return kErrorFriendsMetadataValueLenInvalid;
  }
  // Writes may be asked from several threads at once; one queue and a text
  // built when the write runs leave the backend with the latest lists.
  PostSerial([this] { DoWritePlayedGameRecord(); });
  return kSuccess;
}

// Takes the lists afresh, so if two changes are queued before the first write runs, both writes
// send the state after the second change.
void VelkFriendsImpl::Pimpl::DoWritePlayedGameRecord() {
  PlayedGameLists lists;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lists = PlayedGameListsLocked();
  }
  const std::string record = PlayedGameRecord(lists);
  if (record.size() > kMaxValueLength) return;  // refused when it was asked
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back({kPlayedGameKey, record.c_str()});
  // With `inner_use` set no result event is fired, so the text passed as user data does not reach
  // the game.
  DoSetMyMetadata(pairs, "AsyncSetPlayedGameMetadata", /*inner_use=*/true,
                  /*need_notify_friends=*/false);
}

// Shared by rooms and servers; `ids` must point to a list guarded by lock_. Adding an id already
// held succeeds without a new write, and removing one that is not held fails. Offline, the lists
// stay as they are.
VelkResult VelkFriendsImpl::Pimpl::SetIdInRecord(std::vector<uint64_t>* ids,
                                                 uint64_t id, bool add,
                                                 const IdTexts& texts) {
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  {
    // Held over the search and the change together, so two threads cannot both add the same id and
    // `found` stays valid for the erase. The block ends before AsyncSetPlayedGameMetadata, which
    // locks the same mutex; a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = std::find(ids->begin(), ids->end(), id);
    if (add && found != ids->end()) {
      VELK_LOGF_TRACE(texts.exist, static_cast<unsigned long long>(id));
      return kSuccess;
    }
    if (!add && found == ids->end()) {
      VELK_LOGF_ERROR(texts.absent, static_cast<unsigned long long>(id));
      return kFailure;
    }
    if (add) {
      ids->push_back(id);
    } else {
      ids->erase(found);
    }
  }
  const VelkResult result = AsyncSetPlayedGameMetadata();
  // Only an addition refused for its length is undone; a removal stands whatever the result.
  if (add && result == kErrorFriendsMetadataValueLenInvalid) {
    // The record would not fit: the id is not kept, so what friends read and
    // what the lists hold stay one.
    std::lock_guard<std::mutex> hold(lock_);
    // Searched anew because the lock was released in between: another thread may have moved or
    // already removed the id. The search runs from the back, where additions go. A reverse
    // iterator's base is one element further on, hence the std::next: in 5, 7, 9 the base for 7
    // points at 9, and the base of the next one points at 7.
    auto added = std::find(ids->rbegin(), ids->rend(), id);
    if (added != ids->rend()) ids->erase(std::next(added).base());
  }
  return result;
}

VelkResult VelkFriendsImpl::Pimpl::AsyncSetRoomIdInMetadata(uint64_t room_id,
                                                            bool add) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncSetRoomIdInMetadata, room_id = [%llu],add:[%d]",
      static_cast<unsigned long long>(room_id), add ? 1 : 0);
  // Only the list's address is passed; its contents are read under lock_ in SetIdInRecord. Each of
  // the two log formats must take exactly one %llu, the id.
  return SetIdInRecord(
      &room_ids_, room_id, add,
      {"[VelkFriendsImpl]AsyncSetRoomIdInMetadata, room_id = [%llu]exist",
       "[VelkFriendsImpl]AsyncSetRoomIdInMetadata, room_id = [%llu] not "
       "exist"});
}

VelkResult VelkFriendsImpl::Pimpl::AsyncSetGameServerIdInMetadata(
    uint64_t game_server_id, bool add) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncSetGameServerIdInMetadata, game_server_id= "
      "[%llu], add:[%d]",
      static_cast<unsigned long long>(game_server_id), add ? 1 : 0);
  return SetIdInRecord(&game_server_ids_, game_server_id, add,
                       {"[VelkFriendsImpl]AsyncSetGameServerIdInMetadata, "
                        "game_server_id= [%llu] exist",
                        "[VelkFriendsImpl]AsyncSetGameServerIdInMetadata, "
                        "game_server_id= [%llu] not exist"});
}

// The lists are emptied first and the offline test comes after, so they are empty even when the
// offline code is returned. The key is not deleted at the backend: the write replaces its value
// with a record whose two lists are null.
VelkResult VelkFriendsImpl::Pimpl::AsyncClearRoomAndGameServerMetadata() {
  VELK_LOG_TRACE("[VelkFriendsImpl]AsyncClearRoomAndGameServerMetadata Call");
  {
    std::lock_guard<std::mutex> hold(lock_);
    room_ids_.clear();
    game_server_ids_.clear();
  }
  return AsyncSetPlayedGameMetadata();
}

// ---- Friends' metadata changed -------------------------------------------

void VelkFriendsImpl::Pimpl::ReceiveFriendsMetadataChangedMessage(
    const std::string& message) {
  // The notice is used only to learn which friends changed; their metadata is then read from the
  // backend in full.
  PersonalGamedataNotify notice;
  if (!notice.ParseFromString(message)) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceiveFriendsMetadataChangedMessage, parse message "
        "from array failed");
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]ReceiveFriendsMetadataChangedMessage, message = [%s]",
      MessageLogText(notice).c_str());
  if (notice.notify_type() !=
      EnumPersonalGamedataNotifyTypeFriendPropertyChanged) {
    VELK_LOG_ERROR(
        "[VelkFriendsPlatformImpl]VelkFriendsImpl, invalid message type");
    return;
  }
  const auto& changed = notice.friend_property_changed();
  if (changed.friends_changed_properties_size() == 0) {
    VELK_LOG_ERROR("[VelkFriendsPlatformImpl]VelkFriendsImpl, invalid message");
    return;
  }
  VelkArray<VelkID> ids;
  for (const auto& entry : changed.friends_changed_properties()) {
    ids.push_back(entry.friend_velkid());
  }
  // One task handles all the friends of a notice, one after another, away from the thread that
  // received it.
  Post([this, ids] { DoQueryFriendsAllMetadatas(ids); });
}

// Reads each friend's metadata page by page and fires one event per friend. Cursors 0, 50, 120 and
// then 0 mean three requests whose pairs are gathered into one event. A friend whose listing fails
// is skipped and the rest are still read.
void VelkFriendsImpl::Pimpl::DoQueryFriendsAllMetadatas(
    VelkArray<VelkID> velk_ids) {
  VELK_LOGF_TRACE("[VelkFriendsImpl]DoQueryFriendsAllMetadatas, size = [%u]",
                  velk_ids.size());
  GetPlayerAllDatasRequest request;
  // One request serves every friend and page: the game id stays, while the friend id and the
  // cursor are overwritten before each use.
  request.mutable_player_id()->set_gameid(game_id_);
  for (uint32_t i = 0; i < velk_ids.size(); ++i) {
    const uint64_t friend_id = velk_ids.Item(i).id;
    request.mutable_player_id()->set_velkid(friend_id);
    VelkFriendMetadata metadata;
    metadata.friend_velk_id = friend_id;
    std::set<uint32_t> asked;
    uint32_t index = 0;
    bool complete = false;
    for (;;) {
      // A cursor met before means the listing goes in a circle, so 0, 5, 5 stops before the third
      // request. The size test allows exactly 1000 requests, since the 1001st new cursor is the
      // first to exceed the limit.
      if (!asked.insert(index).second || asked.size() > kMaxMetadataPages) {
        VELK_LOGF_ERROR(
            "[VelkFriendsImpl]DoQueryFriendsAllMetadatas, next_index = [%u] "
            "after %u pages, friend dropped",
            index, static_cast<uint32_t>(asked.size() - 1));
        break;
      }
      request.set_next_index(index);
      VELK_LOGF_TRACE("[VelkFriendsImpl]DoQueryFriendsAllMetadatas, req = [%s]",
                      MessageLogText(request).c_str());
      GetPlayerAllDatasResponse reply;
      service::ServiceCall call(outside_);
      if (!call.Call("PersonalGamedataServer.GetPlayerAllDatas", request,
                     &reply)) {
        VELK_LOGF_ERROR(
            "[VelkFriendsImpl]DoQueryFriendsAllMetadatas, invoke failed, "
            "result = [%d]",
            call.failure_code());
        break;
      }
      if (reply.result() != 0) {
        VELK_LOGF_ERROR(
            "[VelkFriendsImpl]DoQueryFriendsAllMetadatas, result = [%u]",
            static_cast<uint32_t>(reply.result()));
        break;
      }
      for (const CommonKeyValueNode& node : reply.success_key_value_list()) {
        // An error on one key costs only that key; the page's other pairs are kept.
        if (node.error_code() != 0) continue;
        // Looks anywhere in the key and, unlike HasReservedPrefix, minds case: "room_velk_x" is
        // left out and "room_Velk_x" is listed.
        if (node.common_key().find(kLibraryKeyMark) != std::string::npos) {
          continue;
        }
        metadata.metadatas.push_back(
            {node.common_key().c_str(), node.common_value().c_str()});
      }
      // Cursor 0 both starts a listing and marks its end, so the first page can also be the last.
      if (reply.next_index() == 0) {
        complete = true;
        break;
      }
      index = reply.next_index();
    }
    // Pages already gathered are thrown away with the friend, because the game could not tell a
    // partial list from the whole one. A complete listing with no pairs left still fires its
    // event.
    if (!complete) continue;
    auto* event = new velk_event::VelkFriendsMetadataChanged;
    event->friends_changed_metadata.push_back(metadata);
    Fire(event, kSuccess, VelkString());
  }
}

}  // namespace velk
