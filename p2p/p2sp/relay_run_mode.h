// The run-mode switch between the direct path and the relay path: it picks a
// global run mode for the user, gives every (local, peer) session its own
// mode, routes sends, accepts, blocks and closes to one path or both, pins a
// session to the path the peer uses, keeps the packages of sessions not yet
// accepted and fans the paths' reports out to the callbacks of each message
// flag.
#ifndef VELK_P2P_P2SP_RELAY_RUN_MODE_H_
#define VELK_P2P_P2SP_RELAY_RUN_MODE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "p2p/p2sp/critical_section_holder.h"
#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/p2p_networking_callback.h"
#include "p2p/p2sp/relay_run_stat.h"
#include "p2p/p2sp/run_mode_callbacks.h"
#include "sdk/common/published_snapshot.h"

namespace velk::service {

// Run modes, for the global mode and for sessions.
inline constexpr int32_t kRunModeOriginal = 0;
inline constexpr int32_t kRunModeDual = 1;
inline constexpr int32_t kRunModeOriginalFirst = 2;
inline constexpr int32_t kRunModeP2SPFirst = 3;
inline constexpr int32_t kRunModeFollowGlobal = 99;
inline constexpr int32_t kRunModeOriginalFix = 100;
inline constexpr int32_t kRunModeP2SPFix = 101;

// Where a report came from.
inline constexpr uint8_t kSourceOriginal = 0;
inline constexpr uint8_t kSourceP2SP = 1;

// Connect states of a (local, peer, flag) session.
inline constexpr int32_t kSessCreated = 0;
inline constexpr int32_t kSessAnnounced = 1;
inline constexpr int32_t kSessAccepted = 2;

class RelayRunMode;

// A path's reports, forwarded to the switch tagged with where they came
// from. A detached adapter ignores every report.
class SourceTaggedCallback : public IP2PNetworkingCallback {
 public:
  SourceTaggedCallback(RelayRunMode* owner, uint8_t source)
      : owner_(owner), source_(source) {}
  void OnUserPackageReceived(uint64_t remote_peer, uint64_t local_peer,
                             const void* data, uint32_t data_len,
                             uint32_t message_type,
                             uint8_t message_flag) override;
  void OnUserP2PRequestNotify(uint64_t local_peer, uint64_t remote_peer,
                              uint8_t message_flag) override;
  void OnP2PNetworkingException(uint64_t local_peer, uint64_t remote_peer,
                                uint32_t exception_kind) override;
  void OnVelkIdActivated(uint64_t velk_id, uint32_t result) override;
  void OnVelkIdDeactivated(uint64_t velk_id, uint32_t result) override;
  bool OnReliablePackageReceived(uint64_t remote_peer, uint64_t local_peer,
                                 const void* data, uint32_t data_len,
                                 uint32_t message_type,
                                 uint8_t message_flag) override;
  void Detach() { owner_ = nullptr; }

 private:
  std::atomic<RelayRunMode*> owner_;
  const uint8_t source_;
};

// What the direct path calls (source 0, "Original").
class GameP2PCallback final : public SourceTaggedCallback {
 public:
  explicit GameP2PCallback(RelayRunMode* owner)
      : SourceTaggedCallback(owner, kSourceOriginal) {}
};

// What the relay path calls (source 1, "P2SP").
class P2SPCallback final : public SourceTaggedCallback {
 public:
  explicit P2SPCallback(RelayRunMode* owner)
      : SourceTaggedCallback(owner, kSourceP2SP) {}
};

// Callers: the game thread (entry points, network component, room chat), the
// direct path's threads (its adapter, UpdateRelayMode, DeleteRelaySession)
// and the relay worker (its adapter, DeleteRelaySession, DeleteRelayStat,
// GetRunStatQos).
//
// Locks, each taken alone except as noted: lock A the changes of the session
// run-mode table and the statistics (each change publishes both as one
// snapshot, which packages read without a lock; modes and counters are
// atomics in objects the snapshot keeps alive), mutex C the connect-state
// table with its saved packages, mutex D the callback list, mutex P the relay
// path's ready flag (read without it) and the pending activations and block
// rules.
// Saved packages are handed on outside C (DeliverPkgSaved), on the thread
// that accepted or on the direct path's worker when they are offered again
// (OfferHeldSaved). P is held while items go to the relay manager (P, then
// the manager's queue lock).
class RelayRunMode {
 public:
  // The process's switch, created on first use and kept to the end of the
  // process.
  static RelayRunMode& GetInstance();

