// The users component: see velk_users_pimpl.h.
#include "sdk/modules/velk_sdk_game/users/velk_users_pimpl.h"

#include <utility>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// Largest accepted invitation: 128 ids pass and 129 are refused, as is an empty list.
constexpr uint32_t kMaxInvitees = 128;
// The invite type that also moves the game's source state: inviting with it or cancelling it calls
// InformSourceStateChanged. A room's type, 2 in the tests, does not.
constexpr int32_t kInviteTypeGame = 1;
constexpr uint32_t kQosTypeInvite = 6;
// Sent when the options' expire_time is not above 0: a value of 60 goes out as 60, a value of 0 as
// 180.
constexpr uint32_t kDefaultExpireSeconds = 180;
constexpr uint32_t kChatTypeFriend = 1;

// Read from the store on each call, by game-thread operations and pool workers alike, so a changed
// id is seen by the next read.
uint64_t GameId() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
}

uint64_t UserId() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
}

// is_show belongs to the concrete event types, so it is set here while the type is known; the
// callers get an EventBase and fill in the rest. The event is allocated with new, and both callers
// hand it on to fire.
template <typename Event>
EventBase* MakeWindowEvent(bool is_show) {
  auto* event = new Event;
  event->is_show = is_show;
  return event;
}

}  // namespace

// What tells the chat window and the home page apart.
struct VelkUsersImpl::Pimpl::WindowKind {
  // The tables are filled by position, so the order of these fields is the order of the
  // initialisers in ChatWindow() and HomepageWindow(). Two swapped texts would still compile. The
  // texts with conversions are printf formats and must take the listed arguments in that order,
  // such as %llu for velk_id and then %s for user_data.
  const char* async_text;     // velk_id, user_data
  const char* invalid_text;   // no arguments
  const char* do_text;        // velk_id, user_data
  const char* query_text;     // the lookup's result
  const char* no_pipe_text;   // pipe id
  const char* sent_text;      // no arguments
  const char* not_sent_text;  // no arguments
  const char* no_result_text;
  const char* result_text;  // result, is_show, game_id, xkq_id, user_data
  // The behaviour is held in plain function pointers, so the lambdas in the tables cannot capture;
  // what they need arrives as arguments.
  EventBase* (*make_event)(bool is_show);
  void (*fill)(VelkGameMessage* message, uint64_t game_id, uint64_t xkq_id,
               const std::string& user_data);
  // Asked before read_result, because a protobuf getter for an absent submessage returns default
  // values and not an error.
  bool (*has_result)(const VelkGameMessage& message);
  // result, is_show, game_id, xkq_id, user_data of the platform's answer
  void (*read_result)(const VelkGameMessage& message, uint32_t* result,
                      bool* is_show, uint64_t* game_id, uint64_t* xkq_id,
                      std::string* user_data);
};

