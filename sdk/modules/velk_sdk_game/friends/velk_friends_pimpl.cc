// The friends component: set-up, the friend list and its update, the
// platform's notices and adding a friend. The personal information and the
// played-with players are in friends_personal_info.cc and
// friends_played_with.cc.
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"

#include <json/json.h>

#include <set>
#include <utility>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

// Notices: a friend's online state, as the platform tells it.
const NoticeIds kNotices{kVelkEventFriendsOnlineStateChanged};

using velk_game_protocol::VelkGameMessage;

// Counted from the end of the last update, not its start. If one ended at tick 10000, a call at
// 14999 is refused and a call at 15000 is let through.
constexpr uint32_t kUpdateIntervalMs = 5000;
constexpr uint32_t kPushTypeFriendsMetadataChanged = 1005;

// The remark the platform client reads with an add-friend request: who asks,
// as one closed JSON object, the nickname escaped by the writer.
std::string AddFriendRemark(const std::string& nickname) {
  Json::Value inner(Json::objectValue);
  inner["f"] = "";
  inner["n"] = nickname;
  inner["s"] = 0;
  inner["sd"] = "";
  Json::Value remark(Json::objectValue);
  remark["f"] = inner;
  Json::StreamWriterBuilder writer;
  // Without indentation jsoncpp writes the whole text on one line. The nickname Ann gives
  // {"f":{"f":"","n":"Ann","s":0,"sd":""}}.
  writer["indentation"] = "";
  return Json::writeString(writer, remark);
}

}  // namespace

// Posting, ticks, id look-ups, events and packages to the platform go through outside_, so whoever
// builds the component decides what they do. The member is const, and workers read it without
// lock_.
VelkFriendsImpl::Pimpl::Pimpl(FriendsOutside outside)
    : outside_(std::move(outside)) {}

VelkFriendsImpl::Pimpl::~Pimpl() = default;

void VelkFriendsImpl::Pimpl::Post(std::function<void()> task) {
  // The tasks capture a bare `this`, so it is `self` that keeps the object alive until the task
  // has run. Calling task_post directly from a method would lose that, and so would calling Post
  // from the constructor, where shared_from_this() has no owner to find yet.
  outside_.post(
      [self = shared_from_this(), task = std::move(task)] { task(); });
}

// For work that has to run in the order it was posted. Tasks given to Post may overlap, as several
// workers take them at once.
void VelkFriendsImpl::Pimpl::PostSerial(std::function<void()> task) {
  outside_.post_serial(
      [self = shared_from_this(), task = std::move(task)] { task(); });
}

// Writes the ids without lock_, which holds only while no task is running. A second call with
// tasks under way would race with Fire and the backend requests that read them.
bool VelkFriendsImpl::Pimpl::Init() {
  CommonInfo& info = CommonInfo::Instance();
  game_id_ = info.GetLongValue(common_info_key::kGameId);
  velk_id_ = info.GetLongValue(common_info_key::kVelkId);
  xkq_id_ = info.GetLongValue(common_info_key::kPlatformAccountId);
  return true;
}

// Callers fill in just the fields special to their event; the four common ones are overwritten
// here. Call it without lock_, and do not touch the event afterwards, since it has been handed
// over.
void VelkFriendsImpl::Pimpl::Fire(EventBase* event, VelkResult result,
                                  const VelkString& user_data) {
  event->velk_id = velk_id_;
  event->game_id = game_id_;
  event->user_data = user_data;
  event->result = result;
  outside_.fire(event->get_event_id(), event);
}

VelkResult VelkFriendsImpl::Pimpl::GetFriendsList(
    VelkArray<VelkFriendInfo>* friends_list) {
  if (friends_list == nullptr) {
    VELK_LOG_ERROR("[VelkFriendsImpl]GetFriendsList, input param is invalid");
    return kErrorInvalidParam;
  }
  // Works on the list as last published, so an update that ends meanwhile shows up whole at the
  // next call. A false answer means the entries did not fit in memory the caller's array could
  // get, and is told as kFailure.
  if (!friends_.Read().AppendTo(friends_list)) {
    VELK_LOG_ERROR("[VelkFriendsImpl]GetFriendsList, no room for the list");
    return kFailure;
  }
  VELK_LOGF_TRACE("[VelkFriendsImpl]GetFriendsList, size = [%u]",
                  friends_list->size());
  return kSuccess;
}

