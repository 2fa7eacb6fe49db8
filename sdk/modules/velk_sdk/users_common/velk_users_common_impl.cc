// The invitation service: see velk_users_common_impl.h. An invitation is one
// entry of the inviter's player data for the game, its key chosen by the
// invitation type; cancelling stores the empty text there.
#include "sdk/modules/velk_sdk/users_common/velk_users_common_impl.h"

#include <cinttypes>
#include <map>
#include <string>
#include <vector>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_id_mapping.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_users_types.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

// Looks up, cancels and describes game invitations for a player. A public method forwards to the
// shared Pimpl, which checks the arguments on the caller's thread, builds a stamped request and
// posts a task; the task calls the player-data service and fires one event. A returned kSuccess
// therefore means just that the task was posted, and the real outcome is in the event. An argument
// error is returned at once and fires no event. The table of invitation types drives it all: which
// key is read or written, and which switches a command line needs.
struct InviteTypeConfig {
  std::string player_data_key;
  // Each must occur in an invitation's command line.
  std::vector<std::string> command_line_switches;
};

// In type order; cancelling every type walks it so.
const std::map<uint32_t, InviteTypeConfig>& GetInviteTypeTable() {
  // Built on first use, which the language makes thread-safe, and constant afterwards, so pool
  // tasks and callers can read it without a lock.
  static const std::map<uint32_t, InviteTypeConfig> table = {
      // The friend invite command line's key: one stored value.
      {1, {"velk_friend_commandline", {}}},
      {2,
       {"velk_user_meta_invite_room_key",
        {"--velk_connect_to_zoneid=", "--velk_connect_to_roomid=",
         "--velk_room_password="}}},
  };
  return table;
}

// Null means an unknown type. Type 0 has no row, which leaves it free to stand for "every type" in
// the cancel event. The pointer stays valid because the table is never changed or rebuilt.
const InviteTypeConfig* FindInviteType(EnumVelkUsersInviteType type) {
  const auto& table = GetInviteTypeTable();
  auto found = table.find(static_cast<uint32_t>(type));
  return found == table.end() ? nullptr : &found->second;
}

VelkString TextOf(const std::string& text) {
  VelkString out;
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

// Read when an event is built, not when the call was made, so it names the player known at that
// later moment.
uint64_t CurrentPlayer() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
}

}  // namespace

