/*
 * Asks the platform client for the running game's chat groups and opens chat objects from what it
 * reported. A query sends a request and queues the caller's user data; the matching answer comes
 * back later through the platform handler, which stores the groups, takes the oldest queued user
 * data and fires a result event. Opening a group sends nothing and only looks in the stored
 * groups, so an id has to be reported before it can be opened. The public class forwards to an
 * inner object whose single lock covers both the stored groups and the queue.
 */
#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"

#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/platform_request.h"
#include "sdk/modules/velk_sdk_game/room/velk_group_impl.h"
#include "sdk/public/velk_services_types.h"

namespace velk {
namespace {

using ull = unsigned long long;
using velk_game_protocol::VelkGameMessage;

// Callers may leave out the result pointer, whose default is null, so each outcome is written
// through this check.
void WriteResult(VelkResult* out, VelkResult result) {
  if (out != nullptr) *out = result;
}

}  // namespace

class VelkGroupHelper::Pimpl {
 public:
  // kSuccess means only that the request was sent; the groups arrive later in a
  // VelkQueryGroupsInfoResult event. In offline mode it returns before building a message, so
  // nothing is sent or queued.
  VelkResult AsyncQueryGroupsInfo(const VelkString& user_data) {
    VELK_LOGF_TRACE("[VelkGroupHelper]AsyncQueryGroupsInfo, user_data = [%s]",
                    user_data.c_str());
    if (VelkSDKGlobal::Instance().IsOfflineMode()) {
      return static_cast<VelkResult>(kResultOfflineMode);
    }
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_QUERY_GROUP_INFO_REQUEST);
    message.mutable_query_group_info_request()->set_game_id(
        CommonInfo::Instance().GetLongValue(common_info_key::kGameId));
    // A failed send returns before the push below. Otherwise the user data of a query that never
    // went out would be handed to the next answer, and each later answer would be off by one.
    if (SendToPlatform(message, "[VelkGroupHelper]AsyncQueryGroupsInfo") !=
        kSuccess) {
      return kFailure;
    }
    // The platform answers queries in the order they came; its answer does
    // not name the query, so each answer takes the oldest one's user data.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Pushing after the send relies on queries and the platform handler sharing the game thread:
    // the answer cannot be handled between the two steps.
    pending_user_data_.push_back(user_data);
    return kSuccess;
  }

