#include "p2p/relay/relay_mgr.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/nat_relay_mediator.h"
#include "p2p/relay/p2sp_rtrans_adapter.h"
#include "p2p/relay/velk_config.h"
#include "p2p/relay/velk_relay_sess_record.h"
#include "platform/thread_id.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t LoopbackAddress() { return __builtin_bswap32(0x7F000001); }

// Wait errors after which no later wait can succeed: the loop ends.
bool IsFatalWaitError(int error) { return error == EFAULT || error == EINVAL; }

// True when the socket was in the set.
bool RemoveKeepingOrder(std::vector<platform::SocketHandle>* set,
                        platform::SocketHandle socket) {
  auto it = std::find(set->begin(), set->end(), socket);
  if (it == set->end()) return false;
  set->erase(it);
  return true;
}

}  // namespace

std::shared_ptr<RelayMgr> RelayMgr::Create(Options options) {
  return std::make_shared<RelayMgr>(Passkey(), std::move(options));
}

std::shared_ptr<RelayMgr> RelayMgr::InstallForProcess(
    std::shared_ptr<RelayComponentFactory> factory) {
  Options options;
  options.factory = std::move(factory);
  std::shared_ptr<RelayMgr> relay = Create(std::move(options));
  InstallRelayMgr(relay);
  return relay;
}

RelayMgr::RelayMgr(Passkey, Options options)
    : options_([&options] {
        if (!options.factory) options.factory = UnavailableRelayComponents();
        if (!options.now_ms) options.now_ms = NowMs;
        if (!options.wait) options.wait = platform::PollSockets;
        if (!options.sleep) options.sleep = SleepMs;
        if (!options.transport_due) {
          options.transport_due = [](uint32_t cap) {
            return rtrans::ConnectionMgr::Instance().MsUntilDue(cap);
          };
        }
        if (!options.debug_folder) options.debug_folder = RelayDebugFolder;
        return std::move(options);
      }()) {}

RelayMgr::~RelayMgr() {
  // Reached with no worker left: the last worker held the manager.
  mediator_.reset();
  DropQueue();
  queue_lock_.Invalidate();
}

bool RelayMgr::OnWorker() const {
  const uint32_t self = platform::CurrentThreadId();
  return (worker_thread_id_ != 0 && worker_thread_id_ == self) ||
         (game_pass_thread_ != 0 && game_pass_thread_ == self);
}

// --- Lifecycle ---------------------------------------------------------------

bool RelayMgr::StartWorker() {
  std::lock_guard<std::mutex> hold(lifecycle_lock_);
  if (worker_running_) {
    // A worker that was told to stop but has not ended yet cannot be reused.
    return !stop_requested_;
  }
  std::shared_ptr<RelayMgr> self = weak_from_this().lock();
  if (!self) return false;
  // The session records read their tuning from the relay configuration,
  // which sits above them; installed once, read at each use.
  static std::once_flag tuning_once;
  std::call_once(tuning_once, [] {
    InstallSessRecordTuning(
        [] { return SessRecordTuningOf(VelkConfig::Instance()); });
  });
  // The last run's components are gone; its mediator is replaced.
  mediator_.reset();
  auto mediator =
      std::make_shared<NatRelayMediator>(this, options_.factory.get());
  stop_requested_ = false;
  {
    CriticalSectionGuard guard(&queue_lock_);
    accepting_items_ = true;
  }
  worker_running_ = true;
  thread_ = std::make_unique<platform::Thread>();
  // The thread keeps nothing of the run once Worker returns: the mediator
  // moves into the manager, so a new start never meets the old one's.
  if (!thread_->Start(
          [self, mediator]() mutable { self->Worker(std::move(mediator)); })) {
    worker_running_ = false;
    DropQueue();
    thread_.reset();
    return false;
  }
  return true;
}

void RelayMgr::Stop() {
  if (OnWorker()) {
    // The worker cannot wait for itself: it sees the flag at its next pass.
    stop_requested_ = true;
    return;
  }
  std::lock_guard<std::mutex> hold(lifecycle_lock_);
  if (!worker_running_ || stop_requested_) return;
  VELK_LOGF_ERROR("[relay_mgr] Stop begin");
  stop_requested_ = true;
  // The worker may wait for a due time seconds away.
  WakeWorker();
  if (thread_) {
    if (!thread_->Join(options_.stop_wait_ms)) {
      // Never killed: it holds the manager and ends on its own.
      VELK_LOGF_ERROR(
          "[relay_mgr] Stop, the worker did not end within %u ms; it ends on "
          "its own",
          options_.stop_wait_ms);
      thread_->Detach();
    }
    thread_.reset();
  }
  VELK_LOGF_ERROR("[relay_mgr] Stop end");
}