namespace {

// The two result messages are separate protobuf types that share these getter names, so a template
// reads both. The outputs are written without a null check, so each pointer must be valid.
template <typename Result>
void ReadResult(const Result& answer, uint32_t* result, bool* is_show,
                uint64_t* game_id, uint64_t* xkq_id, std::string* user_data) {
  *result = answer.result();
  *is_show = answer.is_show();
  *game_id = answer.game_id();
  *xkq_id = answer.xkq_id();
  *user_data = answer.user_data();
}

// The table is built once and stays in place, which lets AsyncShowWindow put its address into a
// task that runs later. Another kind of window would need a table like this one and a case in
// ReceivePackageFromPlatform.
const VelkUsersImpl::Pimpl::WindowKind& ChatWindow() {
  static const VelkUsersImpl::Pimpl::WindowKind kind = {
      "[VelkUsersImpl]AsyncShowChatWindowWithFriend, velk_id = [%llu], "
      "user_data = [%s]",
      "[VelkUsersImpl]AsyncShowChatWindowWithFriend, input param is invalid",
      "[VelkUsersImpl]DoShowChatWindowWithFriend, velk_id = [%llu], user_data "
      "= [%s]",
      "[VelkUsersImpl]DoShowChatWindowWithFriend, query xkq_id failed[%u]",
      "[VelkUsersImpl]DoShowChatWindowWithFriend, pipe is not available, "
      "pipe_id = [%u]",
      "[VelkUsersImpl]DoShowChatWindowWithFriend, send pipe data success",
      "[VelkUsersImpl]DoShowChatWindowWithFriend, send pipe data failed",
      "[VelkUsersImpl]ReceiveShowChatWindowResult, no show_chat_window_result "
      "value",
      "[VelkUsersImpl]ReceiveShowChatWindowResult, result = [%u], is_show = "
      "[%u], game_id = [%llu], xkq_id = [%llu], user_data = [%s]",
      &MakeWindowEvent<velk_event::VelkShowChatWindowWithFriendResult>,
      [](VelkGameMessage* message, uint64_t game_id, uint64_t xkq_id,
         const std::string& user_data) {
        message->set_cmd(velk_game_protocol::VELK_GX_SHOW_CHAT_WINDOW);
        auto* show = message->mutable_show_chat_window();
        show->set_xkq_id(xkq_id);
        // Apart from the command and the submessage, the chat type is what sets this request off
        // from the home page's.
        show->set_chat_type(kChatTypeFriend);
        show->set_game_id(game_id);
        show->set_user_data(user_data);
      },
      [](const VelkGameMessage& message) {
        return message.has_show_chat_window_result();
      },
      [](const VelkGameMessage& message, uint32_t* result, bool* is_show,
         uint64_t* game_id, uint64_t* xkq_id, std::string* user_data) {
        ReadResult(message.show_chat_window_result(), result, is_show, game_id,
                   xkq_id, user_data);
      },
  };
  return kind;
}

// Each entry sits at the same position and takes the same arguments as in ChatWindow(), so the
// shared window methods work with either table.
const VelkUsersImpl::Pimpl::WindowKind& HomepageWindow() {
  static const VelkUsersImpl::Pimpl::WindowKind kind = {
      "[VelkUsersImpl]AsyncShowUserHomepageWindow, velk_id = [%llu], "
      "user_data = [%s]",
      "[VelkUsersImpl]AsyncShowUserHomepageWindow, input param is invalid",
      "[VelkUsersImpl]DoShowUserHomepageWindow, velk_id = [%llu], user_data = "
      "[%s]",
      "[VelkUsersImpl]DoShowUserHomepageWindow, query xkq_id failed[%u]",
      "[VelkUsersImpl]DoShowUserHomepageWindow, pipe is not available, "
      "pipe_id = [%u]",
      "[VelkUsersImpl]DoShowUserHomepageWindow, send pipe data success",
      "[VelkUsersImpl]DoShowUserHomepageWindow, send pipe data failed",
      "[VelkUsersImpl]ReceiveShowUserHomepageResult, no "
      "show_user_homepage_result value",
      "[VelkUsersPlatformImpl]ReceiveShowUserHomepageResult, result = [%u], "
      "is_show = [%u], game_id = [%llu], xkq_id = [%llu], user_data = [%s]",
      &MakeWindowEvent<velk_event::VelkShowUserHomepageWindowResult>,
      [](VelkGameMessage* message, uint64_t game_id, uint64_t xkq_id,
         const std::string& user_data) {
        message->set_cmd(velk_game_protocol::VELK_GX_SHOW_USER_HOMEPAGE);
        auto* show = message->mutable_show_user_homepage();
        show->set_game_id(game_id);
        show->set_xkq_id(xkq_id);
        show->set_user_data(user_data);
      },
      [](const VelkGameMessage& message) {
        return message.has_show_user_homepage_result();
      },
      [](const VelkGameMessage& message, uint32_t* result, bool* is_show,
         uint64_t* game_id, uint64_t* xkq_id, std::string* user_data) {
        ReadResult(message.show_user_homepage_result(), result, is_show,
                   game_id, xkq_id, user_data);
      },
  };
  return kind;
}

}  // namespace

// outside_ is const, so the set of functions is fixed here and the workers can read it without a
// lock.
VelkUsersImpl::Pimpl::Pimpl(UsersOutside outside)
    : outside_(std::move(outside)) {}

