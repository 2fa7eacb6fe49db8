#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "p2p/p2sp/relay_run_mode.h"
#include "p2p/p2sp/velk_nat.h"
#include "platform/environment.h"
#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/bounded_pointer_queue.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk_game/room/held_session_requests.h"
#include "sdk/modules/velk_sdk_game/room/room_peers.h"
#include "sdk/public/velk_room_types.h"

namespace velk {
namespace {

// Notices: a room member's data, at the peer's pace.
const NoticeIds kNotices{kVelkEventRoomNotifyRoomDataReceived};

using ull = unsigned long long;

uint32_t MaxPendingEvents() {
  const std::string text =
      platform::EnvironmentOr("VELK_ROOM_DATA_MAX_PENDING", "");
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value == 0 || value > 1000000) {
    return kVelkRoomChatDefaultMaxPending;
  }
  return static_cast<uint32_t>(value);
}

// The fields of one accepted packet, for its event, and the manager that
// event is fired into.
struct RoomPacket {
  const void* data;
  uint32_t data_len;
  uint64_t remote_peer;
  uint32_t message_type;
  uint64_t velk_id;
  uint64_t game_id;
  CallbackMgr* callbacks;
};

// The packet this thread fires under the callback manager's lock, for the
// one work function every such fire runs: a function made per packet would
// cost its making and its end on every packet.
constinit thread_local const RoomPacket* t_packet_to_fire = nullptr;

// Delivered 11006 events, kept with their blocks for the next packets: a
// fresh event makes and frees three heap blocks (the empty texts every event
// holds, and the packet's), a reused one usually none. The callback
// manager hands them back under its lock, and a packet whose fire gets that
// lock takes one under it too: those go through a short stack the lock
// guards, and a packet costs no locked instruction for its event. Beyond
// that stack, and for a fire that finds the lock taken, a queue that any
// thread pushes and pops without waiting: a full pool frees, an empty one
// allocates. Never destroyed (trivially destructible), so an event handed
// back at exit still finds it. The manager is one per process, and events
// may come back after it.
class RoomDataEventPool {
 public:
  // An event that holds nothing of the packet it carried before, with the
  // packet's bytes as its data text and its fields. Every field a handler
  // may have changed is written here, each once. Under the callback
  // manager's lock when `under_manager_lock`, which lets it take from the
  // stack that lock guards.
  static velk_event::RoomDataReceived* Take(const RoomPacket& packet,
                                            bool under_manager_lock) {
    velk_event::RoomDataReceived* event = nullptr;
    if (under_manager_lock) {
      const uint32_t held = held_count_.load(std::memory_order_relaxed);
      if (held != 0) {
        event = held_[held - 1];
        // A plain store: only the lock's holder writes the count, others
        // read it for Pending.
        held_count_.store(held - 1, std::memory_order_relaxed);
      }
    }
    if (event == nullptr) event = idle_.TryPop();
    if (event == nullptr) {
      made_.fetch_add(1, std::memory_order_relaxed);
      event = new velk_event::RoomDataReceived();
    } else {
      ClearText(&event->user_data);
    }
    SetData(&event->data_buf, static_cast<const char*>(packet.data),
            packet.data_len);
    event->remote_peer = VelkID(packet.remote_peer);
    event->message_type = packet.message_type;
    event->data_len = packet.data_len;
    event->velk_id = VelkID(packet.velk_id);
    event->game_id = packet.game_id;
    event->result = kSuccess;
    return event;
  }

  // The callback manager's release of a delivered or refused event, which
  // it calls under its lock.
  static void Give(EventBase* base) {
    auto* event = static_cast<velk_event::RoomDataReceived*>(base);
    const uint32_t held = held_count_.load(std::memory_order_relaxed);
    if (held < kHeldEvents) {
      held_[held] = event;
      held_count_.store(held + 1, std::memory_order_relaxed);
      return;
    }
    if (idle_.TryPush(event)) return;
    // Release, for Pending's read of it before `made_`.
    freed_.fetch_add(1, std::memory_order_release);
    delete event;
  }

  // The events fired and not yet handed back: those alive less those kept.
  // Exact while no packet arrives or goes; meanwhile off by the few under
  // way, which the bound on them can bear. Counted so, a packet costs no
  // shared count of its own. The freed count is read first: an event is
  // made before it is freed, so the made count read after it is never the
  // smaller, and the difference never wraps into a count far past the
  // bound (which refused packets while events were made and freed between
  // two reads in the other order).
  static uint32_t Pending() {
    const uint64_t kept =
        idle_.ApproxSize() + held_count_.load(std::memory_order_relaxed);
    const uint64_t freed = freed_.load(std::memory_order_acquire);
    const uint64_t made = made_.load(std::memory_order_relaxed);
    return made > freed + kept ? static_cast<uint32_t>(made - freed - kept) : 0;
  }

