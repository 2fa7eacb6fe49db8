/*
 * Keeps a table of relay sessions, one for each pair of local and peer id, and moves the game's
 * packages through each session's transport. A send to an unconnected pair creates the session,
 * asks for a connection and queues the package; OnSessionConnected then reports this side's
 * address and releases the queue. OnUpdate gathers elapsed time into ticks that repeat requests,
 * close idle or unreachable sessions and send heartbeats, and MsUntilDue predicts that work, so
 * the two must agree. Ending a session invalidates pointers to it, so ids are copied before calls
 * that may do so.
 */
#include "p2p/relay/nat_relay_sess_mgr.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/relay/nat_p2p_connection.h"
#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/p2sp_rtrans_adapter.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "relay_client_comm.pb.h"
#include "relay_service_comm_cs.pb.h"
#include "relay_svr_message.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// The manager's own packages: address reports and link changes.
constexpr uint32_t kAddrMessageType = 1;
constexpr uint32_t kInfoMessageType = 0;

// uint64_t is unsigned long on some platforms, so a value passed to a %llu format is converted to
// the exact type first.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

int Tok(uint32_t token) { return static_cast<int>(token); }

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The counters go out in a fixed order: packages sent, bytes sent, packages received, bytes
// received. `quality` takes the averages and `second` the window's figures, so the two must not be
// swapped.
LinkSummary SummaryOf(const SessRecord& record, int32_t send_error,
                      int32_t recv_error) {
  SessRecord::LinkStats s;
  record.FillStats(&s);
  LinkSummary out;
  out.counters[0] = s.link_send_pkgs;
  out.counters[1] = s.link_send_bytes;
  out.counters[2] = s.link_recv_pkgs;
  out.counters[3] = s.link_recv_bytes;
  out.quality = {s.delay_avg, s.delay_amp, static_cast<int32_t>(s.avg_lost)};
  out.send_error = send_error;
  out.recv_error = recv_error;
  out.second = {s.window_delay_avg, s.window_delay_amp,
                static_cast<int32_t>(s.cur_lost)};
  return out;
}

// Adds a record's period counters, per second of `seconds`, to the sums.
void AddRates(const SessRecord::Counters& c, uint64_t seconds,
              SessRecord::Counters* link, SessRecord::Counters* game) {
  // A period shorter than one whole second adds nothing, which also keeps the division below from
  // dividing by zero.
  if (seconds == 0) return;
  // Each record is divided and rounded down before it is summed: over 4 seconds, 1500 bytes add
  // 375, while 3 packages add 0.
  auto per = [seconds](uint32_t v) {
    return static_cast<uint32_t>(v / seconds);
  };
  link->link_send_pkgs += per(c.link_send_pkgs);
  link->link_send_bytes += per(c.link_send_bytes);
  link->link_recv_pkgs += per(c.link_recv_pkgs);
  link->link_recv_bytes += per(c.link_recv_bytes);
  game->game_send_pkgs += per(c.game_send_pkgs);
  game->game_send_bytes += per(c.game_send_bytes);
  game->game_recv_pkgs += per(c.game_recv_pkgs);
  game->game_recv_bytes += per(c.game_recv_bytes);
}

