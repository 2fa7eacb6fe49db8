// The direct mode's NAT manager: the implementation behind the peer-to-peer
// core's NatMgr seam. One worker thread drives the online manager, every NAT
// channel and every peer transport binding; a timer thread refreshes the
// relay mode from the backend. Each local user sends through a private
// channel of its own and receives each peer's packages through the peer's
// private channel, which it joins when its game accepts.
#ifndef VELK_P2P_DIRECT_NAT_MGR_IMPL_H_
#define VELK_P2P_DIRECT_NAT_MGR_IMPL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/direct/direct_clock.h"
#include "p2p/direct/nat_channel.h"
#include "p2p/direct/nat_client_config.h"
#include "p2p/direct/online_mgr.h"
#include "p2p/direct/package_types.h"
#include "p2p/direct/rtrans_adapter.h"
#include "p2p/p2sp/nat_mgr.h"
#include "p2p/p2sp/p2p_networking_callback.h"
#include "p2p/p2sp/relay_send_backlog.h"
#include "p2p/p2sp/run_mode_callbacks.h"
#include "platform/critical_section.h"
#include "platform/net.h"
#include "platform/socket_io.h"
#include "platform/socket_watch.h"
#include "platform/sync_event.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

namespace velk::service {

inline constexpr int kNatMgrStartQosId = 5841;
inline constexpr uint32_t kMaxGamePackageBytes = 1228800;
inline constexpr uint32_t kMaxTransportDatagramBytes = 1300;
inline constexpr size_t kMaxPolledSockets = 64;
inline constexpr size_t kMaxBindings = 1024;
// A peer that acknowledged a package within this long shows that the own
// private channel carries.
inline constexpr uint32_t kOwnChannelCarriesMs = 10000;
// A game that looked for packages within this long (two frames of a game at
// 30 frames a second) reads the online channels' sockets itself.
inline constexpr uint64_t kGameReadsWithinMs = 70;
// What such a game has not read for this long is read by the worker's pass:
// the moment the game no longer counts as reading. A pass that finds the
// game's read fresh waits until that read is this old, so a game reading
// every frame of 30 a second wakes the worker once every two frames (a
// bound under two frames would wake it every frame, a wake costing more
// than the look it serves).
inline constexpr uint64_t kGameLeftReadMs = kGameReadsWithinMs;
// Reliable traffic, an operation or a wake keeps every channel's socket in
// the worker's wait for this long after it was last seen: the transport's
// resend period.
inline constexpr uint64_t kWatchAfterReliableMs = 1000;

// Status of the online manager's start, the first value of QoS 5841.
inline constexpr int32_t kOnlineStartOk = 0;
inline constexpr int32_t kOnlineStartNoServer = 2;
inline constexpr int32_t kOnlineStartNoSocket = 3;

// Threads: the game thread calls Start, Stop, the operations,
// SendPackageToUser and DrainWaiting; the worker runs the queue, the
// channels, the online manager and the transport; the timer thread the
// relay-mode refresh.
// Locks, taken in this order and all re-entrant: pass_lock_ (the worker's
// pass, all but its wait), adapter_lock_ (the bindings and their
// connections), op_lock_ (the queue, held while it runs), channel_lock_
// (channel addresses, own channels, blocked types). channels_ is the pass's:
// the worker's, or the game thread's drain between two of its passes.
class NatMgrImpl final : public NatMgr::Impl,
                         public INatChannelCallback,
                         public IOnlineCallback,
                         public RtransAdapterOwner {
 public:
  struct Options {
    // The process's online manager when null; Start configures it.
    OnlineMgr* online = nullptr;
    // The NAT module's own id; 0: the module's id at each use.
    uint64_t local_id = 0;
    DirectClock clock;
    // The transport's process-wide manager when null.
    rtrans_v1::ConnectionMgr* connections = nullptr;
    // Receivers of the P2P reports: NatMgr's list when null. Called for
    // every package: the list it answers must stay whole while a report
    // walks it.
    std::function<const std::vector<IP2PNetworkingCallback*>&()> callbacks;
    // The run-mode switch's DeleteRelaySession (null: nothing).
    std::function<void(uint64_t local_id, uint64_t peer_id)>
        delete_relay_session;
    // The run-mode switch's UpdateRelayMode (null: nothing).
    RelayModeSink relay_mode;
    // Called on each pass, before the transports' ticks: the run-mode
    // switch's OfferHeldSaved (null: nothing).
    std::function<void()> offer_held_saved;
    // Seams. The online manager's socket (a non-blocking UDP socket when
    // null), a thread start (platform::Thread::Start when null), the wait of
    // a pass and the drain's look (the manager's platform::SocketWatch when
    // null) and the pause of a pass without sockets (a sleep).
    std::function<platform::SocketHandle(int* error)> create_socket;
    std::function<bool(platform::Thread* thread, std::function<void()> body)>
        start_thread;
    std::function<int(platform::PollEntry*, size_t, int, int*)> wait;
    std::function<void(uint32_t ms)> sleep;
    // What the sends of all pairs together may hold in their transports.
    AllPairsSendLimits all_pairs;
    // Bindings at once over all local users; a send or a first datagram
    // that would make one more is refused or dropped.
    size_t max_bindings = kMaxBindings;
  };

  explicit NatMgrImpl(Options options);
  ~NatMgrImpl() override;
  NatMgrImpl(const NatMgrImpl&) = delete;
  NatMgrImpl& operator=(const NatMgrImpl&) = delete;

  // A manager with the process's defaults that calls back the run-mode
  // switch through `run_mode`, installed in NatMgr's seam. The network
  // module does this as the library loads.
  static std::shared_ptr<NatMgrImpl> InstallForProcess(
      const RunModeCallbacks& run_mode);

  // --- NatMgr::Impl (game thread) --------------------------------------

  // Opens the manager's send socket on 127.0.0.1 and starts the worker and
  // the timer. True when the worker runs (at once when it already did);
  // false when the socket or the worker cannot be made, leaving the manager
  // stopped. A start after Stop starts afresh.
  bool Start() override;
  // Stops the timer and the worker (which stops every channel, each telling
  // its relay, and logs out), waits for both, then closes the sockets. No-op
  // when not running.
  void Stop() override;
  // Local receiver (the module's own id or an activated one): delivered at
  // once with its type and flag unless the sender is not activated or the
  // receiver blocks the type (false). Remote: handed to the pair's transport
  // connection (false when it refuses), its type and flag noted for its
  // datagrams. False before Start, for a 0 id, no data, 0 bytes or more
  // than 1228800.
  bool SendPackageToUser(uint64_t sender, uint64_t receiver, const void* data,
                         uint32_t size, bool reliable, uint32_t message_type,
                         uint8_t message_flag) override;
  // Each queues one operation for the worker's next pass. ActivateUser and
  // DeactivateUser change the online manager's activated set at once.
  void AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) override;
  void ActivateUser(uint64_t local_id) override;
  void DeactivateUser(uint64_t local_id) override;
  void BlockMessageType(uint64_t local_id, uint32_t message_type,
                        bool block) override;
  // Leaving a peer's channel starts the pair's binding afresh at once, so a
  // package sent right after the close reaches the peer on a new stream.
  void CloseSession(uint64_t local_id, uint64_t peer_id) override;
  // Unless the worker is in its pass, reads the online channels' sockets
  // once without waiting, through the pass's own read; the packages reach
  // the callbacks on this thread. While the game does so, and the traffic
  // is unreliable only (no reliable package sent or received, nothing
  // unacknowledged, no transport timer, no operation and no wake within
  // kWatchAfterReliableMs), the worker leaves those sockets out of its
  // wait, so a datagram wakes no thread: its timed passes, which come when
  // the game's last read turns kGameLeftReadMs old, read what a game that
  // has not looked for that long left. A reliable package the drain
  // reads wakes the worker for its acknowledgement. Nothing before Start.
  void DrainWaiting() override;