VelkResult VelkUsersImpl::Pimpl::AsyncGetUsersInfo(
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  VELK_LOGF_TRACE("[VelkUsersImpl]AsyncGetUsersInfo, user_data = [%s]",
                  user_data.c_str());
  // Tested before the arguments: when offline, an empty list also answers kResultOfflineMode and
  // not kErrorInvalidParam.
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  if (velk_ids.size() == 0) {
    VELK_LOG_ERROR("[VelkUsersImpl]AsyncGetUsersInfo, input param is invalid");
    return kErrorInvalidParam;
  }
  // The third argument is the xkq_id, passed as 0. The answer is returned unchanged, and this
  // method fires no event itself.
  const VelkResult result = outside_.get_players_info(
      GameId(), UserId(), 0, /*friends_only=*/false, velk_ids, user_data);
  VELK_LOGF_TRACE("[VelkUsersImpl]AsyncGetUsersInfo, result = [%u]",
                  static_cast<uint32_t>(result));
  return result;
}

VelkResult VelkUsersImpl::Pimpl::AsyncInviteUsers(
    const VelkString& command_line, const VelkArray<VelkID>& velk_ids,
    const VelkInviteOptions& options, const VelkString& user_data) {
  // The command line is never logged: a room's carries its password.
  VELK_LOGF_TRACE(
      "[VelkUsersImpl]AsyncInviteUsers, invite_type = [%d], size = [%u]",
      static_cast<int>(options.invite_type), velk_ids.size());
  // Returning here skips the usage report at the end, so an offline invitation leaves no record.
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  // From here on a failure is kept in answer and not returned at once, so accepted and refused
  // invitations alike reach the usage report.
  VelkResult answer = kSuccess;
  VelkString key;
  // The checks below fill key and request. get_invite_key checks the line against the invite type
  // and gives the storage key, then generate_request builds the request from that key and the
  // line. Each step runs only if the one before it passed.
  SetPlayerDatasRequest request;
  if (velk_ids.size() == 0 || velk_ids.size() > kMaxInvitees) {
    VELK_LOGF_ERROR("[VelkUsersImpl]AsyncInviteUsers, invalid invite lsize=%zu",
                    static_cast<size_t>(velk_ids.size()));
    answer = kErrorUsersInvalidInviteUsersSize;
  } else if (!outside_.get_invite_key(options.invite_type, &key,
                                      &command_line)) {
    VELK_LOGF_ERROR(
        "[VelkUsersImpl]AsyncInviteUsers, invalid command line for "
        "invite_type = [%d]",
        static_cast<int>(options.invite_type));
    answer = kErrorUsersInvalidInviteCommandLine;
  } else {
    VelkArray<VelkKeyValue> pairs;
    // The line is stored under the key of its invite type, so a game line and a room line do not
    // overwrite each other.
    pairs.push_back({key, command_line});
    if (!outside_.generate_request(pairs, UserId(), GameId(), &request)) {
      VELK_LOG_ERROR("[VelkUsersImpl]AsyncInviteUsers, generate request fail");
      answer = kErrorUsersGenerateRequestFail;
    }
  }
  if (answer == kSuccess) {
    // The caller's references may be gone when a worker runs the task, so it captures by value.
    // shared_from_this() goes along to hold the component, since the lambda itself has just the
    // raw this.
    outside_.post(
        [this, request, velk_ids, options, user_data] {
          DoPostInviteRequest(request, velk_ids, options, user_data);
        },
        shared_from_this());
    // Sent without waiting for the task, so the platform client may get the source state before or
    // after the invitation.
    if (options.invite_type == kInviteTypeGame) {
      InformSourceStateChanged(command_line.c_str());
    }
    VELK_LOG_TRACE(
        "[VelkUsersImpl]AsyncPostInviteRequest, background task dispatched");
  }
  QosFriendsRequest usage;
  // The record holds the immediate answer, the number of ids as given and the invite type. For 129
  // ids of type 1 that is kErrorUsersInvalidInviteUsersSize, 129 and 1. What the background task
  // meets later is not in it; that goes into the task's event.
  usage.type = kQosTypeInvite;
  usage.values[0] = static_cast<uint32_t>(answer);
  usage.values[1] = velk_ids.size();
  usage.values[2] = static_cast<uint32_t>(options.invite_type);
  outside_.report_qos(usage);
  return answer;
}