// Answers from the published list alone, without asking the backend: a friend added since the last
// successful update is not found yet. Both the game thread and workers may call it, as it takes no
// lock.
bool VelkFriendsImpl::Pimpl::IsFriends(const VelkID& velk_id) {
  const bool found = friends_.Read().Contains(velk_id.id);
  VELK_LOGF_TRACE("[VelkFriendsImpl]IsFriends, velk_id = [%llu], ret = [%u]",
                  static_cast<unsigned long long>(velk_id.id), found ? 1u : 0u);
  return found;
}

// Checks on the caller's thread, then leaves the work to DoUpdateFriendData on a worker. kSuccess
// means the update was queued; its outcome comes later in a VelkFriendsListChanged event carrying
// the same user_data. A refused call gets no event of its own.
VelkResult VelkFriendsImpl::Pimpl::AsyncUpdateFriendsData(
    const VelkString& user_data, bool inner_use) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncUpdateFriendsData, user_data = [%s], inner_use = "
      "[%u]",
      user_data.c_str(), inner_use ? 1u : 0u);
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  {
    // The tests and the setting of is_updating_ share one hold of the lock. Otherwise two callers
    // could both find the flag clear and start two updates.
    std::lock_guard<std::mutex> hold(lock_);
    // Both refusals are the caller's answer (10013, 10014), and the running
    // or recent refresh's event still comes: nothing to act on.
    if (is_updating_) {
      VELK_LOG_WARNING(
          "[VelkFriendsImpl]AsyncUpdateFriendsData, server is busy");
      return kErrorFriendsServerBusy;
    }
    // The difference, not a sum: it stays right when the tick wraps.
    const uint32_t since_last = outside_.tick_ms() - last_update_tick_;
    // Example of the wrap: the last update ended at tick 4294967000 and the tick now reads 704.
    // The unsigned difference is 296 + 704 = 1000, which is below 5000, so the call is refused as
    // it should be.
    if (has_updated_ && since_last < kUpdateIntervalMs) {
      VELK_LOG_WARNING(
          "[VelkFriendsImpl]AsyncUpdateFriendsData, update friends list too "
          "frequent");
      return kErrorFriendsUpdateTooFrequent;
    }
    // Set before the task is posted and cleared by DoUpdateFriendData alone. Each path through
    // that method must reach the clearing, or later updates would be refused as busy for good.
    is_updating_ = true;
  }
  // Posted after the lock is released, because the task takes lock_ itself. The lambda copies
  // user_data, as the caller's reference may be gone when a worker gets to it.
  Post([this, user_data, inner_use] {
    DoUpdateFriendData(user_data, inner_use);
  });
  return kSuccess;
}

void VelkFriendsImpl::Pimpl::DoUpdateFriendData(const VelkString& user_data,
                                                bool inner_use) {
  // Runs without lock_: it waits for the backend page by page, and the game thread's calls must
  // not wait with it.
  const VelkResult result = QueryPlatformFriends();
  if (result != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]DoUpdateFriendData, query palform friends list "
        "failed, ret = [%u]",
        static_cast<uint32_t>(result));
  }
  size_t size = 0;
  {
    // The three fields change together, so a caller sees the update either as running or as ended
    // with its tick. A failed update counts as well: it starts the five seconds anew, and size is
    // then that of the old list.
    std::lock_guard<std::mutex> hold(lock_);
    size = friends_.Read().size();
    is_updating_ = false;
    has_updated_ = true;
    last_update_tick_ = outside_.tick_ms();
  }
  if (result == kSuccess) {
    VELK_LOGF_TRACE(
        "[VelkFriendsImpl]DoUpdateFriendData, query palform friends, size = "
        "[%u], ret = [%u]",
        static_cast<uint32_t>(size), static_cast<uint32_t>(result));
  }
  if (result != kSuccess && inner_use) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]QueryOtherFriends, inner query friends list failed, "
        "ret = [%u]",
        static_cast<uint32_t>(result));
  }
  // Fired once the update has ended, so a game that answers the event with
  // an update of its own meets an idle component. A failed inner update is
  // told too: a game whose own update was refused as busy while it ran
  // (10013) waits for this event, and would otherwise wait for ever.
  Fire(new velk_event::VelkFriendsListChanged, result, user_data);
}