  // --- The worker, in parts (a test without threads runs them itself) --

  // The client configuration, the online manager's start and QoS 5841.
  void WorkerBegin();
  // One pass: the queued operations, then RunOnce.
  void WorkerPass();
  // A last pass, every channel stopped (each tells its relay), the logout.
  void WorkerEnd();
  // One round of the timer: asks for the relay mode; the new period.
  uint32_t TimerRound(uint32_t interval_ms);

  // --- Package path (RtransAdapterOwner; under adapter_lock_) ----------

  // One transport datagram of 1 to 1300 bytes of the binding's pair
  // through the sender's own private channel. While that channel is online
  // and the receiver has joined it, the datagram leaves at once as a data
  // package from the channel's socket to its relay; otherwise it is handed
  // to the channel (over loopback, or queued while the channel is being
  // made; the first creates it), which holds it for a receiver that has not
  // joined. False without the socket, for a 0 id or a bad size, or when the
  // send fails or the ready channel has no address.
  bool SendRemotePacketToUser(RtransAdapter& binding, const uint8_t* data,
                              uint32_t size) override;
  bool PackageRecievedCallback(RtransAdapter& binding, const uint8_t* data,
                               uint32_t size, bool reliable,
                               uint32_t package_seq) override;
  void OnRtransUnreachable(uint64_t local, uint64_t peer) override;