// Must be owned by a shared_ptr, as Instance() arranges with make_shared: posting a task calls
// shared_from_this(), which throws on an object without such an owner.
class VelkUsersCommonImpl::Pimpl
    : public std::enable_shared_from_this<VelkUsersCommonImpl::Pimpl> {
 public:
  // Gives the storage key for a type and, when a command line is passed, first checks it. A null
  // command line skips the check. The key is written on success alone: for type 2, a line with the
  // zone and room switches but no "--velk_room_password=" returns false and leaves the key as it
  // was.
  bool GetInviteCommandLine(EnumVelkUsersInviteType invite_type,
                            VelkString* key, const VelkString* command_line) {
    const InviteTypeConfig* config = FindInviteType(invite_type);
    if (config == nullptr || key == nullptr) return false;
    if (command_line != nullptr) {
      const std::string text(command_line->c_str());
      for (const std::string& option : config->command_line_switches) {
        // A plain substring search, so the order of the switches is free and the value after "="
        // is not looked at. Type 1 lists no switches, so the loop does nothing and any text
        // passes.
        if (text.find(option) == std::string::npos) return false;
      }
    }
    *key = TextOf(config->player_data_key);
    return true;
  }

  // The player id and stamp are set, while the pairs are appended, so a request that already holds
  // pairs keeps them. A null request is the one case that returns false.
  bool GenerateSetPlayerDataRequest(const VelkArray<VelkKeyValue>& key_values,
                                    uint64_t velk_id, uint64_t game_id,
                                    SetPlayerDatasRequest* request) {
    if (request == nullptr) return false;
    request->mutable_player_id()->set_velkid(velk_id);
    request->mutable_player_id()->set_gameid(game_id);
    const std::string guid = NewStamp(request->mutable_stamp());
    VELK_LOGF_TRACE(
        "[VelkUsersCommonImpl]GenerateSetPlayerDataRequest stamp[%s]",
        guid.c_str());
    for (uint32_t i = 0; i < key_values.size(); ++i) {
      CommonKeyValueNode* node = request->add_key_value_list();
      // Key and value are passed as C strings, so each ends at its first zero character.
      node->set_common_key(key_values.Item(i).key.c_str());
      node->set_common_value(key_values.Item(i).value.c_str());
    }
    return true;
  }

  // Refuses an unknown type first, then a zero game id, then an inviter id that cannot be
  // resolved. After that it asks for the single key of that type in the inviter's data.
  VelkResult AsyncGetInviteDetail(uint64_t inviter_id, uint64_t game_id,
                                  EnumVelkUsersInviteType invite_type,
                                  const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkUsersCommonImpl]AsyncGetInviteDetail, inviter=%" PRIu64
        ",invite_type=%u",
        inviter_id, static_cast<uint32_t>(invite_type));
    const InviteTypeConfig* config = FindInviteType(invite_type);
    if (config == nullptr) {
      VELK_LOG_ERROR("[VelkUsersCommonImpl]AsyncGetInviteDetail, unknown type");
      return kErrorUsersUnknownInviteType;
    }
    if (game_id == 0) {
      VELK_LOG_ERROR("[VelkUsersCommonImpl]AsyncGetInviteDetail, para invalid");
      return kErrorInvalidParam;
    }
    VelkIdMapping& mapping = VelkIdMappingInstance();
    uint64_t asked = 0;
    // The request needs a Velk id, but callers may hold a platform account id. A Velk id,
    // including the player's own, goes through unchanged; a platform id is translated first; any
    // other kind is refused.
    switch (mapping.ClassifyId(inviter_id)) {
      case VelkIdMapping::kIdVelkUser:
      // The player's own invitation is read under the player's own id.
      case VelkIdMapping::kIdCurrentUser:
        asked = inviter_id;
        break;
      case VelkIdMapping::kIdPlatformAccount:
        asked = mapping.ToVelkId(inviter_id);
        // Zero means that no Velk id is known for this account, so there is nobody to ask about.
        if (asked == 0) {
          VELK_LOG_ERROR(
              "[VelkUsersCommonImpl]AsyncGetInviteDetail, id_type is fake, "
              "real_id is 0");
          return kErrorInvalidParam;
        }
        break;
      default:
        VELK_LOG_ERROR(
            "[VelkUsersCommonImpl]AsyncGetInviteDetail, inviter id invalid");
        return kErrorInvalidParam;
    }
    GetPlayerDatasRequest request;
    request.mutable_player_id()->set_velkid(asked);
    request.mutable_player_id()->set_gameid(game_id);
    const std::string guid = NewStamp(request.mutable_stamp());
    VELK_LOGF_TRACE("[VelkUsersCommonImpl]AsyncGetInviteDetail stamp[%s]",
                    guid.c_str());
    request.add_key_list()->set_common_key(config->player_data_key);
    Pimpl* self = this;
    // The caller's inviter_id travels beside the request because the request holds the translated
    // id, and the event is built from the original. The lambda keeps a raw pointer; the object's
    // lifetime is left to the shared pointer given to AsyncPostTask.
    AsyncPostTask(
        [self, inviter_id, game_id, invite_type, request = std::move(request),
         user_data] {
          self->DoGetInviteRequestDetail(inviter_id, game_id, invite_type,
                                         request, user_data);
        },
        shared_from_this());
    VELK_LOG_TRACE(
        "[VelkUsersCommonImpl] AsyncGetInviteDetail, task dispatched");
    return kSuccess;
  }

  // An unknown type is the one thing refused here; the two ids go into the request as given.
  VelkResult AsyncCancelInvite(uint64_t velk_id, uint64_t game_id,
                               EnumVelkUsersInviteType invite_type,
                               const VelkString& user_data) {
    VELK_LOGF_TRACE("[VelkUsersCommonImpl]AsyncCancelInvite game_id = %" PRIu64
                    ", velk_id = %" PRIu64 ", invite_type=%u",
                    game_id, velk_id, static_cast<uint32_t>(invite_type));
    const InviteTypeConfig* config = FindInviteType(invite_type);
    if (config == nullptr) {
      VELK_LOGF_ERROR("[VelkUsersCommonImpl]AsyncCancelInvite, unknown type=%u",
                      static_cast<uint32_t>(invite_type));
      return kErrorUsersUnknownInviteType;
    }
    VelkArray<VelkKeyValue> pairs;
    pairs.push_back({TextOf(config->player_data_key), VelkString("")});
    PostCancel(pairs, velk_id, game_id, invite_type, user_data);
    VELK_LOG_TRACE("[VelkUsersCommonImpl]AsyncCancelInvite, task dispatched");
    return kSuccess;
  }

  // Clears every type with one request: the table now gives two pairs, velk_friend_commandline and
  // velk_user_meta_invite_room_key, both with empty text. One request means one event for all of
  // them. A type added to the table is covered here without further change.
  VelkResult AsyncCancelAllInvites(uint64_t velk_id, uint64_t game_id,
                                   const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkUsersCommonImpl]AsyncCancelAllInvites game_id = %" PRIu64
        ", velk_id = %" PRIu64,
        game_id, velk_id);
    VelkArray<VelkKeyValue> pairs;
    for (const auto& [type, config] : GetInviteTypeTable()) {
      pairs.push_back({TextOf(config.player_data_key), VelkString("")});
    }
    // Type 0 matches no row and tells the event's receiver that no single type was meant.
    PostCancel(pairs, velk_id, game_id, EnumVelkUsersInviteType{0}, user_data);
    VELK_LOG_TRACE(
        "[VelkUsersCommonImpl]AsyncCancelAllInvites, task dispatched");
    return kSuccess;
  }

 private:
  static std::string NewStamp(SessionStamp* stamp) {
    return service::StampNewSession(stamp);
  }

  // Shared by both cancel calls. The request is complete, stamp included, before the task is
  // posted, so the task does not depend on the caller's pairs. The builder's return value can be
  // ignored because the request pointer is never null here.
  void PostCancel(const VelkArray<VelkKeyValue>& pairs, uint64_t velk_id,
                  uint64_t game_id, EnumVelkUsersInviteType invite_type,
                  const VelkString& user_data) {
    SetPlayerDatasRequest request;
    GenerateSetPlayerDataRequest(pairs, velk_id, game_id, &request);
    Pimpl* self = this;
    AsyncPostTask(
        [self, request = std::move(request), invite_type, user_data] {
          self->DoCancelInviteRequest(request, invite_type, user_data);
        },
        shared_from_this());
  }

  // Runs in the posted task and fires one event on every path, failed or not, so the caller is
  // always answered.
  void DoGetInviteRequestDetail(uint64_t inviter_id, uint64_t game_id,
                                EnumVelkUsersInviteType invite_type,
                                const GetPlayerDatasRequest& request,
                                const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkUsersCommonImpl]DoGetInviteRequestDetail, inviter_id=%" PRIu64
        ",invite_type=%u",
        inviter_id, static_cast<uint32_t>(invite_type));
    GetPlayerDatasResponse reply;
    service::ServiceCall call;
    // Starts as a failure; just the branch that finds exactly one entry changes it. A reply with
    // no entry, or with two, is thus reported as kFailure with an empty command line, and without
    // an error line in the log.
    VelkResult result = kFailure;
    VelkString command_line;
    if (!call.Call("PersonalGamedataServer.GetPlayerDatas", request, &reply)) {
      VELK_LOGF_ERROR(
          "[VelkUsersCommonImpl]DoGetInviteRequestDetail, invoke failed, "
          "result = [%d]",
          call.failure_code());
    } else if (reply.result() != 0) {
      VELK_LOGF_ERROR(
          "[VelkUsersCommonImpl]DoGetInviteRequestDetail, invoke failed, "
          "rsp.result = [%u]",
          reply.result());
    } else if (reply.key_value_list_size() == 1) {
      // One key was asked for, so one entry is the valid answer. Its text is not checked: an entry
      // emptied by a cancel gives kSuccess with an empty command line, and the receiver has to
      // look at the text as well as the result.
      command_line = TextOf(reply.key_value_list(0).common_value());
      result = kSuccess;
    }
    auto* event = new velk_event::VelkUsersGetInviteDetailResult;
    event->velk_id = CurrentPlayer();
    event->game_id = game_id;
    event->user_data = user_data;
    event->result = result;
    event->invite_type = invite_type;
    event->command_line = command_line;
    // Turns the id back into the platform's form, whichever form the caller used. When the mapping
    // gives 0, the caller's own id is reported instead.
    const uint64_t shown = VelkIdMappingInstance().ToPlatformId(inviter_id);
    event->inviter_id = shown != 0 ? shown : inviter_id;
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
    VELK_LOG_TRACE(
        "[VelkUsersCommonImpl]DoGetInviteRequestDetail, callback sent");
  }

  // Handles a single cancel and a cancel of every type alike, since the request already holds the
  // pairs to write.
  void DoCancelInviteRequest(const SetPlayerDatasRequest& request,
                             EnumVelkUsersInviteType invite_type,
                             const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkUsersCommonImpl]DoCancelInviteRequest, invite_type=%u",
        static_cast<uint32_t>(invite_type));
    SetPlayerDatasResponse reply;
    service::ServiceCall call;
    // Starts as a success, the reverse of the lookup: there is no content to inspect, so just a
    // failed call or a non-zero reply result turns it into a failure.
    VelkResult result = kSuccess;
    if (!call.Call("PersonalGamedataServer.SetPlayerDatas", request, &reply)) {
      VELK_LOGF_ERROR(
          "[VelkUsersCommonImpl]DoCancelInviteRequest, set invite command "
          "line fail, result = [%d]",
          call.failure_code());
      result = kFailure;
    } else if (reply.result() != 0) {
      // A refused write left the invitation standing.
      VELK_LOGF_ERROR(
          "[VelkUsersCommonImpl]DoCancelInviteRequest, set invite command "
          "line fail, rsp.result = [%u]",
          reply.result());
      result = kFailure;
    }
    auto* event = new velk_event::VelkUsersCancelInviteResult;
    event->velk_id = CurrentPlayer();
    // The game id is read back from the request, which is the one place the task carries it.
    event->game_id = request.player_id().gameid();
    event->user_data = user_data;
    event->result = result;
    event->invite_type = invite_type;
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
    VELK_LOG_TRACE("[VelkUsersCommonImpl]DoCancelInviteRequest, callback sent");
  }
};

