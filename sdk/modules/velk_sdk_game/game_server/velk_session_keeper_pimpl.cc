// The game server's session keeper: see velk_session_keeper_pimpl.h.
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper_pimpl.h"

#include <algorithm>

#include "sdk/common/load_time.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_game_server_types.h"

namespace velk {
namespace {

using Pimpl = VelkSessionKeeper::Pimpl;

constexpr const char* kTag = "VelkSessionKeeper";
// The id under which both evented tasks finish; the two values below tell acquiring a ticket from
// starting a session.
constexpr int32_t kTicketQosId = 9185;
constexpr int32_t kQosAcquire = 3;
constexpr int32_t kQosStartSession = 4;
// Init sets this type, and DoAcquireSessionTicket does nothing for any other.
constexpr int32_t kGameServerSession = 1;

}  // namespace

Pimpl::Pimpl(SessionTicketOutside outside) : outside_(std::move(outside)) {}
Pimpl::~Pimpl() = default;

std::shared_ptr<Pimpl> MakeSharedVelkSessionKeeperPimpl() {
  return std::make_shared<Pimpl>(SessionTicketOutside::Library());
}

// May be called again to bind the keeper to another server. The ids and the emptied ticket change
// under one lock, so no task can copy a mix of old and new.
bool Pimpl::Init(uint64_t velk_id, uint64_t game_id) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    velk_id_ = velk_id;
    game_id_ = game_id;
    session_type_ = kGameServerSession;
    // Keeps a newly bound server from working under the previous one's ticket; SetGameServerInfo
    // has to supply the new one.
    server_ticket_ = share::GameTicketSlotRecord{};
  }
  // Done after the lock is released, because a notice delivered to this listener takes the lock
  // itself in CopySession. shared_from_this needs an owning shared_ptr, so this cannot move into
  // the constructor.
  outside_.add_listener(shared_from_this());
  return true;
}

void Pimpl::SetGameServerInfo(const share::GameTicketSlotRecord& ticket) {
  std::lock_guard<std::mutex> hold(lock_);
  server_ticket_ = ticket;
}

// Cannot be left to the destructor, where shared_from_this no longer works.
void Pimpl::Uninit() { outside_.remove_listener(shared_from_this()); }

// Gives each operation one consistent set of ids and ticket, and lets it call the backend without
// holding the lock. Changes made after the copy are not seen by that operation.
Pimpl::Session Pimpl::CopySession() const {
  std::lock_guard<std::mutex> hold(lock_);
  return Session{velk_id_, game_id_, session_type_, server_ticket_};
}

void Pimpl::Post(std::function<void()> task) {
  outside_.post(std::move(task), shared_from_this());
}

// Unset ids are refused at once with kErrorInvalidParam and no event. Otherwise kSuccess says only
// that the task was posted, and its event carries the real result.
VelkResult Pimpl::AsyncAcquireSessionTicket(const VelkString& user_data) {
  Session session = CopySession();
  if (session.velk_id == 0 || session.game_id == 0) {
    VELK_LOG_ERROR(
        "[VelkSessionKeeper]AsyncAcquireSessionTicket velk_id = 0|| 0 == "
        "game_id_");
    return kErrorInvalidParam;
  }
  auto self = shared_from_this();
  Post([self, session, user_data] {
    self->DoAcquireSessionTicket(session.velk_id, session.game_id, user_data);
  });
  return kSuccess;
}

void Pimpl::DoAcquireSessionTicket(uint64_t velk_id, uint64_t game_id,
                                   const VelkString& user_data) {
  // Copied again when the task runs, so a ticket replaced while the task was waiting is the one
  // used. The ids for the request are still those from the time of the call.
  Session session = CopySession();
  VELK_LOGF_TRACE(
      "[VelkSessionKeeper]DoAcquireSessionTicket "
      "begin,velk_id[%llu],game_id[%llu],session_type[%d]",
      static_cast<unsigned long long>(velk_id),
      static_cast<unsigned long long>(game_id), session.session_type);
  // Returns before the event is made, so in this case the game hears nothing.
  if (session.session_type != kGameServerSession) return;
  service::ServiceCall call(outside_);
  auto* event = new velk_event::AsyncAcquireGameServerSessionTicketResponse();
  event->user_data = user_data;
  // Starts as a failure and is changed only on success, so every failing path reports an error
  // without setting one.
  event->result = kErrorSessionTicketGetTicketFailed;
  TicketCallOutcome outcome =
      AcquireTicket(&call, kTag, velk_id, game_id, LibraryLoadTime(),
                    &session.ticket, &event->session_ticket);
  if (outcome.success) {
    event->result = kSuccess;
    event->velk_id = VelkID(session.velk_id);
    event->game_id = VelkGameID(session.game_id);
    VELK_LOGF_TRACE(
        "[VelkSessionKeeper]DoAcquireSessionTicket "
        "success,velk_id[%llu],game_id[%llu]",
        static_cast<unsigned long long>(session.velk_id),
        static_cast<unsigned long long>(session.game_id));
  }
  // Runs for success and failure alike. No player belongs to this task, hence the empty last
  // argument, where starting a session passes the player's id.
  FinishTicketTask(call, event, kTicketQosId, kQosAcquire, outcome,
                   std::nullopt);
}