  // --- INatChannelCallback / IOnlineCallback (worker) ------------------

  void OnChannelCreated(uint64_t local_id, uint64_t channel_id,
                        const std::string& user_data) override;
  void OnChannelJoined(uint64_t local_id, uint64_t channel_id,
                       const std::string& user_data,
                       const std::vector<uint64_t>& members) override;
  void OnChannelInvited(uint64_t, uint64_t, uint64_t,
                        const std::string&) override {}
  void OnChannelInviteResult(uint64_t, uint64_t, uint64_t, uint8_t) override {}
  void OnChannelException(uint64_t local_id, uint64_t channel_id,
                          const std::string& user_data,
                          uint32_t exception_kind) override;
  void OnChannelUserChanged(uint64_t local_id, uint64_t channel_id,
                            uint64_t user_id, uint32_t change) override;
  void OnChannelPingResult(uint64_t, uint64_t, uint32_t) override {}
  void OnPackageReceived(uint64_t sender_id, uint64_t local_id,
                         uint64_t channel_id, bool private_channel,
                         const uint8_t* data, uint32_t len,
                         uint32_t message_flags,
                         uint32_t message_flag) override;
  void OnChannelEnd(uint64_t local_id, uint64_t channel_id,
                    const std::string& user_data) override;
  void OnInviteUserNotify(const NatUserKey& from, const NatUserKey& to,
                          const NetRelayChlInfo& relay_chl) override;
  // An invitee found offline is invited again soon by the channel that
  // asked (see NatChannel::OnInviteeOffline); other verdicts need nothing.
  void OnInviteUserResult(const NatUserKey& inviter, const NatUserKey& invitee,
                          uint64_t channel_id, uint8_t result) override;
  // After an outage every online channel negotiates again: the relays may
  // no longer know where this host is, and a channel that still hears its
  // pings would carry nothing.
  void OnLoginRegained() override;

  // --- What tests look at ------------------------------------------------

  bool running() const { return running_; }
  const NatClientConfigStore& config() const { return config_; }
  // The loopback port (host order) the manager sends from; 0 when none.
  uint16_t hand_over_port() const { return hand_over_port_; }
  // (local, peer) pairs with a binding, in table order.
  std::vector<std::pair<uint64_t, uint64_t>> BindingPairs();
  // The pair's connection, null when none; for tests that read its
  // sequence numbers (take adapter_lock() around the use).
  rtrans_v1::Connection_v1* ConnectionOf(uint64_t local_id, uint64_t peer_id);
  platform::CriticalSection& adapter_lock() { return adapter_lock_; }
  // Worker-side views.
  size_t channel_count() const { return channels_.size(); }
  const std::list<std::unique_ptr<NatChannel>>& channels() const {
    return channels_;
  }
  // The own private channel id of `local_id` (0 while it is being made);
  // false when there is none.
  bool OwnChannelId(uint64_t local_id, uint64_t* channel_id);

