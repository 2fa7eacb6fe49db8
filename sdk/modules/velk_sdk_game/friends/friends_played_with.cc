// The players the user played with: the report, with the platform told
// afterwards, and the queries of the friends played with, how long and in
// which games.
#include <string>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/friends_message.pb.h"

namespace velk {
namespace {

// Reports the players a user played with and queries the friends among them. Each Async method
// checks its input on the caller's thread and posts its Do method, which builds a request, sends
// it through CallPlayedWith and fires one event with the outcome. Input refused at the start gives
// a return value and no event; once a task is posted, its failures travel in the event. The tasks
// share no changing state here: they read the ids of the game and the user and work on their own
// copies of the arguments.
constexpr uint32_t kMaxRichContentBytes = 100;

// One backend call of a played-with task, logged under `task`: 0, 5 when the
// exchange failed or the reply did not parse, 13 for a non-zero `result`.
template <typename Request, typename Reply>
VelkResult CallPlayedWith(const FriendsOutside& outside, const char* task,
                          const std::string& method, const Request& request,
                          Reply* reply) {
  VELK_LOGF_TRACE("[VelkFriendsImpl]%s, req = [%s]", task,
                  MessageLogText(request).c_str());
  service::ServiceCall call(outside);
  // After a failed exchange the reply is not read; its `result` means something only once the call
  // has succeeded.
  if (!call.Call(method, request, reply)) {
    VELK_LOGF_ERROR("[VelkFriendsImpl]%s, invoke failed, result = [%d]", task,
                    call.failure_code());
    return kErrorNetworkError;
  }
  VELK_LOGF_TRACE("[VelkFriendsImpl]%s, rsp = [%s]", task,
                  MessageLogText(*reply).c_str());
  if (reply->result() != 0) {
    VELK_LOGF_ERROR("[VelkFriendsImpl]%s, result = [%u]", task,
                    reply->result());
    // Different non-zero results become one code for the game; the backend's own number is kept
    // only in the log line above.
    return static_cast<VelkResult>(kResultReplyFailure);
  }
  return kSuccess;
}

// One query item per friend asked about, in the caller's order; a friend id
// of 0 gets none, and the request goes out even when no item is left.
template <typename Request>
void AddQueryItems(const VelkArray<VelkID>& velk_ids, uint64_t game_id,
                   Request* request) {
  for (uint32_t i = 0; i < velk_ids.size(); ++i) {
    if (velk_ids.Item(i).id == 0) continue;
    auto* item = request->add_query_list();
    // The game id is set on each item as well as on the request itself, here the same id in both.
    item->set_game_id(game_id);
    item->set_velk_id(velk_ids.Item(i).id);
  }
}

}  // namespace

// Only an empty list is refused here. Single entries are checked later in the task, so kSuccess
// means the report was queued, not that its entries were accepted.
VelkResult VelkFriendsImpl::Pimpl::AsyncReportPlayedWithUserList(
    const VelkArray<VelkUserPlayedWith>& player_list,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncReportPlayedWithUserList, size = [%u], user_data "
      "= [%s]",
      player_list.size(), user_data.c_str());
  // Tested before the list, so an offline game gets the offline code even for an empty list.
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (player_list.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncReportPlayedWithUserList, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  // The copies in the task keep the list and the user data alive after the caller has returned.
  Post([this, player_list, user_data] {
    DoReportPlayedWithUserList(player_list, user_data);
  });
  return kSuccess;
}

// There is no list to check, so being offline is the one reason to refuse; anything that fails
// later is told through the event.
VelkResult VelkFriendsImpl::Pimpl::AsyncQueryPlayedWithFriendsList(
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncQueryPlayedWithFriendsList, user_data = [%s]",
      user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  Post([this, user_data] { DoQueryPlayedWithFriendsList(user_data); });
  return kSuccess;
}

// An empty list is refused, but a list of nothing but zero ids passes: AddQueryItems drops them in
// the task and the backend is asked with no items.
VelkResult VelkFriendsImpl::Pimpl::AsyncQueryPlayedWithFriendsTime(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncQueryPlayedWithFriendsTime, size = [%u], "
      "user_data = [%s]",
      velk_ids.size(), user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (velk_ids.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncQueryPlayedWithFriendsTime, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  Post([this, velk_ids, user_data] {
    DoQueryPlayedWithFriendsTime(velk_ids, user_data);
  });
  return kSuccess;
}

// Follows the same rules as the time query; the two differ in the backend method and in what an
// answer entry holds.
VelkResult VelkFriendsImpl::Pimpl::AsyncQueryPlayedWithFriendsGames(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncQueryPlayedWithFriendsGames, size = [%u], "
      "user_data = [%s]",
      velk_ids.size(), user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (velk_ids.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]AsyncQueryPlayedWithFriendsGames, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  Post([this, velk_ids, user_data] {
    DoQueryPlayedWithFriendsGames(velk_ids, user_data);
  });
  return kSuccess;
}

// Entries that break a rule are logged and left out while the rest are reported, and the event
// does not name them. The backend is told first, and the platform only after it has accepted the
// report.
void VelkFriendsImpl::Pimpl::DoReportPlayedWithUserList(
    const VelkArray<VelkUserPlayedWith>& player_list,
    const VelkString& user_data) {
  ReportCoPlayerListRequest request;
  request.set_game_id(game_id_);
  request.set_reporter_velk_id(velk_id_);
  for (uint32_t i = 0; i < player_list.size(); ++i) {
    const VelkUserPlayedWith& entry = player_list.Item(i);
    // Id 0 names no player, so the entry is skipped and the loop goes on with the next one.
    if (entry.velk_id.id == 0) {
      VELK_LOG_ERROR(
          "[VelkFriendsImpl]DoReportPlayedWithUserList, input param is "
          "invalid");
      continue;
    }
    const uint32_t length = entry.user_rich_content.size();
    // The limit counts bytes, not characters, and is inclusive: 100 bytes are sent and 101 drop
    // the entry. Text in UTF-8 with three bytes a character fits 33 times.
    if (length > kMaxRichContentBytes) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]DoReportPlayedWithUserList, the size of user rich "
          "content is invalid, size = [%u]",
          length);
      continue;
    }
    auto* item = request.add_player_list();
    item->set_player_velk_id(entry.velk_id.id);
    // Built from pointer and length, so a zero byte inside the content does not cut it short.
    item->set_user_defined_field(
        std::string(entry.user_rich_content.c_str(), length));
  }
  // The request is sent even when each entry was skipped; the outcome is then whatever the backend
  // says to an empty player list.
  ReportCoPlayerListResponse reply;
  const VelkResult outcome =
      CallPlayedWith(outside_, "DoReportPlayedWithUserList",
                     "FriendsServer.ReportCoPlayerList", request, &reply);
  if (outcome == kSuccess) {
    // The platform's notice never changes the report's outcome.
    const uint32_t pipe_id = FriendsPlatformPipeId(game_id_);
    // Tested before the message is built; a platform that is not listening costs a log line and
    // the report still counts as done.
    if (!outside_.is_pipe_available(pipe_id)) {
      VELK_LOGF_ERROR(
          "[VelkFriendsPlatformImpl]DoReportPlayedWithUserList, pipe is not "
          "available, pipe_id = [%u]",
          pipe_id);
    } else {
      velk_game_protocol::VelkGameMessage message;
      message.set_cmd(velk_game_protocol::VELK_GX_UPDATE_COPLAYER_INFO_REQUEST);
      auto* notice = message.mutable_update_coplayer_info_request();
      // The notice carries just the two ids and none of the reported players.
      notice->set_game_id(game_id_);
      notice->set_velk_id(velk_id_);
      if (outside_.send_package(pipe_id, message)) {
        VELK_LOG_TRACE(
            "[VelkFriendsPlatformImpl]DoReportPlayedWithUserList, send pipe "
            "data success");
      } else {
        VELK_LOG_ERROR(
            "[VelkFriendsPlatformImpl]DoReportPlayedWithUserList, send pipe "
            "data failed");
      }
    }
  }
  // Reached on success and on failure alike, so each posted report ends in one event.
  Fire(new velk_event::VelkFriendsReportPlayedWithUserListResult, outcome,
       user_data);
}