// Only the player's id is checked here. Missing ids of the server itself are found in the task, so
// they come back as a failed event although this call answered kSuccess.
VelkResult Pimpl::AsyncStartSessionWithPlayer(const VelkSessionTicket& ticket,
                                              VelkID player,
                                              const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkSessionKeeper]AsyncStartSessionWithPlayer velk_id = %llu;",
      static_cast<unsigned long long>(player.id));
  if (player.id == 0) {
    VELK_LOG_ERROR(
        "[VelkSessionKeeper]AsyncStartSessionWithPlayer velk_id = 0");
    return kErrorInvalidParam;
  }
  auto self = shared_from_this();
  uint64_t id = player.id;
  Post([self, ticket, id, user_data] {
    self->DoStartAuthSessionTicket(ticket, id, user_data);
  });
  return kSuccess;
}

void Pimpl::DoStartAuthSessionTicket(const VelkSessionTicket& ticket,
                                     uint64_t player,
                                     const VelkString& user_data) {
  Session session = CopySession();
  VELK_LOGF_TRACE(
      "[VelkSessionKeeper]DoStartAuthSessionTicket "
      "begin,velkid[%llu],authed_velkid[%llu],gameid[%llu],session_type[%d]",
      static_cast<unsigned long long>(session.velk_id),
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(session.game_id), session.session_type);
  service::ServiceCall call(outside_);
  auto* event = new velk_event::GameServerStartSessionWithPlayerResponse();
  event->user_data = user_data;
  event->result = kErrorSessionTicketAuthFailed;
  // Keeps its default value when the server's ids are missing; no backend call is made then, but
  // the event still goes out with the authentication failure.
  TicketCallOutcome outcome;
  if (session.game_id == 0 || session.velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkSessionKeeper]DoStartAuthSessionTicket game_id = 0or 0 == "
        "velk_id_");
  } else {
    VelkResult result = kErrorSessionTicketAuthFailed;
    uint64_t tracker = 0;
    uint64_t remote = 0;
    outcome = BeginSession(&call, kTag, session.velk_id, session.game_id,
                           player, TicketBytes(ticket), &session.ticket,
                           &result, &tracker, &remote);
    event->result = result;
    // Separate from success: an exchange that ends in a refusal still fills in the ids, so the
    // game can tell which player was refused. Without an exchange they stay unset.
    if (outcome.exchanged) {
      event->velk_id = VelkID(tracker);
      event->remote_velk_id = VelkID(remote);
      event->game_id = VelkGameID(session.game_id);
    }
    if (outcome.success) {
      // Only accepted players are tracked. OnReceivePlatformPackage drops notices about anyone
      // else, so leaving this out would silence later news of a lost ticket.
      tracked_players_.Add(player);
      VELK_LOGF_TRACE(
          "[VelkSessionKeeper]DoStartAuthSessionTicket success,velkid[%llu], "
          "authed_velkid[%llu],gameid[%llu]",
          static_cast<unsigned long long>(tracker),
          static_cast<unsigned long long>(remote),
          static_cast<unsigned long long>(session.game_id));
    }
  }
  FinishTicketTask(call, event, kTicketQosId, kQosStartSession, outcome,
                   player);
}