 private:
  enum class OpKind {
    kCreatePrivateChannel,
    kActivateUsers,
    kDeactivateUsers,
    kCacheUserPackage,
    kAcceptRequest,
    kBlockMessageType,
    kCloseSession,
  };
  struct NatOperation {
    OpKind kind = OpKind::kCreatePrivateChannel;
    uint64_t local_id = 0;
    uint64_t peer_id = 0;
    std::vector<uint64_t> user_ids;
    uint32_t value = 0;
    bool flag = true;
    uint8_t message_flag = kNetworkApiMessageFlag;  // kCacheUserPackage's
    std::string user_data;
    std::vector<uint8_t> data;
  };
  struct NatChannelAddr {
    uint64_t local_id = 0;
    uint64_t channel_id = 0;
    uint64_t owner_id = 0;
    uint32_t serial = 0;
    bool is_private = false;
    bool creator = false;
    // CloseSession started the pair afresh already: the channel's end
    // leaves the binding the game may have sent on since.
    bool binding_reset = false;
    uint32_t ip = 0;    // network order; 0 when the channel had no socket
    uint16_t port = 0;  // network order
  };
  using Pair = std::pair<uint64_t, uint64_t>;
  using Bindings = std::map<Pair, std::unique_ptr<RtransAdapter>>;
  // A local user's own private channel: its id (0 while it is being made)
  // and the way of its data packages (null while it is being made).
  struct OwnChannel {
    uint64_t channel_id = 0;
    std::shared_ptr<ChannelDataWay> way;
  };
  // A pair found silent, whose channels negotiate again after the tick.
  struct Repair {
    uint64_t local = 0;
    uint64_t peer = 0;
    bool own_channel_carries = false;
  };

  uint64_t LocalId() const;
  OnlineMgr& Online() const { return *online_; }
  const std::vector<IP2PNetworkingCallback*>& Callbacks() const;
  void DeleteRelaySession(uint64_t local_id, uint64_t peer_id);

  bool InitLocalSocket();
  void CloseSockets();
  void Worker();
  void Timer();
  int32_t StartOnline();

  void Queue(NatOperation operation);
  void ProcessOperations();
  void RunOnce();
  void CloseAllChannels();
  // Pass lock held: the online channel's socket of each entry the wait found
  // readable or failed is read (the online manager's for an entry without a
  // channel), in the entries' order.
  void ReadReady(const platform::PollEntry* entries,
                 NatChannel* const* channels, size_t count);
  // Pass lock held: one look without waiting at the online channels'
  // sockets, each readable one read (ReadReady).
  void ReadOnlineChannels();
  // The wait over `count` entries (options_.wait, or `watch` keyed by the
  // entries' channels, so a channel's socket is known by its channel).
  int WaitOn(platform::SocketWatch& watch, std::vector<uint64_t>& keys,
             platform::PollEntry* entries, NatChannel* const* channels,
             size_t count, int timeout_ms, int* error);
  // Whether the game's drain ran within `ms` before `now` (or after it).
  bool GameReadWithin(uint64_t now, uint64_t ms) const;
  // The wait of a pass whose channels' sockets are left to the game, at
  // `now`: until the game's last read turns kGameLeftReadMs old, within
  // kPassWaitMs..kGameLeftReadMs and `transport_wait`.
  int QuietWaitMs(uint64_t now, int transport_wait) const;
  // Whether a channel has an invitee found offline to invite again.
  bool ReinvitesPending() const;
  // The ms from `now` until a transport's timer falls due, as the last tick
  // measured it; at least 1, and the quiet cadence of the ticks (100 ms)
  // when none is timed.
  int TransportDueInMs(uint64_t now) const;
  // Whether the online channels' sockets stay out of the pass's wait at
  // `now`: a game read within kGameReadsWithinMs and the watch ran out.
  bool ChannelsLeftToGame(uint64_t now) const;
  // Any thread: the sockets are watched until kWatchAfterReliableMs after
  // `now`; `reliable` counts a reliable package for the drain's wake.
  void WatchChannels(uint64_t now, bool reliable);
  // The transports' tick at the pass's clock `now`, which their next wait
  // is measured from.
  void TickRtransAdapters(uint64_t now);
  // The ms until a transport's timer falls due (see Connection::MsUntilDue),
  // at most the quiet cadence of the ticks (100 ms); a pass that watches the
  // channels' sockets waits 20 ms at most, a quiet one kGameLeftReadMs.
  int TransportWaitMs();
  static int FloorWait(uint32_t wait);