// --- The worker --------------------------------------------------------------

void RelayMgr::InitSocket() {
  int error = 0;
  // Bound on loopback, it is also what a Stop from another thread wakes the
  // worker's wait with.
  uint16_t port = 0;
  platform::SocketHandle s =
      platform::BindUdp(LoopbackAddress(), 0, &port, &error);
  if (s == platform::kInvalidSocket) {
    wake_socket_ = platform::kInvalidSocket;
    return;
  }
  error = 0;
  const bool non_blocking = platform::SetSocketNonBlocking(s, true, &error);
  VELK_LOGF_ERROR("NatMgr::InitSocket, err=%d", non_blocking ? 0 : error);
  wake_socket_ = s;
  wake_port_ = port;
  wake_sender_ = s;
}

void RelayMgr::WakeWorker() {
  ++wake_posts_in_flight_;
  const platform::SocketHandle s = wake_sender_;
  if (s != platform::kInvalidSocket) {
    platform::SendToIpv4(s, "", 0, LoopbackAddress(), wake_port_, nullptr);
  }
  --wake_posts_in_flight_;
}

void RelayMgr::DrainWakeSocket() {
  char datagram[64];
  // A bounded read: what a stranger on loopback sends costs passes, never
  // the worker.
  for (int i = 0; i < 64; ++i) {
    if (platform::ReceiveFromIpv4(wake_socket_, datagram, sizeof datagram,
                                  nullptr, nullptr, nullptr) < 0) {
      return;
    }
  }
}

uint32_t RelayMgr::PassWaitMs() {
  uint64_t due = mediator_->MsUntilDue();
  // Stopping runs its passes at the old pace; a wait without the wake socket
  // cannot be woken, and the posts are taken at the next tick.
  if (stop_flag_ || wake_socket_ == platform::kInvalidSocket) {
    due = std::min<uint64_t>(due, kRelayWaitMs);
  }
  if (quiet_) {
    // Quiet ends when the game stops reading: the wait ends by then, and
    // the next pass puts the data sockets back.
    const uint64_t now = options_.now_ms();
    const uint64_t until =
        game_read_ms_.load(std::memory_order_relaxed) + GameReadWindowMs();
    due = std::min<uint64_t>(due, until > now ? until - now + 1 : 1);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(due, kRelayLongestWaitMs));
}

bool RelayMgr::DoInit() {
  InitSocket();
  const bool ok = mediator_->Init();
  VELK_LOGF_ERROR("RelayMgr::DoInit, Init result=%s",
                  ok ? "Succeeded" : "failed");
  return ok;
}

