/*
 * Keeps the packages that peers send in one queue until the game reads them, and carries the
 * game's sends and session calls to the peer-to-peer service. Packages enter on the paths' threads
 * through Receive, which admits those for a local id listed in local_peers_ within a byte and a
 * package bound; IsDataReady then looks at the front and ReadData takes out the first match. lock_
 * guards the queue, the peer sets and the package buffers, and a copy of the front is published in
 * atomics so that a poll can be answered without it. nat_lock_ separately orders the library's
 * start and stop. Most session calls need a successful Initialize first; Uninitialize drops what
 * is unread, after which Initialize may run again.
 */
#include "sdk/modules/velk_sdk_game/network/velk_network_pimpl.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "p2p/direct/nat_mgr_impl.h"
#include "p2p/p2sp/p2p_settings.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/relay_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/qos/qos_id_halves.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_share/service/service_policy.h"
#include "sdk/public/velk_network_events.h"

namespace velk {
namespace {

// Notices: a peer's session request and a session's failure.
const NoticeIds kNotices{kVelkEventNetworkCreateSessionRequest,
                         kVelkEventNetworkCreateSessionFailed};

// The one wiring point of the peer-to-peer core: both paths fill their seams
// as the library loads, side by side, from the component every network call
// goes through, and get the run-mode switch's callbacks in their env. The
// direct mode opens a socket and starts its threads only at NatModuleInit;
// the relay manager's worker starts only when a relay run mode asks for it.
[[maybe_unused]] const bool kDirectModeInstalled =
    (service::NatMgrImpl::InstallForProcess(
         service::RelayRunMode::ProcessPathCallbacks()),
     true);
// The comma operator discards the install call's result and yields true, so the constant exists to
// run the call during static initialization. Within this file it runs after the direct mode's
// install, because such initializers run in the order of their definitions.
[[maybe_unused]] const bool kRelayMgrInstalled =
    (service::RelayMgr::InstallForProcess(service::ProcessRelayComponents(
         service::RelayRunMode::ProcessPathCallbacks())),
     true);

using ull = unsigned long long;
using Hold = std::lock_guard<platform::CriticalSection>;

bool Offline() { return VelkSDKGlobal::Instance().IsOfflineMode(); }
constexpr VelkResult kOffline = static_cast<VelkResult>(kResultOfflineMode);

// Kinds 1 to 6 map one to one onto the results 15004 to 15009, so kind 3 gives 15006. Kind 0 and
// anything above 6 fall back to the general network error instead of landing on an unrelated code.
VelkResult ExceptionResult(uint32_t kind) {
  if (kind >= 1 && kind <= 6) return static_cast<VelkResult>(15003 + kind);
  return kErrorNetworkError;
}

}  // namespace

// The hooks through which the component reaches process-wide services. An Outside given to the
// other constructor may leave these three empty: each is tested before it is called.
VelkNetwork::Pimpl::Outside VelkNetwork::Pimpl::DefaultOutside() {
  Outside outside;
  outside.report_qos = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  outside.domain_ips = [](const std::string& domain,
                          std::vector<std::string>* ips) {
    return service::ServicePolicy::Instance().GetServiceDomainIps(domain, ips);
  };
  outside.drain_paths = [] { service::DrainWaitingPackages(); };
  return outside;
}

VelkNetwork::Pimpl::Pimpl() : Pimpl(DefaultOutside()) {}

// The bounds are read once, here, so a setting changed later has no effect on this object. The
// pools take their allocator from outside_, not from the moved-from parameter, so outside_ has to
// be declared ahead of them in the class. Their chunk sizes must stay equal to the limits in
// SizeClass, or a package could be copied into a chunk too small for it.
VelkNetwork::Pimpl::Pimpl(Outside outside)
    : outside_(std::move(outside)),
      max_queued_bytes_(service::ByteBoundSetting(
          service::kQueuedBytesSetting, service::kDefaultQueuedBytes,
          service::kLargestPackageBytes)),
      max_queued_packages_(service::CountBoundSetting(
          service::kQueuedPackagesSetting, service::kDefaultQueuedPackages,
          service::kLeastQueuedPackages, 1ull << 24)),
      pool_1200_(1200, outside_.pool_allocator),
      pool_12000_(12000, outside_.pool_allocator),
      pool_120000_(120000, outside_.pool_allocator),
      pool_1228800_(1228800, outside_.pool_allocator) {}

VelkNetwork::Pimpl::~Pimpl() {
  // Only a component that listens asks for the switch: a process that never
  // used the network does not create it during its exit.
  if (inited_) {
    service::RelayRunMode::GetInstance().DeleteP2PNetworkCallback(
        this, service::kNetworkApiMessageFlag);
  }
  // The helpers whose names end in Locked expect the caller to hold lock_, here as everywhere
  // else.
  Hold hold(lock_);
  DropAllLocked();
}

// A failure leaves inited_ false and no callback registered, so a later call starts over and reads
// the ids again. Once it has succeeded, a repeated call returns true without rereading them.
bool VelkNetwork::Pimpl::Initialize() {
  if (inited_) {
    VELK_LOGF_TRACE("[VelkNetwork]Initialize, init had been finished");
    return true;
  }
  game_id_ = CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  velk_id_ = CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  VELK_LOGF_TRACE("[VelkNetwork]Initialize, game_id_ = [%llu]",
                  static_cast<ull>(game_id_.load()));
  VELK_LOGF_TRACE("[VelkNetwork]Initialize, velk_id_ = [%llu]",
                  static_cast<ull>(velk_id_.load()));
  if (game_id_ == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]Initialize, game_id_ is invalid");
    return false;
  }
  if (velk_id_ == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]Initialize, velk_id_ is invalid");
    return false;
  }
  // Comes before the callback is registered: Receive drops a package whose local id has no entry
  // in local_peers_, and this creates the player's entry. With another launch type the entry
  // appears only through a later ActivateVelkID or AcceptSessionRequest.
  if (VelkUtils::Instance().GetLaunchAppType() == 1) {
    ActivateVelkID(VelkID(velk_id_));
  }
  service::RelayRunMode::GetInstance().AddP2PNetworkCallback(
      this, service::kNetworkApiMessageFlag);
  {
    // SetMasterVelkID tests stopped_ under the same mutex. After an Uninitialize it refuses to
    // start the library until this line has run.
    std::lock_guard<std::mutex> nat(nat_lock_);
    stopped_ = false;
  }
  inited_ = true;
  return true;
}

