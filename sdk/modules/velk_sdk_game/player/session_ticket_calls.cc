// The shared ticket work: see session_ticket_calls.h.
#include "sdk/modules/velk_sdk_game/player/session_ticket_calls.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <algorithm>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"

namespace velk {
namespace {

constexpr uint32_t kPlatformPipeIdBase = 1500000000u;
constexpr uint32_t kTicketCancelledBefore = 2150023;
constexpr uint32_t kTicketExpired = 2150024;
constexpr int kCommandSessionAuthenticateResult = 115;

void SetPlayer(PlayerID* id, uint64_t velk_id, uint64_t game_id) {
  id->set_velkid(velk_id);
  id->set_gameid(game_id);
}

// Clears every field of `message` and its sub-messages that carries a ticket
// or a credential.
void StripSecrets(google::protobuf::Message* message) {
  // Walks the message type by reflection, so one routine serves every request and reply. Secrets
  // are known by the exact field names `ticket` and `stamp`; a credential under another name has
  // to be added here before its message is logged.
  const google::protobuf::Descriptor* type = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = type->field(i);
    if (field->name() == "ticket" || field->name() == "stamp") {
      reflection->ClearField(message, field);
    } else if (field->cpp_type() ==
                   google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
               !field->is_repeated() && reflection->HasField(*message, field)) {
      // HasField is asked first because MutableMessage would create a missing sub-message, and the
      // log would then show one that was never set.
      StripSecrets(reflection->MutableMessage(message, field));
    }
  }
  // Unknown fields could hold anything the backend sent.
  reflection->MutableUnknownFields(message)->Clear();
}

}  // namespace

SessionTicketOutside SessionTicketOutside::Library() {
  SessionTicketOutside outside;
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  outside.add_listener = [](const std::shared_ptr<INamedPipeListener>& l) {
    NamedPipeMgr::Instance().AddListener(l);
  };
  outside.remove_listener = [](const std::shared_ptr<INamedPipeListener>& l) {
    NamedPipeMgr::Instance().RemoveListener(l);
  };
  return outside;
}

// Only the low 32 bits of the game id count, and the sum wraps at 2^32. Game 2000001 has pipe
// 1502000001; at game 2794967296 the sum starts again from 0.
uint32_t PlatformPipeIdOf(uint64_t game_id) {
  return static_cast<uint32_t>(game_id) + kPlatformPipeIdBase;
}

// The length is passed explicitly so that bytes after a zero byte inside the ticket are kept.
std::string TicketBytes(const VelkSessionTicket& ticket) {
  // size() leaves the NUL out; an empty or block-less string gives nothing.
  return std::string(ticket.ticket.c_str(), ticket.ticket.size());
}

// Asks the backend for a session ticket and copies it to `ticket_out`. The outcome tells three
// failures apart: no exchange, with `call_error` taken from the call; an exchange with a non-zero
// `server_result`; and an exchange whose ticket could not be kept, where neither code is written.
// `ticket_out` may be used only when `success` is true.
TicketCallOutcome AcquireTicket(service::ServiceCall* call, const char* log_tag,
                                uint64_t velk_id, uint64_t game_id,
                                int32_t start_time,
                                const share::GameTicketSlotRecord* credential,
                                VelkSessionTicket* ticket_out) {
  TicketCallOutcome outcome;
  GetAuthSessionTicketRequest request;
  GetAuthSessionTicketResponse reply;
  SetPlayer(request.mutable_player(), velk_id, game_id);
  request.set_start_time(start_time);
  VELK_LOGF_TRACE("[%s]DoAcquireSessionTicket, req=%s", log_tag,
                  LoggableText(request).c_str());
  bool ok = call->Call("SessionKeeperServer.GetAuthSessionTicket", request,
                       &reply, credential);
  VELK_LOGF_TRACE("[%s]DoAcquireSessionTicket, resp=%s", log_tag,
                  LoggableText(reply).c_str());
  if (!ok) {
    outcome.call_error = call->failure_code();
    VELK_LOGF_ERROR("[%s]DoAcquireSessionTicket, invoke failed:%d", log_tag,
                    outcome.call_error);
    return outcome;
  }
  outcome.exchanged = true;
  if (reply.result() != 0) {
    outcome.server_result = reply.result();
    VELK_LOGF_ERROR("[%s]DoAcquireSessionTicket, result = %d", log_tag,
                    static_cast<int>(reply.result()));
    return outcome;
  }
  // A game holds at most this much; a longer ticket cut short would be
  // refused by every peer it is shown to, so it is no ticket at all.
  if (reply.ticket().size() > kMaxSessionTicketBytes) {
    VELK_LOGF_ERROR(
        "[%s]DoAcquireSessionTicket, ticket of [%zu] bytes is longer than "
        "[%zu]",
        log_tag, reply.ticket().size(), kMaxSessionTicketBytes);
    return outcome;
  }
  if (!ticket_out->ticket.assign(
          reply.ticket().data(),
          static_cast<uint32_t>(reply.ticket().size()))) {
    VELK_LOGF_ERROR("[%s]DoAcquireSessionTicket, ticket copy failed", log_tag);
    return outcome;
  }
  outcome.success = true;
  return outcome;
}