void RelayMgr::Worker(std::shared_ptr<NatRelayMediator> mediator) {
  // Held for everything but the waits: the game's reads come in between.
  std::unique_lock<std::mutex> pass(pass_lock_, std::defer_lock);
  TakePass(&pass);
  worker_thread_id_ = platform::CurrentThreadId();
  mediator_ = std::move(mediator);
  VELK_LOGF_ERROR("[relay_mgr] Worker begin");
  const bool initialised = DoInit();
  if (initialised) {
    // A Stop that came while the mediator initialised counts now.
    stop_flag_ = stop_requested_;
    int remaining = 2;
    uint64_t last_tick = options_.now_ms();
    bool fatal = false;
    std::vector<platform::PollEntry>& entries = poll_entries_;
    entries.reserve(2 * kRelaySocketSetCapacity);
    entries_stale_ = true;
    reads_open_ = true;
    for (;;) {
      if (stop_requested_) stop_flag_ = true;
      if (stop_flag_) {
        if (remaining <= 0) break;
        --remaining;
      }
      UpdateQuiet();
      // A game read that met this pass came for what may have arrived
      // since the pass read: it is read before the wait that leaves it out.
      if (game_missed_.exchange(false) && quiet_) ReadDataSockets();
      if (entries_stale_) RebuildPollEntries();
      // A wait reports afresh, whatever wait it is.
      for (platform::PollEntry& e : entries) {
        e.readable = e.writable = e.failed = false;
      }
      // Posts from here on wake the wait; one that came while the worker
      // was awake makes this wait a look, and the tick takes its item. The
      // wait lasts until the mediator's next due time; a stream stopped by
      // its window moves on at its transport's timer (a gap to ask for, a
      // resend), not at the next datagram.
      const uint32_t due_ms = PassWaitMs();
      bool data_read = false;
      const int wait_ms = wake_state_.exchange(kWaiting) == kLookFirst
                              ? 0
                              : static_cast<int>(std::max<uint32_t>(
                                    options_.transport_due(due_ms), 1));
      // From the last pass's clock read: this pass began then.
      wait_ends_ms_.store(last_tick + static_cast<uint64_t>(wait_ms),
                          std::memory_order_relaxed);
      if (entries.empty() && wait_ms > kRelayWaitMs) {
        // No relay socket (between the rounds of a back-off): the wait is
        // on the wake-up of a Stop alone.
        platform::PollEntry wake;
        wake.socket = wake_socket_;
        wake.want_read = true;
        int error = 0;
        pass.unlock();
        const int ready = options_.wait(&wake, 1, wait_ms, &error);
        TakePass(&pass);
        EndWait();
        if (ready > 0) DrainWakeSocket();
      } else if (entries.empty()) {
        pass.unlock();
        if (wait_ms > 0) options_.sleep(static_cast<uint32_t>(wait_ms));
        TakePass(&pass);
        EndWait();
      } else {
        int error = 0;
        pass.unlock();
        const int ready =
            options_.wait(entries.data(), entries.size(), wait_ms, &error);
        TakePass(&pass);
        EndWait();
        // A pending error is read away too, or every wait would end at
        // once on it.
        const bool woken = ready > 0 &&
                           wake_socket_ != platform::kInvalidSocket &&
                           entries.back().socket == wake_socket_ &&
                           (entries.back().readable || entries.back().failed);
        if (woken) DrainWakeSocket();
        // Quiet, every pass reads the data sockets the wait left out.
        if (ready > (woken ? 1 : 0) || quiet_) {
          // Quiet, the data sockets come first: an answer that waited in
          // them is seen before a timer decides its time-out. A quiet wait
          // lasts at most the game's read window, all a handler can be
          // charged.
          if (quiet_) {
            ReadDataSockets();
            data_read = true;
          }
          // A long wait's time belongs to the components that waited: one
          // a handler starts now must not have it (a fresh request or
          // session would be charged seconds it never waited), so they are
          // ticked first. Passes of the old pace dispatch as before.
          const uint64_t now = options_.now_ms();
          if (now - last_tick > static_cast<uint64_t>(kRelayWaitMs)) {
            mediator_->OnTimer(now - last_tick);
            last_tick = now;
          }
          if (ready > 0) Dispatch(entries);
        } else if (ready < 0 && error != EINTR) {
          // A signal breaking the wait is an ordinary pass.
          VELK_LOGF_ERROR("RelayMgr::Worker select return error = %u",
                          static_cast<unsigned>(error));
          if (IsFatalWaitError(error)) {
            fatal = true;
            break;
          }
        }
      }
      // A timer that decides a time-out sees every answer that came before
      // it, read or not: quiet, the data sockets are read ahead of it.
      if (quiet_ && !data_read) ReadDataSockets();
      const uint64_t now = options_.now_ms();
      const uint64_t elapsed = now - last_tick;
      last_tick = now;
      mediator_->OnTimer(elapsed);
      PublishHeldSendBytes();
    }
    reads_open_ = false;
    // A loop that can wait no more has given up the relay path: the game
    // hears of it once, as of any other fatal end.
    if (fatal) mediator_->NotifyFatalError();
    mediator_->set_initialised(false);
    mediator_->ReleaseRelayCluster();
    mediator_->ReleasePingServer();
    mediator_->ReleaseTestRelayServer();
    mediator_->ReleaseRelayServer();
    VELK_LOGF_ERROR("[relay_mgr] Worker end");
  }
  stop_flag_ = true;
  DropQueue();
  // The sessions and the items are gone: nothing of theirs counts.
  backlog_->Publish({});
  wake_sender_ = platform::kInvalidSocket;
  wake_enabled_ = false;
  while (wake_posts_in_flight_ > 0) std::this_thread::yield();
  if (wake_socket_ != platform::kInvalidSocket) {
    platform::CloseSocket(wake_socket_);
    wake_socket_ = platform::kInvalidSocket;
  }
  quiet_ = false;
  data_sockets_.clear();
  worker_thread_id_ = 0;
  worker_running_ = false;
}