// Stops the library first and the package side second, each under its own mutex, and the first is
// released before lock_ is taken. Every way out returns true, also when there was nothing to stop.
bool VelkNetwork::Pimpl::Uninitialize() {
  {
    // Also when the module never started: a game server sets its own id
    // as the master, and the library's threads must not outlive the SDK.
    std::lock_guard<std::mutex> nat(nat_lock_);
    // Set in the same hold that stops the library: a SetMasterVelkID waiting for the mutex then
    // sees the flag and does not start the library again behind the shutdown.
    stopped_ = true;
    const uint64_t master = service::GetNatVelkId();
    VELK_LOGF_TRACE("[VelkNetwork]Uninitialize, master_velk_id = [%llu]",
                    static_cast<ull>(master));
    if (master != 0) service::NatModuleUninit();
  }
  if (!inited_) {
    VELK_LOGF_TRACE("[VelkNetwork]Uninitialize, init haven't been finished");
    return true;
  }
  // A game that initializes again in this process hears its packages once
  // more, and only once.
  service::RelayRunMode::GetInstance().DeleteP2PNetworkCallback(
      this, service::kNetworkApiMessageFlag);
  inited_ = false;
  Hold hold(lock_);
  // With the entries gone, a package that reaches Receive's lookup from now on is dropped, until
  // an id is registered again.
  local_peers_.clear();
  own_ids_.clear();
  DropAllLocked();
  // Without this, the lock-free poll would go on reporting a package that has just been dropped.
  PublishFrontLocked();
  return true;
}

// The first id wins: while the library runs with a master, another id is logged and ignored. The
// test for a running master and the start share one hold of nat_lock_, so two callers cannot both
// start it. It does not need Initialize to have run.
void VelkNetwork::Pimpl::SetMasterVelkID(VelkID velk_id) {
  VELK_LOGF_TRACE("[VelkNetwork]SetMasterVelkID, velk_id = [%llu]",
                  static_cast<ull>(velk_id.id));
  if (velk_id.id == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]SetMasterVelkID, input param is invalid");
    return;
  }
  std::lock_guard<std::mutex> nat(nat_lock_);
  if (stopped_) {
    VELK_LOGF_TRACE("[VelkNetwork]SetMasterVelkID, uninitialized: not started");
    return;
  }
  if (const uint64_t master = service::GetNatVelkId(); master != 0) {
    VELK_LOGF_TRACE("[VelkNetwork]SetMasterVelkID, master_velk_id = [%llu]",
                    static_cast<ull>(master));
    return;
  }
  service::NatModuleInit(velk_id.id);
}

// True means that the id was valid and the activation was asked for, not that it is complete:
// IsVelkIDActivate answers true only after OnVelkIdActivated has come in. Sending from the id is
// allowed as soon as own_ids_ holds it.
bool VelkNetwork::Pimpl::ActivateVelkID(VelkID velk_id) {
  VELK_LOGF_TRACE("[VelkNetwork]ActivateVelkID, local_peer = [%llu]",
                  static_cast<ull>(velk_id.id));
  if (velk_id.id == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]ActivateVelkID, local_peer is invalid");
    return false;
  }
  // Called before lock_ is taken, since the network's callbacks into this object take that lock
  // themselves.
  service::ActivateP2PUser(velk_id.id);
  Hold hold(lock_);
  // Creates the entry, or empties an existing one, so activating an id again forgets the peers
  // known for it. No publication is needed: a front whose id had no entry is published as
  // unresolved, which sends the next poll to the locked path, where the new entry is found.
  local_peers_[velk_id.id].Clear();
  own_ids_.insert(velk_id.id);
  return true;
}

// Unread packages for the id are not removed here. IsDataReady drops them when they come to the
// front, unless the id has an entry again by then. An id that was not active also gets true.
bool VelkNetwork::Pimpl::InactivateVelkID(VelkID velk_id) {
  VELK_LOGF_TRACE("[VelkNetwork]InactivateVelkID, local_peer = [%llu]",
                  static_cast<ull>(velk_id.id));
  if (velk_id.id == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]InactivateVelkID, local_peer is invalid");
    return false;
  }
  service::RelayRunMode::GetInstance().DeactivateUser(velk_id.id);
  Hold hold(lock_);
  own_ids_.erase(velk_id.id);
  if (local_peers_.erase(velk_id.id) != 0) {
    VELK_LOGF_TRACE("[VelkNetwork]InactivateVelkID, remove local peer");
    // If the front belongs to this id it must change from ready to unresolved, because the
    // lock-free poll does not look at local_peers_.
    PublishFrontLocked();
  }
  return true;
}

