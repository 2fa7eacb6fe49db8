// The players on one game server: the local list the game reports, the
// backend calls that follow each change under the server's own ticket, the
// periodic upload of the whole list, and the server's voice channel, which
// follows joins and quits. See velk_game_server_pimpl.h.
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGameServer::Pimpl;
using Hold = std::lock_guard<std::recursive_mutex>;

// Sets only the two ids, the nickname and the score; the message's other fields stay unset. There
// is no check for a zero id here: the join and quit tasks drop such entries before they call it.
void FillPlayerScore(const GameServerPlayerInfo& player, uint64_t game_id,
                     PlayerScore* entry) {
  entry->mutable_player_id()->set_velkid(player.member_id.id);
  entry->mutable_player_id()->set_gameid(game_id);
  entry->set_player_nickname(player.member_nickname.c_str());
  entry->set_score(player.member_score);
}

// Works for any message that has a stamp and a gameserver field, which is how the join, quit,
// upload and clear requests share it. The stamp is made anew for each request.
template <typename Request>
void FillServerRequest(uint64_t server_id, uint64_t game_id, Request* request) {
  service::StampNewSession(request->mutable_stamp());
  request->mutable_gameserver()->set_velkid(server_id);
  request->mutable_gameserver()->set_gameid(game_id);
}

}  // namespace

// kSuccess only means that the array was not empty and the work was posted. Whether the backend
// took the players is decided later in DoPlayerJoinGameServer, which logs a failure but has no way
// to hand it back to the caller.
VelkResult Pimpl::ReportPlayerJoinGameServer(
    const VelkArray<GameServerPlayerInfo>& player_infos) {
  VELK_LOG_TRACE("[VelkGameServer]ReportPlayerJoinGameServer");
  if (player_infos.size() == 0) {
    VELK_LOG_TRACE("[VelkGameServer]ReportPlayerJoinGameServer InvalidParam");
    return kErrorInvalidParam;
  }
  // The captured pointer keeps this object alive until the task has run, and the array is captured
  // by value because the caller's reference may be gone by then. shared_from_this needs the object
  // to be owned by a shared_ptr already.
  auto self = shared_from_this();
  outside_.post(
      [self, player_infos] { self->DoPlayerJoinGameServer(player_infos); },
      self);
  return kSuccess;
}

// Has the same contract as the join report: an empty array is refused at once, and everything
// after the post is only logged.
VelkResult Pimpl::ReportPlayerQuitGameServer(
    const VelkArray<GameServerPlayerInfo>& player_infos) {
  if (player_infos.size() == 0) {
    VELK_LOG_TRACE("[VelkGameServer]ReportPlayerQuitGameServer InvalidParam");
    return kErrorInvalidParam;
  }
  auto self = shared_from_this();
  outside_.post(
      [self, player_infos] { self->DoPlayerQuitGameServer(player_infos); },
      self);
  return kSuccess;
}

// An entry without a player id would make a request the backend cannot
// take (the id is required), failing the valid players with it: such
// entries stay out, and a request left empty is not sent.
void Pimpl::DoPlayerJoinGameServer(
    VelkArray<GameServerPlayerInfo> player_infos) {
  VELK_LOG_TRACE("[VelkGameServer]DoPlayerJoinGameServer");
  // The ids and the ticket are read once, so the request body and the ticket it travels under come
  // from the same reading even if the server's state changes during the call.
  HeartbeatTarget target = CurrentTarget();
  // Returning here comes before any change to player_infos_, so without a game the players are not
  // put on the local list either.
  if (target.game_id == 0) {
    VELK_LOG_ERROR("[VelkGameServer]DoPlayerJoinGameServer gameid error!");
    return;
  }
  PlayerJoinRequest request;
  FillServerRequest(target.server_id, target.game_id, &request);
  // Holds just the ids that went into the request, in the same order, for the voice channel once
  // the backend has accepted them.
  std::vector<uint64_t> joined;
  for (uint32_t i = 0; i < player_infos.size(); ++i) {
    const GameServerPlayerInfo& player = player_infos.Item(i);
    if (player.member_id.id == 0) {
      VELK_LOG_ERROR(
          "[VelkGameServer]DoPlayerJoinGameServer member_id invalid");
      continue;
    }
    FillPlayerScore(player, target.game_id, request.add_player_list());
    joined.push_back(player.member_id.id);
    // The lock lasts for one iteration, so it is free again during the backend call. The entry
    // goes in before that call and is not taken back if it fails. A repeated id overwrites: after
    // {1001, "ann", 1} and {1001, "anna", 7} the list has one entry, "anna" with 7, while a
    // request that held both rows would still send both.
    Hold hold(lock_);
    player_infos_[player.member_id.id] = player;
  }
  if (request.player_list_size() == 0) return;
  VELK_LOGF_TRACE("[VelkGameServer]DoPlayerJoinGameServer, req=%s",
                  MessageLogText(request).c_str());
  PlayerJoinResponse response;
  service::ServiceCall call(outside_);
  const bool called = call.Call("GameServerServer.PlayerJoin", request,
                                &response, &target.ticket);
  VELK_LOGF_TRACE("[VelkGameServer]DoPlayerJoinGameServer, rsp=%s",
                  MessageLogText(response).c_str());
  // Two failures are kept apart: a call that did not go through has a failure code, while a call
  // that was answered can still carry a nonzero result, a refusal. Either one returns before the
  // voice channel and the interval are touched.
  if (!called) {
    VELK_LOGF_ERROR("[VelkGameServer]DoPlayerJoinGameServer invoke failed:%d",
                    call.failure_code());
    return;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGameServer]DoPlayerJoinGameServer result = %d",
                    static_cast<int>(response.result()));
    return;
  }
  // Runs before lock_ is taken below, so the channel's callable is not entered with the lock held.
  VoiceFollowPlayers(true, joined);
  Hold hold(lock_);
  // In seconds, and overwritten by each accepted join. It is what starts the periodic upload in
  // MaybePostPlayerListUpload; a reply with 0 stops it.
  player_interval_ = response.update_member_list_interval();
  VELK_LOG_TRACE("[VelkGameServer]DoPlayerJoinGameServer success");
}