// Collects the pages in a local vector and publishes them once the last has arrived. If a page
// fails, what was collected is dropped and readers keep the earlier list, so a partial list is not
// taken for the user's friends.
VelkResult VelkFriendsImpl::Pimpl::QueryPlatformFriends() {
  QueryUserFriendListRequest request;
  request.set_xkqid(xkq_id_);
  request.set_gameid(game_id_);
  request.set_type(kEnumUserFriendListTypeLumora);
  request.set_need_state(true);
  std::vector<VelkFriendInfo> received;
  std::set<uint32_t> asked;
  uint32_t start = 0;
  VelkResult result = kSuccess;
  // Each reply names the start of the next page: answers of 50, 100 and 0 mean that 0, 50 and 100
  // were asked. `asked` holds these starts. With max_friend_pages at 3, a fourth new start makes
  // its size 4 and ends the loop before a fourth call.
  for (;;) {
    // A start asked before, or one page too many, would loop for ever on a
    // backend that never ends its list.
    if (!asked.insert(start).second ||
        asked.size() > outside_.max_friend_pages) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]QueryPlatformFriends, next_start_index = [%u] "
          "after %u pages, list dropped",
          start, static_cast<uint32_t>(asked.size() - 1));
      result = static_cast<VelkResult>(kResultReplyFailure);
      break;
    }
    request.set_start_index(start);
    VELK_LOGF_TRACE("[VelkFriendsImpl]QueryPlatformFriends, req = [%s]",
                    MessageLogText(request).c_str());
    // A new reply for each page, so that no entries of the page before are read again.
    QueryUserFriendListResponse reply;
    service::ServiceCall call(outside_);
    // A call that did not get through gives kErrorNetworkError; a reply that came but carries a
    // non-zero result gives kResultReplyFailure. The game can tell the two apart in the event.
    if (!call.Call("UserProfileServer.QueryUserFriendList", request, &reply)) {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]QueryPlatformFriends, invoke failed, result = [%d]",
          call.failure_code());
      result = kErrorNetworkError;
      break;
    }
    if (reply.result() != 0) {
      VELK_LOGF_ERROR("[VelkFriendsImpl]QueryPlatformFriends, result = [%u]",
                      static_cast<uint32_t>(reply.result()));
      result = static_cast<VelkResult>(kResultReplyFailure);
      break;
    }
    for (const UserFriendInfo& entry : reply.friend_infos()) {
      VelkFriendInfo info;
      info.friend_velk_id = entry.velkid();
      info.friend_type = 1;
      // The nested state has an id field of its own, so the id has to be set in both places.
      info.online_state.friend_velk_id = entry.velkid();
      info.online_state.friend_online_state =
          static_cast<int32_t>(entry.online_state());
      info.online_state.game_define_game_playing_state =
          static_cast<int32_t>(entry.game_playing_state());
      received.push_back(info);
    }
    // A next start of 0 marks the last page. A user without friends gets one empty page with 0,
    // which counts as success and publishes an empty list.
    if (reply.next_start_index() == 0) break;
    start = reply.next_start_index();
  }
  if (result == kSuccess) {
    // A friend on two pages keeps the later page's states.
    friends_.Publish(std::make_shared<const FriendList>(received));
  }
  return result;
}