void VelkFriendsImpl::Pimpl::DoQueryPlayedWithFriendsList(
    const VelkString& user_data) {
  GetCoPlayFriendRequest request;
  request.set_game_id(game_id_);
  request.set_velk_id(velk_id_);
  GetCoPlayFriendResponse reply;
  const VelkResult outcome =
      CallPlayedWith(outside_, "DoQueryPlayedWithFriendsList",
                     "FriendsServer.GetCoPlayFriend", request, &reply);
  // Made whatever the outcome, because the game waits for an event; after a failure it goes out
  // with an empty list.
  auto* event = new velk_event::VelkFriendsQueryPlayedWithFriendsListResult;
  if (outcome == kSuccess) {
    for (uint64_t id : reply.coplay_velk_id_list()) {
      // Ids of 0 are dropped, so the game's list can be shorter than the reply's.
      if (id != 0) event->played_with_friends_list.push_back(id);
    }
  }
  Fire(event, outcome, user_data);
}

void VelkFriendsImpl::Pimpl::DoQueryPlayedWithFriendsTime(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  GetFriendCoplayTimeRequest request;
  request.set_game_id(game_id_);
  request.set_velk_id(velk_id_);
  // Zero ids are left out of the request, and the loop over the reply below drops zero ids as
  // well.
  AddQueryItems(velk_ids, game_id_, &request);
  GetFriendCoplayTimeResponse reply;
  const VelkResult outcome =
      CallPlayedWith(outside_, "DoQueryPlayedWithFriendsTime",
                     "FriendsServer.GetFriendCoplayTime", request, &reply);
  auto* event = new velk_event::VelkFriendsQueryPlayedWithFriendsTimeResult;
  if (outcome == kSuccess) {
    // The entries follow the reply and not the question, so the game should match them by velk_id.
    for (const CoplayTimeItem& item : reply.coplay_time_list()) {
      if (item.velk_id() == 0) continue;
      VelkPlayedWithFriendsTimeItem entry;
      entry.velk_id = item.velk_id();
      // The reply's value is narrowed to the signed 32-bit field of the game's interface, with its
      // unit unchanged.
      entry.play_time = static_cast<int32_t>(item.play_time());
      event->played_with_friends_time_list.push_back(entry);
    }
  }
  Fire(event, outcome, user_data);
}