// Mirrors the join, with removal in place of insertion: the players leave the local list before
// the backend is asked, and a failed or refused call does not bring them back. The reply's
// interval is not part of this path.
void Pimpl::DoPlayerQuitGameServer(
    VelkArray<GameServerPlayerInfo> player_infos) {
  VELK_LOG_TRACE("[VelkGameServer]DoPlayerQuitGameServer");
  HeartbeatTarget target = CurrentTarget();
  if (target.game_id == 0) {
    VELK_LOG_ERROR("[VelkGameServer]DoPlayerQuitGameServer gameid error!");
    return;
  }
  PlayerQuitRequest request;
  FillServerRequest(target.server_id, target.game_id, &request);
  std::vector<uint64_t> quit;
  for (uint32_t i = 0; i < player_infos.size(); ++i) {
    const GameServerPlayerInfo& player = player_infos.Item(i);
    if (player.member_id.id == 0) {
      VELK_LOG_ERROR(
          "[VelkGameServer]DoPlayerQuitGameServer member_id invalid");
      continue;
    }
    FillPlayerScore(player, target.game_id, request.add_player_list());
    quit.push_back(player.member_id.id);
    Hold hold(lock_);
    // Erasing an id that is not on the list does nothing, yet the player is still named in the
    // request.
    player_infos_.erase(player.member_id.id);
  }
  if (request.player_list_size() == 0) return;
  VELK_LOGF_TRACE("[VelkGameServer]DoPlayerQuitGameServer, req=%s",
                  MessageLogText(request).c_str());
  PlayerQuitResponse response;
  service::ServiceCall call(outside_);
  const bool called = call.Call("GameServerServer.PlayerQuit", request,
                                &response, &target.ticket);
  VELK_LOGF_TRACE("[VelkGameServer]DoPlayerQuitGameServer, rsp=%s",
                  MessageLogText(response).c_str());
  if (!called) {
    VELK_LOGF_ERROR("[VelkGameServer]DoPlayerQuitGameServer invoke failed:%d",
                    call.failure_code());
    return;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGameServer]DoPlayerQuitGameServer result = %d",
                    static_cast<int>(response.result()));
    return;
  }
  VoiceFollowPlayers(false, quit);
  VELK_LOG_TRACE("[VelkGameServer]DoPlayerQuitGameServer success");
}

// Tells the voice channel about players the backend has already accepted. It returns nothing
// because a voice failure does not undo the join or quit; it is only logged.
void Pimpl::VoiceFollowPlayers(bool joined, const std::vector<uint64_t>& ids) {
  const bool need_voice = GetVoiceChannelEnabled();
  if (joined) {
    VELK_LOGF_TRACE(
        "[VelkGameServer]DoPlayerJoinGameServer need_voice_channel = %u",
        need_voice ? 1u : 0u);
  } else {
    VELK_LOGF_TRACE(
        "[VelkGameServer]DoPlayerQuitGameServer need_voice_channel = %u",
        need_voice ? 1u : 0u);
  }
  if (!need_voice) return;
  // A copy is taken under the lock and used after it is released, so the callable runs unlocked
  // and a channel replaced meanwhile does not pull the object away from under the call.
  std::optional<GameServerVoiceChannel> channel;
  {
    Hold hold(lock_);
    channel = voice_channel_;
  }
  // Picks the member to call, so the null check, the call and the error handling below are written
  // once for both directions.
  auto change = joined ? &GameServerVoiceChannel::add_users
                       : &GameServerVoiceChannel::remove_users;
  // Covers two cases: no channel is set, or the channel lacks this callable. The order matters,
  // since the second test dereferences the optional.
  if (!channel || !((*channel).*change)) {
    if (joined) {
      VELK_LOG_ERROR(
          "[VelkGameServer]DoPlayerJoinGameServer channel need to join is "
          "NULL");
    } else {
      VELK_LOG_ERROR(
          "[VelkGameServer]DoPlayerQuitGameServer NULL channel is used to "
          "remove users");
    }
    return;
  }
  const VelkResult answer = ((*channel).*change)(ids);
  if (answer == kSuccess) return;
  if (joined) {
    VELK_LOG_ERROR(
        "[VelkGameServer]DoPlayerJoinGameServer join channel {} failed with {}",
        channel->id, static_cast<int>(answer));
  } else {
    VELK_LOG_ERROR(
        "[VelkGameServer]DoPlayerQuitGameServer remove users failed with {} "
        "from channel {}",
        static_cast<int>(answer), channel->id);
  }
}