void RelayMgr::TakePass(std::unique_lock<std::mutex>* pass) {
  // A game that reads in a tight loop would otherwise take the lock again
  // before the woken worker runs: its reads step aside while this is set.
  worker_wants_pass_ = true;
  pass->lock();
  worker_wants_pass_ = false;
}

bool RelayMgr::ReadDataSockets() {
  if (data_sockets_.empty()) return false;
  data_entries_.clear();
  for (platform::SocketHandle s : data_sockets_) {
    platform::PollEntry entry;
    entry.socket = s;
    entry.want_read = true;
    data_entries_.push_back(entry);
  }
  int error = 0;
  const int ready =
      options_.wait(data_entries_.data(), data_entries_.size(), 0, &error);
  if (ready <= 0) return false;
  Dispatch(data_entries_);
  return true;
}

uint64_t RelayMgr::GameReadWindowMs() const {
  return std::clamp<uint64_t>(2 * game_gap_ms_.load(std::memory_order_relaxed),
                              kRelayGameReadWindowMinMs,
                              kRelayGameReadWindowMaxMs);
}

bool RelayMgr::QuietNow(uint64_t now) {
  if (stop_flag_ || !reads_open_ || data_sockets_.empty() || !mediator_) {
    return false;
  }
  const uint64_t read = game_read_ms_.load(std::memory_order_relaxed);
  if (read == 0 || (now > read && now - read > GameReadWindowMs())) {
    return false;
  }
  return mediator_->UnreliableOnlyFor(kRelayQuietAfterMs);
}

void RelayMgr::UpdateQuiet() {
  // The clock is read only where there is a data socket to leave.
  const bool quiet = !data_sockets_.empty() && QuietNow(options_.now_ms());
  if (quiet == quiet_) return;
  quiet_ = quiet;
  entries_stale_ = true;
  VELK_LOGF_TRACE(
      "[relay_mgr] the data socket is %s",
      quiet ? "left to the game's reads" : "back in the worker's wait");
}

bool RelayMgr::ReadWaiting() {
  if (!worker_running_) return false;
  const uint64_t now = options_.now_ms();
  const uint64_t last = game_read_ms_.load(std::memory_order_relaxed);
  if (now != last) {
    // Reads within one millisecond are one frame's.
    if (last != 0 && now > last) {
      game_gap_ms_.store(now - last, std::memory_order_relaxed);
    }
    game_read_ms_.store(now, std::memory_order_relaxed);
  }
  std::unique_lock<std::mutex> pass(pass_lock_, std::defer_lock);
  if (worker_wants_pass_ || !pass.try_lock()) {
    // The worker in its pass reads them itself, before it waits again.
    game_missed_ = true;
    return false;
  }
  if (!reads_open_ || stop_flag_) return false;
  game_pass_thread_ = platform::CurrentThreadId();
  const uint64_t timed = mediator_->TimedEvents();
  const bool handled = ReadDataSockets();
  // Traffic besides the game's unreliable data has timed work (an
  // acknowledgement, a handshake's next step) and ends the quiet mode: the
  // worker looks at once rather than at the end of its wait. The check
  // costs the game's read nothing more than a count.
  if (handled && mediator_->TimedEvents() != timed) WakeWorker();
  game_pass_thread_ = 0;
  return handled;
}

bool RelayMgr::RunSendOnCaller(std::unique_ptr<NatOperationItem>* item) {
  if (!worker_running_ || OnWorker()) return false;
  std::unique_lock<std::mutex> pass(pass_lock_, std::defer_lock);
  if (worker_wants_pass_ || !pass.try_lock()) return false;
  if (!reads_open_ || stop_flag_ || !mediator_) return false;
  {
    // Only while items are accepted: a stopping path fails them its way.
    CriticalSectionGuard guard(&queue_lock_);
    if (!guard.locked() || !accepting_items_) return false;
  }
  game_pass_thread_ = platform::CurrentThreadId();
  bool alone = false;
  const bool taken = mediator_->RunItemNow(item, &alone);
  // A pass that ran this send alone, which left at once as a datagram,
  // changed neither what the sessions hold (its ticket stopped counting as
  // it left) nor any timer, which a send only moves later: the publication
  // and the due check would find what they found before. Anything else (an
  // item before it, a send that waits or opens a session, any release
  // since the last publication) is measured and checked as always.
  if (taken && (!alone || backlog_->HasUnpublishedReleases())) {
    // What the sessions hold moved: the next send is measured against it
    // now, not at the worker's next pass.
    PublishHeldSendBytes();
    // A send that starts a session (or anything else timed) may be due
    // before the worker's wait ends.
    const uint64_t due_at =
        options_.now_ms() + options_.transport_due(PassWaitMs());
    if (due_at < wait_ends_ms_.load(std::memory_order_relaxed)) WakeWorker();
  }
  game_pass_thread_ = 0;
  return taken;
}