// Packages come before bytes in each pair of arguments. All four are plain uint32_t, so the
// compiler does not notice a swapped pair.
void FillRates(RelayCommData* data, uint32_t send_pkgs, uint32_t send_bytes,
               uint32_t recv_pkgs, uint32_t recv_bytes) {
  data->set_send_bytes_per_sec(send_bytes);
  data->set_send_pkgs_per_sec(send_pkgs);
  data->set_recv_bytes_per_sec(recv_bytes);
  data->set_recv_pkgs_per_sec(recv_pkgs);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here: env_
// has to be ready before ids_ and updated_at_ms_ read it, and sessions_ before hb_cursor_ takes
// its end. The parameter `env` is moved from, so later initialisers read env_.
NatRelaySessMgr::NatRelaySessMgr(NatRelayServerMgr* server_link,
                                 RelaySessionEnv env,
                                 std::unique_ptr<VelkNetChecker> net_checker)
    : server_link_(server_link),
      env_(std::move(env)),
      ids_(env_.id_timing),
      net_checker_(std::move(net_checker)),
      hb_cursor_(sessions_.end()),
      received_p2p_(std::make_unique<RelayClientP2P>()),
      updated_at_ms_(env_.now_ms ? env_.now_ms() : 0) {}

NatRelaySessMgr::~NatRelaySessMgr() = default;

// --- The table ------------------------------------------------------------

SessData* NatRelaySessMgr::GetSessData(uint64_t local_id, uint64_t peer_id) {
  // The pair is ordered, local id first; a lookup with the two swapped names another session. The
  // pointer returned is good only until that entry is erased.
  auto it = sessions_.find({local_id, peer_id});
  return it == sessions_.end() ? nullptr : &it->second;
}

// Starts a fresh session for the pair. One that already exists is erased first, along with the
// packages it still holds, and neither the peer nor the game is told from here. Any SessData
// pointer the caller had for the pair is dead afterwards.
SessData* NatRelaySessMgr::CreateSession(uint64_t local_id, uint64_t peer_id,
                                         uint8_t message_flag,
                                         uint32_t sub_state, uint32_t role) {
  auto live = sessions_.find({local_id, peer_id});
  if (live != sessions_.end()) Erase(live);
  auto [it, made] =
      sessions_.try_emplace(Key{local_id, peer_id}, &env_, server_link_,
                            local_id, peer_id, this, sub_state);
  (void)made;
  SessData& session = it->second;
  session.role = role;
  session.message_flag = message_flag;
  // All three counters start below zero by the time already gathered, so the next tick, which adds
  // its whole elapsed time, leaves them at the session's real age.
  const uint64_t start = TickCounterStart();
  session.connecting_ms = start;
  session.since_send_ms = start;
  session.since_recv_ms = start;
  // HeartbeatRound begins at this cursor, so it returns to the first entry whenever the table
  // changes, here as in Erase.
  hb_cursor_ = sessions_.begin();
  return &session;
}

// Gives the start value of a counter born between two ticks: minus the time the next tick will
// count from before its birth, in wrapping unsigned arithmetic. With 6 ms gathered and 4 ms passed
// since the last update it returns 2^64 - 10; adding a tick of 25 ms then wraps to 15, the true
// age.
uint64_t NatRelaySessMgr::TickCounterStart() const {
  uint64_t before = untimed_ms_;
  if (env_.now_ms) {
    // A handler runs before its pass hands over the time of its wait.
    const uint64_t now = env_.now_ms();
    // A clock that has not moved on, or has stepped back, adds nothing; without the test the
    // unsigned difference would become huge.
    if (now > updated_at_ms_) before += now - updated_at_ms_;
  }
  return uint64_t{0} - before;
}

void NatRelaySessMgr::Queue(SessData* session, PendingPackage package) {
  package.age_ms += TickCounterStart();
  // The age was shifted by TickCounterStart just above, so a package queued partway through a tick
  // is not charged for the whole of it. Joining at the back keeps the order in which the game
  // sent.
  session->pending.push_back(std::move(package));
}

NatRelaySessMgr::Table::iterator NatRelaySessMgr::Erase(
    Table::iterator position) {
  // The connection and the adapter are shut while the entry still exists. DestroySession makes the
  // same two calls before it erases through here, so both have to bear being called twice.
  position->second.CloseP2PConnection();
  position->second.DestroyRtransAdapter();
  auto next = sessions_.erase(position);
  // The cursor may have named the entry just removed. Resetting it each time avoids a dangling
  // iterator, at the price of the heartbeat turns starting over from the first session.
  hb_cursor_ = sessions_.begin();
  return next;
}

// Null has two meanings here, no session for the pair or a session without an adapter, and the
// callers treat them alike.
P2spRtransAdapter* NatRelaySessMgr::GetRtransAdapter(uint64_t local_id,
                                                     uint64_t peer_id) {
  SessData* session = GetSessData(local_id, peer_id);
  return session == nullptr ? nullptr : session->adapter();
}

// --- Sending and receiving ------------------------------------------------

void NatRelaySessMgr::NoteTimedTraffic() {
  // Without a clock the time noted is 0, the same value UnreliableOnlyFor then takes for now, so
  // the traffic counts as recent for any span above zero.
  timed_traffic_ms_ = env_.now_ms ? env_.now_ms() : 0;
  ++timed_events_;
}

// True when nothing depends on the socket being read promptly: no timed traffic within the span,
// and each session connected with nothing queued, no silence hold, no packets waiting in its
// transport and no punching under way. An empty table passes too. One session that fails a test
// decides for the whole manager.
bool NatRelaySessMgr::UnreliableOnlyFor(uint64_t span_ms) const {
  const uint64_t now = env_.now_ms ? env_.now_ms() : 0;
  const auto within = [now, span_ms](uint64_t at) {
    // A noted time ahead of the clock counts as recent, which also keeps the subtraction from
    // wrapping. For a span of 500 and traffic at 1000, 1499 is still within it and 1500 is not.
    return now < at || now - at < span_ms;
  };
  if (timed_traffic_ms_ && within(*timed_traffic_ms_)) return false;
  for (const auto& [key, session] : sessions_) {
    if (!session.connected() || !session.pending.empty() ||
        session.silence_hold) {
      return false;
    }
    const P2spRtransAdapter* adapter = session.adapter();
    if (adapter != nullptr && adapter->connection() != nullptr &&
        adapter->connection()->waiting_packets() != 0) {
      return false;
    }
    // A direct link's punching is timed on this socket. Heartbeat answers
    // are not: their delays count from the datagram's arrival stamp and the
    // worker's pass reads the socket before its timers run, so one read a
    // frame later gives the same figures.
    if (session.p2p() != nullptr &&
        session.p2p()->state() == INatP2PConnection::kStatePunching) {
      return false;
    }
  }
  return true;
}

// Takes a package from the game and either sends it, queues it or opens a session for it. The
// result is true only for an unreliable package on a connected session; false is no failure, it is
// also the answer for a reliable package that was sent at once and for one that was queued.
bool NatRelaySessMgr::RequestToSendPackage(uint64_t local_id, uint64_t peer_id,
                                           PendingPackage package) {
  // Noted before the session is looked up, so a reliable package counts as timed traffic even if
  // it has to wait for a connection.
  if (package.reliable) NoteTimedTraffic();
  SessData* session = GetSessData(local_id, peer_id);
  if (session != nullptr && session->connected()) {
    // The game's every package: an integer statement the logger formats off
    // the sending thread.
    VELK_LOGI_TRACE(
        "RequestToSendPackage, user package: data_size={}, "
        "local_velk_id={}, peer_velk_id={}",
        package.data.size(), local_id, peer_id);
    // An unreliable package is never held: it leaves or is dropped.
    const bool left = !package.reliable;
    // The package is moved away here, so its reliability had to be read into `left` beforehand.
    SendOrHold(session, std::move(package));
    return left;
  }
  // A request is already under way and UpdateSess repeats it, so the package only joins the queue.
  // Unreliable packages are queued here as well.
  if (session != nullptr && session->connecting()) {
    Queue(session, std::move(package));
    return false;
  }
  // A session that is neither connected nor connecting cannot take the package; CreateSession
  // below replaces it.
  if (session != nullptr) {
    VELK_LOGF_TRACE(
        "RequestToSendPackage, The connection is not ready: "
        "local_velk_id=%llu, peer_velk_id=%llu, token=%d",
        U64(local_id), U64(peer_id), Tok(session->token));
  } else {
    VELK_LOGF_TRACE(
        "RequestToSendPackage, The connection is not ready: "
        "local_velk_id=%llu, peer_velk_id=%llu",
        U64(local_id), U64(peer_id));
  }
  // Copied out because Queue moves the package before the connect request needs the flag.
  const uint8_t flag = package.message_flag;
  // The local game asked for this connection by sending, so the session starts approved and as
  // master, and UpdateSess may repeat its request. The old `session` pointer must not be used past
  // this call.
  session = CreateSession(local_id, peer_id, flag, SESS_SUBSTATE_APPROVED,
                          VELK_ROLE_MASTER);
  // Queued first: a request that fails to leave is repeated by the tick.
  Queue(session, std::move(package));
  if (server_link_ != nullptr) {
    server_link_->MakeConnectReq(local_id, peer_id, flag);
  }
  return false;
}

// The result says whether the caller is done with the package, not whether it left. False comes
// only when the transport refuses a reliable package. A missing adapter gives true, since there is
// no transport whose room would be worth waiting for, and an unreliable package gives true even
// when refused.
bool NatRelaySessMgr::SendOutPackage(uint64_t local_id, uint64_t peer_id,
                                     const uint8_t* data, uint32_t size,
                                     bool reliable, uint32_t message_type,
                                     uint8_t message_flag) {
  P2spRtransAdapter* adapter = GetRtransAdapter(local_id, peer_id);
  if (adapter == nullptr) {
    VELK_LOGF_TRACE(
        "NatRelaySessMgr::SendOutPackage, failed to get rtrans instance");
    return true;
  }
  // AppSend has to stay on the left of the ||: with the operands swapped, an unreliable package
  // would skip the send altogether.
  return adapter->AppSend(data, size, reliable, message_type, message_flag) ||
         !reliable;
}

void NatRelaySessMgr::SendOrHold(SessData* session, PendingPackage package) {
  // Behind a waiting package a reliable one waits too, so none overtakes
  // another; an unreliable one has no order to keep.
  if (package.reliable && !session->pending.empty()) {
    session->pending.push_back(std::move(package));
    return;
  }
  // The bytes are only lent to the transport, and the package is moved after a refusal, so what
  // goes into the queue is still whole.
  if (!SendOutPackage(session->local_id, session->peer_id, Bytes(package.data),
                      static_cast<uint32_t>(package.data.size()),
                      package.reliable, package.message_type,
                      package.message_flag)) {
    // The game was told the package is on its way: it waits for room, and
    // the waiting bytes keep the game's next sends out (the send backlog
    // counts them).
    session->pending.push_back(std::move(package));
  }
}

// Offers the held packages to the transport again in their old order. With R1, R2, U3 and R4 held
// and R2 refused, R1 leaves, R2 goes back, the unreliable U3 is still tried, and R4 lines up
// behind R2.
void NatRelaySessMgr::SendHeld(SessData* session) {
  std::vector<PendingPackage> queue;
  // The queue is taken out of the session before the loop. SendOrHold puts a reliable package
  // straight at the back when it finds others pending, so with the queue left in place none of
  // them would be tried.
  session->TakePendingPackages(&queue);
  for (PendingPackage& package : queue) SendOrHold(session, std::move(package));
}

void NatRelaySessMgr::RecvInPackage(uint64_t local_id, uint64_t peer_id,
                                    const uint8_t* data, uint32_t size) {
  P2spRtransAdapter* adapter = GetRtransAdapter(local_id, peer_id);
  if (adapter == nullptr) {
    VELK_LOGF_ERROR(
        "NatRelaySessMgr::RecvInPackage, can't get rtrans adapter. "
        "local_velk_id =%llu, peer_velk_id=%llu",
        U64(local_id), U64(peer_id));
    return;
  }
  adapter->OnNetRecieved(data, size);
}

// Parses a datagram from a direct link and offers it to each session's P2P connection in turn
// until one claims it. The connection judges by the sender's address and the message; the table is
// not searched by id here.
void NatRelaySessMgr::DispatchP2PPackage(const uint8_t* data, uint32_t length,
                                         uint32_t ip, uint16_t port) {
  // One message object is reused for all datagrams, so what it holds lasts only until the next
  // call.
  RelayClientP2P& message = *received_p2p_;
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  if (!ParseP2PPackage(data, length, &message, &payload, &payload_length)) {
    VELK_LOGF_ERROR("DispatchP2PPackage, parse error! length=%u", length);
    return;
  }
  for (auto& [key, session] : sessions_) {
    INatP2PConnection* connection = session.p2p();
    if (connection == nullptr) continue;
    // The pair is copied because the handler may end this session, which would leave `key` and
    // `session` dangling.
    const Key pair = key;
    // The loop returns at once after a claim, since its iterator may be gone by then. A handler
    // that returns false must leave the table as it was, because the walk goes on.
    if (connection->HandlePackageRecveied(ip, port, message, payload,
                                          payload_length)) {
      // The session may have ended on what its connection handled.
      SessData* still = GetSessData(pair.first, pair.second);
      if (still != nullptr && still->p2p() != nullptr) {
        // The whole datagram's length is recorded, header included, not just the payload's.
        still->p2p()->record().OnLinkReceived(length);
      }
      return;
    }
  }
  VELK_LOGF_ERROR(
      "DispatchP2PPackage, cmd(%u) is not handled, token=%u, "
      "seq=%u",
      message.cmd(), message.token(),
      message.has_qos_item() ? message.qos_item().seq() : 0u);
}

// Adds to whatever `out` already holds, so a caller wanting present figures passes an empty table.
// Each session gets an entry, even one with nothing held.
void NatRelaySessMgr::CollectHeldSendBytes(HeldSendTable* out) {
  for (const auto& [key, session] : sessions_) {
    HeldSendBytes& bytes = (*out)[key];
    for (const PendingPackage& package : session.pending) {
      bytes.waiting +=
          RelaySendCost(static_cast<uint32_t>(package.data.size()));
    }
    if (session.adapter() != nullptr &&
        session.adapter()->connection() != nullptr) {
      bytes.in_transport +=
          session.adapter()->connection()->send_ctl().queued_bytes();
    }
  }
}

// The first call for a session connects it and releases what was queued. A repeated call only
// reports the address again, and false means the pair has no session.
bool NatRelaySessMgr::OnSessionConnected(uint64_t local_id, uint64_t peer_id) {
  SessData* session = GetSessData(local_id, peer_id);
  if (session == nullptr) return false;
  if (session->connected()) {
    SendAddrChange(session);
    return true;
  }
  // The order matters: SendAddrChange does nothing for a session that is not connected, and the
  // address report is offered to the transport ahead of the packages the game had waiting.
  session->SetConnected();
  SendAddrChange(session);
  SendHeld(session);
  return true;
}

void NatRelaySessMgr::SendAddrChange(SessData* session) {
  if (server_link_ == nullptr || session == nullptr || !session->connected()) {
    return;
  }
  RelayPeerInfo info;
  info.set_master_id(env_.own_player_id ? env_.own_player_id() : 0);
  info.set_inner_ip(server_link_->local_ip());
  info.set_inner_port(server_link_->local_port());
  info.set_sess_key(session->sess_key);
  // The keys are written from the receiver's point of view: this side is its peer, so peer_key
  // carries own_key.
  info.set_peer_key(session->own_key);
  info.set_token(session->token);
  info.set_nat_type(local_nat_type_);
  *info.mutable_client_addr() = server_link_->client_addr();
  info.set_node_id(server_link_->server().node_id);
  std::string bytes;
  if (!info.SerializeToString(&bytes)) {
    VELK_LOGF_TRACE("SendAddrChange, SerializeToString failed");
    return;
  }
  // Goes straight to the transport, past the session's pending queue, so the report does not wait
  // behind the game's held packages.
  SendOutPackage(session->local_id, session->peer_id, Bytes(bytes),
                 static_cast<uint32_t>(bytes.size()), true, kAddrMessageType,
                 NatRelayServerMgr::kAddrMessageFlag);
}

// --- Links and NAT types --------------------------------------------------

void NatRelaySessMgr::SendInfoChange(SessData* session,
                                     const std::string& bytes) {
  SendOutPackage(session->local_id, session->peer_id, Bytes(bytes),
                 static_cast<uint32_t>(bytes.size()), true, kInfoMessageType,
                 NatRelayServerMgr::kInfoMessageFlag);
}

// Switches this side first and tells the peer only if that changed something, so asking for the
// link already in use sends no message. `connection` may be null for a switch to the relay.
bool NatRelaySessMgr::SwitchLinkAsMaster(SessData* session,
                                         INatP2PConnection* connection,
                                         uint32_t target) {
  if (session == nullptr || !SwitchLocally(session, connection, target)) {
    return false;
  }
  VELK_LOGF_ERROR(
      "NatRelaySessMgr::SwitchLinkAsMaster, make a switch_link request, "
      "local_velk_id =%llu, peer_velk_id=%llu, switch_link=%u",
      U64(session->local_id), U64(session->peer_id), target);
  RelayClientInfoChange change;
  change.set_switch_link(target);
  std::string bytes;
  if (change.SerializeToString(&bytes)) SendInfoChange(session, bytes);
  return true;
}

// Switches this side alone. Unlike SwitchLinkAsMaster it sends the peer nothing, so a request
// carried out through here is not answered with another. It wants a P2P connection to exist for
// either target.
void NatRelaySessMgr::SwitchLink(uint64_t local_id, uint64_t peer_id,
                                 uint32_t target) {
  SessData* session = GetSessData(local_id, peer_id);
  if (session == nullptr) {
    VELK_LOGF_ERROR(
        "NatRelaySessMgr::SwitchLink, no corresponding sessdata, "
        "local_velk_id =%llu, peer_velk_id=%llu, switch_link=%u",
        U64(local_id), U64(peer_id), target);
    return;
  }
  INatP2PConnection* connection = session->p2p();
  if (connection == nullptr) {
    VELK_LOGF_ERROR(
        "NatRelaySessMgr::SwitchLink, no corresponding p2p_connection, "
        "local_velk_id =%llu, peer_velk_id=%llu, switch_link=%u",
        U64(local_id), U64(peer_id), target);
    return;
  }
  VELK_LOGF_ERROR(
      "NatRelaySessMgr::SwitchLink, local_velk_id =%llu, peer_velk_id=%llu, "
      "switch_link=%u",
      U64(local_id), U64(peer_id), target);
  SwitchLocally(session, connection, target);
}

// Moves the session between its direct and its relay link. The new link is opened before the old
// one is closed, so there is no moment without a link in use. An unknown target, or a link already
// in use, returns false and leaves the switch count alone.
bool NatRelaySessMgr::SwitchLocally(SessData* session,
                                    INatP2PConnection* connection,
                                    uint32_t target) {
  if (target == VELK_CLIENT_SWITCH_LINK_P2P) {
    if (connection == nullptr || connection->in_use()) return false;
    connection->BeginUse();
    session->CloseP2S();
  } else if (target == VELK_CLIENT_SWITCH_LINK_P2S) {
    if (session->p2s_in_use) return false;
    session->OpenP2S();
    if (connection != nullptr) connection->EndUse();
  } else {
    return false;
  }
  // Counts real changes only; DestroySession reports the figure as link_switch_count.
  ++session->switch_count;
  return true;
}

// Stores the new type and sends it to the sessions already connected. The others need no message:
// SendAddrChange puts the stored type into the report they send on connecting.
void NatRelaySessMgr::UpdateLocalNatType(uint32_t nat_type) {
  SetLocalNatType(nat_type);
  RelayClientInfoChange change;
  change.set_nat_type(nat_type);
  std::string bytes;
  if (!change.SerializeToString(&bytes)) return;
  for (auto& [key, session] : sessions_) {
    if (session.connected()) SendInfoChange(&session, bytes);
  }
}

void NatRelaySessMgr::SetLocalNatType(uint32_t nat_type) {
  VELK_LOGF_TRACE("NatRelaySessMgr::SetLocalNatType, nat_type=%d",
                  static_cast<int>(nat_type));
  local_nat_type_ = nat_type;
  // The quality context keeps its own copy, so it is set together with the member.
  if (env_.qos != nullptr) {
    env_.qos->local_nat_type = static_cast<int32_t>(nat_type);
  }
}

void NatRelaySessMgr::SetPeerNatType(uint32_t nat_type) {
  VELK_LOGF_TRACE("NatRelaySessMgr::SetPeerNatType, nat_type=%d",
                  static_cast<int>(nat_type));
  // One value serves the whole manager, not one for each session: the peer type set last replaces
  // the one before.
  peer_nat_type_ = nat_type;
  if (env_.qos != nullptr) {
    env_.qos->peer_nat_type = static_cast<int32_t>(nat_type);
  }
}

// --- Ends -----------------------------------------------------------------

bool NatRelaySessMgr::OnDisconn(uint64_t local_id, uint64_t peer_id,
                                const RelayClientDisconnInfo& info) {
  if (server_link_ == nullptr) return false;
  SessData* session = GetSessData(local_id, peer_id);
  if (session == nullptr) {
    VELK_LOGF_ERROR(
        "NatRelaySessMgr::OnDisconn, no corresponding session found!, "
        "disconn=\n%s",
        info.DebugString().c_str());
    return false;
  }
  // The token ties the notice to one particular session. A late notice about an earlier session of
  // the same pair fails here and leaves the present one alone.
  if (info.token() != session->token) return false;
  // With a key, DESTROY ends the session and tells the game, while HALT, which CloseObsoleteSess
  // sends for an idle session, ends it without a word to the game. Any other flag changes nothing
  // but still returns true.
  if (!info.sess_key().empty()) {
    if (info.flag() == VELK_CLIENT_DISCONN_FLAG_DESTROY) {
      DestroySession(local_id, peer_id, kSessEndDisconnected, 0, true);
      // Told after the session is gone, so a game that sends again from its handler starts a fresh
      // session.
      server_link_->NotifyP2PException(local_id, peer_id, 5);
    } else if (info.flag() == VELK_CLIENT_DISCONN_FLAG_HALT) {
      DestroySession(local_id, peer_id, kSessEndDisconnected, 0, true);
    }
    return true;
  }
  // Without a key only DESTROY is obeyed, and the end is reported as kSessEndReplaced rather than
  // kSessEndDisconnected.
  if (info.flag() != VELK_CLIENT_DISCONN_FLAG_DESTROY) return false;
  DestroySession(local_id, peer_id, kSessEndReplaced, 0, true);
  server_link_->NotifyP2PException(local_id, peer_id, 5);
  return true;
}

// Reports the session's final statistics, closes its links and drops the pair. With `erase` false
// the closed entry stays in the table for the caller to remove. It tells neither the peer nor the
// game, so callers do that around it. False means there was no such session.
bool NatRelaySessMgr::DestroySession(uint64_t local_id, uint64_t peer_id,
                                     uint32_t err_code, uint32_t p2s_err_code,
                                     bool erase) {
  VELK_LOGF_ERROR(
      "NatRelaySessMgr::DestroySession, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      U64(local_id), U64(peer_id));
  auto it = sessions_.find({local_id, peer_id});
  if (it == sessions_.end()) return false;
  SessData& session = it->second;
  // The statistics are read from the live connection and session, so this has to come before the
  // two close calls below.
  if (env_.qos != nullptr) {
    P2spFinalStats stats;
    INatP2PConnection* connection = session.p2p();
    stats.relay_link_time = session.p2s_record.GetUsedTime(session.p2s_in_use);
    stats.p2p_link_time =
        connection == nullptr
            ? 0
            : connection->record().GetUsedTime(connection->in_use());
    stats.link_switch_count = session.switch_count;
    uint32_t path_loss = 0;
    uint64_t since_recv = 0;
    session.GatherQosStats(&stats.session_quality.delay_avg,
                           &stats.session_quality.delay_amp, &path_loss,
                           &since_recv, &stats.peer_node_id);
    stats.session_quality.loss = static_cast<int32_t>(path_loss);
    stats.time_since_last_recv = static_cast<uint32_t>(since_recv);
    int32_t send_error = 0;
    int32_t recv_error = 0;
    if (server_link_ != nullptr) {
      server_link_->heartbeat_delay().WindowStats(
          &stats.relay_heartbeat_quality.delay_avg,
          &stats.relay_heartbeat_quality.delay_amp);
      stats.relay_heartbeat_quality.loss =
          server_link_->heartbeat_loss().DownloadLoss();
      send_error = server_link_->last_send_error();
      recv_error = server_link_->last_recv_error();
    }
    stats.relay_summary = SummaryOf(session.p2s_record, send_error, recv_error);
    if (connection != nullptr) {
      // Only the send error is the connection's own; the receive error is the server link's, the
      // same one as in the relay summary.
      stats.p2p_summary = SummaryOf(connection->record(),
                                    connection->last_send_error(), recv_error);
    }
    env_.qos->SetFinalStats(local_id, peer_id, stats);
    env_.qos->QosP2spConnection(local_id, peer_id,
                                static_cast<int32_t>(err_code),
                                static_cast<int32_t>(p2s_err_code));
  }
  session.CloseP2PConnection();
  session.DestroyRtransAdapter();
  // From here `session` and `it` are invalid; what follows uses only the ids, which were passed by
  // value.
  if (erase) Erase(it);
  if (env_.forget_pair) env_.forget_pair(local_id, peer_id);
  return true;
}

bool NatRelaySessMgr::DestroySessionByPeer(uint64_t peer_id,
                                           uint32_t p2s_err_code) {
  VELK_LOGF_TRACE("NatRelaySessMgr::DestroySessionByPeer, peer_velk_id=%llu",
                  U64(peer_id));
  // DestroySession erases from the table, so the matching local ids are gathered first and the
  // sessions ended in a second loop.
  std::vector<uint64_t> locals;
  for (const auto& [key, session] : sessions_) {
    if (key.second == peer_id) locals.push_back(key.first);
  }
  for (uint64_t local_id : locals) {
    DestroySession(local_id, peer_id, kSessEndPeerQuit, p2s_err_code, true);
    // The peer's own destroy notice may have been lost on the way: the
    // relay's word that it logged out is then the only end the game can
    // hear, as it hears that notice's (ended by the peer).
    if (server_link_ != nullptr) {
      server_link_->NotifyP2PException(local_id, peer_id, 5);
    }
  }
  return true;
}

void NatRelaySessMgr::Uninit() {
  // Not waited for here: a quitting process ends soon after the relay
  // worker's bounded stop, and the peers must have heard of it by then.
  if (net_checker_ != nullptr) net_checker_->RequestStop();
  VELK_LOGF_ERROR("NatRelaySessMgr::Uninit");
  if (server_link_ == nullptr) return;
  // Starts again from the first entry each time, as the one just handled is gone. This ends only
  // because DestroySession is told to erase.
  while (!sessions_.empty()) {
    auto it = sessions_.begin();
    const Key key = it->first;
    // The notice is built from the session, so it goes out before DestroySession takes the session
    // away.
    server_link_->MakeDisconn(&it->second, VELK_CLIENT_DISCONN_FLAG_DESTROY);
    DestroySession(key.first, key.second, kSessEndShutdown, 0, true);
  }
}

void NatRelaySessMgr::StartNatCheck() {
  if (net_checker_ != nullptr) net_checker_->Start();
}

void NatRelaySessMgr::OnRelayLogin() {
  // Gives each connected session a fresh count of revive heartbeats after a login.
  // SessionsUntilDue treats a count of zero or more as a series still running.
  const int32_t count =
      static_cast<int32_t>(env_.config->p2s_revive_heartbeat_count);
  for (auto& [key, session] : sessions_) {
    if (session.connected()) session.revive_count = count;
  }
}

// --- The tick ---------------------------------------------------------------

void NatRelaySessMgr::OnUpdate(uint64_t elapsed_ms) {
  // TickCounterStart measures from this moment, so it is set before any work of the pass can
  // create a session.
  if (env_.now_ms) updated_at_ms_ = env_.now_ms();
  // Short passes are summed until they make a tick. If kSessionTickMs were 10, three passes of 4
  // ms would give two light passes and then one tick of 12 ms.
  untimed_ms_ += elapsed_ms;
  if (untimed_ms_ < kSessionTickMs) {
    if (sessions_.empty()) return;
    // What the transport had no room for goes as its acknowledgements
    // make room, as at a tick.
    for (auto& [key, session] : sessions_) {
      if (session.connected() && !session.pending.empty()) SendHeld(&session);
    }
    if (env_.connections != nullptr) env_.connections->Update();
    // Runs after the transports' update so that it acts on the state that update has just left.
    CloseUnreachableSess();
    return;
  }
  const uint64_t elapsed = untimed_ms_;
  // Cleared only after the sum is copied: the tick hands on all the time gathered, including what
  // exceeds kSessionTickMs, so no time is lost.
  untimed_ms_ = 0;
  ids_.OnUpdate(elapsed, false);
  // The id manager above is given its time even when no session exists; the rest has nothing to do
  // then.
  if (sessions_.empty()) return;
  UpdateSess(elapsed);
  CloseObsoleteSess(elapsed);
  if (env_.connections != nullptr) env_.connections->Update();
  CloseUnreachableSess();
  // Comes last so that sessions closed earlier in this tick are sent no heartbeat.
  HeartbeatRound();
}

// Tells how long the caller may wait before OnUpdate has work. Work done only on a tick and work
// done on any pass are kept apart, because the first cannot happen before kSessionTickMs has
// gathered. kRelayNothingDue means there is no timer to wait for.
uint64_t NatRelaySessMgr::MsUntilDue() const {
  const uint64_t ids = ids_.MsUntilDue();
  // The id manager's wait counts from its last tick.
  uint64_t at_tick = ids == kRelayNothingDue
                         ? kRelayNothingDue
                         : (ids > untimed_ms_ ? ids - untimed_ms_ : 0);
  uint64_t at_pass = kRelayNothingDue;
  if (!sessions_.empty()) {
    at_tick = std::min(at_tick, SessionsUntilDue());
    at_pass = PassUntilDue();
  }
  if (at_tick != kRelayNothingDue) {
    // The timers are given the gathered time once kSessionTickMs is.
    const uint64_t gathered =
        kSessionTickMs > untimed_ms_ ? kSessionTickMs - untimed_ms_ : 0;
    // If a tick took 10 ms, with 4 gathered and a timer due in 2, the wait is 6: waking after 2
    // would be a light pass that leaves the timer untouched.
    at_tick = std::max(at_tick, gathered);
  }
  return std::min(at_tick, at_pass);
}

// Finds the earliest moment at which UpdateSess, CloseObsoleteSess or HeartbeatRound would act.
// Each condition here mirrors one of theirs, so a change to a limit there has to be made here too,
// or the caller wakes too late or for nothing.
uint64_t NatRelaySessMgr::SessionsUntilDue() const {
  const VelkConfig& config = *env_.config;
  const uint64_t untimed = untimed_ms_;
  // Session counters stand still between ticks, so the time gathered since the last one is counted
  // in before comparing. An overdue span gives 0, not a wrapped difference.
  const auto left = [untimed](uint64_t span, uint64_t passed) {
    passed = TickCounterAt(passed, untimed);
    return passed < span ? span - passed : uint64_t{0};
  };
  // Widened before multiplying so the product is formed in 64 bits. An interval of 2000 ms and 5
  // attempts make 10000 ms.
  const uint64_t give_up_ms = uint64_t{config.p2s_connect_request_inter} *
                              config.p2s_connect_request_max_count;
  const uint64_t now = env_.now_ms ? env_.now_ms() : 0;
  uint64_t due = kRelayNothingDue;
  uint32_t masters = 0;
  for (const auto& [key, session] : sessions_) {
    due = std::min(due, session.MsUntilDue(untimed));
    if (session.connecting()) {
      // A side not yet approved repeats no request, so only its giving up can fall due; an
      // approved one is due at its next request, or at once when its attempts are used up.
      if (session.sub_state != SESS_SUBSTATE_APPROVED) {
        due = std::min(due, left(give_up_ms, session.connecting_ms));
      } else if (session.connect_req_count >=
                 config.p2s_connect_request_max_count) {
        due = 0;
      } else {
        due = std::min(
            due, left(config.p2s_connect_request_inter, session.connecting_ms));
      }
      continue;
    }
    if (!session.connected()) continue;
    const uint64_t limit = config.p2sp_link_obsolete_time;
    // A session is obsolete only when both directions have been idle for the limit, hence the
    // later of the two. With a limit of 60000, 50000 since sending and 20000 since receiving,
    // 10000 and 40000 are left, and 40000 counts.
    due = std::min(due, std::max(left(limit, session.since_send_ms),
                                 left(limit, session.since_recv_ms)));
    // The heartbeat round's checks.
    if (session.revive_count >= 0) {
      const uint64_t since = now - session.last_revive_hb_time;
      const uint64_t inter = config.p2s_revive_heartbeat_inter;
      due = std::min(due, since < inter ? inter - since : 0);
    }
    const SessHeartbeatView view = session.heartbeat_view();
    due = std::min(due, session.p2s_record.MsUntilHeartbeat(
                            view, session.p2s_in_use, untimed));
    if (session.p2p_communicating()) {
      const INatP2PConnection* connection = session.p2p();
      due = std::min(due, connection->record().MsUntilHeartbeat(
                              view, connection->in_use(), untimed));
    }
    if (session.role == VELK_ROLE_MASTER) ++masters;
  }
  // More masters than a round's budget take turns, one round a tick:
  // which are looked at depends on the rounds that ran, so the rounds keep
  // the pace of the passes, as before.
  if (masters > config.relay_heartbeat_link_max_count) {
    due = std::min(due, kRelayPassMs);
  }
  return due;
}

// Covers what OnUpdate handles on light passes too: silence holds running out and the transports'
// own timers. Holds are measured on the clock, not on tick counters, so the gathered time plays no
// part.
uint64_t NatRelaySessMgr::PassUntilDue() const {
  const uint64_t now = env_.now_ms ? env_.now_ms() : 0;
  uint64_t due = kRelayNothingDue;
  for (const auto& [key, session] : sessions_) {
    if (session.silence_hold) {
      due = std::min(due, session.silence_hold->MsUntilExpired(now));
    }
  }
  // Waiting packages go when their transport makes room: at its
  // acknowledgements (a datagram, which ends the worker's wait) or at its
  // timers.
  if (env_.connections != nullptr) {
    constexpr uint64_t kLongest = std::numeric_limits<uint32_t>::max();
    // The transports are asked to look no further than what is already due. With a hold expiring
    // in 40 the cap is 40; with nothing due it is the largest 32-bit value, and getting that back
    // is read as no timer.
    const auto cap = static_cast<uint32_t>(std::min(due, kLongest));
    const uint64_t transport = env_.connections->MsUntilDue(cap);
    if (transport < kLongest) due = std::min(due, transport);
  }
  return due;
}

// Advances each session and drives the ones still connecting: it repeats requests or gives up. The
// loop steps its iterator by hand because Erase returns the next position.
void NatRelaySessMgr::UpdateSess(uint64_t elapsed_ms) {
  const VelkConfig& config = *env_.config;
  const uint64_t give_up_ms = uint64_t{config.p2s_connect_request_inter} *
                              config.p2s_connect_request_max_count;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    SessData& session = it->second;
    session.OnUpdate(elapsed_ms);
    if (!session.connecting()) {
      // What the transport had no room for goes as its acknowledgements
      // make room.
      if (session.connected() && !session.pending.empty()) SendHeld(&session);
      ++it;
      continue;
    }
    const uint64_t local_id = it->first.first;
    const uint64_t peer_id = it->first.second;
    // Only a side that may connect repeats its request: a slave whose game
    // has not accepted waits, and goes when a master would have given up.
    const bool approved = session.sub_state == SESS_SUBSTATE_APPROVED;
    // An approved side gives up by the number of requests made, the other by time. Its counter has
    // not been advanced yet at this point, so TickCounterAt brings this tick's time into the
    // comparison.
    const bool attempts_over =
        approved
            ? session.connect_req_count >= config.p2s_connect_request_max_count
            : TickCounterAt(session.connecting_ms, elapsed_ms) >= give_up_ms;
    if (attempts_over) {
      if (server_link_ != nullptr) {
        server_link_->NotifyP2PException(local_id, peer_id, 1);
      }
      // A connection that was never made ends with Erase alone, so no final statistics are
      // reported for it.
      it = Erase(it);
      continue;
    }
    // Has to precede the comparison: a new session's counter starts below zero, and read as
    // unsigned before this addition it would look like an enormous wait.
    AddTickTime(&session.connecting_ms, elapsed_ms);
    if (approved && session.connecting_ms >= config.p2s_connect_request_inter) {
      VELK_LOGF_ERROR(
          "UpdateSess, The connection is in connecting state for over %ums, "
          "local_velk_id=%llu, peer_velk_id=%llu, token=%d",
          config.p2s_connect_request_inter, U64(local_id), U64(peer_id),
          Tok(session.token));
      if (server_link_ != nullptr) {
        server_link_->MakeConnectReq(local_id, peer_id, session.message_flag);
      } else {
        // Without a server link nothing can be sent, but the attempt is still counted and the wait
        // restarted, so the session gives up in the end rather than staying forever.
        ++session.connect_req_count;
        session.connecting_ms = 0;
      }
    }
    ++it;
  }
}

// Ends connected sessions in which nothing has been sent and nothing received for the limit;
// traffic in one direction is enough to keep one. The peer is told with HALT, and the game is not
// notified.
void NatRelaySessMgr::CloseObsoleteSess(uint64_t elapsed_ms) {
  const uint64_t limit = env_.config->p2sp_link_obsolete_time;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    SessData& session = it->second;
    // Both counters are advanced before they are compared, as a new session's values start below
    // zero and would read as huge. Sessions that are not connected are counted as well.
    AddTickTime(&session.since_send_ms, elapsed_ms);
    AddTickTime(&session.since_recv_ms, elapsed_ms);
    if (!session.connected() || session.since_send_ms < limit ||
        session.since_recv_ms < limit) {
      ++it;
      continue;
    }
    const Key key = it->first;
    VELK_LOGF_ERROR(
        "NatRelaySessMgr::CloseObsoleteSess, session is obsolete, delete "
        "it. local_velk_id=%llu, peer_velk_id=%llu",
        U64(key.first), U64(key.second));
    if (server_link_ != nullptr) {
      server_link_->MakeDisconn(&session, VELK_CLIENT_DISCONN_FLAG_HALT);
    }
    // Called without erasing so that the Erase on the next line can return the position from which
    // the loop goes on.
    DestroySession(key.first, key.second, kSessEndObsolete, 0, false);
    it = Erase(sessions_.find(key));
  }
}