  // Returns a new object that the caller gives back with Release(), or null. An empty id yields
  // kErrorInvalidParam; an id that was not reported, or a failed allocation, yields kFailure.
  IVelkGroupChat* OpenGroupChat(const VelkString& group_id,
                                VelkResult* result) {
    VELK_LOGF_TRACE("[VelkGroupHelper]OpenGroupChat, group_id = [%s]",
                    group_id.c_str());
    if (group_id.size() == 0) {
      VELK_LOG_ERROR("[VelkGroupHelper]OpenGroupChat, input param is invalid");
      WriteResult(result, kErrorInvalidParam);
      return nullptr;
    }
    VelkGroupInfo info;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      // The key takes all size() bytes, while stored keys were built from c_str() and end at the
      // first NUL. An id with a NUL inside therefore finds nothing.
      auto found = groups_.find(std::string(group_id.data(), group_id.size()));
      if (found == groups_.end()) {
        VELK_LOG_ERROR("[VelkGroupHelper]OpenGroupChat, no such group_id");
        WriteResult(result, kFailure);
        return nullptr;
      }
      // The record is copied under the lock, so the opened group keeps its name and icon even when
      // a later answer replaces the map entry.
      info = found->second;
    }
    auto* group = new (std::nothrow) VelkGroupImpl();
    if (group == nullptr) {
      VELK_LOG_ERROR("[VelkGroupHelper]OpenGroupChat, create object failed");
      WriteResult(result, kFailure);
      return nullptr;
    }
    // Despite its name, SetGroupID takes the whole record: id, name and icon URL.
    group->SetGroupID(info);
    WriteResult(result, kSuccess);
    return group;
  }

  void ReceivePackageFromPlatform(const VelkGameMessage* message) {
    if (message == nullptr) {
      VELK_LOG_ERROR(
          "[VelkGroupHelper]ReceivePackageFromPlatform, input param is "
          "invalid");
      return;
    }
    const uint32_t cmd = static_cast<uint32_t>(message->cmd());
    VELK_LOGF_TRACE("[VelkGroupHelper]ReceivePackageFromPlatform, cmd = [%u]",
                    cmd);
    if (message->cmd() !=
        velk_game_protocol::VELK_XG_QUERY_GROUP_INFO_RESPONSE) {
      VELK_LOGF_ERROR(
          "[VelkGroupHelper]ReceivePackageFromPlatform, invalid cmd[%u]", cmd);
      return;
    }
    ReceiveQueryGroupInfoResponse(*message);
  }

 private:
  void ReceiveQueryGroupInfoResponse(const VelkGameMessage& message) {
    // An envelope can carry the right command without the body; it is dropped before the groups or
    // the queue are touched, and no event is fired.
    if (!message.has_query_group_info_response()) {
      VELK_LOG_ERROR(
          "[VelkGroupHelper]ReceiveQueryGroupInfoResponse, no "
          "query_group_info_response value");
      return;
    }
    const auto& answer = message.query_group_info_response();
    VELK_LOGF_TRACE(
        "[VelkGroupHelper]ReceiveQueryGroupInfoResponse, game_id = [%llu], "
        "size = [%u]",
        static_cast<ull>(answer.game_id()),
        static_cast<unsigned>(answer.group_info_size()));
    // The has_ flag goes along so that an answer without a game id counts as the running game's.
    // With game 4601 running, an answer for 4602 is dropped and one with no id is accepted.
    if (!IsRunningGame(answer.has_game_id(), answer.game_id())) {
      VELK_LOGF_ERROR(
          "[VelkGroupHelper]ReceiveQueryGroupInfoResponse, game_id[%llu] is "
          "not this game's, dropped",
          static_cast<ull>(answer.game_id()));
      return;
    }
    auto* event = new velk_event::VelkQueryGroupsInfoResult();
    event->result = kFailure;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      // Answers are merged into groups_ and nothing is erased, so groups from earlier answers stay
      // openable. The event lists ids as reported, duplicates included: g1, g2, g1 gives three ids
      // in the event but two map entries, with the last g1 record kept.
      for (const auto& reported : answer.group_info()) {
        VelkGroupInfo info;
        info.group_id = VelkString(reported.group_id().c_str());
        info.group_name = VelkString(reported.group_name().c_str());
        info.group_icon_url = VelkString(reported.group_icon_url().c_str());
        event->group_ids.push_back(info.group_id);
        groups_[std::string(info.group_id.c_str())] = info;
      }
      // An answer can arrive with no query pending; the event then keeps its default user data.
      if (!pending_user_data_.empty()) {
        event->user_data = pending_user_data_.front();
        pending_user_data_.pop_front();
      }
    }
    CommonInfo& common = CommonInfo::Instance();
    event->result = kSuccess;
    // The event takes the game id from CommonInfo, not from the answer, where the field may be
    // absent.
    event->game_id = common.GetLongValue(common_info_key::kGameId);
    event->velk_id = common.GetLongValue(common_info_key::kVelkId);
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  }

  // Guards the two fields below (a critical section: re-entrant).
  std::recursive_mutex lock_;
  // By group id; std::string orders bytes first, then lengths, so ids match
  // as exact, case-sensitive byte strings.
  std::map<std::string, VelkGroupInfo> groups_;
  // One entry per query that was sent and not yet answered, oldest at the front.
  std::deque<VelkString> pending_user_data_;
};

VelkGroupHelper& VelkGroupHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGroupHelper* const helper = new VelkGroupHelper;
  return *helper;
}

// A failed allocation leaves pimpl_ null instead of throwing, the case in which ForwardOr gives
// the neutral answers.
VelkGroupHelper::VelkGroupHelper()
    : pimpl_(std::shared_ptr<Pimpl>(new (std::nothrow) Pimpl())) {}
VelkGroupHelper::~VelkGroupHelper() = default;

VelkResult VelkGroupHelper::AsyncQueryGroupsInfo(const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryGroupsInfo, user_data);
}

IVelkGroupChat* VelkGroupHelper::OpenGroupChat(const VelkString& group_id,
                                               VelkResult* result) {
  return ForwardOr(pimpl_, &Pimpl::OpenGroupChat, group_id, result);
}

void VelkGroupHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ReceivePackageFromPlatform, message);
}

}  // namespace velk