VelkUsersCommonImpl& VelkUsersCommonImpl::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkUsersCommonImpl* const service =
      new VelkUsersCommonImpl(std::make_shared<Pimpl>());
  return *service;
}

// Creates the object without giving it a Pimpl. The public methods never dereference pimpl_
// themselves; they hand it to ForwardOr.
VelkUsersCommonImpl::VelkUsersCommonImpl() = default;
VelkUsersCommonImpl::VelkUsersCommonImpl(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkUsersCommonImpl::~VelkUsersCommonImpl() = default;

// Like the other public methods, passes its arguments on in the same order, so a change to a Pimpl
// signature has to be repeated here.
bool VelkUsersCommonImpl::GetInviteCommandLine(
    EnumVelkUsersInviteType invite_type, VelkString* key,
    const VelkString* command_line) {
  return ForwardOr(pimpl_, &Pimpl::GetInviteCommandLine, invite_type, key,
                   command_line);
}

bool VelkUsersCommonImpl::GenerateSetPlayerDataRequest(
    const VelkArray<VelkKeyValue>& key_values, uint64_t velk_id,
    uint64_t game_id, SetPlayerDatasRequest* request) {
  return ForwardOr(pimpl_, &Pimpl::GenerateSetPlayerDataRequest, key_values,
                   velk_id, game_id, request);
}

VelkResult VelkUsersCommonImpl::AsyncGetInviteDetail(
    uint64_t inviter_id, uint64_t game_id, EnumVelkUsersInviteType invite_type,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetInviteDetail, inviter_id, game_id,
                   invite_type, user_data);
}

VelkResult VelkUsersCommonImpl::AsyncCancelInvite(
    uint64_t velk_id, uint64_t game_id, EnumVelkUsersInviteType invite_type,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncCancelInvite, velk_id, game_id,
                   invite_type, user_data);
}

VelkResult VelkUsersCommonImpl::AsyncCancelAllInvites(
    uint64_t velk_id, uint64_t game_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncCancelAllInvites, velk_id, game_id,
                   user_data);
}

}  // namespace velk