// Asks the backend whether `ticket_bytes` vouches for `player`, on behalf of `tracker`.
// `result_out` starts as the general failure and becomes kSuccess only at the very end, so every
// early return reports an error. `tracker_out` and `remote_out` are written once a reply has come;
// after a failed call they keep the caller's values.
TicketCallOutcome BeginSession(service::ServiceCall* call, const char* log_tag,
                               uint64_t tracker, uint64_t game_id,
                               uint64_t player, const std::string& ticket_bytes,
                               const share::GameTicketSlotRecord* credential,
                               VelkResult* result_out, uint64_t* tracker_out,
                               uint64_t* remote_out) {
  TicketCallOutcome outcome;
  *result_out = kErrorSessionTicketAuthFailed;
  BeginAuthSessionRequest request;
  BeginAuthSessionResponse reply;
  request.set_ticket(ticket_bytes);
  SetPlayer(request.mutable_tracker(), tracker, game_id);
  SetPlayer(request.mutable_tracked_player(), player, game_id);
  VELK_LOGF_TRACE("[%s]DoStartAuthSessionTicket, req=%s", log_tag,
                  LoggableText(request).c_str());
  bool ok = call->Call("SessionKeeperServer.BeginAuthSession", request, &reply,
                       credential);
  VELK_LOGF_TRACE("[%s]DoStartAuthSessionTicket, resp=%s", log_tag,
                  LoggableText(reply).c_str());
  if (!ok) {
    outcome.call_error = call->failure_code();
    VELK_LOGF_ERROR("[%s]DoStartAuthSessionTicket, invoke failed: %d", log_tag,
                    outcome.call_error);
    return outcome;
  }
  outcome.exchanged = true;
  *tracker_out = reply.tracker().velkid();
  *remote_out = reply.tracked_player().velkid();
  outcome.server_result = reply.result();
  // Here the failure is only made more precise: 2150024 gives the expired error, while an unlisted
  // code such as 5 keeps the general one. Result 0 changes nothing yet, because the player still
  // has to match.
  switch (reply.result()) {
    case 0:
      break;
    case kTicketCancelledBefore:
      *result_out = kErrorSessionTicketAuthTicketAbandoned;
      break;
    case kTicketExpired:
      *result_out = kErrorSessionTicketAuthTicketExpire;
      break;
    default:
      break;
  }
  if (reply.result() != 0) {
    VELK_LOGF_ERROR("[%s]DoStartAuthSessionTicket, result = %d", log_tag,
                    static_cast<int>(reply.result()));
    return outcome;
  }
  // A check that vouches for someone else proves nothing about this player.
  if (*remote_out != player) {
    // `exchanged` is true and `server_result` 0 on this path, so only `success` and `result_out`
    // tell it from a passed check. Asked about 77 and answered for 78, the caller gets
    // kErrorSessionTicketAuthFailed, with 78 in `remote_out`.
    VELK_LOGF_ERROR(
        "[%s]DoStartAuthSessionTicket, tracked_player[%llu] != player[%llu]",
        log_tag, static_cast<unsigned long long>(*remote_out),
        static_cast<unsigned long long>(player));
    return outcome;
  }
  *result_out = kSuccess;
  outcome.success = true;
  return outcome;
}