  // Whether fewer than `bound` events wait. Those alive (made less freed,
  // read in Pending's order) are at least as many as those waiting, so
  // while they are fewer than the bound the pool's own count, on lines the
  // other threads write, is not read.
  static bool PendingBelow(uint32_t bound) {
    const uint64_t freed = freed_.load(std::memory_order_acquire);
    const uint64_t made = made_.load(std::memory_order_relaxed);
    if (made <= freed || made - freed < bound) return true;
    return Pending() < bound;
  }

 private:
  // The empty text of a new event, zero-filled as a new block is: the last
  // handler's bytes must not show. A text the handler left as it was (the
  // usual case) is kept without a write.
  static void ClearText(VelkString* text) {
    const char* buf = text->buf();
    if (buf != nullptr && text->VelkArray<char>::size() == 1 &&
        text->capacity() == kEmptyTextBytes && buf[0] == 0 && buf[1] == 0) {
      return;
    }
    if (text->capacity() > kKeptTextBytes) {
      text->clear();
      return;
    }
    if (text->buf() != nullptr) std::memset(text->buf(), 0, text->capacity());
    text->assign(nullptr, 0);
  }

  // The packet's bytes as the text, and every byte past them zero as in a
  // new block: a kept block that holds the packet and its NUL takes the
  // bytes by one copy and the rest by one fill; any other goes the string's
  // own way.
  static void SetData(VelkString* text, const char* data, uint32_t data_len) {
    const uint32_t capacity = text->capacity();
    char* buf = text->buf();
    const std::less<const char*> before;
    if (capacity > data_len && capacity <= kKeptTextBytes &&
        (!before(buf, data + data_len) || !before(data, buf + capacity))) {
      std::memcpy(buf, data, data_len);
      std::memset(buf + data_len, 0, capacity - data_len);
      text->resize(data_len + 1);
      return;
    }
    if (capacity > kKeptTextBytes) {
      text->clear();
    } else if (capacity > data_len) {
      std::memset(buf + data_len, 0, capacity - data_len);
    }
    text->assign(data, data_len);
  }

  // A text block a handler grew past this is not kept.
  static constexpr uint32_t kKeptTextBytes = 4096;
  // The block of a new event's empty text: its NUL and one spare byte.
  static constexpr uint32_t kEmptyTextBytes = 2;

  // A frame's worth at a steady rate, under the callback manager's lock.
  static constexpr uint32_t kHeldEvents = 16;
  static constinit velk_event::RoomDataReceived* held_[kHeldEvents];
  static constinit std::atomic<uint32_t> held_count_;
  // A burst's worth.
  static constinit BoundedPointerQueue<velk_event::RoomDataReceived, 64> idle_;
  // Events made and freed over the process's life; each changes only when
  // the pool is empty or full.
  static constinit std::atomic<uint64_t> made_;
  static constinit std::atomic<uint64_t> freed_;
};

constinit velk_event::RoomDataReceived*
    RoomDataEventPool::held_[RoomDataEventPool::kHeldEvents] = {};
constinit std::atomic<uint32_t> RoomDataEventPool::held_count_{0};
constinit BoundedPointerQueue<velk_event::RoomDataReceived, 64>
    RoomDataEventPool::idle_;
constinit std::atomic<uint64_t> RoomDataEventPool::made_{0};
constinit std::atomic<uint64_t> RoomDataEventPool::freed_{0};

}  // namespace

