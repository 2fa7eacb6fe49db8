// The relay manager: the one worker thread of the relay path, a reactor that
// waits on every relay socket (at most 64 read and 64 write) until the relay
// mediator or a transport is next due, and ticks the mediator after each
// pass, and the locked queue through which other threads hand it operation
// items, woken by a zero-length loopback datagram. The game thread may read
// the relay link's data socket itself between the worker's passes; while it
// does and the traffic is the game's unreliable data alone, the worker
// leaves that socket out of its wait.
#ifndef VELK_P2P_RELAY_RELAY_MGR_H_
#define VELK_P2P_RELAY_RELAY_MGR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "p2p/p2sp/critical_section_holder.h"
#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/relay_mgr_interface.h"
#include "p2p/p2sp/relay_send_backlog.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/relay_component_factory.h"
#include "p2p/relay/relay_worker.h"
#include "p2p/rtrans/connection.h"
#include "platform/socket_io.h"
#include "platform/thread.h"

namespace velk::service {

class NatRelayMediator;

inline constexpr size_t kRelaySocketSetCapacity = 64;
inline constexpr int kRelayWaitMs = static_cast<int>(kRelayPassMs);
// The longest wait of a pass, for a mediator with nothing due.
inline constexpr uint32_t kRelayLongestWaitMs = 60000;
// How long the traffic must have been the game's unreliable data alone
// before the worker leaves the data socket to the game's reads: the
// transport's longest resend period, so that an acknowledgement or a resend
// never waits for a game frame.
inline constexpr uint64_t kRelayQuietAfterMs = 1000;
// The game reads "in time" while its last read is at most two of its frames
// (the gap between its last two reads) old, within these bounds.
inline constexpr uint64_t kRelayGameReadWindowMinMs = 50;
inline constexpr uint64_t kRelayGameReadWindowMaxMs = 250;

// Threads: the game thread (IRelayMgr, through the run-mode switch), the NAT
// check (PushOperation) and the worker (everything else). The socket sets,
// the handler map and the mediator belong to the worker (or, while no worker
// runs, to the thread that drives them), which holds the pass lock for all
// but its waits: the game thread's ReadWaiting takes it only when free and
// is the worker for that read. The queue has the queue lock, the callback
// set the callback lock, the worker's start and stop the lifecycle lock
// (taken first). The pass lock comes before every lock a callback takes.
class RelayMgr final : public IRelayMgr,
                       public RelayWorker,
                       public std::enable_shared_from_this<RelayMgr> {
 public:
  struct Options {
    std::shared_ptr<RelayComponentFactory> factory;
    // The relay clock of the ticks (NowMs by default).
    RelayClock now_ms;
    // The wait of a pass (platform::PollSockets by default).
    std::function<int(platform::PollEntry*, size_t, int, int*)> wait;
    // The pause of a pass without sockets of at most 20 ms (a sleep by
    // default); a longer one waits on the wake socket alone.
    std::function<void(uint32_t)> sleep;
    // The ms until the relay path's transports have timed work, at most the
    // argument (the process's connections by default): a pass waits on its
    // sockets no longer, and at least 1 ms.
    std::function<uint32_t(uint32_t)> transport_due;
    // Where "velk.cfg" of a pinned test server is looked for (the log folder
    // at level 2 or lower by default; empty: nowhere).
    std::function<std::string()> debug_folder;
    // How long Stop waits for the worker before it gives up on it.
    uint32_t stop_wait_ms = 5000;
  };

  static std::shared_ptr<RelayMgr> Create(Options options);
  // The process's manager with the components `factory` makes (null: none
  // can be made), installed as the peer-to-peer core's relay manager. The
  // library does this as it loads, with ProcessRelayComponents.
  static std::shared_ptr<RelayMgr> InstallForProcess(
      std::shared_ptr<RelayComponentFactory> factory);

  // Frees what is still queued (the items are deleted, not run).
  ~RelayMgr() override;
  RelayMgr(const RelayMgr&) = delete;
  RelayMgr& operator=(const RelayMgr&) = delete;

  // --- IRelayMgr (any thread) ----------------------------------------------

  // Starts a worker with a fresh mediator unless one runs; true when one
  // runs. The worker logs "[relay_mgr] Worker begin", initialises the
  // mediator (its first cluster request) and, when that succeeds, loops
  // until stopped. A worker of an earlier start that has not ended yet blocks
  // a new start (false).
  bool StartWorker() override;
  // Stops the worker: the loop runs two more passes, each with its tick and
  // a wait of at most 20 ms, then releases the relay components and ends.
  // From another thread Stop wakes the worker's wait with a datagram to its
  // wake socket and waits for that (the passes are bounded; a worker later than
  // stop_wait_ms is logged and left to end on its own, keeping the manager
  // alive); on the worker it only asks. A stop while the worker initialises is
  // honoured right after. Nothing happens when no worker runs.
  void Stop() override;
  // Queues the item for the relay-server connection. False, deleting the
  // item, for a null item or when no worker runs. When wake-ups are on and
  // the queue was empty, wakes a waiting worker with one datagram, or has
  // an awake one look at the queue before it waits again.
  bool PushOperation(std::unique_ptr<NatOperationItem> item) override;
  // False for peer id 0 (logged), and when the pair's sends that the path
  // holds (queued, waiting for the session, or unacknowledged in its
  // transport) leave no room for this one within the transport's send
  // queue bound (8 MiB; an unreliable one needs room only beside what has
  // not reached the transport); otherwise the post of a send item holding a
  // copy of the data. An unreliable send from outside the worker, while the
  // worker waits and the link is logged in, runs the link's handling pass
  // on the calling thread instead (the queued items first, then it), and
  // wakes the worker only when it brought timed work nearer than the
  // worker's wait ends.
  bool SendPackageToUser(uint64_t local_id, uint64_t peer_id, const void* data,
                         uint32_t data_len, bool reliable,
                         uint32_t message_type, uint8_t message_flag) override;
  bool AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) override;
  // Any thread, usually the game's when it finds nothing queued. Counts as
  // the game's read (also when it reads nothing), then, unless the worker
  // is in its pass, reads the marked data sockets without waiting and
  // dispatches what is there as the worker's pass does; a read that met
  // traffic besides the game's unreliable data (timed work, the end of the
  // quiet mode) wakes the worker. False when nothing was handled.
  bool ReadWaiting() override;
  void AddP2PCallback(IP2PNetworkingCallback* callback) override;