// The player's own id counts without any activation. It is atomic and compared before the lock, so
// a send from the player does not wait here.
bool VelkNetwork::Pimpl::IsOwnId(uint64_t id) {
  if (id == velk_id_) return true;
  Hold hold(lock_);
  return own_ids_.count(id) != 0;
}

// Reads activated_, which only the two activation callbacks change, and not own_ids_, which
// ActivateVelkID fills at once. Right after an activation the answer can therefore still be false.
bool VelkNetwork::Pimpl::IsVelkIDActivate(VelkID velk_id) {
  VELK_LOGF_TRACE("[VelkNetwork]IsVelkIDActivate, velk_id = [%llu]",
                  static_cast<ull>(velk_id.id));
  Hold hold(lock_);
  const bool active = activated_.count(velk_id.id) != 0;
  if (active) {
    VELK_LOGF_TRACE("[VelkNetwork]IsVelkIDActivate, activate velk_id[%llu]",
                    static_cast<ull>(velk_id.id));
  }
  return active;
}

// The common gate of the send and session calls; kSuccess means go on. Offline mode is tested
// first, so it is the answer even before Initialize. IsDataReady and ReadData test inited_ alone,
// and ResolveHostname tests offline mode alone.
VelkResult VelkNetwork::Pimpl::Unavailable(const char* call) const {
  if (Offline()) return kOffline;
  // Without the module nothing acts on a session call: it is no success.
  if (!inited_) {
    VELK_LOGF_ERROR("[VelkNetwork]%s, initialize failed", call);
    return kErrorNetworkInitializeFailed;
  }
  return kSuccess;
}

VelkResult VelkNetwork::Pimpl::AcceptSessionRequest(VelkID local_peer,
                                                    VelkID remote_peer) {
  if (const VelkResult refused = Unavailable("AcceptSessionRequest");
      refused != kSuccess) {
    return refused;
  }
  VELK_LOGF_TRACE(
      "[VelkNetwork]AcceptSessionRequest, local_peer = [%llu], remote_peer = "
      "[%llu]",
      static_cast<ull>(local_peer.id), static_cast<ull>(remote_peer.id));
  if (local_peer.id == 0 || remote_peer.id == 0) {
    VELK_LOGF_ERROR(
        "[VelkNetwork]AcceptSessionRequest, input param is invalid");
    return kErrorInvalidParam;
  }
  // Registered first: the saved packages arrive inside the accept.
  {
    Hold hold(lock_);
    // Creates the entry for an id that was never activated, which lets Receive admit its packages.
    // It does not add the id to own_ids_, so SendData still refuses to send from it.
    local_peers_[local_peer.id].Insert(remote_peer.id);
  }
  // Made outside the hold, because each saved package comes back through Receive, which takes
  // lock_.
  service::AcceptP2PRequest(service::kNetworkApiMessageFlag, local_peer.id,
                            remote_peer.id);
  return kSuccess;
}

// The checks run from cheap to dear and all precede the transport, so a refused package leaves no
// trace in the session lists. A length equal to the limit for its kind of send still passes.
VelkResult VelkNetwork::Pimpl::SendData(VelkID local_peer, VelkID remote_peer,
                                        const void* data, uint32_t data_len,
                                        uint32_t message_type, bool reliable) {
  if (const VelkResult refused = Unavailable("SendData"); refused != kSuccess) {
    return refused;
  }
  // Every package of the game's, each frame to every peer: stamped now and
  // formatted on the logger's writer.
  VELK_LOGFD_TRACE(
      "[VelkNetwork]SendData, local_peer = [%llu], remote_peer = [%llu], "
      "data_len = [%u], reliable = [%u], message_type = [%u]",
      static_cast<ull>(local_peer.id), static_cast<ull>(remote_peer.id),
      data_len, reliable ? 1u : 0u, message_type);
  // Refused here, on every path alike: no path carries a package without a
  // sender, a receiver or bytes.
  if (local_peer.id == 0 || remote_peer.id == 0 || data == nullptr ||
      data_len == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]SendData, input param is invalid");
    return kErrorInvalidParam;
  }
  // A package leaves as from its local id: only the player and the ids
  // this process activated speak here, or a game could speak for another
  // player, and the relay path would drop the package after a 0.
  if (!IsOwnId(local_peer.id)) {
    VELK_LOGF_ERROR(
        "[VelkNetwork]SendData, local_peer[%llu] is not a local player",
        static_cast<ull>(local_peer.id));
    return kErrorInvalidParam;
  }
  if (reliable && data_len > kNetworkMaxReliableBytes) {
    VELK_LOGF_ERROR("[VelkNetwork]SendData, reliable, data_len[%u] is invalid",
                    data_len);
    return static_cast<VelkResult>(kResultDataLengthOutOfRange);
  }
  if (!reliable && data_len > kNetworkMaxUnreliableBytes) {
    VELK_LOGF_ERROR(
        "[VelkNetwork]SendData, unreliable, data_len[%u] is invalid", data_len);
    return static_cast<VelkResult>(kResultDataLengthOutOfRange);
  }
  if (!service::SendPackageToUser(data, data_len, local_peer.id, remote_peer.id,
                                  reliable, message_type,
                                  service::kNetworkApiMessageFlag)) {
    VELK_LOGF_ERROR("[VelkNetwork]SendData, send data failed");
    return kFailure;
  }
  // A send opens the session: CloseSession may close it from now on.
  Hold hold(lock_);
  // Looked up and not created: an own id may have no entry, and creating one here would make
  // Receive start admitting packages for it.
  if (auto entry = local_peers_.find(local_peer.id);
      entry != local_peers_.end()) {
    entry->second.Insert(remote_peer.id);
  }
  return kSuccess;
}