class VelkRoomChatDataMgr::Pimpl final
    : public service::IP2PNetworkingCallback {
 public:
  void Init() {
    game_id_ = CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
    velk_id_ = CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
    max_pending_ = MaxPendingEvents();
    network_available_ = true;
    SetRoomMembersListener(&Pimpl::OnRoomMembersChanged);
    {
      std::lock_guard<std::mutex> hold(held_lock_);
      initialised_ = true;
    }
    // A second Init without Uninit must not hear every packet twice.
    service::RelayRunMode::GetInstance().DeleteP2PNetworkCallback(
        this, kVelkRoomChatMessageFlag);
    service::RelayRunMode::GetInstance().AddP2PNetworkCallback(
        this, kVelkRoomChatMessageFlag);
  }

  void Uninit() {
    service::RelayRunMode::GetInstance().DeleteP2PNetworkCallback(
        this, kVelkRoomChatMessageFlag);
    SetRoomMembersListener(nullptr);
    std::lock_guard<std::mutex> hold(held_lock_);
    initialised_ = false;
    held_.Clear();
    held_count_.exchange(0);
  }
  uint32_t PendingEvents() const { return RoomDataEventPool::Pending(); }

  VelkResult SendDataToMember(const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len, uint32_t message_type) {
    if (VelkSDKGlobal::Instance().IsOfflineMode())
      return static_cast<VelkResult>(kResultOfflineMode);
    VELK_LOGF_TRACE(
        "[VelkRoomChatDataMgr]SendDataToMember, remote_peer = [%llu], "
        "data_len = [%u], message_type = [%u]",
        static_cast<ull>(remote_peer.id), data_len, message_type);
    if (!network_available_) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]SendDataToMember, network is not available");
      return kErrorNetworkError;
    }
    // An empty packet is refused on every path alike: a member drops one
    // that comes, so it could never arrive.
    if (data_buf == nullptr || data_len == 0 ||
        data_len > kVelkRoomChatMaxDataLength) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]SendDataToMember, data_len[%u] is invalid",
          data_len);
      return kErrorInvalidParam;
    }
    if (!service::SendPackageToUser(data_buf, data_len, velk_id_,
                                    remote_peer.id, false, message_type,
                                    kVelkRoomChatMessageFlag)) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]SendDataToMember, send data failed");
      return kFailure;
    }
    return kSuccess;
  }

  void OnUserPackageReceived(uint64_t remote_peer, uint64_t local_id,
                             const void* data, uint32_t data_len,
                             uint32_t message_type,
                             uint8_t message_flag) override {
    if (data == nullptr || data_len == 0) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserPackageReceived, input param is "
          "invalid");
      return;
    }
    // Deferred: every packet passes here, and the logger's writer formats
    // the line off this thread.
    VELK_LOGFD_TRACE(
        "[VelkRoomChatDataMgr]OnUserPackageReceived, local_peer = [%llu], "
        "remote_peer = [%llu], len = [%d], message_type = [%u], message_flag "
        "= [%u]",
        static_cast<ull>(local_id), static_cast<ull>(remote_peer),
        static_cast<int>(data_len), message_type,
        static_cast<unsigned>(message_flag));
    if (message_flag != kVelkRoomChatMessageFlag) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserPackageReceived, message_flag[%u] is "
          "invalid",
          static_cast<unsigned>(message_flag));
      return;
    }
    if (local_id != velk_id_) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserPackageReceived, velk_id_[%llu] != "
          "receiver_velk_id[%llu]",
          static_cast<ull>(velk_id_.load()), static_cast<ull>(local_id));
      return;
    }
    // Anyone who knows the player's id can reach it; only those it shares
    // a room with may put events in front of the game.
    if (!IsRoomPeer(remote_peer)) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserPackageReceived, remote_peer[%llu] is "
          "in no room of this player, dropped",
          static_cast<ull>(remote_peer));
      return;
    }
    // A game that stops pumping its events must not let a sender fill its
    // memory.
    if (!RoomDataEventPool::PendingBelow(max_pending_)) {
      const uint64_t dropped = ++dropped_;
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserPackageReceived, %u events wait "
          "undelivered, packet dropped (%llu dropped so far)",
          max_pending_.load(), static_cast<ull>(dropped));
      return;
    }
    const RoomPacket packet{data,
                            data_len,
                            remote_peer,
                            message_type,
                            velk_id_.load(std::memory_order_relaxed),
                            game_id_.load(std::memory_order_relaxed),
                            &callbacks_};
    // The event is taken and fired under the manager's lock when it is free
    // (the fire takes it again as its holder); a fire that finds it taken
    // leaves its event beside the queues as before.
    t_packet_to_fire = &packet;
    if (!callbacks_.TryWithQueueLocked(fire_under_lock_)) {
      FirePacket(packet, false);
    }
  }

  void OnUserP2PRequestNotify(uint64_t local_id, uint64_t peer_id,
                              uint8_t message_flag) override {
    VELK_LOGF_TRACE(
        "[VelkRoomChatDataMgr]OnUserP2PRequestNotify, local_velk_id = "
        "[%llu], peer_velk_id = [%llu], message_flag = [%u]",
        static_cast<ull>(local_id), static_cast<ull>(peer_id),
        static_cast<unsigned>(message_flag));
    if (VelkSDKGlobal::Instance().IsOfflineMode()) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserP2PRequestNotify, offline mode");
      return;
    }
    if (message_flag != kVelkRoomChatMessageFlag) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserP2PRequestNotify, message_flag[%u] is "
          "invalid",
          static_cast<unsigned>(message_flag));
      return;
    }
    if (local_id != velk_id_) {
      VELK_LOGF_ERROR(
          "[VelkRoomChatDataMgr]OnUserP2PRequestNotify, velk_id_[%llu] != "
          "local_velk_id[%llu]",
          static_cast<ull>(velk_id_.load()), static_cast<ull>(local_id));
      return;
    }
    if (!IsRoomPeer(peer_id)) {
      HoldUntilRoomPeer(local_id, peer_id);
      return;
    }
    Accept(local_id, peer_id);
  }

  void OnP2PNetworkingException(uint64_t local_id, uint64_t peer_id,
                                uint32_t kind) override {
    VELK_LOGF_TRACE(
        "[VelkRoomChatDataMgr]OnP2PNetworkingException, local_velk_id = "
        "[%llu], peer_velk_id = [%llu], exception_kind = [%u]",
        static_cast<ull>(local_id), static_cast<ull>(peer_id), kind);
    network_available_ = false;
  }

  void OnVelkIdActivated(uint64_t velk_id, uint32_t result) override {
    VELK_LOGF_TRACE(
        "[VelkRoomChatDataMgr]OnVelkIdActivated, velk_id = [%llu], result = "
        "[%u]",
        static_cast<ull>(velk_id), result);
  }
  void OnVelkIdDeactivated(uint64_t velk_id, uint32_t result) override {
    VELK_LOGF_TRACE(
        "[VelkRoomChatDataMgr]OnVelkIdDeactivated, velk_id = [%llu], result "
        "= [%u]",
        static_cast<ull>(velk_id), result);
  }

 private:
  using Request = HeldSessionRequests::Request;

  __attribute__((always_inline)) static void FirePacket(
      const RoomPacket& packet, bool under_manager_lock) {
    velk_event::RoomDataReceived* event =
        RoomDataEventPool::Take(packet, under_manager_lock);
    packet.callbacks->FireEvent(event->get_event_id(), event,
                                &RoomDataEventPool::Give);
  }

  void Accept(uint64_t local_id, uint64_t peer_id) {
    // Sends are let through first: a held request is accepted on another
    // thread than the sender's, which may see the session and send at once.
    network_available_ = true;
    service::AcceptP2PRequest(kVelkRoomChatMessageFlag, local_id, peer_id);
  }

  static void LogNotAccepted(uint64_t peer_id) {
    VELK_LOGF_ERROR(
        "[VelkRoomChatDataMgr]OnUserP2PRequestNotify, peer_velk_id[%llu] "
        "is in no room of this player, not accepted",
        static_cast<ull>(peer_id));
  }

  // The request of a peer in no room of the player yet: held until a member
  // list names the peer, or refused when as many as the bound are held.
  void HoldUntilRoomPeer(uint64_t local_id, uint64_t peer_id) {
    const uint64_t now_ms = platform::GetTickCount64();
    std::vector<Request> expired;
    bool held = false;
    {
      std::lock_guard<std::mutex> hold(held_lock_);
      expired = held_.TakeExpired(now_ms);
      // A request the network layer handed over while Uninit ran is not
      // kept past it.
      held = initialised_ && held_.Hold({local_id, peer_id}, now_ms);
      held_count_.exchange(held_.size());
    }
    for (const Request& request : expired) LogNotAccepted(request.peer_id);
    if (!held) {
      LogNotAccepted(peer_id);
      return;
    }
    VELK_LOGF_TRACE(
        "[VelkRoomChatDataMgr]OnUserP2PRequestNotify, peer_velk_id[%llu] is "
        "in no room of this player yet, held up to %llu ms for its room's "
        "member list",
        static_cast<ull>(peer_id),
        static_cast<ull>(kVelkRoomChatRequestHoldMs));
    // The list may have come since the first check, its listener reading the
    // count before the write above: it would post no look. The count's write
    // here and the listener's read are both read-modify-writes of it, so one
    // of them comes first in its order and the other reads it: either the
    // listener sees this request held and posts a look, or the listener's
    // read came first, its publish happened before the write, and this
    // second check sees the new list. (A fence on each side would do as
    // much, but ThreadSanitizer does not follow fences.)
    if (IsRoomPeer(peer_id)) AcceptHeldRoomPeers();
  }

  // Accepts the held requests whose peer a room names now and drops those
  // held too long: on a task-pool worker after a member change, or on the
  // network layer's worker when a request's own second check finds its peer.
  void AcceptHeldRoomPeers() {
    const uint64_t now_ms = platform::GetTickCount64();
    std::vector<Request> expired;
    std::vector<Request> ready;
    {
      std::lock_guard<std::mutex> hold(held_lock_);
      expired = held_.TakeExpired(now_ms);
      ready = held_.TakeReady(&IsRoomPeer);
      held_count_.exchange(held_.size());
    }
    for (const Request& request : expired) LogNotAccepted(request.peer_id);
    for (const Request& request : ready) {
      // The player may have gone offline, or Init have read another player's
      // id, since the request passed those checks.
      if (VelkSDKGlobal::Instance().IsOfflineMode() ||
          request.local_id != velk_id_) {
        VELK_LOGF_ERROR(
            "[VelkRoomChatDataMgr]AcceptHeldRoomPeers, peer_velk_id[%llu] "
            "not accepted: offline, or local_velk_id[%llu] is no longer "
            "this player's",
            static_cast<ull>(request.peer_id),
            static_cast<ull>(request.local_id));
        continue;
      }
      VELK_LOGF_TRACE(
          "[VelkRoomChatDataMgr]AcceptHeldRoomPeers, held request of "
          "peer_velk_id[%llu] accepted, a room of this player names it now",
          static_cast<ull>(request.peer_id));
      Accept(request.local_id, request.peer_id);
    }
  }

  // The room peers' listener. It runs under the publishing room's lock, so
  // it only posts the look at the held requests, and only when some are
  // held: a member change with none held costs one read-modify-write of the
  // count.
  static void OnRoomMembersChanged() {
    const std::shared_ptr<Pimpl>& pimpl =
        VelkRoomChatDataMgr::Instance().pimpl_;
    // A read-modify-write, not a load: see HoldUntilRoomPeer.
    if (pimpl->held_count_.fetch_add(0) == 0) return;
    AsyncPostTask([raw = pimpl.get()] { raw->AcceptHeldRoomPeers(); }, pimpl);
  }

  // Written by Init before the callback is registered; atomic all the same,
  // as a second Init may meet a delivery still under way.
  std::atomic<uint64_t> game_id_{0};
  std::atomic<uint64_t> velk_id_{0};
  std::atomic<uint32_t> max_pending_{kVelkRoomChatDefaultMaxPending};
  std::atomic<bool> network_available_{false};
  std::atomic<uint64_t> dropped_{0};
  // Never destroyed, as this manager is not.
  CallbackMgr& callbacks_ = CallbackMgr::Instance();
  // Runs on the thread that set t_packet_to_fire, under the manager's lock.
  const std::function<void(bool)> fire_under_lock_ = [](bool) {
    FirePacket(*t_packet_to_fire, true);
  };

  // Guards `held_` and `initialised_`; IsRoomPeer's own lock may be taken
  // under it, nothing else.
  std::mutex held_lock_;
  HeldSessionRequests held_{kVelkRoomChatMaxHeldRequests,
                            kVelkRoomChatRequestHoldMs};
  bool initialised_ = false;
  // How many `held_` holds, for the listener that takes no lock. Every
  // write is a read-modify-write (see HoldUntilRoomPeer), under the lock.
  std::atomic<size_t> held_count_{0};
};