// Handles transports that report their peer unreachable. With nothing waiting the session ends at
// once; with packets unacknowledged it first gets a hold, which ends in an answer that clears it
// or in expiry. Keys are gathered first and the sessions ended afterwards, since DestroySession
// changes the table being walked.
void NatRelaySessMgr::CloseUnreachableSess() {
  const uint64_t now = env_.now_ms ? env_.now_ms() : 0;
  std::vector<Key> silent;
  for (auto& [key, session] : sessions_) {
    P2spRtransAdapter* adapter = session.adapter();
    const rtrans::Connection* connection =
        adapter == nullptr ? nullptr : adapter->connection();
    if (session.silence_hold) {
      // The cut may have taken acknowledgements of packages the peer got:
      // a peer heard again within the hold acknowledges them, and then
      // nothing was lost.
      if (connection != nullptr &&
          session.silence_hold->Answered(*connection)) {
        VELK_LOGF_ERROR(
            "NatRelaySessMgr::OnUpdate, the peer is heard again, nothing "
            "lost, local_velk_id=%llu, peer_velk_id=%llu",
            U64(key.first), U64(key.second));
        session.silence_hold.reset();
        // Any unreachable mark is dropped together with the hold; left standing, it would count
        // against the session on the next pass.
        adapter->ClearUnreachable();
      } else if (connection == nullptr || session.silence_hold->Expired(now)) {
        // Without a transport no answer can come, so the hold is not waited out.
        silent.push_back(key);
      }
      continue;
    }
    if (adapter == nullptr || !adapter->unreachable()) continue;
    if (connection != nullptr && connection->waiting_packets() != 0) {
      session.silence_hold.emplace(*connection, now,
                                   connection->max_alive_interval());
      // The hold now stands for the silence, and its expiry decides the end, not the mark that
      // started it.
      adapter->ClearUnreachable();
      continue;
    }
    silent.push_back(key);
  }
  for (const Key& key : silent) {
    VELK_LOGF_ERROR(
        "NatRelaySessMgr::OnUpdate, the peer is unreachable, "
        "local_velk_id=%llu, peer_velk_id=%llu",
        U64(key.first), U64(key.second));
    DestroySession(key.first, key.second, kSessEndObsolete, 0, true);
    if (server_link_ != nullptr) {
      server_link_->NotifyP2PException(key.first, key.second, 1);
    }
  }
}

