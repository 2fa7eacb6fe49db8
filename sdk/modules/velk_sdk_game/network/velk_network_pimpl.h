// The game network component behind VelkNetwork: it queues what the peer-to-
// peer library receives for the game's local ids, turns session requests and
// failures into the events 16001 and 16002, and hands sends, accepts, blocks
// and closes to the library. It is the library's callback of message flag 1.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_VELK_NETWORK_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_VELK_NETWORK_PIMPL_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "p2p/p2sp/p2p_networking_callback.h"
#include "platform/critical_section.h"
#include "sdk/common/fixed_mpool.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"

namespace velk {

// The largest package the component queues, and the chunk sizes of its
// pools (a package takes the smallest that holds it).
inline constexpr uint32_t kNetworkMaxPackageBytes = 1228800;
inline constexpr uint32_t kNetworkMaxUnreliableBytes = 1200;
inline constexpr uint32_t kNetworkMaxReliableBytes = 1048576;
inline constexpr int32_t kResultDataLengthOutOfRange = 15010;
inline constexpr int32_t kQosNetworkException = 20004;

// Interface operations and the id operations run on the game thread (the
// game-server component may call the id operations from its tasks); the
// callback slots run on the library's threads. `lock_` guards the tables,
// the queue and the pools; it is never held while calling into the library
// or the callback manager, nor while copying in a package larger than 1200
// bytes (a game's read never waits behind a long copy).
class VelkNetwork::Pimpl final
    : public service::IP2PNetworkingCallback,
      public std::enable_shared_from_this<VelkNetwork::Pimpl> {
 public:
  // What the component asks of the SDK around it; tests replace parts.
  struct Outside {
    std::function<void(const qos::QosRecord&)> report_qos;
    std::function<bool(const std::string& domain,
                       std::vector<std::string>* ips)>
        domain_ips;
    // Where the pools' blocks come from; null: the heap.
    fixed_mpool_allocator* pool_allocator = nullptr;
    // The paths' read of what waits on their sockets, which the game's
    // look for packages runs when none is queued (null: nothing); what it
    // reads arrives through the callback slots before it returns.
    std::function<void()> drain_paths;
  };
  static Outside DefaultOutside();

  Pimpl();
  explicit Pimpl(Outside outside);
  ~Pimpl() override;
  Pimpl(const Pimpl&) = delete;
  Pimpl& operator=(const Pimpl&) = delete;

  // True once the game and user ids are known and the component listens to
  // the library (flag 1); false when either id is 0.
  bool Initialize();
  // Stops the library when it has a master id (also when the module was
  // never initialized), drops every queued package and registered id, and
  // stops listening: a later Initialize starts over.
  bool Uninitialize();
  // Starts the library for `velk_id` unless it already has a master id, or
  // the module was uninitialized and not initialized again since.
  void SetMasterVelkID(VelkID velk_id);
  bool ActivateVelkID(VelkID velk_id);
  bool InactivateVelkID(VelkID velk_id);
  bool IsVelkIDActivate(VelkID velk_id);

  // Results: 8 offline, 15001 before Initialize, 2 an id of 0, else 0.
  VelkResult AcceptSessionRequest(VelkID local_peer, VelkID remote_peer);
  // Results: 8 offline, 15001 before Initialize, 2 an id of 0, no data or a
  // local id that is neither the player's nor activated, 15010 above 1200
  // bytes (unreliable) or 1048576 bytes (reliable), 1 when the library
  // refused.
  VelkResult SendData(VelkID local_peer, VelkID remote_peer, const void* data,
                      uint32_t data_len, uint32_t message_type, bool reliable);
  // The local id, length and type of the first package of a registered id;
  // packages of ids no longer registered are dropped on the way. With none
  // queued, the paths first read what waits on their sockets on this thread.
  bool IsDataReady(VelkID* local_peer, uint32_t* data_len,
                   uint32_t* message_type);
  // Copies the oldest package of (local_peer, message_type) and removes it;
  // with none queued, the paths first read what waits on their sockets.
  // Results: 2001 before Initialize, 2 a null buffer, 15003 no such package,
  // 4 a buffer smaller than the package (which stays queued).
  VelkResult ReadData(VelkID local_peer, VelkID* remote_peer, void* data_buf,
                      uint32_t data_len, uint32_t message_type);
  // Results: 8 offline, 15001 before Initialize, 2 an id or type of 0,
  // else 0.
  VelkResult BlockMessageType(VelkID local_peer, uint32_t message_type);
  VelkResult UnblockMessageType(VelkID local_peer, uint32_t message_type);
  // Results: 8 offline, 15001 before Initialize, 2 an id of 0 or a session
  // the local id does not
  // have; else 0, with that peer's queued packages dropped.
  VelkResult CloseSession(VelkID local_peer, VelkID remote_peer);
  // Appends the policy's addresses of `domain`. Results: 8 offline, 2 an
  // empty domain or a null list, 1 no addresses known.
  VelkResult ResolveHostname(const VelkString& domain,
                             VelkArray<VelkString>* ip_list);

  // Callback slots (library threads).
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
  // A reliable package that does not fit beside what waits unread is not
  // taken (false), so its transport holds it back, unacknowledged, and the
  // peer's sends wait; an unreliable one past the bound is dropped.
  bool OnReliablePackageReceived(uint64_t remote_peer, uint64_t local_peer,
                                 const void* data, uint32_t data_len,
                                 uint32_t message_type,
                                 uint8_t message_flag) override;

  size_t QueuedPackages();

 private:
  struct ReceivedPackage {
    uint64_t remote_peer;
    uint64_t local_peer;
    uint32_t message_type;
    uint32_t length;
    void* buffer;  // null: a hole left by a package taken behind the front
  };

  // The player's id, or one given to ActivateVelkID.
  bool IsOwnId(uint64_t id);
  // Both slots of a received package: false only for a reliable one past
  // the bound of unread bytes.
  bool Receive(uint64_t remote_peer, uint64_t local_peer, const void* data,
               uint32_t data_len, uint32_t message_type, uint8_t message_flag,
               bool reliable);
  // 8 offline (before any other test), 15001 before Initialize, else 0:
  // the first answer of the calls that act on sessions.
  VelkResult Unavailable(const char* call) const;
  // The size class of a package: 0 to 3 for the 1200, 12000, 120000 and
  // 1228800 pools.
  static int SizeClass(uint32_t length);
  // `lock_` held. Chunks come from the class's spares first, then its pool.
  void* NewPackageBuffer(uint32_t length);
  // `lock_` held. A chunk goes back to the spares of its class while they
  // are short, else to the pool that owns it.
  void DeletePackageBuffer(void* buffer, uint32_t length);
  // `lock_` held, as the last step of every change of the queue's front or
  // of the local-peer table's keys: publishes what IsDataReady answers.
  void PublishFrontLocked();
  // `lock_` held. Frees the package's chunk and leaves a hole in its slot;
  // ShedHolesLocked then takes the holes out.
  void DropLocked(ReceivedPackage* package);
  // `lock_` held. Holes at the front go; the whole queue is closed up once
  // holes outnumber packages, so reads behind the front cannot grow it.
  void ShedHolesLocked();
  void DropAllLocked();
  // Without `lock_`, which the paths' deliveries take: when the published
  // front says nothing is queued, the paths read what waits for the game.
  void DrainPathsWhenEmpty();

  const Outside outside_;
  std::atomic<bool> inited_{false};
  // Orders the library's start against Uninitialize's stop, so that nothing
  // starts it once stopped: a pool worker still creating a game server
  // during VelkFinalize would start threads nobody stops before the exit.
  std::mutex nat_lock_;
  bool stopped_ = false;  // under nat_lock_
  std::atomic<uint64_t> game_id_{0};
  std::atomic<uint64_t> velk_id_{0};
  const uint64_t max_queued_bytes_;
  const uint64_t max_queued_packages_;

  // A local id's remote peers, sorted. Every send and every package in
  // looks here: a game's few peers sit in a line or two, where a tree took
  // a node (and a cold line) for each step of the look.
  class PeerIds {
   public:
    void Insert(uint64_t id) {
      auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
      if (at == ids_.end() || *at != id) ids_.insert(at, id);
    }
    void Erase(uint64_t id) {
      auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
      if (at != ids_.end() && *at == id) ids_.erase(at);
    }
    bool Contains(uint64_t id) const {
      return std::binary_search(ids_.begin(), ids_.end(), id);
    }
    void Clear() { ids_.clear(); }

   private:
    std::vector<uint64_t> ids_;
  };

  platform::CriticalSection lock_;
  std::map<uint64_t, PeerIds> local_peers_;
  std::set<uint64_t> activated_;
  // The ids given to ActivateVelkID and not inactivated: with the player's,
  // the local ids a send may come from.
  std::set<uint64_t> own_ids_;
  // In arrival order, with holes: no allocation per package, and a package
  // taken behind the front costs no shifting.
  std::deque<ReceivedPackage> queue_;
  size_t queued_packages_ = 0;
  size_t holes_ = 0;
  uint64_t queued_bytes_ = 0;
  // Packages counted with queued_bytes_: taken in, not yet read or dropped
  // (also those still being copied in, which queued_packages_ leaves out).
  uint64_t counted_packages_ = 0;
  // A reliable package waits at its transport for room; said once per wait.
  bool holding_logged_ = false;
  fixed_mpool pool_1200_;
  fixed_mpool pool_12000_;
  fixed_mpool pool_120000_;
  fixed_mpool pool_1228800_;
  // Freed chunks kept for the next packages of their class: the pools'
  // ownership checks walk every block, which a busy queue would pay for
  // on each package.
  std::vector<void*> spare_chunks_[4];

  // What IsDataReady answers, published under `lock_` for the game's poll to
  // read without it (a seqlock): one lock fewer per package. The count is odd
  // while a publication is under way; a read that meets one, or sees the
  // count move, takes the lock instead. The fields are stored with release
  // and loaded with acquire, so a read that sees any field of a later
  // publication also sees that publication's odd count on its second look.
  enum FrontState : uint32_t {
    kFrontEmpty,       // no package queued
    kFrontReady,       // the front's local id was registered when published
    kFrontUnresolved,  // the front's local id is gone: the lock path drops it
  };
  std::atomic<uint32_t> front_seq_{0};
  std::atomic<uint32_t> front_state_{kFrontEmpty};
  std::atomic<uint64_t> front_local_peer_{0};
  // The length in the high half, the message type in the low half.
  std::atomic<uint64_t> front_length_type_{0};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_VELK_NETWORK_PIMPL_H_