// Changes the local list only; the backend learns of it with the next periodic upload. Rows are
// applied in order up to the first unlisted id, and those before it stay changed. With only 1001
// listed, an update of 1001 and then 1002 replaces 1001, returns the error and does not add 1002.
VelkResult Pimpl::UpdateGameServerPlayerList(
    const VelkArray<GameServerPlayerInfo>& player_infos) {
  if (player_infos.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkGameServer]UpdateGameServerPlayerListplayer_infos.size() == 0");
    return kErrorInvalidParam;
  }
  // Held over the whole loop, so an upload cannot copy a half-applied batch and a quit cannot
  // erase the entry between find and assignment.
  Hold hold(lock_);
  for (uint32_t i = 0; i < player_infos.size(); ++i) {
    const GameServerPlayerInfo& player = player_infos.Item(i);
    // Uses find because operator[] would add the unlisted player.
    auto found = player_infos_.find(player.member_id.id);
    if (found == player_infos_.end()) {
      VELK_LOG_ERROR(
          "[VelkGameServer]UpdateGameServerPlayerList "
          "error:PlayerNotJoinGameserver");
      return kErrorGameServerPlayerNotJoinGameserver;
    }
    found->second = player;
  }
  VELK_LOG_TRACE("[VelkGameServer]UpdateGameServerPlayerList success");
  return kSuccess;
}

// Without an interval from a successful join there is no period: uploading
// then would post one task per frame.
void Pimpl::MaybePostPlayerListUpload(uint64_t now_ms) {
  bool upload = false;
  {
    Hold hold(lock_);
    // The comparison is strict: with 5 s and a last time of 1000, a frame at 6000 is too early and
    // 6001 uploads. Widening before the multiplication matters because seconds times 1000 can
    // exceed 32 bits.
    if (player_interval_ == 0 ||
        now_ms <= last_player_list_ms_ + uint64_t{player_interval_} * 1000) {
      return;
    }
    upload = !player_infos_.empty();
    // Restarted even when the list is empty, so that a player who joins just afterwards waits for
    // the next period. It takes the current time rather than adding one interval, so periods
    // missed by late frames are not made up: after 11002, a frame at 30000 gives one upload, not
    // three.
    last_player_list_ms_ = now_ms;
  }
  if (upload) {
    auto self = shared_from_this();
    outside_.post([self] { self->DoUpdatePlayerList(); }, self);
  }
}

// Sends the list as it stands when the task runs, not as it was when the frame posted it.
void Pimpl::DoUpdatePlayerList() {
  VELK_LOG_TRACE("[VelkGameServer]DoUpdatePlayerList");
  HeartbeatTarget target = CurrentTarget();
  if (target.game_id == 0) {
    VELK_LOG_ERROR("[VelkGameServer]DoUpdatePlayerList gameid error!");
    return;
  }
  UpdatePlayerListRequest request;
  FillServerRequest(target.server_id, target.game_id, &request);
  {
    Hold hold(lock_);
    // MaybePostPlayerListUpload saw a player, but the last one may have quit between the post and
    // this point.
    if (player_infos_.empty()) {
      VELK_LOG_ERROR(
          "[VelkGameServer]DoUpdatePlayerList player_infos_.size() == 0");
      return;
    }
    for (const auto& [id, player] : player_infos_) {
      FillPlayerScore(player, target.game_id, request.add_player_list());
    }
  }
  VELK_LOGF_TRACE("[VelkGameServer]DoUpdatePlayerList, req=%s",
                  MessageLogText(request).c_str());
  UpdatePlayerListResponse response;
  service::ServiceCall call(outside_);
  const bool called = call.Call("GameServerServer.UpdatePlayerList", request,
                                &response, &target.ticket);
  VELK_LOGF_TRACE("[VelkGameServer]DoUpdatePlayerList, rsp=%s",
                  MessageLogText(response).c_str());
  // A failure is not repeated here. The time was already moved on when the task was posted, so the
  // next attempt comes one interval later.
  if (!called) {
    VELK_LOGF_ERROR("[VelkGameServer]DoUpdatePlayerList invoke failed:%d",
                    call.failure_code());
  } else if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGameServer]DoUpdatePlayerList result = %d",
                    static_cast<int>(response.result()));
  } else {
    VELK_LOG_TRACE("[VelkGameServer]DoUpdatePlayerList success");
  }
}