// The steps must keep their order: store the line with the service, check the platform client's
// pipe, send the invitation. The first failure sets result and skips the rest. All the paths meet
// at the one event at the end, which is how the game learns the outcome.
void VelkUsersImpl::Pimpl::DoPostInviteRequest(
    const SetPlayerDatasRequest& request, const VelkArray<VelkID>& velk_ids,
    const VelkInviteOptions& options, const VelkString& user_data) {
  // Read once, so that the pipe, the message and the event agree on the ids.
  const uint64_t game_id = GameId();
  const uint64_t user_id = UserId();
  VELK_LOGF_TRACE(
      "[VelkUsersImpl]DoPostInviteRequest, game_id=%llu, velk_id=%llu",
      static_cast<unsigned long long>(game_id),
      static_cast<unsigned long long>(user_id));
  const uint32_t pipe_id = FriendsPlatformPipeId(game_id);
  SetPlayerDatasResponse reply;
  service::ServiceCall call(outside_.common);
  VelkResult result = kSuccess;
  // A call that fails and a reply with a non-zero result end in the same error code; the log lines
  // tell them apart by the code they print.
  if (!call.Call("PersonalGamedataServer.SetPlayerDatas", request, &reply)) {
    VELK_LOGF_ERROR(
        "[VelkUsersImpl]DoPostInviteRequest, set command line failed, result "
        "= [%d]",
        call.failure_code());
    result = kErrorUsersSetCommandLineFailed;
  } else if (reply.result() != 0) {
    // Not stored: an invitee would find no line to join with.
    VELK_LOGF_ERROR(
        "[VelkUsersImpl]DoPostInviteRequest, set command line failed, result "
        "= [%u]",
        static_cast<uint32_t>(reply.result()));
    result = kErrorUsersSetCommandLineFailed;
  } else if (!outside_.common.is_pipe_available(pipe_id)) {
    VELK_LOG_ERROR("[VelkUsersImpl]DoPostInviteRequest, pipe not available");
    // The line is already stored at this point and is not taken back.
    result = kFailure;
  } else {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_INVITE_USERS_REQUET);
    auto* invite = message.mutable_invite_users_request();
    invite->set_game_id(game_id);
    for (uint32_t i = 0; i < velk_ids.size(); ++i) {
      // An id that maps to 0 is left out, so the invitation can name fewer users than the caller
      // passed: in the tests 31, 0, an account-kind id and 32 become 31, 88 and 32.
      const uint64_t id = outside_.to_velk_id(velk_ids.Item(i).id);
      if (id != 0) invite->add_velk_ids(id);
    }
    auto* option = invite->mutable_invite_option();
    option->set_invite_type(
        static_cast<velk_game_protocol::VelkProtoInviteUserType>(
            options.invite_type));
    option->set_need_respond_in_game(options.need_respond_in_game);
    option->set_additional_message(options.additional_message.c_str());
    // The game's own expiry; one that cannot be a time keeps the default.
    option->set_expire_time(options.expire_time > 0
                                ? static_cast<uint32_t>(options.expire_time)
                                : kDefaultExpireSeconds);
    // Success means that the pipe took the package; no response from the invitees is awaited.
    if (outside_.common.send_package(pipe_id, message)) {
      VELK_LOG_TRACE(
          "[VelkUsersImpl]DoPostInviteRequest, send pipe data success");
    } else {
      VELK_LOG_ERROR(
          "[VelkUsersImpl]DoPostInviteRequest, send pipe data failed");
      result = kFailure;
    }
  }
  auto* event = new velk_event::VelkUsersInviteUsersResult;
  event->velk_id = user_id;
  event->game_id = game_id;
  event->user_data = user_data;
  event->result = result;
  event->invite_type = options.invite_type;
  // fire gets the raw pointer, and the event is neither used nor deleted here afterwards.
  outside_.common.fire(event->get_event_id(), event);
  VELK_LOG_TRACE("[VelkUsersImpl]DoPostInviteRequest, call back triggered");
}

// The outcome of the send is logged and not returned, so a failed send does not change what the
// inviting or cancelling caller is told.
void VelkUsersImpl::Pimpl::InformSourceStateChanged(
    const std::string& command_line) {
  const uint32_t pipe_id = FriendsPlatformPipeId(GameId());
  if (outside_.common.send_package(
          pipe_id, SourceStateMessage(GameId(), command_line))) {
    VELK_LOG_TRACE(
        "[VelkUsersImpl]InformSourceStateChanged, send pipe data success");
  } else {
    VELK_LOG_ERROR(
        "[VelkUsersImpl]InformSourceStateChanged, send pipe data failed");
  }
}