  // A switch of its own (tests): reads the relay parameters of the service
  // layer and the master id of the library to choose its global mode.
  RelayRunMode();
  ~RelayRunMode();
  RelayRunMode(const RelayRunMode&) = delete;
  RelayRunMode& operator=(const RelayRunMode&) = delete;

  // The process switch's operations that the paths call back, for the
  // engines' env. Each call reaches the switch as it is then: handing them
  // over makes no switch.
  static RunModeCallbacks ProcessPathCallbacks();

  IP2PNetworkingCallback* direct_adapter() { return &direct_adapter_; }
  IP2PNetworkingCallback* relay_adapter() { return &relay_adapter_; }

  // --- Configuration and the relay path ---------------------------------

  // A new client configuration from the direct path. Unchanged values do
  // nothing more; changed ones choose the global mode again (existing
  // sessions keep theirs) and start the relay path when it is not ready and
  // the new mode is not 0.
  void UpdateRelayMode(int32_t base_relay_mode, int32_t target_relay_mode,
                       int32_t relay_match_ratio);
  int32_t relay_run_mode() const { return relay_run_mode_; }
  // Whether the relay path is ready (StartRelayPath succeeded, no
  // StopRelayPath since). Any thread, taking no lock, so the relay worker may
  // ask while a stop waits for it.
  bool IsP2SPRelayInited();
  // Appends the direct-path adapter to the direct-path manager's callbacks,
  // once per switch.
  void AttachToDirectPath();
  // Starts the relay worker and makes the relay path ready: the adapter
  // joins the relay callback set (once), then the pending activations and
  // block rules are queued in id order. True when the path is ready (also
  // when it already was); false without a relay manager or when its worker
  // cannot start, leaving the path not ready.
  bool StartRelayPath();
  // Stops a ready relay path; the pending sets stay for the next start.
  void StopRelayPath();

  // --- Outgoing operations (game thread) --------------------------------

  // These four act on both paths whatever the mode; before the relay path
  // is ready they wait in the pending sets.
  void ActivateUser(uint64_t local_id);
  void DeactivateUser(uint64_t local_id);
  void BlockMessageType(uint64_t local_id, uint32_t message_type);
  void UnblockMessageType(uint64_t local_id, uint32_t message_type);
  // Opens the session (accepted state, delivering what was saved for it)
  // and sends on the session's path. False when the path refused it or the
  // mode is wrong.
  bool SendPackageToUser(uint64_t local_id, uint64_t peer_id, const void* data,
                         uint32_t data_len, bool reliable,
                         uint32_t message_type, uint8_t message_flag);
  // Accepts the session of `message_flag`, delivering its saved packages;
  // the path hears of it only when no flag of the pair was accepted before.
  void AcceptP2PRequest(uint64_t local_id, uint64_t peer_id,
                        uint8_t message_flag);
  // Closes the network API's session (flag 1); the paths close it only when
  // no other flag still holds the pair. False for a wrong mode.
  bool CloseUserP2PSession(uint64_t local_id, uint64_t peer_id);

  // --- Callback list ----------------------------------------------------