// Bots are added to the number only; they have no entry in player_infos_ and so do not appear in
// uploads. Three players and two bots give 5.
uint32_t Pimpl::GetCurrentPlayers() {
  uint32_t count = 0;
  {
    Hold hold(lock_);
    count = static_cast<uint32_t>(player_infos_.size()) +
            static_cast<uint32_t>(server_info_.bot_players);
  }
  VELK_LOGF_TRACE("[VelkGameServer]GetCurrentPlayers: %u;", count);
  return count;
}

void Pimpl::RemoveAllPlayers() {
  auto self = shared_from_this();
  outside_.post([self] { self->DoRemoveAllPlayers(); }, self);
}

// Unlike join and quit, this asks the backend first and empties the local list only after an
// accepted reply, so a failure leaves the players in place. The request names just the server, not
// the players.
void Pimpl::DoRemoveAllPlayers() {
  VELK_LOG_TRACE("[VelkGameServer]DoRemoveAllPlayers");
  HeartbeatTarget target = CurrentTarget();
  if (target.game_id == 0) {
    VELK_LOG_ERROR("[VelkGameServer]DoRemoveAllPlayers gameid error!");
    return;
  }
  PlayerClearRequest request;
  FillServerRequest(target.server_id, target.game_id, &request);
  VELK_LOGF_TRACE("[VelkGameServer]DoRemoveAllPlayers, req=%s",
                  MessageLogText(request).c_str());
  PlayerClearResponse response;
  service::ServiceCall call(outside_);
  const bool called = call.Call("GameServerServer.PlayerClear", request,
                                &response, &target.ticket);
  VELK_LOGF_TRACE("[VelkGameServer]DoRemoveAllPlayers, rsp=%s",
                  MessageLogText(response).c_str());
  if (!called) {
    VELK_LOGF_ERROR("[VelkGameServer]DoRemoveAllPlayers invoke failed:%d",
                    call.failure_code());
    return;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGameServer]DoRemoveAllPlayers result = %d",
                    static_cast<int>(response.result()));
    return;
  }
  Hold hold(lock_);
  player_infos_.clear();
  VELK_LOG_TRACE("[VelkGameServer]DoRemoveAllPlayers success");
}

// Answers from the local list alone, so a player whose join the backend refused still counts as
// present.
bool Pimpl::IsUserInGameServer(const VelkID& user_velk_id) {
  VELK_LOG_TRACE("[VelkGameServer][IsUserInGameServer] called");
  bool found = false;
  {
    Hold hold(lock_);
    found = player_infos_.count(user_velk_id.id) != 0;
  }
  // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
  VELK_LOGF_TRACE("[VelkGameServer][IsUserInGameServer]result:%d,userid:%llu",
                  found ? 1 : 0,
                  static_cast<unsigned long long>(user_velk_id.id));
  return found;
}

VelkResult Pimpl::GetFriendsInGameServer(VelkArray<VelkID>* friend_ids) {
  VelkResult result = kSuccess;
  if (friend_ids == nullptr) {
    VELK_LOG_ERROR(
        "[VelkGameServer][GetFriendsInGameServer], input param is invalid");
    result = kErrorInvalidParam;
  } else {
    // Emptied before the friend list is asked for, so old entries do not survive when that query
    // fails.
    friend_ids->clear();
    std::vector<uint64_t> friends;
    result = outside_.friend_ids(&friends);
    if (result != kSuccess) {
      VELK_LOGF_ERROR(
          "[VelkGameServer][GetFriendsInGameServer], get friends list "
          "failed[%u]",
          static_cast<unsigned>(result));
    } else {
      // Taken after the friend query, which therefore runs unlocked. Walking the friends rather
      // than the players keeps the friend list's order: friends 1003, 9999, 1001 with players 1001
      // to 1003 give 1003, 1001.
      Hold hold(lock_);
      for (uint64_t id : friends) {
        if (player_infos_.count(id) != 0) friend_ids->push_back(VelkID(id));
      }
    }
  }
  VELK_LOGF_TRACE("[VelkGameServer][GetFriendsInGameServer], ret = [%u]",
                  static_cast<unsigned>(result));
  return result;
}

}  // namespace velk