void VelkFriendsImpl::Pimpl::ReceivePackageFromPlatform(
    const VelkGameMessage* package) {
  if (package == nullptr) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceivePackageFromPlatform, input param is invalid");
    return;
  }
  const uint32_t cmd = static_cast<uint32_t>(package->cmd());
  VELK_LOGF_TRACE("[VelkFriendsImpl]ReceivePackageFromPlatform, cmd = [%u]",
                  cmd);
  // Runs on the game thread, so the cases shown here check the package and post anything slow. A
  // new command needs its own case, or it ends in the error log of the default branch.
  switch (package->cmd()) {
    // The three notices are handled alike, by reading the list again rather than patching it. Of
    // several in a burst, the first starts an update and the others are refused until it has ended
    // and five seconds have passed.
    case velk_game_protocol::VELK_XG_FRIENDS_LIST_UPDATE:
    case velk_game_protocol::VELK_XG_FRIEND_ADDED:
    case velk_game_protocol::VELK_XG_FRIEND_DELETED:
      // A refusal (busy, too soon) drops the notice: the next update reads
      // the whole list anyway.
      AsyncUpdateFriendsData(VelkString(), /*inner_use=*/true);
      break;
    case velk_game_protocol::VELK_XG_FRIEND_ONLINE_STATE_CHANGED:
      ReceiveFriendOnlineStateChangedMessage(*package);
      break;
    case velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE:
      ReceivePushMessage(*package);
      break;
    case velk_game_protocol::VELK_XG_JOIN_FRIEND_GAME:
      ReceiveJoinFriendGameMessage(*package);
      break;
    default:
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]ReceivePackageFromPlatform, invalid cmd[%u]", cmd);
      break;
  }
}

// Tests the notice on the game thread and drops it with a log line if the part is absent or an id
// is 0, so the worker starts with ids that are set.
void VelkFriendsImpl::Pimpl::ReceiveFriendOnlineStateChangedMessage(
    const VelkGameMessage& package) {
  if (!package.has_friend_online_state_changed()) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceiveFriendOnlineStateChangedMessage, no "
        "friend_online_state_changed value");
    return;
  }
  const auto& notice = package.friend_online_state_changed();
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]ReceiveFriendOnlineStateChangedMessage, game_id = "
      "[%llu], friend_xkq_id = [%llu], platform_state = [%u], "
      "game_playing_state = [%u]",
      static_cast<unsigned long long>(notice.game_id()),
      static_cast<unsigned long long>(notice.friend_xkq_id()),
      notice.platform_state(), notice.game_playing_state());
  if (notice.friend_xkq_id() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceiveFriendOnlineStateChangedMessage, "
        "friend_xkq_id is invalid");
    return;
  }
  if (notice.game_id() == 0) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceiveFriendOnlineStateChangedMessage, game_id is "
        "invalid");
    return;
  }
  // Copied out because the package belongs to the caller, who may release it before the worker
  // runs.
  const uint64_t xkq_id = notice.friend_xkq_id();
  const uint32_t platform_state = notice.platform_state();
  const uint32_t playing_state = notice.game_playing_state();
  Post([this, xkq_id, platform_state, playing_state] {
    DoFriendOnlineStateChanged(xkq_id, platform_state, playing_state);
  });
}

// Turns the platform's account id into a velk id, checks that it is a friend and tells the game.
// The published list is not changed, so GetFriendsList shows the old state until the next update.
void VelkFriendsImpl::Pimpl::DoFriendOnlineStateChanged(
    uint64_t friend_xkq_id, uint32_t platform_state,
    uint32_t game_playing_state) {
  uint64_t friend_id = 0;
  const VelkResult mapped =
      outside_.query_velk_id(friend_xkq_id, game_id_, &friend_id);
  if (mapped != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]DoFriendOnlineStateChanged, query velk_id "
        "failed[%u]",
        static_cast<uint32_t>(mapped));
    return;
  }
  // Decided by the cached list: a state change of someone the list does not hold yet ends here,
  // without an event.
  if (!IsFriends(friend_id)) {
    VELK_LOGF_ERROR(
        "[VelkFriendsImpl]DoFriendOnlineStateChanged, friend_velk_id[%llu] is "
        "not friend",
        static_cast<unsigned long long>(friend_id));
    return;
  }
  auto* event = new velk_event::VelkFriendsOnlineStateChanged;
  event->friend_online_state.friend_velk_id = friend_id;
  event->friend_online_state.friend_online_state =
      static_cast<int32_t>(platform_state);
  event->friend_online_state.game_define_game_playing_state =
      static_cast<int32_t>(game_playing_state);
  // No call of the game asked for this, so there is no user_data to give back and the result is
  // plain success.
  Fire(event, kSuccess, VelkString());
}