// True needs both a completed call and result 0. The ServiceCall is made here and not passed in,
// since no event or QoS record is finished with it.
bool EndSession(const SessionTicketOutside& outside, const char* log_tag,
                uint64_t tracker, uint64_t game_id, uint64_t player,
                const share::GameTicketSlotRecord* credential) {
  EndAuthSessionRequest request;
  EndAuthSessionResponse reply;
  SetPlayer(request.mutable_tracker(), tracker, game_id);
  SetPlayer(request.mutable_tracked_player(), player, game_id);
  VELK_LOGF_TRACE("[%s]DoTerminateAuthSessionTicket, req=%s", log_tag,
                  LoggableText(request).c_str());
  service::ServiceCall call(outside);
  bool ok = call.Call("SessionKeeperServer.EndAuthSession", request, &reply,
                      credential);
  VELK_LOGF_TRACE("[%s]DoTerminateAuthSessionTicket, resp=%s", log_tag,
                  LoggableText(reply).c_str());
  if (ok && reply.result() == 0) return true;
  VELK_LOGF_ERROR("[%s]DoTerminateAuthSessionTicket, invoke:%d; result:%d",
                  log_tag, call.failure_code(),
                  static_cast<int>(reply.result()));
  return false;
}

// Nothing is returned: a failed call and a refusal are merely logged, so the caller cannot tell
// either from success.
void CancelTicket(const SessionTicketOutside& outside, const char* log_tag,
                  uint64_t velk_id, uint64_t game_id, int32_t start_time,
                  const std::string& ticket_bytes,
                  const share::GameTicketSlotRecord* credential) {
  CancelAuthTicketRequest request;
  CancelAuthTicketResponse reply;
  request.set_start_time(start_time);
  request.set_ticket(ticket_bytes);
  SetPlayer(request.mutable_player(), velk_id, game_id);
  VELK_LOGF_TRACE(
      "[%s]DoAbandonSessionTicket, begin, velk_id[%llu], gameid[%llu]", log_tag,
      static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(game_id));
  VELK_LOGF_TRACE("[%s]DoAbandonSessionTicket, req=%s", log_tag,
                  LoggableText(request).c_str());
  service::ServiceCall call(outside);
  bool ok = call.Call("SessionKeeperServer.CancelAuthTicket", request, &reply,
                      credential);
  VELK_LOGF_TRACE("[%s]DoAbandonSessionTicket, resp=%s", log_tag,
                  LoggableText(reply).c_str());
  if (!ok) {
    VELK_LOGF_ERROR("[%s]DoAbandonSessionTicket, invoke faied:%d", log_tag,
                    call.failure_code());
  } else if (reply.result() != 0) {
    VELK_LOGF_ERROR("[%s]DoAbandonSessionTicket, result = %d", log_tag,
                    static_cast<int>(reply.result()));
  } else {
    VELK_LOGF_TRACE(
        "[%s]DoAbandonSessionTicket, success, velk_id[%llu], gameid[%llu]",
        log_tag, static_cast<unsigned long long>(velk_id),
        static_cast<unsigned long long>(game_id));
  }
}

// The pushed `msg_id` is numbered apart from the results of a BeginAuthSession reply: 2 here and
// 2150023 there both give the abandoned error. A value not listed falls to the general failure.
VelkResult NoticeResult(const velk_game_protocol::VelkGameMessage& message) {
  switch (message.session_authenticate_result().msg_id()) {
    case 1:
      return kErrorSessionTicketAuthTicketInvalid;
    case 2:
      return kErrorSessionTicketAuthTicketAbandoned;
    default:
      return kErrorSessionTicketAuthFailed;
  }
}