  void InternalCreateChannel(const NatOperation& op);
  void InternalJoinChannel(uint64_t local_id, uint64_t peer_id,
                           uint64_t channel_id);
  void InternalAcceptP2PRequest(uint64_t local_id, uint64_t peer_id);
  void InternalBlockMessageType(const NatOperation& op);
  void InternalCloseSession(const NatOperation& op);
  void InternalCacheUserPackage(const NatOperation& op);
  bool InternalDeliverPackage(uint64_t sender, uint64_t receiver,
                              const void* data, uint32_t size, bool reliable,
                              uint32_t message_type, uint8_t message_flag);
  // Hands a package to every consumer; a reliable one is offered, and false
  // says a consumer could not take it now.
  bool HandToConsumers(uint64_t sender, uint64_t receiver, const void* data,
                       uint32_t size, bool reliable, PackageTag tag);
  NatChannel* NewChannel();

  NatChannel* FindChannelById(uint64_t local_id, uint64_t channel_id);
  NatChannel* FindChannelByPeer(uint64_t local_id, uint64_t peer_id);
  NatChannel* FindOwnPrivateChannel(uint64_t local_id);
  bool HasPeerInOwnPrivateChannel(uint64_t local_id, uint64_t peer_id);
  // Whether (local_id, peer_id) has a binding: this side sent to the peer
  // or heard from it. Without one, the peer's invitation is noted: a
  // binding the game's send makes right after owes the peer's channel a
  // join (JoinOwedChannels), which no answer of the game's would make.
  bool HasBindingOrNoteInvitation(uint64_t local_id, uint64_t peer_id);
  // The worker's joins of the channels owed by bindings made after their
  // peers' invitations.
  void JoinOwedChannels();
  void RecordChannelAddress(uint64_t local_id, uint64_t channel_id);
  void RemoveChannelAddress(uint64_t local_id, uint64_t channel_id,
                            uint32_t serial);
  // `tag` rides in the data package: its type in the message flags, its
  // flag in field 5.
  bool SendChannelPackage(uint64_t sender, uint64_t receiver,
                          const uint8_t* data, uint32_t size, uint32_t ip,
                          uint16_t port, PackageTag tag);
  // Whether `local_id` blocked `message_type` of the game network's flag.
  bool IsBlocked(uint64_t local_id, uint32_t message_type,
                 uint8_t message_flag);

  // Under adapter_lock_ (the caller's). Null when the pair has no binding
  // and the bindings are at their bound.
  RtransAdapter* GetRtransAdapter(uint64_t local_id, uint64_t peer_id);
  // Under adapter_lock_: a new binding for `pair`, which has none, entered
  // at `at` (the table's lower bound of the pair); null at the bound.
  RtransAdapter* AddRtransAdapter(Bindings::iterator at, const Pair& pair);
  // Under adapter_lock_: whether the transport of `binding` (null: a pair
  // without one) may take a send of `cost` beside what all pairs hold (a
  // reliable one: the bytes and the pairs; an unreliable one, which no
  // queue keeps: the pairs, when it opens a session).
  bool AllPairsHaveRoom(const RtransAdapter* binding, uint64_t cost,
                        bool reliable);
  // Under adapter_lock_: a reliable send of `cost` the binding's transport
  // took; the measure of all send queues, each tick.
  void NoteQueued(const RtransAdapter& binding, uint64_t cost,
                  bool held_before);
  void MeasureHeldSends();
  // True when there was one.
  bool RemoveRtransAdapter(uint64_t local_id, uint64_t peer_id);
  // Tells the callbacks that the pair's session ended (kind 1).
  void ReportPeerGone(uint64_t local_id, uint64_t peer_id);
  // Every binding of `local_id`, each with its relay session; their peers.
  std::vector<uint64_t> RemoveUserRtransAdapters(uint64_t local_id);
  // Under adapter_lock_: whether another peer of the silent pair's local
  // user acknowledged a package within kOwnChannelCarriesMs.
  bool OwnChannelCarries(const Pair& silent) const;