  struct Registered {
    IP2PNetworkingCallback* callback;
    uint8_t message_flag;
  };
  void AddP2PNetworkCallback(IP2PNetworkingCallback* callback,
                             uint8_t message_flag);
  // Removes the first registration equal in both.
  void DeleteP2PNetworkCallback(IP2PNetworkingCallback* callback,
                                uint8_t message_flag);
  std::vector<Registered> GetCallbacks();
  // The current list, shared.
  std::shared_ptr<const std::vector<Registered>> CallbackSnapshot();

  // --- Session run modes ------------------------------------------------

  // The stored mode of the session, created with the global mode.
  int32_t SessionRunMode(uint64_t local_id, uint64_t peer_id);
  // An existing record takes `mode`; a missing one is not created.
  void UpdateSessionMode(uint64_t local_id, uint64_t peer_id, int32_t mode);
  // A path's session ended.
  void DeleteRelaySession(uint64_t local_id, uint64_t peer_id);

  // --- Reports of the paths (through the adapters) ----------------------

  void OnUserPackageReceived(uint8_t source, uint64_t sender, uint64_t receiver,
                             const void* data, uint32_t data_len,
                             uint32_t message_type, uint8_t message_flag);
  // A package of the pair's reliable stream: false when the session's
  // consumer cannot take it now, when saved packages of the session that the
  // consumer did not take still wait, or when it waits for the game's accept
  // and the saved packages fill their bound; the path's transport offers it
  // again.
  bool OnReliablePackageReceived(uint8_t source, uint64_t sender,
                                 uint64_t receiver, const void* data,
                                 uint32_t data_len, uint32_t message_type,
                                 uint8_t message_flag);
  void OnUserP2PRequestNotify(uint8_t source, uint64_t local_id,
                              uint64_t peer_id, uint8_t message_flag);
  void OnP2PNetworkingException(uint8_t source, uint64_t local_id,
                                uint64_t peer_id, uint32_t exception_kind);
  void OnVelkIdActivated(uint8_t source, uint64_t velk_id, uint32_t result);
  void OnVelkIdDeactivated(uint8_t source, uint64_t velk_id, uint32_t result);

  // --- Connect states and saved packages (mutex C) ----------------------

  // True when the record was created or its state changed.
  bool UpdateSessConnectState(uint64_t local_id, uint64_t peer_id,
                              uint8_t message_flag, int32_t state);
  void DeleteSessConnectState(uint64_t local_id, uint64_t peer_id,
                              uint8_t message_flag);
  // True when some flag of the pair, other than `except_flag`, is accepted.
  bool IsSessionStateAccepted(uint64_t local_id, uint64_t peer_id,
                              int except_flag = -1);
  // Writes the state of an existing record; creates a missing one in state
  // 0 and leaves `state` alone. A null `state` does nothing.
  void GetSessionState(uint64_t local_id, uint64_t peer_id,
                       uint8_t message_flag, int32_t* state);
  // Keeps a copy of the package on the record of (receiver, sender, flag),
  // however many come before the accept, remembering whether it came
  // reliable; past the byte bound of all saved packages the package itself
  // is not kept, and false is answered (a reliable one then stays with its
  // transport). Without a record it is discarded (true).
  bool SavePkg(uint8_t source, int32_t mode, uint64_t sender, uint64_t receiver,
               const void* data, uint32_t data_len, uint32_t message_type,
               uint8_t message_flag, bool reliable);
  // An accepted record hands its saved packages, oldest first, to the
  // callbacks of its flag, a reliable one offered as the path offers it.
  // Called without mutex C held, by the thread BeginDeliveryLocked gave
  // `delivery`: the callbacks run outside mutex C (a consumer may wait for a
  // thread that is waiting for it), while packages that arrive meanwhile
  // join the saved ones, so none overtakes them. A reliable one the consumer
  // does not take stays saved with all behind it, in order, for
  // OfferHeldSaved: the peer's transport acknowledged it and never sends it
  // again. A record closed meanwhile drops what this hand-on had left; one
  // made anew keeps its own.
  void DeliverPkgSaved(uint64_t local_id, uint64_t peer_id,
                       uint8_t message_flag, uint64_t delivery);
  // Under mutex C, with the record accepted: packages that arrive from now
  // until DeliverPkgSaved has handed on the saved ones are saved too. The
  // hand-on's mark, for DeliverPkgSaved; 0 when the record is missing or a
  // hand-on is under way already (that one, on this thread or another,
  // hands on what is saved, in order).
  uint64_t BeginDeliveryLocked(uint64_t local_id, uint64_t peer_id,
                               uint8_t message_flag);
  // Under mutex C: while the record of (receiver, sender, flag) hands on its
  // saved packages, keeps the package behind them and answers true. Past
  // the byte bound too: the session is accepted, and its package must not
  // be lost. Not while the record holds packages its consumer did not take
  // (HoldsSavedLocked).
  bool SaveIfDeliveringLocked(uint8_t source, int32_t mode, uint64_t sender,
                              uint64_t receiver, const void* data,
                              uint32_t data_len, uint32_t message_type,
                              uint8_t message_flag, bool reliable);
  // Under mutex C: the accepted record of (receiver, sender, flag) holds
  // saved packages its consumer did not take. Its packages must wait behind
  // them: a reliable one is not taken (it stays with its transport), an
  // unreliable one is saved behind them within the byte bound.
  bool HoldsSavedLocked(uint64_t receiver, uint64_t sender,
                        uint8_t message_flag);
  // Offers again, oldest first, the saved packages that the consumers of
  // accepted sessions did not take. The direct path's worker calls it on
  // each pass, before its transports offer again what they keep; without
  // such packages it costs one atomic load.
  void OfferHeldSaved();
  size_t SavedPackageCount(uint64_t local_id, uint64_t peer_id,
                           uint8_t message_flag);