// Looks without consuming: the same package is reported until it is read or dropped. The type
// matters to the caller, since ReadData takes only an exact match. When the answer is false, none
// of the outputs has been written.
bool VelkNetwork::Pimpl::IsDataReady(VelkID* local_peer, uint32_t* data_len,
                                     uint32_t* message_type) {
  if (!inited_) {
    VELK_LOGF_ERROR("[VelkNetwork]IsDataReady, initialize failed");
    return false;
  }
  DrainPathsWhenEmpty();
  // The published front first: a game polls once per package, and the
  // lock is the dearest step of the poll.
  const uint32_t seq = front_seq_.load(std::memory_order_acquire);
  // An odd number means that a publication is under way. There is no spinning: an odd number, or
  // one that changed during the loads, sends this poll to the locked path below.
  if ((seq & 1) == 0) {
    const uint32_t state = front_state_.load(std::memory_order_acquire);
    const uint64_t peer = front_local_peer_.load(std::memory_order_acquire);
    const uint64_t length_type =
        front_length_type_.load(std::memory_order_acquire);
    // The same even number before and after proves that the three values belong to one
    // publication. Otherwise the length of one package could be paired with the id of another.
    if (front_seq_.load(std::memory_order_relaxed) == seq) {
      if (state == kFrontEmpty) return false;
      // The third state, unresolved, is left to the locked path: the front's id had no entry when
      // it was published, and only a look at local_peers_ tells whether to report the package or
      // drop it.
      if (state == kFrontReady) {
        local_peer->id = peer;
        *data_len = static_cast<uint32_t>(length_type >> 32);
        if (message_type != nullptr) {
          *message_type = static_cast<uint32_t>(length_type);
        }
        return true;
      }
    }
  }
  Hold hold(lock_);
  while (!queue_.empty()) {
    ReceivedPackage& front = queue_.front();
    if (local_peers_.count(front.local_peer) == 0) {
      // The drop turns the front into a hole and the shedding removes it along with any holes
      // right behind it. Without the second step the loop would meet the same record again and
      // count it down twice.
      DropLocked(&front);
      ShedHolesLocked();
      continue;
    }
    local_peer->id = front.local_peer;
    *data_len = front.length;
    if (message_type != nullptr) *message_type = front.message_type;
    // Stores what was found, so that the next poll can be answered without the lock.
    PublishFrontLocked();
    return true;
  }
  PublishFrontLocked();
  return false;
}

void VelkNetwork::Pimpl::DrainPathsWhenEmpty() {
  // A game that reads in its frame takes its packages off the sockets
  // itself: no thread of the paths is woken to hand each one over. The
  // front is looked at without the lock; a look that races a publication
  // reads once too often or leaves it to the next look.
  if (!outside_.drain_paths ||
      front_state_.load(std::memory_order_acquire) != kFrontEmpty) {
    return;
  }
  // Must run without lock_ held, since the packages taken off the paths enter through Receive.
  // That is why both callers drain before they lock.
  outside_.drain_paths();
}

// Has to follow each change that replaces the front or takes away its id's entry. The caller's
// lock_ makes it the only writer, which is why its own loads can be relaxed.
void VelkNetwork::Pimpl::PublishFrontLocked() {
  uint32_t state = kFrontEmpty;
  uint64_t peer = 0;
  uint64_t length_type = 0;
  if (!queue_.empty()) {
    // Holes never stay at the front (ShedHolesLocked).
    const ReceivedPackage& front = queue_.front();
    state = local_peers_.count(front.local_peer) != 0 ? kFrontReady
                                                      : kFrontUnresolved;
    peer = front.local_peer;
    // Length and type share one 64-bit value: 500 bytes of type 7 become (500 << 32) | 7, and
    // IsDataReady gets 500 back from the upper half and 7 from the lower.
    length_type =
        (static_cast<uint64_t>(front.length) << 32) | front.message_type;
  }
  if (front_state_.load(std::memory_order_relaxed) == state &&
      front_local_peer_.load(std::memory_order_relaxed) == peer &&
      front_length_type_.load(std::memory_order_relaxed) == length_type) {
    return;  // unchanged: readers keep their fast path
  }
  // The number goes from even to odd and back to even, such as 4, 5, 6. The value stores are
  // releases, so a reader that picks up one of the new values also sees at least 5 when it checks
  // again, and discards what it read.
  const uint32_t seq = front_seq_.load(std::memory_order_relaxed);
  front_seq_.store(seq + 1, std::memory_order_relaxed);
  front_state_.store(state, std::memory_order_release);
  front_local_peer_.store(peer, std::memory_order_release);
  front_length_type_.store(length_type, std::memory_order_release);
  front_seq_.store(seq + 2, std::memory_order_release);
}