  // --- OperationItemSource, through RelayWorker (worker) -----------------
  void TakeOperationItems(OperationItemList* items) override;

  // --- RelayWorker (worker) -------------------------------------------------
  void RegisterSocket(platform::SocketHandle socket,
                      IVelkSocketEventHandler* handler) override;
  void MarkDataSocket(platform::SocketHandle socket) override;
  IVelkSocketEventHandler* UnregisterSocket(
      platform::SocketHandle socket) override;
  void CloseRegisteredSocket(platform::SocketHandle* socket) override;
  void SetWriteInterest(platform::SocketHandle socket, bool on) override;
  void SetHighFreqTickMode(bool is_open) override;
  void SetLogin(bool enable, uint32_t ip, uint16_t port) override;
  // Stop (above) is the worker's too.
  std::string DebugFolder() const override;
  // A copy of the relay callback set (any thread).
  std::set<IP2PNetworkingCallback*> CopyCallbacks() override;
  void FailQueuedSends() override;
  void NoteFailureTold(uint64_t local_id, uint64_t peer_id) override;

  // The mediator of the running worker; null while none runs. Worker.
  NatRelayMediator* mediator() { return mediator_.get(); }
  RelayComponentFactory* factory() { return options_.factory.get(); }
  const Options& options() const { return options_; }

  bool worker_running() const { return worker_running_; }
  bool stop_requested() const { return stop_requested_; }
  bool high_freq_tick_mode() const { return high_freq_tick_mode_; }
  // Worker: the data sockets are out of the wait (the game reads them).
  bool quiet() const { return quiet_; }
  size_t read_set_size() const { return read_set_.size(); }
  size_t write_set_size() const { return write_set_.size(); }
  uint64_t wake_datagrams_sent() const { return wake_datagrams_; }
  // Where wake-ups go while they are on (network order).
  bool wake_enabled() const { return wake_enabled_; }
  uint32_t notify_ip() const { return notify_ip_; }
  uint16_t notify_port() const { return notify_port_; }

 private:
  struct Passkey {};

 public:
  RelayMgr(Passkey, Options options);

 private:
  void Worker(std::shared_ptr<NatRelayMediator> mediator);
  bool DoInit();
  void InitSocket();
  // Worker: the wait's entries from the socket sets, after they changed.
  void RebuildPollEntries();
  void Dispatch(const std::vector<platform::PollEntry>& ready);
  IVelkSocketEventHandler* HandlerOf(platform::SocketHandle socket) const;
  void DropQueue();
  // Worker, after each pass: the sessions' hold of each pair's sends.
  void PublishHeldSendBytes();
  // Worker: how long the next pass may wait, from the mediator's due time.
  uint32_t PassWaitMs();
  // Worker: reads away the wake-ups of the wake socket.
  void DrainWakeSocket();
  // Any thread: a zero-length datagram to the wake socket ends the wait.
  void WakeWorker();
  // Worker: takes the pass lock ahead of any read of the game's.
  void TakePass(std::unique_lock<std::mutex>* pass);
  // The worker's thread, or the game's inside its ReadWaiting.
  bool OnWorker() const;
  // Pass lock held: reads the marked data sockets without waiting and
  // dispatches what is there; true when something was.
  bool ReadDataSockets();
  // Any thread but the worker's: runs the link's handling pass with `*item`
  // under the pass lock when it is free; true when taken.
  bool RunSendOnCaller(std::unique_ptr<NatOperationItem>* item);
  // Pass lock held: the game read within its window and the mediator's
  // traffic allows the worker to leave the data socket to it.
  bool QuietNow(uint64_t now);
  uint64_t GameReadWindowMs() const;
  // Worker, before each wait: enters or leaves the quiet mode.
  void UpdateQuiet();