void RelayMgr::RebuildPollEntries() {
  entries_stale_ = false;
  poll_entries_.clear();
  for (platform::SocketHandle s : read_set_) {
    // Quiet, the data sockets are read at the passes and by the game.
    if (quiet_ && std::find(data_sockets_.begin(), data_sockets_.end(), s) !=
                      data_sockets_.end()) {
      continue;
    }
    platform::PollEntry entry;
    entry.socket = s;
    entry.want_read = true;
    poll_entries_.push_back(entry);
  }
  for (platform::SocketHandle s : write_set_) {
    auto it = std::find_if(
        poll_entries_.begin(), poll_entries_.end(),
        [s](const platform::PollEntry& e) { return e.socket == s; });
    if (it != poll_entries_.end()) {
      it->want_write = true;
    } else {
      platform::PollEntry entry;
      entry.socket = s;
      entry.want_write = true;
      poll_entries_.push_back(entry);
    }
  }
  // Last, and served by no handler: the wake-up of a Stop. Without relay
  // sockets a pass of at most 20 ms sleeps; a longer one waits on it alone.
  if (!poll_entries_.empty() && wake_socket_ != platform::kInvalidSocket) {
    platform::PollEntry entry;
    entry.socket = wake_socket_;
    entry.want_read = true;
    poll_entries_.push_back(entry);
  }
}

void RelayMgr::PublishHeldSendBytes() {
  HeldSendTable held;
  if (mediator_) mediator_->CollectHeldSendBytes(&held);
  backlog_->Publish(held);
}

IVelkSocketEventHandler* RelayMgr::HandlerOf(
    platform::SocketHandle socket) const {
  auto it = handlers_.find(socket);
  return it == handlers_.end() ? nullptr : it->second;
}

void RelayMgr::Dispatch(const std::vector<platform::PollEntry>& ready) {
  // Every call looks the socket up again: a handler may unregister its own
  // socket or another's on the way.
  for (const platform::PollEntry& e : ready) {
    if (!e.readable) continue;
    if (IVelkSocketEventHandler* h = HandlerOf(e.socket))
      h->OnReadable(e.socket);
  }
  for (const platform::PollEntry& e : ready) {
    if (!e.writable) continue;
    SetWriteInterest(e.socket, false);
    if (IVelkSocketEventHandler* h = HandlerOf(e.socket))
      h->OnWritable(e.socket);
  }
  for (const platform::PollEntry& e : ready) {
    if (!e.failed || !e.want_read) continue;
    if (IVelkSocketEventHandler* h = HandlerOf(e.socket)) {
      h->OnExcpetion(e.socket);
    }
  }
}

// --- The reactor
// ---------------------------------------------------------------

void RelayMgr::RegisterSocket(platform::SocketHandle socket,
                              IVelkSocketEventHandler* handler) {
  if (!handlers_.emplace(socket, handler).second) return;
  if (read_set_.size() < kRelaySocketSetCapacity &&
      std::find(read_set_.begin(), read_set_.end(), socket) ==
          read_set_.end()) {
    read_set_.push_back(socket);
    entries_stale_ = true;
  }
}

void RelayMgr::SetWriteInterest(platform::SocketHandle socket, bool on) {
  if (handlers_.count(socket) == 0) return;
  if (!on) {
    if (RemoveKeepingOrder(&write_set_, socket)) entries_stale_ = true;
    return;
  }
  if (write_set_.size() < kRelaySocketSetCapacity &&
      std::find(write_set_.begin(), write_set_.end(), socket) ==
          write_set_.end()) {
    write_set_.push_back(socket);
    entries_stale_ = true;
  }
}