VelkRoomChatDataMgr& VelkRoomChatDataMgr::Instance() {
  // Never destroyed, so a pool task or SDK thread that reaches it while the
  // process exits finds it; it still leaves its channels at exit, where its
  // destruction left them.
  static VelkRoomChatDataMgr* const mgr = [] {
    auto* made = new VelkRoomChatDataMgr;
    std::atexit([] { Instance().pimpl_->Uninit(); });
    return made;
  }();
  return *mgr;
}

VelkRoomChatDataMgr::VelkRoomChatDataMgr()
    : pimpl_(std::make_shared<Pimpl>()) {}
VelkRoomChatDataMgr::~VelkRoomChatDataMgr() { pimpl_->Uninit(); }

bool VelkRoomChatDataMgr::Init() {
  pimpl_->Init();
  return true;
}

VelkResult VelkRoomChatDataMgr::SendDataToMember(const VelkID& remote_peer,
                                                 const void* data_buf,
                                                 uint32_t data_len,
                                                 uint32_t message_type) {
  return ForwardOr(pimpl_, &Pimpl::SendDataToMember, remote_peer, data_buf,
                   data_len, message_type);
}

void VelkRoomChatDataMgr::Uninit() { pimpl_->Uninit(); }

uint32_t VelkRoomChatDataMgr::PendingEvents() const {
  return pimpl_->PendingEvents();
}

}  // namespace velk