// Takes the oldest package that matches both the local id and the type, passing over others, so
// one unread type does not block the rest. Type 0 is no wildcard: it matches packages sent with
// type 0. On failure neither the buffer nor the sender is written.
VelkResult VelkNetwork::Pimpl::ReadData(VelkID local_peer, VelkID* remote_peer,
                                        void* data_buf, uint32_t data_len,
                                        uint32_t message_type) {
  // Once a package: deferred, as the sends.
  VELK_LOGFD_TRACE(
      "[VelkNetwork]ReadData, local_peer = [%llu], data_len = [%u], "
      "message_type = [%u]",
      static_cast<ull>(local_peer.id), data_len, message_type);
  if (!inited_) {
    VELK_LOGF_ERROR("[VelkNetwork]ReadData, initialize failed");
    return kErrorNetChannelInitializeFailed;
  }
  if (data_buf == nullptr) {
    VELK_LOGF_ERROR("[VelkNetwork]ReadData, data_buf is null");
    return kErrorInvalidParam;
  }
  DrainPathsWhenEmpty();
  Hold hold(lock_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    // Holes are records whose package was already taken from the middle of the queue; their buffer
    // is gone, so they are skipped before anything else is compared.
    if (it->buffer == nullptr || it->local_peer != local_peer.id ||
        it->message_type != message_type) {
      continue;
    }
    // A package is never cut: a game with too small a buffer reads it
    // again with a larger one.
    if (it->length > data_len) {
      VELK_LOGF_ERROR(
          "[VelkNetwork]ReadData, buffer of %u bytes is smaller than the "
          "package of %u bytes, kept",
          data_len, it->length);
      // The search ends here even if a later match would fit, which keeps packages of one id and
      // type in order.
      return kErrorBufferTooSmall;
    }
    remote_peer->id = it->remote_peer;
    std::memcpy(data_buf, it->buffer, it->length);
    // Comes after the copy, because the chunk may be handed to the next package once it is given
    // back. The shedding that follows can erase the record itself, so the iterator must not be
    // used again.
    DropLocked(&*it);
    ShedHolesLocked();
    PublishFrontLocked();
    return kSuccess;
  }
  return kErrorNetworkNoAvailableDataToRead;
}

// Type 0, the default of both sends, is refused and so cannot be blocked. Packages already in the
// queue are not touched and remain readable.
VelkResult VelkNetwork::Pimpl::BlockMessageType(VelkID local_peer,
                                                uint32_t message_type) {
  if (const VelkResult refused = Unavailable("BlockMessageType");
      refused != kSuccess) {
    return refused;
  }
  VELK_LOGF_TRACE(
      "[VelkNetwork]BlockMessageType, local_peer = [%llu], message_type = "
      "[%u]",
      static_cast<ull>(local_peer.id), message_type);
  if (local_peer.id == 0 || message_type == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]BlockMessageType, input param is invalid");
    return kErrorInvalidParam;
  }
  service::BlockP2PMessageType(local_peer.id, message_type);
  return kSuccess;
}

VelkResult VelkNetwork::Pimpl::UnblockMessageType(VelkID local_peer,
                                                  uint32_t message_type) {
  if (const VelkResult refused = Unavailable("UnblockMessageType");
      refused != kSuccess) {
    return refused;
  }
  VELK_LOGF_TRACE(
      "[VelkNetwork]UnblockMessageType, local_peer = [%llu], message_type = "
      "[%u]",
      static_cast<ull>(local_peer.id), message_type);
  if (local_peer.id == 0 || message_type == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]UnblockMessageType, input param is invalid");
    return kErrorInvalidParam;
  }
  service::UnblockP2PMessageType(local_peer.id, message_type);
  return kSuccess;
}

// Works in two holds of lock_ with the network call between them. The first only checks, so an
// unknown session is refused before anything is closed.
VelkResult VelkNetwork::Pimpl::CloseSession(VelkID local_peer,
                                            VelkID remote_peer) {
  if (const VelkResult refused = Unavailable("CloseSession");
      refused != kSuccess) {
    return refused;
  }
  VELK_LOGF_TRACE(
      "[VelkNetwork]CloseSession, local_peer = [%llu], remote_peer = [%llu]",
      static_cast<ull>(local_peer.id), static_cast<ull>(remote_peer.id));
  if (local_peer.id == 0 || remote_peer.id == 0) {
    VELK_LOGF_ERROR("[VelkNetwork]CloseSession, input param is invalid");
    return kErrorInvalidParam;
  }
  {
    Hold hold(lock_);
    auto entry = local_peers_.find(local_peer.id);
    if (entry == local_peers_.end()) {
      VELK_LOGF_ERROR(
          "[VelkNetwork]CloseSession, local_peer[%llu] is not exist",
          static_cast<ull>(local_peer.id));
      return kErrorInvalidParam;
    }
    if (!entry->second.Contains(remote_peer.id)) {
      VELK_LOGF_ERROR(
          "[VelkNetwork]CloseSession, remote_peer[%llu] is not exist",
          static_cast<ull>(remote_peer.id));
      return kErrorInvalidParam;
    }
  }
  service::CloseUserP2PSession(local_peer.id, remote_peer.id);
  Hold hold(lock_);
  // Looked up afresh: while the lock was free, an InactivateVelkID may have erased the entry, and
  // an iterator kept from the first hold would dangle.
  if (auto entry = local_peers_.find(local_peer.id);
      entry != local_peers_.end()) {
    entry->second.Erase(remote_peer.id);
  }
  for (ReceivedPackage& package : queue_) {
    if (package.buffer != nullptr && package.remote_peer == remote_peer.id) {
      // Only empties the record. Erasing it here would invalidate the loop over the queue; the
      // shedding afterwards removes what it can.
      DropLocked(&package);
    }
  }
  ShedHolesLocked();
  PublishFrontLocked();
  return kSuccess;
}

