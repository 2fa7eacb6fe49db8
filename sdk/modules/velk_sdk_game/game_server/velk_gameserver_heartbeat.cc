// The game-server heartbeat: see velk_gameserver_heartbeat_pimpl.h.
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"

#include <string>
#include <utility>
#include <vector>

#include "sdk/common/frame_work.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_game_server_types.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGamesrvHeartBeat::Pimpl;

// ENUM_LOGON_STATE_BASE | ENUM_LOGON_STATE_GAMESERVER_ON: logged on and
// listed.
constexpr uint64_t kListedState = 3;
// Multiplied by the interval in seconds, so an interval of 10 gives a limit of 30. The 64-bit type
// keeps that product from wrapping for any 32-bit interval.
constexpr uint64_t kStaleIntervals = 3;

}  // namespace

VelkGamesrvHeartBeat& VelkGamesrvHeartBeat::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGamesrvHeartBeat* const heartbeat = new VelkGamesrvHeartBeat;
  return *heartbeat;
}

// The implementation has to live in a shared_ptr, because Update calls shared_from_this to keep it
// alive for the posted cycle.
VelkGamesrvHeartBeat::VelkGamesrvHeartBeat()
    : pimpl_(std::make_shared<Pimpl>(GameServerOutside::Library())) {}
VelkGamesrvHeartBeat::~VelkGamesrvHeartBeat() = default;

bool VelkGamesrvHeartBeat::Init(uint32_t interval_seconds) {
  return pimpl_ && pimpl_->Init(interval_seconds);
}

void VelkGamesrvHeartBeat::AddGameServer(uint64_t game_server_id) {
  ForwardOr(pimpl_, &Pimpl::AddGameServer, game_server_id);
}

void VelkGamesrvHeartBeat::UpdateGameServer(
    uint64_t game_server_id, const share::GameTicketSlotRecord& ticket) {
  ForwardOr(pimpl_, &Pimpl::SetGameServerTicket, game_server_id, ticket);
}

void VelkGamesrvHeartBeat::RemoveGameServer(uint64_t game_server_id) {
  ForwardOr(pimpl_, &Pimpl::RemoveGameServer, game_server_id);
}

void VelkGamesrvHeartBeat::Update(uint64_t now_ms) {
  ForwardOr(pimpl_, &Pimpl::Update, now_ms);
}

Pimpl::Pimpl(GameServerOutside outside) : outside_(std::move(outside)) {}

// Several servers may call this. Only the first call reads the game id, so a later change of that
// id is not picked up here.
bool Pimpl::Init(uint32_t interval_seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_) {
    game_id_ = outside_.game_id();
    // Servers added before the first Init are dropped here, so AddGameServer has to come after it.
    servers_.clear();
    started_ = true;
  }
  // An interval of 0 from a first server must not stop the heartbeat of
  // every server registered later.
  if (interval_ == 0) interval_ = interval_seconds;
  frame_work::Mark(frame_work::kServerHeartbeat);
  return true;
}

void Pimpl::AddGameServer(uint64_t game_server_id) {
  std::lock_guard<std::mutex> hold(lock_);
  // Registration counts as a first success: a new server has three full intervals before it is
  // called stale. emplace leaves an existing entry alone, so adding the same id again does not
  // extend that time.
  servers_.emplace(game_server_id, outside_.wall_seconds());
  frame_work::Mark(frame_work::kServerHeartbeat);
}

void Pimpl::SetGameServerTicket(uint64_t game_server_id,
                                const share::GameTicketSlotRecord& ticket) {
  std::lock_guard<std::mutex> hold(lock_);
  // A ticket that comes before AddGameServer is dropped, not kept for later; the caller has to
  // register the server first.
  if (servers_.count(game_server_id) == 0) return;
  tickets_[game_server_id] = ticket;
}

void Pimpl::RemoveGameServer(uint64_t game_server_id) {
  std::lock_guard<std::mutex> hold(lock_);
  servers_.erase(game_server_id);
  // The ticket goes with the registration, so an id that is added back sends nothing until it is
  // given a ticket again.
  tickets_.erase(game_server_id);
}

void Pimpl::Update(uint64_t now_ms) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The first frame only fixes the start, even while the interval is still 0. The first cycle is
    // therefore counted from the first Update, not from Init.
    if (!clock_started_) {
      clock_started_ = true;
      last_cycle_ms_ = now_ms;
    }
    if (interval_ == 0) return;
    // In 64 bits: an interval past 49 days would wrap a 32-bit product and
    // fire every frame.
    if (now_ms <= last_cycle_ms_ + uint64_t{interval_} * 1000) return;
    // Moved on before the checks below, so a cycle skipped there is not made up on the next frame
    // but waits a whole interval. With 10 s, a skip at 11001 ms puts the next chance at 21002 ms.
    last_cycle_ms_ = now_ms;
    // A cycle still waiting on the backend (up to three attempts) would
    // otherwise be joined by another each interval.
    if (!started_ || servers_.empty() || cycle_running_) return;
    // Set under the lock and before the post, so a later frame sees the cycle as running even if
    // its task has not begun. DoLogOnHeartbeat clears it.
    cycle_running_ = true;
  }
  // The lock is released by now: a post that runs its task at once would otherwise block, since
  // DoLogOnHeartbeat takes the same non-recursive lock.
  auto self = shared_from_this();
  outside_.post([self] { self->DoLogOnHeartbeat(); }, self);
}