  // --- Run statistics (lock A) ------------------------------------------

  // A copy of the record, created zeroed when missing.
  RelayRunStat GetRunStat(uint64_t local_id, uint64_t peer_id);
  void DeleteRelayStat(uint64_t local_id, uint64_t peer_id);
  // The short text in mode 1, an empty text otherwise.
  std::string GetRunStatQos(uint64_t local_id, uint64_t peer_id);

 private:
  using SessionKey = std::pair<uint64_t, uint64_t>;
  using ConnectKey = std::tuple<uint64_t, uint64_t, uint8_t>;
  struct SavedPackage {
    uint32_t message_type;
    std::string data;
    int32_t mode;
    uint8_t source;
    bool reliable;
  };
  struct ConnectState {
    int32_t state = kSessCreated;
    std::deque<SavedPackage> saved;
    // Not 0: a thread hands on the saved packages under this mark; packages
    // that arrive are saved behind them, and no second thread hands on
    // batches of the record.
    uint64_t delivery = 0;
    // The consumer did not take a saved reliable package: it waits, with
    // all behind it, for OfferHeldSaved, and new packages wait behind it.
    bool held = false;
  };
  // Appends the package to the record's saved ones, counting its bytes.
  void KeepSavedLocked(ConnectState* record, uint8_t source, int32_t mode,
                       const void* data, uint32_t data_len,
                       uint32_t message_type, bool reliable);
  struct SessionRecord {
    explicit SessionRecord(int32_t initial_mode) : mode(initial_mode) {}
    std::atomic<int32_t> mode;
    // AcceptedMark(epoch, flag): the flag of the pair was accepted when the
    // connect states stood at that epoch. While they still do, a package of
    // that flag needs no look at them (0: nothing seen).
    std::atomic<uint64_t> accepted{0};
  };
  // A pair's record and statistics as published; either may be missing
  // (each is dropped on its own).
  struct SessionRow {
    SessionKey key;
    std::shared_ptr<SessionRecord> record;
    std::shared_ptr<RelayRunCounters> stat;
  };
  struct SessionTable {
    std::vector<SessionRow> rows;  // sorted by key
  };
  // Ordered by local id first: rules replay in id order.
  struct BlockRule {
    uint64_t local_id;
    uint8_t message_flag;
    uint32_t message_type;
    auto operator<=>(const BlockRule&) const = default;
  };