// Does not need Initialize. The addresses are appended, so whatever the caller's list already held
// stays in front of them.
VelkResult VelkNetwork::Pimpl::ResolveHostname(const VelkString& domain,
                                               VelkArray<VelkString>* ip_list) {
  if (Offline()) return kOffline;
  VELK_LOGF_TRACE("[VelkNetwork]ResolveHostname, domain = [%s]",
                  domain.c_str());
  if (domain.c_str()[0] == '\0' || ip_list == nullptr) {
    VELK_LOGF_ERROR("[VelkNetwork]ResolveHostname, input param is invalid");
    return kErrorInvalidParam;
  }
  std::vector<std::string> ips;
  if (!outside_.domain_ips || !outside_.domain_ips(domain.c_str(), &ips)) {
    VELK_LOGF_ERROR("[VelkNetwork]ResolveHostname, get domain info failed");
    return kFailure;
  }
  for (const std::string& ip : ips) {
    VELK_LOGF_TRACE("[VelkNetwork]ResolveHostname, ip = [%s]", ip.c_str());
    ip_list->push_back(VelkString(ip.c_str()));
  }
  return kSuccess;
}

// The index selects the pool, the spare list and the spare limit alike, so those must keep this
// order. 1200 bytes give class 0 and 1201 give class 1. The last class has no upper test here: its
// chunks hold 1228800 bytes, and Receive's length limit must not exceed that.
int VelkNetwork::Pimpl::SizeClass(uint32_t length) {
  if (length <= 1200) return 0;
  if (length <= 12000) return 1;
  if (length <= 120000) return 2;
  return 3;
}

// Needs lock_ held. A chunk has the full size of its class, so a spare left by a 300-byte package
// also serves one of 1100 bytes. The result can be null when the pool has no memory, which Receive
// handles.
void* VelkNetwork::Pimpl::NewPackageBuffer(uint32_t length) {
  std::vector<void*>& spares = spare_chunks_[SizeClass(length)];
  if (!spares.empty()) {
    void* chunk = spares.back();
    spares.pop_back();
    return chunk;
  }
  fixed_mpool* pools[] = {&pool_1200_, &pool_12000_, &pool_120000_,
                          &pool_1228800_};
  return fixed_mpool_alloc(pools[SizeClass(length)]);
}

// This route has no way to ask for a package again, so Receive's answer is ignored and a package
// over the bounds is lost.
void VelkNetwork::Pimpl::OnUserPackageReceived(
    uint64_t remote_peer, uint64_t local_peer, const void* data,
    uint32_t data_len, uint32_t message_type, uint8_t message_flag) {
  Receive(remote_peer, local_peer, data, data_len, message_type, message_flag,
          /*reliable=*/false);
}

bool VelkNetwork::Pimpl::OnReliablePackageReceived(
    uint64_t remote_peer, uint64_t local_peer, const void* data,
    uint32_t data_len, uint32_t message_type, uint8_t message_flag) {
  return Receive(remote_peer, local_peer, data, data_len, message_type,
                 message_flag, /*reliable=*/true);
}