bool Pimpl::SendHeartbeat(uint64_t game_server_id, uint64_t game_id,
                          const share::GameTicketSlotRecord& ticket) {
  LogOnHeartbeatRequest request;
  const std::string guid = service::StampNewSession(request.mutable_stamp());
  VELK_LOGF_INFO("[VelkGamesrvHeartBeat]DoLogOnHeartbeat stamp=%s",
                 guid.c_str());
  GameServerHeartbeat* entry = request.add_heartbeat_gameserver_list();
  entry->mutable_gameserver()->set_velkid(game_server_id);
  entry->mutable_gameserver()->set_gameid(game_id);
  entry->set_state(kListedState);
  entry->set_end_flag(0);
  LogOnHeartbeatResponse response;
  service::ServiceCall call(outside_);
  if (!call.Call("GameServerServer.LogOnHeartbeat", request, &response,
                 &ticket)) {
    VELK_LOGF_ERROR("[[VelkGamesrvHeartBeat]DoLogOnHeartbeat invoke failed:%d",
                    call.failure_code());
    return false;
  }
  if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGamesrvHeartBeat]DoLogOnHeartbeat result = %d",
                    static_cast<int>(response.result()));
    return false;
  }
  VELK_LOGF_INFO(
      "[VelkGamesrvHeartBeat]DoLogOnHeartbeat result success, velk_id[%llu]",
      static_cast<unsigned long long>(game_server_id));
  return true;
}

// Works on a copy of the ids and tickets, so the lock is free during the backend calls. A ticket
// replaced meanwhile is used from the next cycle on.
void Pimpl::DoLogOnHeartbeat() {
  uint64_t game_id = 0;
  std::vector<std::pair<uint64_t, share::GameTicketSlotRecord>> due;
  {
    std::lock_guard<std::mutex> hold(lock_);
    game_id = game_id_;
    for (const auto& [id, ticket] : tickets_) {
      if (servers_.count(id) != 0) due.emplace_back(id, ticket);
    }
  }
  VELK_LOGF_INFO("[VelkGamesrvHeartBeat]DoLogOnHeartbeat begin, gameid[%llu]",
                 static_cast<unsigned long long>(game_id));
  // Each server under its own ticket: a process of servers has no user
  // credential to send one list under, and one server's failure must not
  // count against the others. A server without a ticket yet sends nothing.
  for (const auto& [id, ticket] : due) {
    if (!SendHeartbeat(id, game_id, ticket)) continue;
    // Read after the answer, so a slow call does not use up part of the server's next three
    // intervals.
    const uint32_t now = outside_.wall_seconds();
    std::lock_guard<std::mutex> hold(lock_);
    // The server may have been removed during the call. Looking it up, instead of assigning by
    // key, keeps a late success from registering it again.
    auto found = servers_.find(id);
    if (found != servers_.end()) found->second = now;
  }
  // Runs after the sends so that this cycle's successes count, and also when nothing was sent,
  // which is how a server without a ticket goes stale.
  FireStaleServers();
  std::lock_guard<std::mutex> hold(lock_);
  cycle_running_ = false;
}

// Ids are collected under the lock and fired after it is released. A stale server stays registered
// with its old time, so the event comes again each cycle until a heartbeat succeeds or the server
// is removed.
void Pimpl::FireStaleServers() {
  const uint32_t now = outside_.wall_seconds();
  std::vector<uint64_t> stale;
  uint64_t game_id = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    game_id = game_id_;
    for (const auto& [id, last_success] : servers_) {
      uint32_t elapsed = now - last_success;
      // The limit itself counts as stale: with an interval of 10, a last success at 1000 is
      // reported at 1030 but not at 1029.
      if (elapsed >= kStaleIntervals * interval_) stale.push_back(id);
    }
  }
  for (uint64_t id : stale) {
    auto* event = new velk_event::GameServerRegisterToServerListResult();
    event->velk_id = VelkID(id);
    event->game_id = VelkGameID(game_id);
    event->result = kErrorGameServerDisconnectedServerlist;
    outside_.fire_event(kVelkEventGameServerRegisterToServerListResult, event);
  }
}

}  // namespace velk
