// The direct mode's NAT manager: start and stop, the worker and the timer,
// the operation queue, the channel and online events and the bindings. The
// package paths are in nat_mgr_packages.cc.
#include "p2p/direct/nat_mgr_impl.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "p2p/p2sp/relay_utils.h"
#include "p2p/p2sp/velk_nat.h"
#include "platform/tick.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/socket_utils.h"

namespace velk::service {
namespace {

using ull = unsigned long long;
using Hold = std::lock_guard<platform::CriticalSection>;

constexpr int kPassWaitMs = 20;
// While the game reads the channels' sockets and nothing reliable moves, the
// online channels' timers (seconds apart) and the transports' ticks (none
// due) run this often; a pass between them only looks.
constexpr uint64_t kQuietTimersMs = 100;
// How long an invitation that found no binding owes the peer's channel a
// join once this side's send makes one: a send follows the invitation it
// crossed within a frame or two, and an inviter silent this long has had its
// channel negotiated again.
constexpr uint64_t kInvitationNoteMs = 30000;

bool InvitationNoteFresh(uint64_t now, uint64_t noted_at) {
  return now < noted_at || now - noted_at <= kInvitationNoteMs;
}

// The state of a channel that carries data (NatChannel::StateOnline).
constexpr int kChannelOnlineState = 4;

bool IsQuitting(const NatChannel& channel) {
  return channel.state() == 5 || channel.state() == 6;
}

NatClientConfigStore::Options StoreOptions(const NatMgrImpl::Options& options,
                                           const std::atomic<bool>* stop) {
  NatClientConfigStore::Options store;
  store.velk_id = options.local_id;
  store.relay_mode = options.relay_mode;
  store.stop_requested = stop;
  store.now_ms = options.clock.now_ms;
  return store;
}

}  // namespace

NatMgrImpl::NatMgrImpl(Options options)
    : options_(std::move(options)),
      online_(options_.online != nullptr ? options_.online
                                         : &OnlineMgr::Instance()),
      connections_(options_.connections != nullptr
                       ? options_.connections
                       : &rtrans_v1::ConnectionMgr::Instance()),
      config_(StoreOptions(options_, &stop_requested_)) {
  if (!options_.callbacks) {
    options_.callbacks = []() -> const std::vector<IP2PNetworkingCallback*>& {
      return NatMgr::Instance().Callbacks();
    };
  }
  if (!options_.delete_relay_session) {
    options_.delete_relay_session = [](uint64_t, uint64_t) {};
  }
  if (!options_.offer_held_saved) options_.offer_held_saved = [] {};
  if (!options_.create_socket) {
    options_.create_socket = [](int* error) {
      platform::SocketHandle socket = platform::CreateUdpSocket(error);
      if (socket != platform::kInvalidSocket &&
          !platform::SetSocketNonBlocking(socket, true, error)) {
        platform::CloseSocket(socket);
        socket = platform::kInvalidSocket;
      }
      return socket;
    };
  }
  if (!options_.start_thread) {
    options_.start_thread = [](platform::Thread* thread,
                               std::function<void()> body) {
      return thread->Start(std::move(body));
    };
  }
  if (!options_.sleep) {
    options_.sleep = [](uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
}

NatMgrImpl::~NatMgrImpl() {
  Stop();
  // Bindings hold connections of a manager that may outlive this object.
  Hold hold(adapter_lock_);
  rtrans_adapters_.clear();
}

std::shared_ptr<NatMgrImpl> NatMgrImpl::InstallForProcess(
    const RunModeCallbacks& run_mode) {
  Options options;
  options.delete_relay_session = run_mode.delete_relay_session;
  options.relay_mode = RunModeSwitchSink(run_mode.update_relay_mode);
  options.offer_held_saved = run_mode.offer_held_saved;
  auto impl = std::make_shared<NatMgrImpl>(std::move(options));
  NatMgr::Instance().SetImpl(impl);
  return impl;
}

uint64_t NatMgrImpl::LocalId() const {
  return options_.local_id != 0 ? options_.local_id : GetNatVelkId();
}

const std::vector<IP2PNetworkingCallback*>& NatMgrImpl::Callbacks() const {
  return options_.callbacks();
}

void NatMgrImpl::DeleteRelaySession(uint64_t local_id, uint64_t peer_id) {
  options_.delete_relay_session(local_id, peer_id);
}

// --- Start and stop ------------------------------------------------------

bool NatMgrImpl::InitLocalSocket() {
  if (socket_ == platform::kInvalidSocket) {
    int error = 0;
    platform::SocketHandle socket = platform::CreateUdpSocket(&error);
    if (socket == platform::kInvalidSocket) return false;
    uint16_t port = 0;
    // Bound to loopback: the channels take hand-overs from this one address
    // and port only, so no other local program can speak for a user.
    if (!platform::SetSocketNonBlocking(socket, true, &error) ||
        !BindRandomPort(socket, &port)) {
      platform::CloseSocket(socket);
      return false;
    }
    socket_ = socket;
    hand_over_port_ = ntohs(port);
  }
  SetSocketBufferSizes(socket_);
  return true;
}

bool NatMgrImpl::Start() {
  Hold hold(state_lock_);
  if (running_) return true;
  VELK_LOG_TRACE("[NatMgr]Start, begin");
  if (!InitLocalSocket()) {
    VELK_LOG_ERROR("[NatMgr]Start, InitLocalSocket failed");
    return false;
  }
  // The online manager reads this manager's configuration from here on.
  OnlineMgr::Options online;
  online.local_id = options_.local_id;
  online.config = &config_;
  online.clock = options_.clock;
  online_->Configure(online);
  stop_requested_ = false;
  timer_event_.Reset();
  // Set before the worker runs, which loops while it stays set: a Stop that
  // comes before the worker's first pass still ends it.
  running_ = true;
  if (!options_.start_thread(&worker_thread_, [this] { Worker(); })) {
    running_ = false;
    VELK_LOG_ERROR("[NatMgr]Start, worker thread failed");
    return false;
  }
  if (!options_.start_thread(&timer_thread_, [this] { Timer(); })) {
    VELK_LOG_ERROR("[NatMgr]Start, timer thread failed");
  }
  return true;
}

void NatMgrImpl::Stop() {
  Hold hold(state_lock_);
  if (!running_) return;
  VELK_LOG_TRACE("[NatMgr]Stop, begin");
  running_ = false;
  stop_requested_ = true;
  timer_event_.Set();
  // Both are waited for to their end: the worker still sends the channels'
  // end notices and the logout through the sockets closed below.
  if (timer_thread_.started()) timer_thread_.Join();
  if (worker_thread_.started()) worker_thread_.Join();
  CloseSockets();
  VELK_LOG_TRACE("[NatMgr]Stop, end");
}

void NatMgrImpl::CloseSockets() {
  if (online_->socket() != platform::kInvalidSocket) {
    platform::CloseSocket(online_->socket());
    online_->SetSocket(platform::kInvalidSocket);
  }
  // The next start makes a new socket and logs in again.
  online_->set_started(false);
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  socket_ = platform::kInvalidSocket;
  hand_over_port_ = 0;
}

// --- Worker and timer ----------------------------------------------------

void NatMgrImpl::Worker() {
  VELK_LOG_TRACE("[NatMgr]Worker, begin");
  WorkerBegin();
  while (running_) WorkerPass();
  WorkerEnd();
  VELK_LOG_TRACE("[NatMgr]Worker, end");
}

int32_t NatMgrImpl::StartOnline() {
  int32_t status = kOnlineStartOk;
  if (!online_->started()) {
    if (!online_->InitServerAddress()) {
      status = kOnlineStartNoServer;
    } else {
      int error = 0;
      platform::SocketHandle socket = options_.create_socket(&error);
      if (socket == platform::kInvalidSocket) {
        status = kOnlineStartNoSocket;
      } else {
        online_->SetSocket(socket);
        online_->set_started(true);
      }
    }
  }
  if (status == kOnlineStartOk) {
    if (!online_callback_added_) {
      online_callback_added_ = true;
      online_->AddCallback(this);
    }
    online_->Start();
  }
  return status;
}

void NatMgrImpl::WorkerBegin() {
  transport_wait_known_ = false;
  channel_timers_at_ = 0;
  {
    // A start after Stop may find the sockets of the last run's numbers
    // under the same keys.
    Hold pass(pass_lock_);
    poll_watch_.Reset();
    drain_watch_.Reset();
  }
  int32_t resp_code = 0;
  uint32_t result = 0;
  uint32_t elapsed_ms = 0;
  config_.RequestClientConfig(&resp_code, &result, &elapsed_ms);
  const int32_t status = StartOnline();
  QosItem item;
  item.qos_id = kNatMgrStartQosId;
  item.int_values = {status, static_cast<int32_t>(elapsed_ms), resp_code};
  item.Report();
}

void NatMgrImpl::WorkerPass() {
  Hold pass(pass_lock_);
  ProcessOperations();
  JoinOwedChannels();
  RunOnce();
}

void NatMgrImpl::WorkerEnd() {
  WorkerPass();
  Hold pass(pass_lock_);
  CloseAllChannels();
  if (online_->started()) online_->Stop();
}

uint32_t NatMgrImpl::TimerRound(uint32_t interval_ms) {
  config_.UpdateRelayModeConfig(&interval_ms);
  return interval_ms;
}

void NatMgrImpl::Timer() {
  uint32_t interval = config_.relay_mode_update_interval();
  uint64_t reference = platform::GetTickCount64();
  while (!stop_requested_) {
    if (platform::GetTickCount64() <= reference) {
      reference = platform::GetTickCount64();
      continue;
    }
    if (timer_event_.Wait(interval) || stop_requested_) return;
    const uint64_t now = platform::GetTickCount64();
    if (now - reference >= interval) {
      interval = TimerRound(interval);
      reference = platform::GetTickCount64();
    }
  }
}

// --- Operations ----------------------------------------------------------

void NatMgrImpl::Queue(NatOperation operation) {
  Hold hold(op_lock_);
  operations_.push_back(std::move(operation));
  op_pending_ = true;
  wake_->Wake();
}

void NatMgrImpl::ActivateUser(uint64_t local_id) {
  online_->MarkVelkIdsActivated({local_id});
  NatOperation op;
  op.kind = OpKind::kActivateUsers;
  op.user_ids = {local_id};
  Queue(std::move(op));
}

void NatMgrImpl::DeactivateUser(uint64_t local_id) {
  online_->UnmarkVelkIdsActivated({local_id});
  NatOperation op;
  op.kind = OpKind::kDeactivateUsers;
  op.user_ids = {local_id};
  Queue(std::move(op));
}

void NatMgrImpl::BlockMessageType(uint64_t local_id, uint32_t message_type,
                                  bool block) {
  NatOperation op;
  op.kind = OpKind::kBlockMessageType;
  op.local_id = local_id;
  op.value = message_type;
  op.flag = block;
  Queue(std::move(op));
}

void NatMgrImpl::CloseSession(uint64_t local_id, uint64_t peer_id) {
  {
    Hold adapters(adapter_lock_);
    Hold hold(channel_lock_);
    bool joined = false;
    for (auto& [key, addr] : channel_addrs_) {
      if (addr.local_id == local_id && addr.is_private && !addr.creator &&
          addr.owner_id == peer_id) {
        addr.binding_reset = joined = true;
      }
    }
    // The peer starts its side afresh when it hears this side quit; a send
    // that comes before the worker has left the channel must not ride the
    // old stream, which the channel's end would take with it.
    if (joined) RemoveRtransAdapter(local_id, peer_id);
  }
  NatOperation op;
  op.kind = OpKind::kCloseSession;
  op.local_id = local_id;
  op.peer_id = peer_id;
  Queue(std::move(op));
}

void NatMgrImpl::AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) {
  NatOperation op;
  op.kind = OpKind::kAcceptRequest;
  op.local_id = local_id;
  op.peer_id = peer_id;
  Queue(std::move(op));
}

void NatMgrImpl::ProcessOperations() {
  if (!op_pending_) return;
  Hold hold(op_lock_);
  if (!op_pending_) return;
  for (const NatOperation& op : operations_) {
    switch (op.kind) {
      case OpKind::kCreatePrivateChannel:
        InternalCreateChannel(op);
        break;
      case OpKind::kActivateUsers:
        online_->ActivateUsers(op.user_ids);
        break;
      case OpKind::kDeactivateUsers:
        online_->InactivateUsers(op.user_ids);
        break;
      case OpKind::kCacheUserPackage:
        InternalCacheUserPackage(op);
        break;
      case OpKind::kAcceptRequest:
        InternalAcceptP2PRequest(op.local_id, op.peer_id);
        break;
      case OpKind::kBlockMessageType:
        InternalBlockMessageType(op);
        break;
      case OpKind::kCloseSession:
        InternalCloseSession(op);
        break;
    }
  }
  operations_.clear();
  op_pending_ = false;
  // An operation may have handed a transport something with a timer.
  transport_wait_known_ = false;
  // Its answers (a join, a channel's end) come on the channels' sockets.
  WatchChannels(options_.clock.Now(), false);
}

NatChannel* NatMgrImpl::NewChannel() {
  NatChannel::Options options;
  options.online = online_;
  options.config = &config_;
  options.clock = options_.clock;
  options.hand_over_port = hand_over_port_;
  options.wake = [wake = wake_] { wake->Wake(); };
  ++channel_serial_;
  channels_.push_back(std::make_unique<NatChannel>(channel_serial_, options));
  NatChannel* channel = channels_.back().get();
  channel->set_callback(this);
  return channel;
}

void NatMgrImpl::InternalCreateChannel(const NatOperation& op) {
  if (!online_->IsVelkIdActivated(op.local_id)) return;
  NewChannel()->Start(op.local_id, op.local_id, 0, op.user_data);
}

void NatMgrImpl::InternalJoinChannel(uint64_t local_id, uint64_t peer_id,
                                     uint64_t channel_id) {
  if (!online_->IsVelkIdActivated(local_id)) return;
  if (NatChannel* found = FindChannelById(local_id, channel_id)) {
    if (!IsQuitting(*found)) return;
    VELK_LOGF_ERROR(
        "[NatMgr]InternalJoinChannel, channel is quiting, will join a new "
        "channel, channel_id=%llu",
        static_cast<ull>(channel_id));
  }
  NetRelayChlInfo info;
  std::string user_data;
  if (online_->GetChannelInfo(channel_id, &info)) user_data = info.user_data();
  NewChannel()->Start(local_id, peer_id, channel_id, user_data);
}

void NatMgrImpl::InternalAcceptP2PRequest(uint64_t local_id, uint64_t peer_id) {
  if (!online_->IsVelkIdActivated(local_id)) return;
  uint64_t channel_id = 0;
  if (!online_->GetPrivateChannelId(local_id, peer_id, &channel_id)) return;
  if (NatChannel* old = FindChannelByPeer(local_id, peer_id)) {
    // Already in that channel: an accept after the join (the game's, or
    // the switch's for a pair it had opened) leaves the stream alone.
    if (old->channel_id() == channel_id && !IsQuitting(*old)) return;
    old->Stop();
  }
  InternalJoinChannel(local_id, peer_id, channel_id);
}

void NatMgrImpl::InternalBlockMessageType(const NatOperation& op) {
  {
    Hold hold(channel_lock_);
    if (op.flag) {
      blocked_message_types_[op.local_id].insert(op.value);
    } else if (auto it = blocked_message_types_.find(op.local_id);
               it != blocked_message_types_.end()) {
      it->second.erase(op.value);
    }
    has_block_rules_.store(
        std::any_of(blocked_message_types_.begin(),
                    blocked_message_types_.end(),
                    [](const auto& rules) { return !rules.second.empty(); }),
        std::memory_order_release);
  }
  for (const auto& channel : channels_) {
    if (channel->is_private() && channel->local_id() == op.local_id) {
      channel->HandleBlockMessageTypeRequest(op.flag, op.value);
    }
  }
}

void NatMgrImpl::InternalCloseSession(const NatOperation& op) {
  if (NatChannel* channel = FindChannelByPeer(op.local_id, op.peer_id)) {
    channel->Stop();
  }
}

// --- Worker pass ---------------------------------------------------------

void NatMgrImpl::DrainWaiting() {
  if (!running_) return;
  game_read_at_.store(std::max<uint64_t>(options_.clock.Now(), 1),
                      std::memory_order_relaxed);
  // The worker mid-pass reads them itself; the game does not wait for it.
  if (!pass_lock_.TryEnter()) return;
  const uint64_t reliable_before =
      reliable_seen_.load(std::memory_order_relaxed);
  ReadOnlineChannels();
  pass_lock_.Leave();
  // The transport acknowledges from the worker's tick: a reliable package
  // must not wait for the worker's next timed pass.
  if (reliable_seen_.load(std::memory_order_relaxed) != reliable_before) {
    wake_->Wake();
  }
}

bool NatMgrImpl::GameReadWithin(uint64_t now, uint64_t ms) const {
  const uint64_t read_at = game_read_at_.load(std::memory_order_relaxed);
  // A read stamped after `now` came while the caller looked: it is recent.
  return read_at != 0 && (now < read_at || now - read_at <= ms);
}

int NatMgrImpl::QuietWaitMs(uint64_t now, int transport_wait) const {
  // Until the game's last read is kGameLeftReadMs old, when a game that
  // stopped looking has its sockets read by the pass; no shorter than a
  // pass and never past a transport's timer. A game reading every frame
  // of 30 a second then wakes the worker once every two frames, each wake
  // finding its read fresh.
  const uint64_t read_at = game_read_at_.load(std::memory_order_relaxed);
  const uint64_t stale_at = read_at + kGameLeftReadMs;
  uint64_t wait = now < stale_at ? stale_at - now : 0;
  wait = std::clamp<uint64_t>(wait, kPassWaitMs, kGameLeftReadMs);
  // An invitee found offline is asked again on the pass's cadence.
  if (ReinvitesPending()) wait = kPassWaitMs;
  return std::min(static_cast<int>(wait), transport_wait);
}

bool NatMgrImpl::ChannelsLeftToGame(uint64_t now) const {
  return GameReadWithin(now, kGameReadsWithinMs) &&
         now >= watch_until_.load(std::memory_order_relaxed);
}

void NatMgrImpl::WatchChannels(uint64_t now, bool reliable) {
  if (reliable) reliable_seen_.fetch_add(1, std::memory_order_relaxed);
  const uint64_t until = now + kWatchAfterReliableMs;
  uint64_t seen = watch_until_.load(std::memory_order_relaxed);
  while (seen < until && !watch_until_.compare_exchange_weak(
                             seen, until, std::memory_order_relaxed)) {
  }
}

int NatMgrImpl::WaitOn(platform::SocketWatch& watch,
                       std::vector<uint64_t>& keys,
                       platform::PollEntry* entries,
                       NatChannel* const* channels, size_t count,
                       int timeout_ms, int* error) {
  if (options_.wait) return options_.wait(entries, count, timeout_ms, error);
  // A channel's socket lives as long as its channel, whose serial no other
  // channel of this run has; the online socket and the wake event are the
  // run's own (the watches start afresh with each run).
  keys.resize(count);
  for (size_t i = 0; i < count; ++i) {
    keys[i] = channels[i] != nullptr ? uint64_t{channels[i]->serial()} + 1 : 0;
  }
  return watch.Wait(entries, keys.data(), count, timeout_ms, error);
}

void NatMgrImpl::ReadReady(const platform::PollEntry* entries,
                           NatChannel* const* channels, size_t count) {
  // Channels that a read adds (an accepted invitation) are not among the
  // entries; the list keeps its nodes while it grows, and no read removes
  // one.
  for (size_t i = 0; i < count; ++i) {
    const platform::PollEntry& entry = entries[i];
    if (!entry.readable && !entry.failed) continue;
    NatChannel* channel = channels[i];
    if (channel == nullptr) {
      if (entry.socket == online_->socket()) online_->ReadPackage();
    } else if (channel->active() && channel->socket() == entry.socket) {
      channel->OnReadable();
    }
  }
}

void NatMgrImpl::ReadOnlineChannels() {
  size_t used = 0;
  for (const auto& channel : channels_) {
    if (used == kMaxPolledSockets) break;
    if (!channel->active() || channel->state() != kChannelOnlineState ||
        channel->socket() == platform::kInvalidSocket) {
      continue;
    }
    if (used == drain_entries_.size()) {
      drain_entries_.emplace_back();
      drain_channels_.push_back(nullptr);
    }
    drain_entries_[used] = platform::PollEntry();
    drain_entries_[used].socket = channel->socket();
    drain_entries_[used].want_read = true;
    drain_channels_[used] = channel.get();
    ++used;
  }
  if (used == 0) return;
  int error = 0;
  if (WaitOn(drain_watch_, drain_keys_, drain_entries_.data(),
             drain_channels_.data(), used, 0, &error) > 0) {
    ReadReady(drain_entries_.data(), drain_channels_.data(), used);
  }
}

void NatMgrImpl::RunOnce() {
  // The wait's entries stay from pass to pass and are written over in
  // place, so a pass makes no list of its own.
  // The wake event takes one of the wait's places.
  const size_t most_sockets =
      kMaxPolledSockets - (wake_->event.valid() ? 1 : 0);
  size_t used = 0;
  auto put = [this, &used](platform::SocketHandle socket, NatChannel* channel) {
    if (used == poll_entries_.size()) {
      poll_entries_.emplace_back();
      polled_channels_.push_back(nullptr);
    }
    platform::PollEntry& entry = poll_entries_[used];
    entry = platform::PollEntry();
    entry.socket = socket;
    entry.want_read = true;
    polled_channels_[used] = channel;
    ++used;
  };
  auto add = [this, &used, &put, most_sockets](platform::SocketHandle socket,
                                               NatChannel* channel) {
    if (used >= most_sockets) return;
    for (size_t i = 0; i < used; ++i) {
      if (poll_entries_[i].socket == socket) return;
    }
    put(socket, channel);
  };
  if (online_->socket() != platform::kInvalidSocket) {
    add(online_->socket(), nullptr);
  }
  // A channel that took a step may take its next one at once (make its
  // socket, ask for its relay, send its negotiation): the pass then only
  // looks at the sockets, so the set-up's steps do not each wait a pass.
  bool stepped = false;
  // An online channel's timers (its ping, its idle bound, its cache's
  // expiry, its invitations) count in seconds: they run on the pass's
  // cadence without traffic, not on every datagram's pass, so a pass for
  // one peer's datagram does not walk through every channel's state.
  const uint64_t now = options_.clock.Now();
  // A game that reads its sockets in its frames takes unreliable traffic
  // off them itself: the worker, not woken per datagram, reads what the
  // game left on its timed passes.
  const bool left_to_game = ChannelsLeftToGame(now);
  const bool quiet = left_to_game && !ReinvitesPending();
  const uint64_t timers_every = quiet ? kQuietTimersMs : kPassWaitMs;
  const bool channel_timers =
      now < channel_timers_at_ || now - channel_timers_at_ >= timers_every;
  if (channel_timers) channel_timers_at_ = now;
  bool left_out = false;
  for (auto it = channels_.begin(); it != channels_.end();) {
    NatChannel* channel = it->get();
    if (channel->active() &&
        (channel_timers || channel->state() != kChannelOnlineState)) {
      const int before = channel->state();
      channel->OnTick();
      if (channel->active() && channel->state() >= 0 && channel->state() <= 6) {
        channel->RunState();
      }
      if (channel->state() != before) stepped = true;
    }
    if (!channel->active()) {
      RemoveChannelAddress(channel->local_id(), channel->channel_id(),
                           channel->serial());
      it = channels_.erase(it);
      continue;
    }
    if (channel->socket() != platform::kInvalidSocket) {
      if (left_to_game && channel->state() == kChannelOnlineState) {
        left_out = true;
      } else {
        add(channel->socket(), channel);
      }
    }
    ++it;
  }
  // A pass whose wait ran out with nothing read and no wake, while the
  // sockets are the game's, only looks: the transports tick when one is
  // due or on the quiet cadence.
  bool only_looked = false;
  // The clock once the pass's wait ended, for the rest of the pass: a read
  // the game made during the wait counts, and the transports' tick and
  // their next wait take it as theirs.
  uint64_t after = now;
  if (used == 0 && !(left_out && wake_->event.valid())) {
    pass_lock_.Leave();
    options_.sleep(kPassWaitMs);
    pass_lock_.Enter();
    after = options_.clock.Now();
  } else {
    const size_t sockets = used;
    if (wake_->event.valid()) put(wake_->event.fd(), nullptr);
    int error = 0;
    // The last tick's measure holds unless an operation came since: the
    // pass's own reads come before the next tick, and a reliable send of
    // the game ends the wait through the wake event.
    // The pass's clock serves it: the walk over the channels takes
    // microseconds, and a wait measured from before it ends, if anything,
    // that much early.
    int timeout = 0;
    if (!stepped) {
      timeout =
          transport_wait_known_ ? TransportDueInMs(now) : TransportWaitMs();
      // Only the online manager's socket and the wake are watched: the pass
      // has its timers and the look at what the game left to come to.
      timeout =
          left_out ? QuietWaitMs(now, timeout) : std::min(timeout, kPassWaitMs);
    }
    // The game's drain may read between the passes, never in one: the
    // entries are the worker's, read here without the lock.
    pass_lock_.Leave();
    const int ready = WaitOn(poll_watch_, poll_keys_, poll_entries_.data(),
                             polled_channels_.data(), used, timeout, &error);
    pass_lock_.Enter();
    after = options_.clock.Now();
    // Cleared before the event: a wake asked after this is written anew
    // and ends the next wait, and what a wake asked before is in the
    // queues this pass and the next look at.
    if (used > sockets && poll_entries_[sockets].readable) {
      wake_->Clear();
      WatchChannels(after, false);
    }
    if (ready < 0) {
      VELK_LOGF_ERROR("[NatMgr]select, error=%d", error);
    } else if (ready > 0) {
      // The online socket first, then the channels in their order.
      ReadReady(poll_entries_.data(), polled_channels_.data(), sockets);
    }
    only_looked = quiet && left_out && ready == 0 && !stepped;
  }
  // What a game reading in its frames left is read once it has not looked
  // for kGameLeftReadMs: a game of 30 frames a second takes its own.
  if (left_out && !GameReadWithin(after, kGameLeftReadMs)) {
    ReadOnlineChannels();
    only_looked = false;
  }
  if (online_->started()) online_->OnTick();
  // The switch's saved packages that a game did not take are the start of
  // their peers' streams: they go before the transports offer again what
  // they keep behind them.
  options_.offer_held_saved();
  if (!only_looked || !transport_wait_known_ || TransportDueInMs(after) <= 1 ||
      after < transport_tick_at_ ||
      after - transport_tick_at_ >= kQuietTimersMs) {
    TickRtransAdapters(after);
  }
}

bool NatMgrImpl::ReinvitesPending() const {
  for (const auto& channel : channels_) {
    if (channel->reinvites_pending()) return true;
  }
  return false;
}

int NatMgrImpl::TransportDueInMs(uint64_t now) const {
  // Nothing timed: the quiet cadence of the ticks holds no wait short.
  if (transport_wait_ms_ >= static_cast<int>(kQuietTimersMs)) {
    return static_cast<int>(kQuietTimersMs);
  }
  const uint64_t since =
      now > transport_tick_at_ ? now - transport_tick_at_ : 0;
  const uint64_t wait = static_cast<uint64_t>(transport_wait_ms_);
  return FloorWait(static_cast<uint32_t>(wait > since ? wait - since : 0));
}

void NatMgrImpl::OnInviteUserResult(const NatUserKey& inviter,
                                    const NatUserKey& invitee,
                                    uint64_t channel_id, uint8_t result) {
  // The online manager's mapping: 1 is offline (and any unknown verdict).
  if (result != 1) return;
  NatChannel* channel = FindOwnPrivateChannel(inviter.velk_id());
  if (channel != nullptr && channel->channel_id() == channel_id) {
    channel->OnInviteeOffline(invitee.velk_id());
  }
}

void NatMgrImpl::OnLoginRegained() {
  VELK_LOGF_ERROR(
      "[NatMgr]the online login is back, %u channels negotiate again",
      static_cast<unsigned>(channels_.size()));
  for (const auto& channel : channels_) {
    if (channel->active()) channel->Renegotiate();
  }
}

void NatMgrImpl::CloseAllChannels() {
  for (const auto& channel : channels_) channel->Stop();
  for (int i = 0; i < 3; ++i) RunOnce();
}

// --- Channel lookups and addresses (worker) -------------------------------

namespace {

// Among the channels that `match`, the first that is not quitting, else the
// last quitting one.
template <class Match>
NatChannel* FirstLiveOrLast(const std::list<std::unique_ptr<NatChannel>>& list,
                            const Match& match) {
  NatChannel* last = nullptr;
  for (const auto& channel : list) {
    if (!match(*channel)) continue;
    if (!IsQuitting(*channel)) return channel.get();
    last = channel.get();
  }
  return last;
}

}  // namespace

NatChannel* NatMgrImpl::FindChannelById(uint64_t local_id,
                                        uint64_t channel_id) {
  return FirstLiveOrLast(channels_, [&](const NatChannel& channel) {
    return channel.local_id() == local_id && channel.channel_id() == channel_id;
  });
}

NatChannel* NatMgrImpl::FindChannelByPeer(uint64_t local_id, uint64_t peer_id) {
  return FirstLiveOrLast(channels_, [&](const NatChannel& channel) {
    return !channel.creator() && channel.local_id() == local_id &&
           channel.owner_id() == peer_id;
  });
}

NatChannel* NatMgrImpl::FindOwnPrivateChannel(uint64_t local_id) {
  for (const auto& channel : channels_) {
    if (channel->local_id() == local_id && channel->is_private() &&
        channel->creator() && !IsQuitting(*channel)) {
      return channel.get();
    }
  }
  return nullptr;
}

bool NatMgrImpl::HasBindingOrNoteInvitation(uint64_t local_id,
                                            uint64_t peer_id) {
  const Pair pair(local_id, peer_id);
  const uint64_t now = options_.clock.Now();
  Hold hold(adapter_lock_);
  if (rtrans_adapters_.count(pair) != 0) return true;
  // Notes past their time go, and when they are still too many the
  // oldest: the newest is the one a send may be about to follow.
  for (auto it = invited_unbound_.begin(); it != invited_unbound_.end();) {
    it = InvitationNoteFresh(now, it->second) ? std::next(it)
                                              : invited_unbound_.erase(it);
  }
  if (invited_unbound_.count(pair) == 0 && !invited_unbound_.empty() &&
      invited_unbound_.size() >= options_.max_bindings) {
    invited_unbound_.erase(std::min_element(
        invited_unbound_.begin(), invited_unbound_.end(),
        [](const auto& x, const auto& y) { return x.second < y.second; }));
  }
  invited_unbound_[pair] = now;
  return false;
}

void NatMgrImpl::JoinOwedChannels() {
  if (!joins_pending_.load(std::memory_order_acquire)) return;
  std::vector<Pair> owed;
  {
    Hold hold(adapter_lock_);
    owed.swap(joins_owed_);
    joins_pending_.store(false, std::memory_order_relaxed);
  }
  for (const Pair& pair : owed) {
    VELK_LOGF_TRACE("[NatMgr]JoinOwedChannels, local=%llu, peer=%llu",
                    static_cast<ull>(pair.first),
                    static_cast<ull>(pair.second));
    InternalAcceptP2PRequest(pair.first, pair.second);
  }
}

bool NatMgrImpl::HasPeerInOwnPrivateChannel(uint64_t local_id,
                                            uint64_t peer_id) {
  for (const auto& channel : channels_) {
    if (channel->local_id() == local_id && channel->is_private() &&
        channel->creator() && channel->members().count(peer_id) != 0) {
      return true;
    }
  }
  return false;
}

void NatMgrImpl::RecordChannelAddress(uint64_t local_id, uint64_t channel_id) {
  NatChannel* channel = FindChannelById(local_id, channel_id);
  if (channel == nullptr) return;
  NatChannelAddr addr;
  addr.local_id = local_id;
  addr.channel_id = channel_id;
  addr.owner_id = channel->owner_id();
  addr.serial = channel->serial();
  addr.is_private = channel->is_private();
  addr.creator = channel->creator();
  if (channel->active() && channel->socket() != platform::kInvalidSocket) {
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    if (platform::LocalAddressIpv4(channel->socket(), &ip, &port, &error)) {
      addr.ip = channel->loopback_ip();
      addr.port = port;
    }
  }
  Hold hold(channel_lock_);
  channel_addrs_.emplace(Pair(local_id, channel_id), addr);
}

void NatMgrImpl::RemoveChannelAddress(uint64_t local_id, uint64_t channel_id,
                                      uint32_t serial) {
  Hold hold(channel_lock_);
  auto it = channel_addrs_.find({local_id, channel_id});
  if (it != channel_addrs_.end() && it->second.serial == serial) {
    channel_addrs_.erase(it);
  }
}

bool NatMgrImpl::OwnChannelId(uint64_t local_id, uint64_t* channel_id) {
  Hold hold(channel_lock_);
  auto it = p2p_networking_channels_.find(local_id);
  if (it == p2p_networking_channels_.end()) return false;
  if (channel_id != nullptr) *channel_id = it->second.channel_id;
  return true;
}

// --- Channel and online events (worker) ----------------------------------

void NatMgrImpl::OnChannelCreated(uint64_t local_id, uint64_t channel_id,
                                  const std::string& user_data) {
  RecordChannelAddress(local_id, channel_id);
  if (!IsPrivateChannelUserData(user_data)) return;
  NatChannel* channel = FindChannelById(local_id, channel_id);
  Hold hold(channel_lock_);
  p2p_networking_channels_[local_id] = {
      channel_id, channel != nullptr ? channel->data_way() : nullptr};
  auto blocked = blocked_message_types_.find(local_id);
  if (channel == nullptr || blocked == blocked_message_types_.end()) return;
  for (uint32_t type : blocked->second) {
    channel->HandleBlockMessageTypeRequest(true, type);
  }
}

void NatMgrImpl::OnChannelJoined(uint64_t local_id, uint64_t channel_id,
                                 const std::string& /*user_data*/,
                                 const std::vector<uint64_t>& /*members*/) {
  RecordChannelAddress(local_id, channel_id);
}

void NatMgrImpl::OnChannelException(uint64_t local_id, uint64_t /*channel_id*/,
                                    const std::string& user_data,
                                    uint32_t exception_kind) {
  if (!IsPrivateChannelUserData(user_data) || exception_kind < 1 ||
      exception_kind > 11) {
    return;
  }
  for (IP2PNetworkingCallback* callback : Callbacks()) {
    if (callback != nullptr) callback->OnP2PNetworkingException(local_id, 0, 1);
  }
}

void NatMgrImpl::OnChannelUserChanged(uint64_t local_id, uint64_t channel_id,
                                      uint64_t user_id, uint32_t /*change*/) {
  NatChannel* channel = FindChannelById(local_id, channel_id);
  if (channel == nullptr || !channel->is_private() || !channel->creator()) {
    return;
  }
  const bool had_session = RemoveRtransAdapter(local_id, user_id);
  DeleteRelaySession(local_id, user_id);
  if (had_session) ReportPeerGone(local_id, user_id);
}

void NatMgrImpl::ReportPeerGone(uint64_t local_id, uint64_t peer_id) {
  // The peer left the pair's channel (its quit, its close, a kick): the
  // session is over now, not when the transport's silence bound runs out,
  // which with unreliable traffic never comes.
  VELK_LOGF_INFO(
      "[NatMgr]the peer left the session, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      static_cast<ull>(local_id), static_cast<ull>(peer_id));
  for (IP2PNetworkingCallback* callback : Callbacks()) {
    if (callback != nullptr) {
      callback->OnP2PNetworkingException(local_id, peer_id, 1);
    }
  }
}

void NatMgrImpl::OnChannelEnd(uint64_t local_id, uint64_t channel_id,
                              const std::string& user_data) {
  if (!IsPrivateChannelUserData(user_data)) return;
  bool own = false;
  {
    Hold hold(channel_lock_);
    auto it = p2p_networking_channels_.find(local_id);
    if (it != p2p_networking_channels_.end() &&
        it->second.channel_id == channel_id) {
      p2p_networking_channels_.erase(it);
      own = true;
    }
  }
  if (own) {
    // Only this user's: another local user's channels and connections are
    // not touched by the end of this one's.
    const std::vector<uint64_t> peers = RemoveUserRtransAdapters(local_id);
    for (const auto& channel : channels_) {
      if (channel->is_private() && channel->local_id() == local_id) {
        channel->Stop();
      }
    }
    // The streams went with the channel: what the game was told is on its
    // way ends in its event, and its next send starts afresh. At the
    // manager's own stop the game is leaving.
    if (!stop_requested_) {
      for (uint64_t peer_id : peers) ReportPeerGone(local_id, peer_id);
    }
    return;
  }
  NatChannel* channel = FindChannelById(local_id, channel_id);
  if (channel == nullptr || !channel->is_private() || channel->creator()) {
    return;
  }
  channel->Stop();
  const uint64_t peer_id = channel->owner_id();
  bool reset_at_close = false;
  {
    Hold hold(channel_lock_);
    auto it = channel_addrs_.find({local_id, channel_id});
    reset_at_close = it != channel_addrs_.end() &&
                     it->second.serial == channel->serial() &&
                     it->second.binding_reset;
  }
  const bool had_session =
      !reset_at_close && RemoveRtransAdapter(local_id, peer_id);
  DeleteRelaySession(local_id, peer_id);
  if (had_session) ReportPeerGone(local_id, peer_id);
}

void NatMgrImpl::OnInviteUserNotify(const NatUserKey& from,
                                    const NatUserKey& to,
                                    const NetRelayChlInfo& relay_chl) {
  const uint64_t local_id = to.velk_id();
  const uint64_t peer_id = from.velk_id();
  for (const auto& channel : channels_) {
    if (channel->channel_id() == relay_chl.channel_id() &&
        channel->local_id() == local_id) {
      return;
    }
  }
  if (!IsPrivateChannelUserData(relay_chl.user_data())) return;
  if (!online_->IsVelkIdOnline(local_id)) return;
  // A side that opened the pair itself (its own send made the binding)
  // joins too: when both send first, each one's invitation finds the other
  // not yet in its channel, and a game that sent has nothing to accept.
  if (HasPeerInOwnPrivateChannel(local_id, peer_id) ||
      HasBindingOrNoteInvitation(local_id, peer_id)) {
    VELK_LOGF_TRACE(
        "[NatMgr]InternalAutoAcceptP2PRequest, local=%llu, peer=%llu",
        static_cast<ull>(local_id), static_cast<ull>(peer_id));
    InternalAcceptP2PRequest(local_id, peer_id);
    return;
  }
  for (IP2PNetworkingCallback* callback : Callbacks()) {
    if (callback != nullptr) {
      callback->OnUserP2PRequestNotify(local_id, peer_id,
                                       kNetworkApiMessageFlag);
    }
  }
}

// --- Bindings ------------------------------------------------------------

RtransAdapter* NatMgrImpl::GetRtransAdapter(uint64_t local_id,
                                            uint64_t peer_id) {
  const Pair pair(local_id, peer_id);
  auto at = rtrans_adapters_.lower_bound(pair);
  if (at != rtrans_adapters_.end() && at->first == pair) {
    return at->second.get();
  }
  return AddRtransAdapter(at, pair);
}

RtransAdapter* NatMgrImpl::AddRtransAdapter(Bindings::iterator at,
                                            const Pair& pair) {
  if (rtrans_adapters_.size() >= options_.max_bindings) {
    VELK_LOGF_ERROR(
        "[NatMgr]GetRtransAdapter, %zu bindings at once, no more, "
        "local_velk_id=%llu, peer_velk_id=%llu",
        rtrans_adapters_.size(), static_cast<ull>(pair.first),
        static_cast<ull>(pair.second));
    return nullptr;
  }
  // The peer's invitation came just before this side's first send: the
  // send opened the pair, so the side joins as if the binding had been
  // there (the worker does it, outside this lock).
  if (auto noted = invited_unbound_.find(pair);
      noted != invited_unbound_.end()) {
    const bool fresh = InvitationNoteFresh(options_.clock.Now(), noted->second);
    invited_unbound_.erase(noted);
    if (fresh) {
      joins_owed_.push_back(pair);
      joins_pending_.store(true, std::memory_order_release);
      wake_->Wake();
    }
  }
  auto slot = rtrans_adapters_.emplace_hint(
      at, pair,
      std::make_unique<RtransAdapter>(this, connections_, pair.first,
                                      pair.second));
  RtransAdapter* binding = slot->second.get();
  delivered_marks_.HandTo(pair, binding->connection());
  VELK_LOGF_TRACE(
      "[NatMgr]GetRtransAdapter create new, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      static_cast<ull>(pair.first), static_cast<ull>(pair.second));
  return binding;
}

bool NatMgrImpl::AllPairsHaveRoom(const RtransAdapter* binding, uint64_t cost,
                                  bool reliable) {
  // An unreliable send, which no queue keeps, holds no bytes and goes on
  // in a session that exists; one that would open a session counts as a
  // pair that holds as a reliable one does.
  const bool pair_holds =
      binding != nullptr && (!reliable || binding->holds_sends());
  return options_.all_pairs.Admits(reliable ? held_bytes_ : 0, holding_pairs_,
                                   pair_holds, cost);
}

void NatMgrImpl::NoteQueued(const RtransAdapter& binding, uint64_t cost,
                            bool held_before) {
  held_bytes_ += cost;
  if (!held_before && binding.holds_sends()) ++holding_pairs_;
}

void NatMgrImpl::MeasureHeldSends() {
  held_bytes_ = 0;
  holding_pairs_ = 0;
  for (const auto& [pair, adapter] : rtrans_adapters_) {
    rtrans_v1::Connection_v1* connection = adapter->connection();
    const uint64_t queued =
        connection == nullptr ? 0 : connection->send_ctl().queued_bytes();
    held_bytes_ += queued;
    if (queued != 0) ++holding_pairs_;
  }
}

bool NatMgrImpl::RemoveRtransAdapter(uint64_t local_id, uint64_t peer_id) {
  Hold hold(adapter_lock_);
  auto it = rtrans_adapters_.find({local_id, peer_id});
  if (it == rtrans_adapters_.end()) return false;
  held_reports_.erase(it->first);
  delivered_marks_.Keep(it->first, it->second->connection());
  rtrans_adapters_.erase(it);
  VELK_LOGF_TRACE(
      "[NatMgr]RemoveRtransAdapter, local_velk_id=%llu, peer_velk_id=%llu",
      static_cast<ull>(local_id), static_cast<ull>(peer_id));
  return true;
}

std::vector<uint64_t> NatMgrImpl::RemoveUserRtransAdapters(uint64_t local_id) {
  std::vector<uint64_t> peers;
  Hold hold(adapter_lock_);
  auto it = rtrans_adapters_.lower_bound({local_id, 0});
  while (it != rtrans_adapters_.end() && it->first.first == local_id) {
    const uint64_t peer_id = it->first.second;
    held_reports_.erase(it->first);
    delivered_marks_.Keep(it->first, it->second->connection());
    it = rtrans_adapters_.erase(it);
    VELK_LOGF_TRACE(
        "[NatMgr]RemoveAllRtransAdapter, local_velk_id=%llu, "
        "peer_velk_id=%llu",
        static_cast<ull>(local_id), static_cast<ull>(peer_id));
    DeleteRelaySession(local_id, peer_id);
    peers.push_back(peer_id);
  }
  return peers;
}

int NatMgrImpl::TransportWaitMs() {
  uint32_t wait = static_cast<uint32_t>(kQuietTimersMs);
  Hold hold(adapter_lock_);
  for (auto& [pair, adapter] : rtrans_adapters_) {
    if (adapter->connection() != nullptr) {
      wait = adapter->connection()->MsUntilDue(wait);
    }
  }
  return FloorWait(wait);
}

int NatMgrImpl::FloorWait(uint32_t wait) {
  // At least 1 ms: a timer its tick cannot serve (a send refused) must not
  // spin the worker.
  return static_cast<int>(std::max<uint32_t>(wait, 1));
}

void NatMgrImpl::TickRtransAdapters(uint64_t now) {
  std::vector<Repair> repair;
  std::vector<Pair> gone;
  {
    Hold hold(adapter_lock_);
    // The next wait is measured in the same walk, as far as the quiet
    // cadence of the ticks; a binding removed below only makes it shorter
    // than it need be.
    uint32_t wait = static_cast<uint32_t>(kQuietTimersMs);
    transport_tick_at_ = now;
    bool unacknowledged = false;
    for (auto& [pair, adapter] : rtrans_adapters_) {
      rtrans_v1::Connection_v1* connection = adapter->connection();
      if (connection == nullptr) continue;
      connection->Tick();
      wait = connection->MsUntilDue(wait);
      if (connection->waiting_packets() != 0 ||
          connection->recv_ctl().missing_count() != 0) {
        unacknowledged = true;
      }
    }
    transport_wait_ms_ = FloorWait(wait);
    transport_wait_known_ = true;
    // Packages the peer has not acknowledged, gaps to ask for, an
    // acknowledgement due: the datagrams that answer them are taken at once.
    if (unacknowledged || wait < kPassWaitMs) WatchChannels(now, true);
    // A connection is never destroyed from inside its own tick.
    std::vector<Pair> silent;
    silent.swap(unreachable_);
    for (const Pair& pair : silent) {
      auto it = rtrans_adapters_.find(pair);
      if (it == rtrans_adapters_.end() || held_reports_.count(pair) != 0) {
        continue;
      }
      const rtrans_v1::Connection_v1* connection = it->second->connection();
      repair.push_back({pair.first, pair.second, OwnChannelCarries(pair)});
      if (connection != nullptr && connection->waiting_packets() != 0) {
        held_reports_.emplace(
            pair, rtrans_v1::SilenceHold(
                      *connection, now,
                      rtrans_v1::Connection_v1::kDefaultMaxAliveInterval));
      } else {
        gone.push_back(pair);
      }
    }
    for (auto it = held_reports_.begin(); it != held_reports_.end();) {
      auto binding = rtrans_adapters_.find(it->first);
      const rtrans_v1::Connection_v1* connection =
          binding == rtrans_adapters_.end() ? nullptr
                                            : binding->second->connection();
      if (connection != nullptr && it->second.Answered(*connection)) {
        VELK_LOGF_ERROR(
            "[NatMgr]TickRtransAdapters, heard again, nothing lost, "
            "local_velk_id=%llu, peer_velk_id=%llu",
            static_cast<ull>(it->first.first),
            static_cast<ull>(it->first.second));
        it = held_reports_.erase(it);
      } else if (connection == nullptr || it->second.Expired(now)) {
        gone.push_back(it->first);
        it = held_reports_.erase(it);
      } else {
        ++it;
      }
    }
    for (const Pair& pair : gone) RemoveRtransAdapter(pair.first, pair.second);
    MeasureHeldSends();
  }
  for (const Repair& pair : repair) {
    // The peer went silent while data waited for it. What broke may be the
    // way through the relays (a changed NAT mapping leaves channels that
    // still hear their pings but carry nothing): the pair's channels
    // negotiate again, so the session, or the next one, has a way. The own
    // channel carries every peer's packages: while another peer
    // acknowledges what it carries, its way is sound, and negotiating it
    // again would only hold up theirs.
    if (!pair.own_channel_carries) {
      if (NatChannel* own = FindOwnPrivateChannel(pair.local)) {
        own->Renegotiate();
      }
    }
    if (NatChannel* joined = FindChannelByPeer(pair.local, pair.peer)) {
      joined->Renegotiate();
    }
  }
  for (const Pair& pair : gone) {
    DeleteRelaySession(pair.first, pair.second);
    for (IP2PNetworkingCallback* callback : Callbacks()) {
      if (callback != nullptr) {
        callback->OnP2PNetworkingException(pair.first, pair.second, 1);
      }
    }
  }
}

bool NatMgrImpl::OwnChannelCarries(const Pair& silent) const {
  auto it = rtrans_adapters_.lower_bound({silent.first, 0});
  for (; it != rtrans_adapters_.end() && it->first.first == silent.first;
       ++it) {
    if (it->first == silent || it->second->connection() == nullptr) continue;
    const std::optional<uint32_t> since =
        it->second->connection()->since_acknowledged_ms();
    if (since && *since <= kOwnChannelCarriesMs) return true;
  }
  return false;
}

void NatMgrImpl::OnRtransUnreachable(uint64_t local, uint64_t peer) {
  VELK_LOGF_ERROR(
      "[NatMgr]OnUnreachable, local_velk_id=%llu, peer_velk_id=%llu",
      static_cast<ull>(local), static_cast<ull>(peer));
  unreachable_.emplace_back(local, peer);
}

std::vector<std::pair<uint64_t, uint64_t>> NatMgrImpl::BindingPairs() {
  Hold hold(adapter_lock_);
  std::vector<Pair> pairs;
  for (const auto& [pair, adapter] : rtrans_adapters_) pairs.push_back(pair);
  return pairs;
}

rtrans_v1::Connection_v1* NatMgrImpl::ConnectionOf(uint64_t local_id,
                                                   uint64_t peer_id) {
  Hold hold(adapter_lock_);
  auto it = rtrans_adapters_.find({local_id, peer_id});
  return it == rtrans_adapters_.end() ? nullptr : it->second->connection();
}

}  // namespace velk::service