// False asks the transport to keep the package and offer it again, and is returned only for a
// reliable one that found no room or no memory. Invalid packages and those for an unknown id get
// true, since repeating them would bring the same refusal.
bool VelkNetwork::Pimpl::Receive(uint64_t remote_peer, uint64_t local_peer,
                                 const void* data, uint32_t data_len,
                                 uint32_t message_type, uint8_t message_flag,
                                 bool reliable) {
  // Once a package, on a path's reading thread: deferred, as the sends.
  VELK_LOGFD_TRACE(
      "[VelkNetwork]OnUserPackageReceived, local_peer = [%llu], remote_peer = "
      "[%llu], len = [%d], message_type = [%u], message_flag = [%u]",
      static_cast<ull>(local_peer), static_cast<ull>(remote_peer),
      static_cast<int>(data_len), message_type,
      static_cast<unsigned>(message_flag));
  if (data == nullptr || data_len == 0) {
    VELK_LOGF_ERROR(
        "[VelkNetwork]OnUserPackageReceived, input param is invalid");
    return true;
  }
  if (data_len > kNetworkMaxPackageBytes) {
    VELK_LOGF_ERROR("[VelkNetwork]OnUserPackageReceived, len = [%u]", data_len);
    return true;
  }
  if (message_flag != service::kNetworkApiMessageFlag) {
    VELK_LOGF_ERROR(
        "[VelkNetwork]OnUserPackageReceived, message_flag[%u] is invalid",
        static_cast<unsigned>(message_flag));
    return true;
  }
  void* buffer = nullptr;
  {
    // One hold finds the id, takes the chunk and counts the bytes.
    Hold hold(lock_);
    auto entry = local_peers_.find(local_peer);
    if (entry == local_peers_.end()) {
      VELK_LOGF_ERROR(
          "[VelkNetwork]OnUserPackageReceived, no such velk_id[%llu]'s info",
          static_cast<ull>(local_peer));
      return true;
    }
    // Makes the sender known even if the package is then refused, so that CloseSession can close
    // its session.
    entry->second.Insert(remote_peer);
    // A game that stops reading must not let its peers fill its memory: a
    // reliable package then waits at its transport, which stops the peer.
    if (queued_bytes_ + data_len > max_queued_bytes_ ||
        counted_packages_ >= max_queued_packages_) {
      if (reliable) {
        // A held package may be offered many times, so the hold is logged once. The flag is
        // cleared when a reliable package is next admitted, and a later hold is then logged anew.
        if (!holding_logged_) {
          holding_logged_ = true;
          VELK_LOGF_ERROR(
              "[VelkNetwork]OnUserPackageReceived, %llu packages of %llu "
              "bytes wait unread, reliable package of %u bytes held back "
              "until the game reads",
              static_cast<ull>(counted_packages_),
              static_cast<ull>(queued_bytes_), data_len);
        }
        return false;
      }
      VELK_LOGF_ERROR(
          "[VelkNetwork]OnUserPackageReceived, %llu packages of %llu bytes "
          "wait unread, package of %u bytes dropped",
          static_cast<ull>(counted_packages_), static_cast<ull>(queued_bytes_),
          data_len);
      return true;
    }
    buffer = NewPackageBuffer(data_len);
    if (buffer == nullptr) {
      VELK_LOGF_ERROR(
          "[VelkNetwork]OnUserPackageReceived, no pool memory for %u bytes, "
          "package %s",
          data_len, reliable ? "held back" : "dropped");
      // A reliable one waits at its transport for the memory instead.
      return !reliable;
    }
    // Counted now, so that two threads cannot both pass the bound.
    queued_bytes_ += data_len;
    // Counts the package as admitted, while queued_packages_ rises only when it is pushed. In
    // between, a large package is being copied without the lock: it already uses up the bound but
    // cannot be read yet.
    ++counted_packages_;
    if (reliable) holding_logged_ = false;
    // Every package, under the lock the game's reads take: deferred. The
    // buffer is not null here, where "%p" reads as "{}" does.
    VELK_LOGFD_TRACE(
        "[VelkNetwork]OnUserPackageReceived, mempool alloc buffer:%p size:%u",
        static_cast<const void*>(buffer), data_len);
    // A package of the smallest class costs less to copy than to take the
    // lock once more for.
    if (data_len <= kNetworkMaxUnreliableBytes) {
      std::memcpy(buffer, data, data_len);
      queue_.push_back(
          {remote_peer, local_peer, message_type, data_len, buffer});
      ++queued_packages_;
      // Holes do not stay at the front, so a size of 1 means that this package is the front. In a
      // longer queue the front is unchanged and needs no publication.
      if (queue_.size() == 1) PublishFrontLocked();
      return true;
    }
  }
  // Copied without the lock, so a large package does not hold up the game's reads. The chunk is in
  // neither the queue nor the spares yet, so no other thread can reach it. A package admitted
  // later may be pushed first, as queue order is the order of the pushes.
  std::memcpy(buffer, data, data_len);
  ReceivedPackage package{remote_peer, local_peer, message_type, data_len,
                          buffer};
  Hold hold(lock_);
  queue_.push_back(package);
  ++queued_packages_;
  if (queue_.size() == 1) PublishFrontLocked();
  return true;
}