void RelayMgr::MarkDataSocket(platform::SocketHandle socket) {
  if (handlers_.count(socket) == 0) return;
  if (std::find(data_sockets_.begin(), data_sockets_.end(), socket) ==
      data_sockets_.end()) {
    data_sockets_.push_back(socket);
    entries_stale_ = true;
  }
}

IVelkSocketEventHandler* RelayMgr::UnregisterSocket(
    platform::SocketHandle socket) {
  RemoveKeepingOrder(&data_sockets_, socket);
  // Bitwise or: both sets lose the socket.
  if (RemoveKeepingOrder(&read_set_, socket) |
      RemoveKeepingOrder(&write_set_, socket)) {
    entries_stale_ = true;
  }
  auto it = handlers_.find(socket);
  if (it == handlers_.end()) return nullptr;
  IVelkSocketEventHandler* handler = it->second;
  handlers_.erase(it);
  return handler;
}

void RelayMgr::CloseRegisteredSocket(platform::SocketHandle* socket) {
  if (*socket == platform::kInvalidSocket) return;
  UnregisterSocket(*socket);
  platform::CloseSocket(*socket);
  *socket = platform::kInvalidSocket;
}

void RelayMgr::SetLogin(bool enable, uint32_t ip, uint16_t port) {
  const uint16_t host_port =
      static_cast<uint16_t>((port & 0xFF) << 8 | (port >> 8));
  VELK_LOGF_ERROR("NatMgr::SetLogin, notify ip:port=%s:%d, result=%s",
                  IpToText(ip).c_str(), static_cast<int>(host_port),
                  enable ? "Succeeded" : "failed");
  notify_ip_ = ip;
  notify_port_ = port;
  wake_enabled_ = enable;
}

void RelayMgr::SetHighFreqTickMode(bool is_open) {
  VELK_LOGF_ERROR("[relay_mgr]SetHighFreqTickMode, is_open=%s",
                  is_open ? "true" : "false");
  high_freq_tick_mode_ = is_open;
}

// --- The queue
// -----------------------------------------------------------------

bool RelayMgr::PushOperation(std::unique_ptr<NatOperationItem> item) {
  if (!item) return false;
  bool was_empty = false;
  {
    CriticalSectionGuard guard(&queue_lock_);
    // After the worker ended nothing would take the item: it goes now.
    if (!guard.locked() || !accepting_items_) return false;
    was_empty = queue_.empty();
    queue_.push_back(std::move(item));
  }
  if (was_empty && wake_enabled_ && !WakeNeeded()) return true;
  if (was_empty && wake_enabled_) {
    // Counted before the socket is read: the worker closes it only once no
    // post is between reading and sending, so it is never a reused one.
    ++wake_posts_in_flight_;
    const platform::SocketHandle s = wake_sender_;
    if (s != platform::kInvalidSocket) {
      platform::SendToIpv4(s, "", 0, notify_ip_, notify_port_, nullptr);
      ++wake_datagrams_;
    }
    --wake_posts_in_flight_;
  }
  return true;
}

void RelayMgr::EndWait() {
  // A post that woke the wait left kAwake already.
  int waiting = kWaiting;
  wake_state_.compare_exchange_strong(waiting, kAwake);
}

bool RelayMgr::WakeNeeded() {
  int state = wake_state_.load();
  for (;;) {
    if (state == kLookFirst) return false;
    const int next = state == kWaiting ? kAwake : kLookFirst;
    if (wake_state_.compare_exchange_weak(state, next)) {
      return next == kAwake;
    }
  }
}

void RelayMgr::TakeOperationItems(OperationItemList* items) {
  items->clear();
  CriticalSectionGuard guard(&queue_lock_);
  if (guard.locked()) items->swap(queue_);
}

void RelayMgr::DropQueue() {
  OperationItemList dropped;
  {
    CriticalSectionGuard guard(&queue_lock_);
    if (!guard.locked()) return;
    accepting_items_ = false;
    dropped.swap(queue_);
  }
  // Deleted outside the lock: an item's destructor is outside code.
}