  void ChooseRunMode();
  int32_t Resolve(int32_t mode) const;
  // The pair's row with its record (`with_record`) and statistics
  // (`with_stat`), made when missing; read without a lock while they exist.
  // The row is the published one, valid until this thread next reads the
  // session table, or `*made`, which holds what had to be made. Inlined:
  // it is most of what a package costs the switch.
  __attribute__((always_inline)) const SessionRow& Session(uint64_t local_id,
                                                           uint64_t peer_id,
                                                           bool with_record,
                                                           bool with_stat,
                                                           SessionRow* made) {
    const std::vector<SessionRow>& rows = sessions_.Read().rows;
    const SessionKey key{local_id, peer_id};
    auto row = std::lower_bound(
        rows.begin(), rows.end(), key,
        [](const SessionRow& r, const SessionKey& k) { return r.key < k; });
    if (row != rows.end() && row->key == key &&
        (row->record != nullptr || !with_record) &&
        (row->stat != nullptr || !with_stat)) [[likely]] {
      return *row;
    }
    return MakeSession(local_id, peer_id, with_record, with_stat, made);
  }
  __attribute__((noinline, cold)) const SessionRow& MakeSession(
      uint64_t local_id, uint64_t peer_id, bool with_record, bool with_stat,
      SessionRow* made);
  // Under lock A; `*changed` set when an entry was created.
  const std::shared_ptr<SessionRecord>& GetSessRecord(uint64_t local_id,
                                                      uint64_t peer_id,
                                                      bool* changed);
  const std::shared_ptr<RelayRunCounters>& GetStatLocked(uint64_t local_id,
                                                         uint64_t peer_id,
                                                         bool* changed);
  // Under lock A, after every change of the two tables.
  void PublishSessionsLocked();
  // Inlined, as ThreadCallbacks and DeliverToRegistered: every package asks.
  __attribute__((always_inline)) bool RelayFiltered(uint8_t source,
                                                    int32_t mode) const;
  // Whether a callback of `message_flag` is registered.
  bool HasCallbackOf(uint8_t message_flag);
  // Accepts the pair's session on the path(s) of `mode` (resolved).
  void AcceptOnPath(uint64_t local_id, uint64_t peer_id, int32_t mode);
  // The session's mode after a report from `source`: a session of mode 0
  // that hears its peer on the relay path is pinned to it (101).
  int32_t AdoptRelayPath(uint8_t source, uint64_t local_id, uint64_t peer_id,
                         int32_t mode);
  bool InitP2SPRelayLocked();                                  // mutex P held
  void PushRelayItem(std::unique_ptr<NatOperationItem> item);  // P held
  void DropSavedLocked(ConnectState* record);                  // C held

  // The current callback list as this thread last took it, taken afresh
  // (under D) only when it changed since: a package costs no lock for it.
  __attribute__((always_inline)) const std::vector<Registered>&
  ThreadCallbacks();