VelkResult VelkUsersImpl::Pimpl::AsyncGetInviteDetail(
    const VelkID& inviter, EnumVelkUsersInviteType invite_type,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkUsersImpl]AsyncGetInviteDetail, inviter = [%llu], invite_type = "
      "[%u], user_data = [%s]",
      static_cast<unsigned long long>(inviter.id),
      static_cast<uint32_t>(invite_type), user_data.c_str());
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  // Asks with the inviter's id and not the current user's, because an invitation is stored as the
  // inviter's player data.
  return outside_.get_invite_detail(inviter.id, GameId(), invite_type,
                                    user_data);
}

VelkResult VelkUsersImpl::Pimpl::AsyncCancelInvite(
    EnumVelkUsersInviteType invite_type, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkUsersImpl]AsyncCancelInvite, invite_type = [%u], user_data = [%s]",
      static_cast<uint32_t>(invite_type), user_data.c_str());
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  // The state is changed before the cancel is asked for, whatever that cancel then answers.
  // Inviting to a room does not set the state, so cancelling a room's invitation leaves it alone.
  if (invite_type == kInviteTypeGame) InformSourceStateChanged("");
  return outside_.cancel_invite(UserId(), GameId(), invite_type, user_data);
}

VelkResult VelkUsersImpl::Pimpl::AsyncCancelAllInvites(
    const VelkString& user_data) {
  VELK_LOGF_TRACE("[VelkUsersImpl]AsyncCancelAllInvites, user_data = [%s]",
                  user_data.c_str());
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  // No invite type is tested here, since cancelling all takes in the game's invitation too.
  InformSourceStateChanged("");
  return outside_.cancel_all_invites(UserId(), GameId(), user_data);
}

VelkResult VelkUsersImpl::Pimpl::AsyncGetUserLimit(
    const VelkID& user_id, const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkUsersImpl]AsyncGetUserLimit, user_id = %llu, user_data = %s",
      static_cast<unsigned long long>(user_id.id), user_data.c_str());
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  // No service is asked: every user has the one limit "none".
  auto* event = new velk_event::VelkUsersGetUserLimitsResult;
  // Both ids are set to the user asked about, and the event's game_id is left at its default.
  event->velk_id = user_id;
  event->user_id = user_id;
  event->user_limits.push_back(EnumVelkUsersLimits{0});
  event->user_data = user_data;
  event->result = kSuccess;
  // Fired on the calling thread before the return, with no task posted, so the game may have to
  // handle the event before it sees kSuccess.
  outside_.common.fire(event->get_event_id(), event);
  return kSuccess;
}

VelkResult VelkUsersImpl::Pimpl::AsyncShowChatWindowWithFriend(
    const VelkID& velk_id, const VelkString& user_data) {
  return AsyncShowWindow(ChatWindow(), velk_id, user_data);
}

VelkResult VelkUsersImpl::Pimpl::AsyncShowUserHomepageWindow(
    const VelkID& velk_id, const VelkString& user_data) {
  return AsyncShowWindow(HomepageWindow(), velk_id, user_data);
}

void VelkUsersImpl::Pimpl::DoShowChatWindowWithFriend(
    uint64_t velk_id, const VelkString& user_data) {
  DoShowWindow(ChatWindow(), velk_id, user_data);
}

void VelkUsersImpl::Pimpl::DoShowUserHomepageWindow(
    uint64_t velk_id, const VelkString& user_data) {
  DoShowWindow(HomepageWindow(), velk_id, user_data);
}

