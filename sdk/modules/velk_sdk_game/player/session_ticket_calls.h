// What the player and a game server's session keeper share of the session
// ticket work: the outside they reach, the backend exchanges of acquiring and
// checking a ticket, the result codes of a check and of the platform's notice,
// the QoS record and the log form of a request or reply without its secrets.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_SESSION_TICKET_CALLS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_SESSION_TICKET_CALLS_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_listener.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// Everything the ticket work reaches outside itself; tests hold their own.
struct SessionTicketOutside : service::ServiceOutside {
  // The named-pipe manager's listener set (it keeps listeners weakly).
  std::function<void(const std::shared_ptr<INamedPipeListener>&)> add_listener;
  std::function<void(const std::shared_ptr<INamedPipeListener>&)>
      remove_listener;

  // The shared service outside and the named-pipe manager.
  static SessionTicketOutside Library();
};

// The longest ticket a game holds, NUL not counted.
inline constexpr size_t kMaxSessionTicketBytes = 1024;

// The platform's pipe of a game: 115 is taken from no other.
uint32_t PlatformPipeIdOf(uint64_t game_id);

// The ticket's bytes without their NUL (nothing for an empty ticket).
std::string TicketBytes(const VelkSessionTicket& ticket);

// The outcome of one backend exchange, as the QoS record counts it.
struct TicketCallOutcome {
  bool success = false;
  bool exchanged = false;      // the call went through and the reply parsed
  uint32_t server_result = 0;  // the reply's non-zero result
  int32_t call_error = 0;      // error code, else HTTP status, of a failure
};

// "SessionKeeperServer.GetAuthSessionTicket" for {velk_id, game_id} at
// `start_time`, made as `call` (the task's, whose start tick the QoS record
// times). On success `ticket_out` holds the ticket with its NUL; a ticket
// longer than kMaxSessionTicketBytes is a failure, never cut.
TicketCallOutcome AcquireTicket(service::ServiceCall* call, const char* log_tag,
                                uint64_t velk_id, uint64_t game_id,
                                int32_t start_time,
                                const share::GameTicketSlotRecord* credential,
                                VelkSessionTicket* ticket_out);

// "SessionKeeperServer.BeginAuthSession" of `tracker` checking `player`'s
// ticket, made as `call` (the task's). `result_out` gets 0 or 11002 to 11004;
// `tracker_out` and `remote_out` the reply's ids when the exchange went
// through.
TicketCallOutcome BeginSession(service::ServiceCall* call, const char* log_tag,
                               uint64_t tracker, uint64_t game_id,
                               uint64_t player, const std::string& ticket_bytes,
                               const share::GameTicketSlotRecord* credential,
                               VelkResult* result_out, uint64_t* tracker_out,
                               uint64_t* remote_out);

// "SessionKeeperServer.EndAuthSession"; true when the service ended it.
bool EndSession(const SessionTicketOutside& outside, const char* log_tag,
                uint64_t tracker, uint64_t game_id, uint64_t player,
                const share::GameTicketSlotRecord* credential);

// "SessionKeeperServer.CancelAuthTicket"; the outcome is only logged.
void CancelTicket(const SessionTicketOutside& outside, const char* log_tag,
                  uint64_t velk_id, uint64_t game_id, int32_t start_time,
                  const std::string& ticket_bytes,
                  const share::GameTicketSlotRecord* credential);

// The result of the platform's notice (command 115) by its `msg_id`.
VelkResult NoticeResult(const velk_game_protocol::VelkGameMessage& message);

// The 115 notice that concerns `game_id` on the platform's pipe, or nothing
// (logged behind `log_tag`).
const velk_game_protocol::VelkPlayerSessionAuthenticateResult* SessionNotice(
    const char* log_tag, uint32_t pipe_id,
    const velk_game_protocol::VelkGameMessage* message, uint64_t game_id);

// The ticket QoS record: operation, outcome, server result, elapsed ms, call
// error, and for a session start the player's id as text.
qos::QosRecord TicketQos(int32_t qos_id, int32_t operation,
                         const TicketCallOutcome& outcome, uint32_t elapsed_ms,
                         std::optional<uint64_t> player);
// The record of a request refused before posting: operation, 2, 1.
qos::QosRecord RefusedTicketQos(int32_t qos_id, int32_t operation);

// The end of a ticket or check task: fires `event`, then reports the QoS
// record with the time since `call` was made.
void FinishTicketTask(const service::ServiceCall& call, EventBase* event,
                      int32_t qos_id, int32_t operation,
                      const TicketCallOutcome& outcome,
                      std::optional<uint64_t> player);

// The players whose tickets were accepted, once per acceptance. Any thread;
// `lock_` guards the list and is never held while calling out.
class TrackedPlayers {
 public:
  void Clear();
  void Add(uint64_t player);
  // Removes one acceptance of `player`, if there is one.
  void RemoveOne(uint64_t player);
  bool Contains(uint64_t player) const;

 private:
  mutable std::mutex lock_;
  std::vector<uint64_t> players_;
};

// The message in one-line text form without its tickets and stamps,
// for the trace log.
std::string LoggableText(const google::protobuf::Message& message);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_SESSION_TICKET_CALLS_H_