bool RelayMgr::SendPackageToUser(uint64_t local_id, uint64_t peer_id,
                                 const void* data, uint32_t data_len,
                                 bool reliable, uint32_t message_type,
                                 uint8_t message_flag) {
  if (peer_id == 0) {
    VELK_LOGF_ERROR("[RelayMgr::SendPackageToUser] peer_velk_id is 0");
    return false;
  }
  // The item copies the bytes: a null buffer with a length would be read.
  if (data == nullptr && data_len != 0) {
    VELK_LOGF_ERROR("[RelayMgr::SendPackageToUser] no data");
    return false;
  }
  // Counted before the worker can see it: the game's next send counts it
  // wherever it is by then.
  RelaySendBacklog::Ticket ticket =
      backlog_->Admit({local_id, peer_id}, RelaySendCost(data_len), reliable);
  if (!ticket) {
    VELK_LOGF_ERROR(
        "[RelayMgr::SendPackageToUser] the relay path holds as much of the "
        "sends to %llu as it can, refused (%u bytes, reliable %d)",
        static_cast<unsigned long long>(peer_id), data_len, reliable ? 1 : 0);
    return false;
  }
  auto send = std::make_unique<NatOperSendPackage>(
      local_id, peer_id, data, data_len, reliable, message_type, message_flag);
  send->set_ticket(std::move(ticket));
  send->set_send_order(sends_made_.fetch_add(1, std::memory_order_relaxed));
  std::unique_ptr<NatOperationItem> item = std::move(send);
  // The game's state goes out on its own thread, without a wake-up and a
  // pass of the worker for each frame's sends.
  if (!reliable && RunSendOnCaller(&item)) return true;
  return PushOperation(std::move(item));
}

bool RelayMgr::AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) {
  return PushOperation(
      std::make_unique<NatOperAcceptRequest>(local_id, peer_id));
}

void RelayMgr::AddP2PCallback(IP2PNetworkingCallback* callback) {
  if (callback == nullptr) return;
  std::lock_guard<std::mutex> hold(callback_lock_);
  callbacks_.insert(callback);
}

void RelayMgr::FailQueuedSends() {
  OperationItemList failed;
  {
    CriticalSectionGuard guard(&queue_lock_);
    if (!guard.locked()) return;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (dynamic_cast<NatOperSendPackage*>(it->get()) != nullptr) {
        failed.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::set<std::pair<uint64_t, uint64_t>> pairs;
  size_t covered = 0;
  for (const std::unique_ptr<NatOperationItem>& item : failed) {
    const auto* send = static_cast<const NatOperSendPackage*>(item.get());
    const std::pair<uint64_t, uint64_t> pair{send->local_id(), send->peer_id()};
    // Made before the pair's last failure notice: the game heard of it
    // there, and a second notice would tell it a later session failed.
    const auto told = failure_told_at_.find(pair);
    if (told != failure_told_at_.end() && send->send_order() < told->second) {
      ++covered;
      continue;
    }
    pairs.insert(pair);
  }
  if (covered > 0) {
    VELK_LOGF_ERROR(
        "[RelayMgr::FailQueuedSends] no relay link, %u sends made before "
        "their pairs' last failure notices dropped",
        static_cast<unsigned>(covered));
  }
  // Deleted outside the lock, their hold of the pair's bound with them.
  failed.clear();
  for (const auto& [local_id, peer_id] : pairs) {
    VELK_LOGF_ERROR(
        "[RelayMgr::FailQueuedSends] no relay link, local_velk_id=%llu, "
        "peer_velk_id=%llu",
        static_cast<unsigned long long>(local_id),
        static_cast<unsigned long long>(peer_id));
    NoteFailureTold(local_id, peer_id);
    for (IP2PNetworkingCallback* callback : CopyCallbacks()) {
      callback->OnP2PNetworkingException(local_id, peer_id, 1);
    }
  }
}

void RelayMgr::NoteFailureTold(uint64_t local_id, uint64_t peer_id) {
  // One mark a pair the game ever played with; past that many the marks
  // start again, which can only cost a notice more, never one less.
  constexpr size_t kMostPairs = 4096;
  if (failure_told_at_.size() >= kMostPairs &&
      failure_told_at_.count({local_id, peer_id}) == 0) {
    failure_told_at_.clear();
  }
  // Relaxed as the count is: the notice leaves after this on this thread,
  // and a send the game makes after hearing it counts past the mark.
  failure_told_at_[{local_id, peer_id}] =
      sends_made_.load(std::memory_order_relaxed);
}

std::string RelayMgr::DebugFolder() const { return options_.debug_folder(); }

std::set<IP2PNetworkingCallback*> RelayMgr::CopyCallbacks() {
  std::lock_guard<std::mutex> hold(callback_lock_);
  return callbacks_;
}

}  // namespace velk::service