  // A send's look at the connect states when its flag is not marked
  // accepted: opens the session as SendPackageToUser describes, marks it
  // for the next sends and answers the session's mode (resolved).
  __attribute__((noinline)) int32_t OpenSessionForSend(uint64_t local_id,
                                                       uint64_t peer_id,
                                                       uint8_t message_flag);
  // Both reports of a package; `reliable` offers it (false: not taken).
  bool ReceivePackage(uint8_t source, bool reliable, uint64_t sender,
                      uint64_t receiver, const void* data, uint32_t data_len,
                      uint32_t message_type, uint8_t message_flag);
  // The rest of ReceivePackage's cases: a reliable package, one of a flag
  // not accepted yet (or since the connect states changed), of a session
  // whose mode the package fixes, or from the relay path. `session` and
  // `record` are ReceivePackage's, read for the package.
  __attribute__((noinline)) bool ReceiveOnSlowPath(
      uint8_t source, bool reliable, uint64_t sender, uint64_t receiver,
      const void* data, uint32_t data_len, uint32_t message_type,
      uint8_t message_flag, const SessionRow& session, SessionRecord& record,
      int32_t mode, bool accepted);
  // False when a consumer did not take a reliable package.
  __attribute__((always_inline)) bool DeliverToRegistered(
      uint8_t source, int32_t mode, uint64_t sender, uint64_t receiver,
      const void* data, uint32_t data_len, uint32_t message_type,
      uint8_t message_flag, bool reliable);
  // The same, for the saved packages' hand-on.
  bool NotifyUserPackageReceived(uint8_t source, int32_t mode, uint64_t sender,
                                 uint64_t receiver, const void* data,
                                 uint32_t data_len, uint32_t message_type,
                                 uint8_t message_flag, bool reliable = false);
  void NotifyUserP2PRequest(uint8_t source, int32_t mode, uint64_t local_id,
                            uint64_t peer_id, uint8_t message_flag);
  void NotifyP2PNetworkingException(uint8_t source, int32_t mode,
                                    uint64_t local_id, uint64_t peer_id,
                                    uint32_t exception_kind);

  // Changed under lock A, read by reports through sessions_.
  std::map<SessionKey, std::shared_ptr<RelayRunCounters>> run_stats_;
  std::map<SessionKey, std::shared_ptr<SessionRecord>> session_modes_;
  PublishedSnapshot<SessionTable> sessions_;
  std::recursive_mutex connect_lock_;  // mutex C
  std::map<ConnectKey, ConnectState> connect_states_;
  // Moves, under C, with every change of a connect state.
  std::atomic<uint64_t> connect_epoch_{1};
  // All saved packages, held ones too, under C: they are what the bound
  // keeps in check, and a package past it is refused or dropped as any.
  uint64_t saved_bytes_ = 0;
  const uint64_t max_saved_bytes_;
  uint64_t last_delivery_ = 0;  // the latest hand-on's mark, under C
  // Some record may hold packages for OfferHeldSaved; set and cleared under
  // C, read without it.
  std::atomic<bool> saved_held_{false};

  std::mutex relay_lock_;  // mutex P
  // Changed under P, read without it: the relay worker asks it of its
  // packages, and a stop holds P while it waits for that worker.
  std::atomic<bool> p2sp_relay_inited_{false};
  bool relay_adapter_added_ = false;
  std::set<uint64_t> pending_activations_;
  std::set<BlockRule> pending_block_rules_;

  std::atomic<bool> direct_adapter_added_{false};
  std::atomic<int32_t> relay_run_mode_{0};
  std::atomic<int32_t> base_relay_mode_{0};
  std::atomic<int32_t> target_relay_mode_{0};
  std::atomic<int32_t> relay_match_ratio_{0};
  std::atomic<int32_t> bucket_{0};

  GameP2PCallback direct_adapter_;
  P2SPCallback relay_adapter_;
  CriticalSectionHolder mode_lock_;  // lock A

  std::mutex callback_lock_;  // mutex D
  // Replaced whole on each change, so a report takes the list without
  // copying it.
  std::shared_ptr<const std::vector<Registered>> callbacks_ =
      std::make_shared<const std::vector<Registered>>();
  // Which list callbacks_ holds, unique in the process; set under D.
  std::atomic<uint64_t> callbacks_generation_;
  // The lists replaced, kept to the switch's end: a thread may still walk
  // one it took before (ThreadCallbacks). Registrations change a few times
  // in a game's life.
  std::vector<std::shared_ptr<const std::vector<Registered>>>
      retired_callbacks_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_RUN_MODE_H_