void Pimpl::TerminateSessionOfPlayer(VelkID player) {
  if (player.id == 0) {
    VELK_LOG_ERROR("[VelkSessionKeeper]TerminateSessionOfPlayer velk_id = 0");
    return;
  }
  VELK_LOGF_TRACE("[VelkSessionKeeper]TerminateSessionOfPlayer velk_id = %llu",
                  static_cast<unsigned long long>(player.id));
  auto self = shared_from_this();
  uint64_t id = player.id;
  Post([self, id] { self->DoTerminateAuthSessionTicket(id); });
}

// Unlike starting a session, this reports nothing to the game; each early return leaves only a log
// entry at most.
void Pimpl::DoTerminateAuthSessionTicket(uint64_t player) {
  Session session = CopySession();
  VELK_LOGF_TRACE(
      "[VelkSessionKeeper]DoTerminateAuthSessionTicket "
      "begin,velk_id[%llu],authed_velk_id[%llu],gameid[%llu]",
      static_cast<unsigned long long>(session.velk_id),
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(session.game_id));
  if (session.game_id == 0 || session.velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkSessionKeeper]DoTerminateAuthSessionTicket game_id_ = 0or "
        "velk_id_ == 0");
    return;
  }
  if (!EndSession(outside_, kTag, session.velk_id, session.game_id, player,
                  &session.ticket)) {
    return;
  }
  // Reached only when EndSession succeeded. After a failure the player stays tracked, so later
  // notices about them are still passed on.
  tracked_players_.RemoveOne(player);
  VELK_LOGF_TRACE(
      "[VelkSessionKeeper]DoTerminateAuthSessionTicket success, "
      "velk_id[%llu], authed_velk_id[%llu],gameid[%llu]",
      static_cast<unsigned long long>(session.velk_id),
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(session.game_id));
}

// The ids are checked and captured at the time of the call, so a new Init before the task runs
// does not turn the cancellation to another server.
void Pimpl::AbandonSessionTicket(const VelkSessionTicket& ticket) {
  Session session = CopySession();
  if (session.game_id == 0 || session.velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkSessionKeeper]AbandonSessionTicket game_id_ = 0or velk_id_ == 0");
    return;
  }
  auto self = shared_from_this();
  Post([self, ticket, session] {
    self->DoAbandonSessionTicket(ticket, session.velk_id, session.game_id);
  });
}

void Pimpl::DoAbandonSessionTicket(const VelkSessionTicket& ticket,
                                   uint64_t velk_id, uint64_t game_id) {
  // Taken only for the current ticket record; the ids come from the caller. The outcome of the
  // cancellation is not looked at and no event follows.
  Session session = CopySession();
  CancelTicket(outside_, kTag, velk_id, game_id, LibraryLoadTime(),
               TicketBytes(ticket), &session.ticket);
}

// Turns a pushed notice about a player's ticket into an event. It passes two filters:
// SessionNotice, which is given the bound game id and may answer null, and the list of tracked
// players.
void Pimpl::OnReceivePlatformPackage(
    uint32_t pipe_id, const velk_game_protocol::VelkGameMessage* message) {
  Session session = CopySession();
  const auto* notice = SessionNotice(kTag, pipe_id, message, session.game_id);
  if (notice == nullptr) return;
  uint64_t player = notice->velk_id();
  if (!tracked_players_.Contains(player)) {
    VELK_LOGF_TRACE(
        "[VelkSessionKeeper]OnReceivePlatformPackage, player[%llu] is not "
        "tracked by velk[%llu]",
        static_cast<unsigned long long>(player),
        static_cast<unsigned long long>(session.velk_id));
    return;
  }
  // The same event type that answers AsyncStartSessionWithPlayer, so the game hears a later loss
  // of validity in the same handler. No user data is set, as no request of the game's stands
  // behind it.
  auto* event = new velk_event::GameServerStartSessionWithPlayerResponse();
  event->result = NoticeResult(*message);
  event->velk_id = VelkID(session.velk_id);
  event->remote_velk_id = VelkID(player);
  event->game_id = VelkGameID(session.game_id);
  VELK_LOGF_TRACE(
      "[VelkSessionKeeper]OnReceivePlatformPackage player[%llu] is tracked by "
      "velk[%llu] sucess",
      static_cast<unsigned long long>(player),
      static_cast<unsigned long long>(session.velk_id));
  // Fired directly and not through FinishTicketTask, since no service call was made that could be
  // finished there.
  outside_.fire_event(kVelkEventGameServerAuthSessionTicket, event);
}

}  // namespace velk