// The first half of both window operations. kSuccess says that the task was posted and no more: a
// failed lookup or a closed pipe shows up later as an event with kFailure.
VelkResult VelkUsersImpl::Pimpl::AsyncShowWindow(const WindowKind& kind,
                                                 const VelkID& velk_id,
                                                 const VelkString& user_data) {
  VELK_LOGF_TRACE(kind.async_text, static_cast<unsigned long long>(velk_id.id),
                  user_data.c_str());
  if (outside_.common.is_offline()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  if (velk_id.id == 0) {
    VELK_LOGF_TRACE("%s", kind.invalid_text);
    return kErrorInvalidParam;
  }
  const uint64_t id = velk_id.id;
  // The task gets the table by address. That address stays good because both callers pass a static
  // table.
  const WindowKind* which = &kind;
  outside_.post(
      [this, which, id, user_data] { DoShowWindow(*which, id, user_data); },
      nullptr);
  return kSuccess;
}

// The account lookup, the zero check, the pipe check and the send are tried in that order. The
// first to fail is logged and falls through to the failure event at the end.
void VelkUsersImpl::Pimpl::DoShowWindow(const WindowKind& kind,
                                        uint64_t velk_id,
                                        const VelkString& user_data) {
  VELK_LOGF_TRACE(kind.do_text, static_cast<unsigned long long>(velk_id),
                  user_data.c_str());
  const uint64_t game_id = GameId();
  // Starts at 0 so that a lookup which succeeds without setting it is caught by the zero check
  // below.
  uint64_t xkq_id = 0;
  const VelkResult mapped =
      outside_.common.query_xkq_id(game_id, velk_id, &xkq_id);
  const uint32_t pipe_id = FriendsPlatformPipeId(game_id);
  if (mapped != kSuccess) {
    VELK_LOGF_ERROR(kind.query_text, static_cast<uint32_t>(mapped));
  } else if (game_id == 0 || xkq_id == 0) {
    // The platform client cannot open a window for no account.
    VELK_LOG_ERROR("[VelkUsersImpl]DoShowWindow, game_id or xkq_id is invalid");
  } else if (!outside_.common.is_pipe_available(pipe_id)) {
    VELK_LOGF_ERROR(kind.no_pipe_text, pipe_id);
  } else {
    VelkGameMessage message;
    kind.fill(&message, game_id, xkq_id, user_data.c_str());
    if (outside_.common.send_package(pipe_id, message)) {
      // The platform client answers with command 150 or 151.
      VELK_LOGF_TRACE("%s", kind.sent_text);
      // No event here: ReceiveWindowResult fires it when the answer arrives, and one from here as
      // well would answer the request twice.
      return;
    }
    VELK_LOGF_ERROR("%s", kind.not_sent_text);
  }
  // Reached only on failure. This event carries the id that was asked for, while the event built
  // from a platform answer carries the user's own id.
  EventBase* event = kind.make_event(false);
  event->result = kFailure;
  event->velk_id = velk_id;
  event->game_id = game_id;
  event->user_data = user_data;
  outside_.common.fire(event->get_event_id(), event);
}

// Picks the window's table by command, so both answers share ReceiveWindowResult. A null message
// or another command is logged and dropped without an event.
void VelkUsersImpl::Pimpl::ReceivePackageFromPlatform(
    const VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_LOG_ERROR(
        "[VelkUsersImpl]ReceivePackageFromPlatform, input param is invalid");
    return;
  }
  const uint32_t cmd = static_cast<uint32_t>(message->cmd());
  VELK_LOGF_TRACE("[VelkUsersImpl]ReceivePackageFromPlatform, cmd = [%u]", cmd);
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_SHOW_CHAT_WINDOW_RESULT:
      ReceiveWindowResult(ChatWindow(), *message);
      break;
    case velk_game_protocol::VELK_XG_SHOW_USER_HOMEPAGE_RESULT:
      ReceiveWindowResult(HomepageWindow(), *message);
      break;
    default:
      VELK_LOGF_ERROR(
          "[VelkUsersImpl]ReceivePackageFromPlatform, invalid cmd[%u]", cmd);
      break;
  }
}

void VelkUsersImpl::Pimpl::ReceiveWindowResult(const WindowKind& kind,
                                               const VelkGameMessage& message) {
  // Reading on without the submessage would fire an event built from protobuf defaults.
  if (!kind.has_result(message)) {
    VELK_LOGF_ERROR("%s", kind.no_result_text);
    return;
  }
  // game_id and xkq_id are read for the log line alone; the event takes its ids from the store.
  uint32_t result = 0;
  bool is_show = false;
  uint64_t game_id = 0;
  uint64_t xkq_id = 0;
  std::string user_data;
  kind.read_result(message, &result, &is_show, &game_id, &xkq_id, &user_data);
  VELK_LOGF_TRACE(kind.result_text, result, is_show ? 1u : 0u,
                  static_cast<unsigned long long>(game_id),
                  static_cast<unsigned long long>(xkq_id), user_data.c_str());
  // The answer names the user who asked, not the friend shown.
  EventBase* event = kind.make_event(is_show);
  // The platform's number becomes the VelkResult without any mapping; the tests see 0 arrive as
  // kSuccess.
  event->result = static_cast<VelkResult>(result);
  event->game_id = GameId();
  event->velk_id = UserId();
  event->user_data = user_data.c_str();
  outside_.common.fire(event->get_event_id(), event);
}

}  // namespace velk