  Options options_;
  OnlineMgr* online_;
  rtrans_v1::ConnectionMgr* connections_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> op_pending_{false};
  // Woken by a queued operation, a reliable send and a channel's finished
  // backend call, so a pass waiting on its sockets ends at once instead of
  // after its wait. Shared with the channels' backend calls, which may end
  // after the manager.
  struct WorkerWake {
    platform::WakeEvent event;
    // Set while the event is, so a burst of wakes writes it once.
    std::atomic<bool> set{false};
    // Any thread.
    void Wake() {
      if (event.valid() && !set.exchange(true)) event.Set();
    }
    // The worker, once its wait saw the event.
    void Clear() {
      set = false;
      event.Reset();
    }
  };
  std::shared_ptr<WorkerWake> wake_ = std::make_shared<WorkerWake>();
  platform::CriticalSection state_lock_;
  platform::Thread worker_thread_;
  platform::Thread timer_thread_;
  platform::SyncEvent timer_event_{false, false};
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint16_t hand_over_port_ = 0;         // host order
  bool online_callback_added_ = false;  // worker

  platform::CriticalSection op_lock_;
  std::vector<NatOperation> operations_;

  // Held by the worker through its pass but not its wait, so that the game
  // thread's drain, which only tries it, acts as the worker between passes.
  platform::CriticalSection pass_lock_;
  // The clock at the game's last drain (0: none yet), and until when the
  // channels' sockets stay in the worker's wait.
  std::atomic<uint64_t> game_read_at_{0};
  std::atomic<uint64_t> watch_until_{0};
  // Reliable packages seen: a drain that moved it wakes the worker.
  std::atomic<uint64_t> reliable_seen_{0};
  // The drain's own look, beside the worker's entries (which the worker's
  // wait uses without the pass lock); under pass_lock_.
  std::vector<platform::PollEntry> drain_entries_;
  std::vector<NatChannel*> drain_channels_;
  platform::SocketWatch drain_watch_;
  std::vector<uint64_t> drain_keys_;

  platform::CriticalSection channel_lock_;
  std::map<Pair, NatChannelAddr> channel_addrs_;
  std::map<uint64_t, OwnChannel> p2p_networking_channels_;
  std::map<uint64_t, std::set<uint32_t>> blocked_message_types_;
  // Some local id has a rule in blocked_message_types_; set under
  // channel_lock_, read without it: a game that blocks nothing costs its
  // packages in no hold of that lock.
  std::atomic<bool> has_block_rules_{false};

  // Worker only.
  uint32_t channel_serial_ = 0;
  std::list<std::unique_ptr<NatChannel>> channels_;
  // The last pass's wait: the online socket, the channels' sockets and the
  // wake event, each channel's entry beside it (null for the others).
  std::vector<platform::PollEntry> poll_entries_;
  std::vector<NatChannel*> polled_channels_;
  platform::SocketWatch poll_watch_;
  std::vector<uint64_t> poll_keys_;
  // TransportWaitMs as the last tick measured it, while no operation ran
  // since.
  int transport_wait_ms_ = 0;
  bool transport_wait_known_ = false;
  // The clock at the last tick of the transports.
  uint64_t transport_tick_at_ = 0;
  // When the online channels' timers last ran.
  uint64_t channel_timers_at_ = 0;

  platform::CriticalSection adapter_lock_;
  Bindings rtrans_adapters_;
  // Pairs invited while they had no binding, with when (bounded as the
  // bindings are; the oldest gives way), and those whose binding came since:
  // their join is owed.
  std::map<Pair, uint64_t> invited_unbound_;
  std::vector<Pair> joins_owed_;
  std::atomic<bool> joins_pending_{false};
  // Reported silent during a tick; held or removed after it.
  std::vector<Pair> unreachable_;
  // Bindings reported silent with reliable packages waiting, kept until the
  // peer acknowledges them or the hold runs out (then the game hears it).
  std::map<Pair, rtrans_v1::SilenceHold> held_reports_;
  // How far each removed binding handed up its peer's stream, for the pair's
  // next binding: the peer's side may live on and send that again.
  // Bounded as the bindings are.
  rtrans_v1::DeliveredMarks delivered_marks_{options_.max_bindings};
  // What the transports' send queues held at the last tick, with what was
  // queued since: a send is measured against them without a walk over all
  // bindings. Acknowledgements since the tick are counted at the next.
  uint64_t held_bytes_ = 0;
  size_t holding_pairs_ = 0;

  NatClientConfigStore config_;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_NAT_MGR_IMPL_H_