void VelkFriendsImpl::Pimpl::DoQueryPlayedWithFriendsGames(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  GetFriendCoplayGameRequest request;
  request.set_game_id(game_id_);
  request.set_velk_id(velk_id_);
  // Runs before the call and fills the request in place; the order of the ids is the caller's.
  AddQueryItems(velk_ids, game_id_, &request);
  GetFriendCoplayGameResponse reply;
  const VelkResult outcome =
      CallPlayedWith(outside_, "DoQueryPlayedWithFriendsGames",
                     "FriendsServer.GetFriendCoplayGame", request, &reply);
  auto* event = new velk_event::VelkFriendsQueryPlayedWithFriendsGamesResult;
  if (outcome == kSuccess) {
    for (const CoplayGameItem& item : reply.coplay_game_list()) {
      if (item.velk_id() == 0) continue;
      VelkPlayedWithFriendsGameItem entry;
      entry.velk_id = item.velk_id();
      // Games are copied in the reply's order without a filter, and a friend with no games keeps
      // an entry with an empty list.
      for (uint64_t game : item.game_id_list()) entry.game_ids.push_back(game);
      event->played_with_friends_game_list.push_back(entry);
    }
  }
  // Handed over as a raw pointer and not touched again here, since the outside's `fire` takes
  // ownership of events.
  Fire(event, outcome, user_data);
}

}  // namespace velk