  // For a post to an empty queue: true when the worker waits and must be
  // woken by a datagram; false when it is awake and now looks at the queue
  // before its next wait. Any thread.
  bool WakeNeeded();
  // The worker, after its wait or sleep: awake, posts no longer wake it.
  void EndWait();

  const Options options_;

  // Lifecycle (lifecycle_lock_).
  std::mutex lifecycle_lock_;
  std::unique_ptr<platform::Thread> thread_;
  std::atomic<bool> worker_running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<uint32_t> worker_thread_id_{0};

  // Worker state.
  std::shared_ptr<NatRelayMediator> mediator_;
  bool stop_flag_ = true;  // the loop's own flag
  platform::SocketHandle wake_socket_ = platform::kInvalidSocket;
  std::vector<platform::SocketHandle> read_set_;
  std::vector<platform::SocketHandle> write_set_;
  std::map<platform::SocketHandle, IVelkSocketEventHandler*> handlers_;
  // The wait's entries, kept while the sets stay as they are: most passes
  // wait on the same sockets.
  std::vector<platform::PollEntry> poll_entries_;
  bool entries_stale_ = true;
  std::atomic<bool> high_freq_tick_mode_{false};
  // Marked sockets, in the order marked; worker state.
  std::vector<platform::SocketHandle> data_sockets_;
  std::vector<platform::PollEntry> data_entries_;
  std::atomic<bool> quiet_{false};
  // The loop runs and its mediator is set: reads may dispatch (worker
  // state).
  bool reads_open_ = false;

  // Held by the worker for all but its waits; the game thread only tries it.
  std::mutex pass_lock_;
  std::atomic<uint32_t> game_pass_thread_{0};
  // A game read found the worker in its pass.
  std::atomic<bool> game_missed_{false};
  // The worker waits for the pass lock: the game's reads leave it alone.
  std::atomic<bool> worker_wants_pass_{false};
  // When the worker's present wait ends (relay clock ms): a send on the
  // game's thread that brings timed work nearer wakes it.
  std::atomic<uint64_t> wait_ends_ms_{0};
  // The game's last read (relay clock, 0: none yet) and the gap before it.
  std::atomic<uint64_t> game_read_ms_{0};
  std::atomic<uint64_t> game_gap_ms_{0};

  // Read by posting threads without a lock.
  std::atomic<bool> wake_enabled_{false};
  std::atomic<uint32_t> notify_ip_{0};
  std::atomic<uint16_t> notify_port_{0};
  std::atomic<platform::SocketHandle> wake_sender_{platform::kInvalidSocket};
  // The wake socket's port on loopback (network order).
  std::atomic<uint16_t> wake_port_{0};
  std::atomic<uint64_t> wake_datagrams_{0};
  std::atomic<int> wake_posts_in_flight_{0};
  // Whether a post must wake the worker: kWaiting from just before its wait
  // until it ends (a post then sends the datagram and takes the state to
  // kAwake); a post while the worker is awake leaves kLookFirst instead,
  // and the worker's next wait only looks, its tick taking the item. Only
  // a wait that would miss an item costs a datagram and a thread wake-up,
  // not each of a frame's sends.
  enum WakeState : int { kAwake, kWaiting, kLookFirst };
  std::atomic<int> wake_state_{kAwake};

  std::mutex callback_lock_;
  std::set<IP2PNetworkingCallback*> callbacks_;

  // Each pair's sends that the path holds, up to the transport's bound:
  // a send past it is refused on the game thread.
  const std::shared_ptr<RelaySendBacklog> backlog_ =
      std::make_shared<RelaySendBacklog>(
          rtrans::ConnectionLimits{}.max_send_queue_bytes);

  CriticalSectionHolder queue_lock_;
  OperationItemList queue_;       // under queue_lock_
  bool accepting_items_ = false;  // under queue_lock_

  // The game's sends, counted as it makes them (any thread), and each
  // pair's count when it was last told of a failure (worker): a send below
  // its pair's mark was made before that notice, which covers it.
  std::atomic<uint64_t> sends_made_{0};
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> failure_told_at_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_MGR_H_