// Filters the pipe's messages down to a session notice meant for this game; null means the message
// is to be ignored. The returned pointer refers into `message` and is valid only while that
// message lives unchanged.
const velk_game_protocol::VelkPlayerSessionAuthenticateResult* SessionNotice(
    const char* log_tag, uint32_t pipe_id,
    const velk_game_protocol::VelkGameMessage* message, uint64_t game_id) {
  if (message == nullptr) {
    VELK_LOGF_ERROR("[%s]OnReceivePlatformPackage, info is null", log_tag);
    return nullptr;
  }
  // Messages with other commands can reach the same listener, so they are passed over without an
  // error line; the checks after this one do log.
  if (message->cmd() != kCommandSessionAuthenticateResult) return nullptr;
  if (!message->has_session_authenticate_result()) {
    VELK_LOGF_ERROR(
        "[%s]OnReceivePlatformPackage, no session_authenticate_result value",
        log_tag);
    return nullptr;
  }
  // A dedicated server's pipe, or a notice about another game, must not
  // end or disturb this game's sessions.
  if (pipe_id != PlatformPipeIdOf(game_id)) {
    VELK_LOGF_ERROR(
        "[%s]OnReceivePlatformPackage, pipe[%u] is not the platform's pipe[%u]",
        log_tag, pipe_id, PlatformPipeIdOf(game_id));
    return nullptr;
  }
  const auto& notice = message->session_authenticate_result();
  // The pipe test keeps just 32 bits of the game id, so two ids that differ by 2^32 share a pipe
  // number; the full 64-bit compare here tells them apart.
  if (notice.game_id() != game_id) {
    VELK_LOGF_ERROR(
        "[%s]OnReceivePlatformPackage, result.game_id[%llu] != game_id_[%llu]",
        log_tag, static_cast<unsigned long long>(notice.game_id()),
        static_cast<unsigned long long>(game_id));
    return nullptr;
  }
  if (notice.velk_id() == 0) {
    VELK_LOGF_ERROR(
        "[%s]OnReceivePlatformPackage, tracked_velk == 0, is invalid", log_tag);
    return nullptr;
  }
  return &notice;
}

// The order in `int_values` matters: operation, 1 for success or 2 for failure, server result,
// milliseconds, call error. Operation 3 refused with 2150024 after 40 ms and with call error 0
// gives {3, 2, 2150024, 40, 0}. The player id goes out as text, since 64 bits would not fit an
// int32_t.
qos::QosRecord TicketQos(int32_t qos_id, int32_t operation,
                         const TicketCallOutcome& outcome, uint32_t elapsed_ms,
                         std::optional<uint64_t> player) {
  qos::QosRecord record;
  record.qos_id = qos_id;
  record.int_values = {operation, outcome.success ? 1 : 2,
                       static_cast<int32_t>(outcome.server_result),
                       static_cast<int32_t>(elapsed_ms), outcome.call_error};
  if (player) record.str_values.push_back(std::to_string(*player));
  return record;
}

// The first two slots are as in TicketQos, 2 again standing for failure. A fixed 1 comes third,
// and there is no time or call error, as there is no outcome to take them from.
qos::QosRecord RefusedTicketQos(int32_t qos_id, int32_t operation) {
  qos::QosRecord record;
  record.qos_id = qos_id;
  record.int_values = {operation, 2, 1};
  return record;
}

// `call` should be the one that made the request, because its elapsed time goes into the record,
// which is handed over with the event in a single Finish.
void FinishTicketTask(const service::ServiceCall& call, EventBase* event,
                      int32_t qos_id, int32_t operation,
                      const TicketCallOutcome& outcome,
                      std::optional<uint64_t> player) {
  // Read before the event goes, so the game's handling is not timed.
  const auto elapsed = static_cast<uint32_t>(call.elapsed_ms());
  call.Finish(event, TicketQos(qos_id, operation, outcome, elapsed, player));
}

void TrackedPlayers::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  players_.clear();
}

// A player is stored once per Add, so the list counts: after two Adds and one RemoveOne, Contains
// is still true.
void TrackedPlayers::Add(uint64_t player) {
  std::lock_guard<std::mutex> hold(lock_);
  players_.push_back(player);
}

// Takes out the first match only; a player that is not listed is no error.
void TrackedPlayers::RemoveOne(uint64_t player) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = std::find(players_.begin(), players_.end(), player);
  if (found != players_.end()) players_.erase(found);
}

bool TrackedPlayers::Contains(uint64_t player) const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(players_.begin(), players_.end(), player) != players_.end();
}

// Works on a copy because the caller's message is still needed whole: BeginSession logs its
// request before sending it, and stripping that object would send it without the ticket.
std::string LoggableText(const google::protobuf::Message& message) {
  std::unique_ptr<google::protobuf::Message> shown(message.New());
  shown->CopyFrom(message);
  StripSecrets(shown.get());
  return shown->ShortDebugString();
}

}  // namespace velk