// Visits the sessions from the cursor to the end and then from the first up to the start, within a
// budget of master turns. With a budget of 2, masters A to D and the cursor at A, the rounds serve
// A and B, then B and C, then C and D, then D and A. Iterators are held across the calls, so
// sending a heartbeat must not erase a session.
void NatRelaySessMgr::HeartbeatRound() {
  uint32_t turns = 0;
  // Copied because HeartbeatSession moves the cursor, while the second loop must stop where this
  // round began.
  const auto start = hb_cursor_;
  for (auto it = start; it != sessions_.end(); ++it) {
    HeartbeatSession(it, &turns);
  }
  // The cursor may still stand at the table's end, where the constructor put it, if no master took
  // a turn.
  if (hb_cursor_ == sessions_.end()) hb_cursor_ = sessions_.begin();
  // Starting from the first entry has already covered the table, and with the budget spent the
  // earlier masters wait for a later round.
  if (start != sessions_.begin() &&
      turns < env_.config->relay_heartbeat_link_max_count) {
    for (auto it = sessions_.begin(); it != start; ++it) {
      HeartbeatSession(it, &turns);
    }
  }
}

void NatRelaySessMgr::HeartbeatSession(Table::iterator position,
                                       uint32_t* turns) {
  SessData& session = position->second;
  if (!session.connected()) return;
  if (session.role == VELK_ROLE_MASTER) {
    // A turn is spent on looking at a master session, whether or not a heartbeat turns out to be
    // due. Sessions in another role cost nothing and are not limited.
    if (*turns >= env_.config->relay_heartbeat_link_max_count) return;
    ++*turns;
    hb_cursor_ = position;
  }
  if (session.IsNeedP2sHeartbeat() && server_link_ != nullptr) {
    server_link_->MakeP2sHeartbeatReq(&session);
  }
  INatP2PConnection* connection = session.p2p();
  // p2p_communicating is asked first because `connection` may be null and is used without a test
  // of its own.
  if (session.p2p_communicating() &&
      connection->record().IsNeedHeartbeat(session.heartbeat_view(),
                                           connection->in_use())) {
    connection->MakeHeartbeatReq();
  }
}