// Only tells the game about the request. The peer is not entered in local_peers_ here; that is
// left to AcceptSessionRequest, should the game agree.
void VelkNetwork::Pimpl::OnUserP2PRequestNotify(uint64_t local_peer,
                                                uint64_t remote_peer,
                                                uint8_t message_flag) {
  VELK_LOGF_TRACE(
      "[VelkNetwork]OnUserP2PRequestNotify, local_velk_id = [%llu], "
      "peer_velk_id = [%llu], message_flag = [%u]",
      static_cast<ull>(local_peer), static_cast<ull>(remote_peer),
      static_cast<unsigned>(message_flag));
  if (Offline()) {
    VELK_LOGF_ERROR("[VelkNetwork]OnUserP2PRequestNotify, offline mode");
    return;
  }
  if (message_flag != service::kNetworkApiMessageFlag) {
    VELK_LOGF_ERROR(
        "[VelkNetwork]OnUserP2PRequestNotify, message_flag[%u] is invalid",
        static_cast<unsigned>(message_flag));
    return;
  }
  auto* event = new velk_event::CreateSessionRequest();
  event->local_peer = VelkID(local_peer);
  event->remote_peer = VelkID(remote_peer);
  event->result = kSuccess;
  // The player's id, which can differ from local_peer when the request is for another id activated
  // in this process.
  event->velk_id = velk_id_.load();
  event->game_id = game_id_.load();
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// Forgets the session, then tells the game, then reports the failure if a reporter is set. Unlike
// CloseSession it leaves the peer's unread packages in the queue, so the game can still read them.
void VelkNetwork::Pimpl::OnP2PNetworkingException(uint64_t local_peer,
                                                  uint64_t remote_peer,
                                                  uint32_t exception_kind) {
  VELK_LOGF_TRACE(
      "[VelkNetwork]OnP2PNetworkingException, local_velk_id = [%llu], "
      "peer_velk_id = [%llu], exception_kind = [%u]",
      static_cast<ull>(local_peer), static_cast<ull>(remote_peer),
      exception_kind);
  {
    // The session is over: a CloseSession of it now finds none.
    Hold hold(lock_);
    if (auto entry = local_peers_.find(local_peer);
        entry != local_peers_.end()) {
      entry->second.Erase(remote_peer);
    }
  }
  auto* event = new velk_event::CreateSessionFailed();
  event->local_peer = VelkID(local_peer);
  event->remote_peer = VelkID(remote_peer);
  event->result = ExceptionResult(exception_kind);
  event->velk_id = velk_id_.load();
  event->game_id = game_id_.load();
  // Fired after lock_ has been released, so that handling the event cannot be held up by this
  // thread's own hold.
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  if (outside_.report_qos) {
    qos::QosRecord record;
    record.qos_id = kQosNetworkException;
    record.int_values = {static_cast<int32_t>(exception_kind),
                         qos::Low32(local_peer), qos::High32(local_peer),
                         qos::Low32(remote_peer), qos::High32(remote_peer)};
    outside_.report_qos(record);
  }
}

// Together with OnVelkIdDeactivated the only writer of activated_, so IsVelkIDActivate repeats
// what the network last reported for the id.
void VelkNetwork::Pimpl::OnVelkIdActivated(uint64_t velk_id, uint32_t result) {
  VELK_LOGF_TRACE(
      "[VelkNetwork]OnVelkIdActivated, velk_id = [%llu], result = [%u]",
      static_cast<ull>(velk_id), result);
  Hold hold(lock_);
  activated_.insert(velk_id);
}

void VelkNetwork::Pimpl::OnVelkIdDeactivated(uint64_t velk_id,
                                             uint32_t result) {
  VELK_LOGF_TRACE(
      "[VelkNetwork]OnVelkIdDeactivated, velk_id = [%llu], result = [%u]",
      static_cast<ull>(velk_id), result);
  Hold hold(lock_);
  activated_.erase(velk_id);
}

// Counts packages that can be read: neither holes nor packages still being copied in Receive are
// included.
size_t VelkNetwork::Pimpl::QueuedPackages() {
  Hold hold(lock_);
  return queued_packages_;
}

// Gives the chunk back and leaves a hole, so references and iterators to other records stay valid.
// The record must still have its buffer, or the counters would be lowered twice. The caller has to
// shed the holes or clear the queue before it releases the lock.
void VelkNetwork::Pimpl::DropLocked(ReceivedPackage* package) {
  queued_bytes_ -= package->length;
  --counted_packages_;
  DeletePackageBuffer(package->buffer, package->length);
  package->buffer = nullptr;
  --queued_packages_;
  ++holes_;
}

void VelkNetwork::Pimpl::ShedHolesLocked() {
  // Keeps the rule that PublishFrontLocked and IsDataReady rely on: a queue that is not empty has
  // a real package at its front.
  while (!queue_.empty() && queue_.front().buffer == nullptr) {
    queue_.pop_front();
    --holes_;
  }
  // Holes pile up behind an unread front when the game reads other ids or types. With 65 holes and
  // 64 packages the queue is compacted; with 65 holes and 70 packages it is left alone. The cost
  // of moving records is thus spread over many reads.
  if (holes_ > 64 && holes_ > queued_packages_) {
    std::erase_if(queue_, [](const ReceivedPackage& package) {
      return package.buffer == nullptr;
    });
    holes_ = 0;
  }
}

void VelkNetwork::Pimpl::DropAllLocked() {
  for (ReceivedPackage& package : queue_) {
    // The counters are lowered package by package and not set to zero, because a package that
    // Receive is still copying keeps its share of them.
    if (package.buffer != nullptr) DropLocked(&package);
  }
  queue_.clear();
  holes_ = 0;
}

// Needs lock_ held and the same length the chunk was requested with, since the length decides
// which spare list it joins. A wrong one could put a small chunk among larger ones.
void VelkNetwork::Pimpl::DeletePackageBuffer(void* buffer, uint32_t length) {
  if (buffer == nullptr) {
    VELK_LOGF_ERROR("[VelkNetwork]DeletePackageBuffer, input param is invalid");
    return;
  }
  // Up to about 1.2 MB of spares per class.
  constexpr size_t kMaxSpares[] = {1024, 102, 10, 1};
  const int size_class = SizeClass(length);
  std::vector<void*>& spares = spare_chunks_[size_class];
  // Keeping chunks avoids a trip to the pool for each package. The limits even out the memory:
  // 1024 chunks of 1200 bytes are 1228800 bytes, and 10 of 120000 are 1200000.
  if (spares.size() < kMaxSpares[size_class]) {
    spares.push_back(buffer);
    return;
  }
  for (fixed_mpool* pool :
       {&pool_1200_, &pool_12000_, &pool_120000_, &pool_1228800_}) {
    // Each pool is asked whether the chunk is its own, so the release does not depend on the size
    // class. Only a chunk that none of the four claims reaches std::free.
    if (fixed_mpool_owns(pool, buffer)) {
      VELK_LOG_TRACE("[VelkNetwork]DeletePackageBuffer, mempool free buffer:{}",
                     buffer);
      fixed_mpool_free(pool, buffer);
      return;
    }
  }
  VELK_LOGF_WARNING(
      "[VelkNetwork]DeletePackageBuffer, buffer is not malloc from pool");
  std::free(buffer);
}

}  // namespace velk