void VelkFriendsImpl::Pimpl::ReceivePushMessage(
    const VelkGameMessage& package) {
  if (!package.has_push_message()) {
    VELK_LOG_ERROR(
        "[VelkFriendsImpl]ReceivePushMessage, no push_message value");
    return;
  }
  const uint32_t type = package.push_message().type();
  VELK_LOGF_TRACE("[VelkFriendsImpl]ReceivePushMessage, type = [%u]", type);
  // The message body goes on as raw bytes, to be parsed by the receiver. Another type needs a
  // branch like this one, with its return, ahead of the error line.
  if (type == kPushTypeFriendsMetadataChanged) {
    ReceiveFriendsMetadataChangedMessage(package.push_message().msg());
    return;
  }
  VELK_LOGF_ERROR("[VelkFriendsImpl]ReceivePushMessage, invalid msg type[%u]",
                  type);
}

// Answers at once with a refusal or with kSuccess, which means the request is queued. The offline
// test comes first, so a target id of 0 gets the offline code in that mode.
VelkResult VelkFriendsImpl::Pimpl::AsyncAddFriend(
    const VelkFriendsAddFriendRequest& request, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkFriendsImpl]AsyncAddFriend, target_velk_id = [%llu], user_data = "
      "[%s]",
      static_cast<unsigned long long>(request.target_velk_id.id),
      user_data.c_str());
  if (outside_.is_offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (request.target_velk_id.id == 0) {
    VELK_LOG_ERROR("[VelkFriendsImpl]AsyncAddFriend, input param is invalid");
    return kErrorInvalidParam;
  }
  Post([this, request, user_data] { DoAddFriend(request, user_data); });
  return kSuccess;
}

// Looks up the target's platform account, then sends the request to the platform client. A failing
// step sets result and falls through to the end instead of returning, so the game gets one event
// on each path.
void VelkFriendsImpl::Pimpl::DoAddFriend(
    const VelkFriendsAddFriendRequest& request, const VelkString& user_data) {
  uint64_t target_xkq_id = 0;
  VelkResult result = kSuccess;
  const VelkResult mapped = outside_.query_xkq_id(
      game_id_, request.target_velk_id.id, &target_xkq_id);
  if (mapped != kSuccess) {
    VELK_LOGF_ERROR("[VelkFriendsImpl]DoAddFriend, query xkq_id failed[%u]",
                    static_cast<uint32_t>(mapped));
    result = kErrorFriendsQueryXkqIdFailed;
  } else if (target_xkq_id == 0) {
    // The look-up may succeed and still yield 0. That has its own code, apart from a failed
    // look-up, and nothing is sent.
    VELK_LOG_ERROR("[VelkFriendsImpl]DoAddFriend, xkq_id is invalid");
    result = kErrorFriendsTargetXkqIdInvalid;
  } else {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_ADD_FRIEND);
    auto* add = message.mutable_add_friend();
    add->set_xkq_id(target_xkq_id);
    // The nickname is read when the request is built, not kept from Init, so a name changed since
    // then is the one sent.
    add->set_remark(AddFriendRemark(
        CommonInfo::Instance().GetStringValue(common_info_key::kNickName)));
    const uint32_t pipe_id = FriendsPlatformPipeId(game_id_);
    // True means that the package was sent. No answer is awaited, so the event says nothing of
    // whether the other user accepts.
    if (outside_.send_package(pipe_id, message)) {
      VELK_LOG_TRACE("[VelkFriendsImpl]DoAddFriend, success");
    } else {
      VELK_LOGF_ERROR(
          "[VelkFriendsImpl]DoAddFriend, send pipe data failed, pipe_id = "
          "[%u]",
          pipe_id);
      result = kFailure;
    }
  }
  // Carries the target id back, so a game with several requests under way can match each result to
  // its request.
  auto* event = new velk_event::VelkFriendsAddFriendResult;
  event->target_velk_id = request.target_velk_id;
  Fire(event, result, user_data);
}

}  // namespace velk