// Fills in rates per second since the previous report, with the numbers of users and connections.
// env_.now_ms must be set. If the clock has not advanced since the last report, all figures are
// zero.
bool NatRelaySessMgr::FillCommInfo(RelayClientCommInfo* info) {
  if (info == nullptr) return false;
  const uint64_t now = env_.now_ms();
  SessRecord::Counters p2s_link;
  SessRecord::Counters p2s_game;
  SessRecord::Counters p2p_link;
  SessRecord::Counters p2p_game;
  std::set<uint64_t> masters;
  uint32_t p2s_conns = 0;
  uint32_t p2p_conns = 0;
  if (now > last_comm_info_time_) {
    // The difference is taken on the low 32 bits, where wrapping cancels out for gaps under 2^32
    // ms, about 49 days. From 4294967000 to 4294969500 it is 2500, so 2 seconds.
    const uint64_t seconds = (static_cast<uint32_t>(now) -
                              static_cast<uint32_t>(last_comm_info_time_)) /
                             1000u;
    for (auto& [key, session] : sessions_) {
      if (!session.connected()) continue;
      if (session.role == VELK_ROLE_MASTER) {
        // A set, so a master id that appears in several sessions counts as one user, while each of
        // those sessions counts as a connection.
        masters.insert(session.master_id);
        if (session.p2s_in_use) {
          ++p2s_conns;
        } else {
          ++p2p_conns;
        }
      }
      // Both links' counters are taken whichever link is in use, so traffic from before a switch
      // within the period still shows under the link that carried it.
      AddRates(session.p2s_record.TakePeriodCounters(), seconds, &p2s_link,
               &p2s_game);
      if (INatP2PConnection* connection = session.p2p()) {
        AddRates(connection->record().TakePeriodCounters(), seconds, &p2p_link,
                 &p2p_game);
      }
    }
  }
  FillRates(info->mutable_p2s_all(), p2s_link.link_send_pkgs,
            p2s_link.link_send_bytes, p2s_link.link_recv_pkgs,
            p2s_link.link_recv_bytes);
  FillRates(info->mutable_p2p_all(), p2p_link.link_send_pkgs,
            p2p_link.link_send_bytes, p2p_link.link_recv_pkgs,
            p2p_link.link_recv_bytes);
  // The `all` totals carry the link counters and the `bus` totals the game counters of the same
  // records.
  FillRates(info->mutable_p2s_bus(), p2s_game.game_send_pkgs,
            p2s_game.game_send_bytes, p2s_game.game_recv_pkgs,
            p2s_game.game_recv_bytes);
  FillRates(info->mutable_p2p_bus(), p2p_game.game_send_pkgs,
            p2p_game.game_send_bytes, p2p_game.game_recv_pkgs,
            p2p_game.game_recv_bytes);
  info->set_user_count(static_cast<uint32_t>(masters.size()));
  info->set_p2s_conn_count(p2s_conns);
  info->set_p2p_conn_count(p2p_conns);
  // Set even when the clock has gone back, so the next report measures from the new time and does
  // not stay at zero until the old one is passed.
  last_comm_info_time_ = now;
  return true;
}

}  // namespace velk::service
