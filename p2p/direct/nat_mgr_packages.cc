// The NAT manager's package paths: sends of the game, transport datagrams
// out through the sender's own private channel, packages in from the peers'
// channels, and deliveries between two local users.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <optional>

#include "p2p/direct/nat_channel_pkg.h"
#include "p2p/direct/nat_mgr_impl.h"
#include "sdk/common/velk_log.h"

namespace velk::service {
namespace {

using ull = unsigned long long;
using Hold = std::lock_guard<platform::CriticalSection>;

constexpr uint32_t kChannelPackageBytes = 2048;

velk::LogLiteral TrueFalse(bool value) {
  return value ? velk::LogLiteral("true") : velk::LogLiteral("false");
}

}  // namespace

bool NatMgrImpl::SendPackageToUser(uint64_t sender, uint64_t receiver,
                                   const void* data, uint32_t size,
                                   bool reliable, uint32_t message_type,
                                   uint8_t message_flag) {
  // Every package of the game's: deferred to the logger's writer.
  VELK_LOGFD_TRACE(
      "[NatMgr]SendPackageToUser, sender=%llu, receiver=%llu, reliable=%s, "
      "size=%u, message_type=%u",
      static_cast<ull>(sender), static_cast<ull>(receiver), TrueFalse(reliable),
      size, message_type);
  if (socket_ == platform::kInvalidSocket || sender == 0 || receiver == 0 ||
      data == nullptr || size == 0 || size > kMaxGamePackageBytes) {
    return false;
  }
  if (receiver == LocalId() || online_->IsVelkIdActivated(receiver)) {
    return InternalDeliverPackage(sender, receiver, data, size, reliable,
                                  message_type, message_flag);
  }
  Hold hold(adapter_lock_);
  const uint64_t cost =
      reliable ? rtrans_v1::Connection_v1::ReliableQueueCost(size) : 0;
  // The pair's one look-up: everything kept of it is in its binding.
  const Pair pair(sender, receiver);
  auto at = rtrans_adapters_.lower_bound(pair);
  RtransAdapter* binding = at != rtrans_adapters_.end() && at->first == pair
                               ? at->second.get()
                               : nullptr;
  if (!AllPairsHaveRoom(binding, cost, reliable)) {
    VELK_LOGF_ERROR(
        "[NatMgr]SendPackageToUser, the sends of all pairs hold as much as "
        "they may, refused, sender=%llu, receiver=%llu, size=%u",
        static_cast<ull>(sender), static_cast<ull>(receiver), size);
    return false;
  }
  if (binding == nullptr) binding = AddRtransAdapter(at, pair);
  if (binding == nullptr) return false;
  rtrans_v1::Connection_v1* connection = binding->connection();
  if (connection == nullptr || connection->adapter() == nullptr) return false;
  // Noted before the transport numbers the package: an unreliable one
  // leaves inside the send.
  PackageTypes& types = binding->types();
  const PackageTag tag{message_type, message_flag};
  if (reliable) {
    types.NoteSent(true, connection->reliable_package_seq() + 1, tag);
    const bool held_before = binding->holds_sends();
    // The transport sends it from the worker's tick, which need not wait
    // for the end of the worker's pass.
    const bool queued = connection->SendReliableData(data, size);
    if (queued) {
      NoteQueued(*binding, cost, held_before);
      WatchChannels(options_.clock.Now(), true);
      wake_->Wake();
    }
    return queued;
  }
  types.NoteSent(false, connection->unreliable_package_seq() + 1, tag);
  return connection->SendUnreliableData(data, size);
}

bool NatMgrImpl::IsBlocked(uint64_t local_id, uint32_t message_type,
                           uint8_t message_flag) {
  // The game's rules: the room chat's packages are not the game network's.
  if (message_flag != kNetworkApiMessageFlag ||
      !has_block_rules_.load(std::memory_order_acquire)) {
    return false;
  }
  Hold hold(channel_lock_);
  auto blocked = blocked_message_types_.find(local_id);
  return blocked != blocked_message_types_.end() &&
         blocked->second.count(message_type) != 0;
}

bool NatMgrImpl::InternalDeliverPackage(uint64_t sender, uint64_t receiver,
                                        const void* data, uint32_t size,
                                        bool reliable, uint32_t message_type,
                                        uint8_t message_flag) {
  // The receiver is local by the caller's test; the sender must be one of
  // this process's users too, or anyone could inject into a local user.
  if (!online_->IsVelkIdActivated(sender)) return false;
  if (IsBlocked(receiver, message_type, message_flag)) return false;
  // A reliable package the receiver cannot take now is the sender's to send
  // again: its send answers as a full send queue does.
  return HandToConsumers(sender, receiver, data, size, reliable,
                         {message_type, message_flag});
}

bool NatMgrImpl::HandToConsumers(uint64_t sender, uint64_t receiver,
                                 const void* data, uint32_t size, bool reliable,
                                 PackageTag tag) {
  for (IP2PNetworkingCallback* callback : Callbacks()) {
    if (callback != nullptr &&
        !HandPackage(callback, reliable, sender, receiver, data, size, tag.type,
                     tag.flag)) {
      return false;
    }
  }
  return true;
}

bool NatMgrImpl::SendRemotePacketToUser(RtransAdapter& binding,
                                        const uint8_t* data, uint32_t size) {
  const uint64_t sender = binding.local_id();
  const uint64_t receiver = binding.peer_id();
  if (socket_ == platform::kInvalidSocket || sender == 0 || receiver == 0 ||
      data == nullptr || size == 0 || size > kMaxTransportDatagramBytes) {
    return false;
  }
  // Every datagram the game sends passes here on the game thread: three
  // integers the logger stamps now and formats off the caller's path, within
  // the statement's budget, so a game's steady sends do not keep the
  // logger's writer waking.
  VELK_LOGI_TRACE(
      "[NatMgr]SendRemotePacketToUser, sender={}, receiver={}, size={}", sender,
      receiver, size);
  // Under adapter_lock_: the transport sends from inside its calls.
  const PackageTag tag = binding.types().TagOfDatagram(data, size);
  // The own channel's way: answered when it took the datagram or failed,
  // nothing while the channel itself must decide (or it ended).
  auto send_on = [&](ChannelDataWay& way) -> std::optional<bool> {
    int error = 0;
    switch (way.Send(receiver, data, size, tag.type, tag.flag, &error)) {
      case ChannelDataWay::Sent::kSent:
        return true;
      case ChannelDataWay::Sent::kFailed:
        VELK_LOGF_ERROR(
            "[NatMgr]SendRemotePacketToUser, send error=%d, sender=%llu, "
            "receiver=%llu, size=%u",
            error, static_cast<ull>(sender), static_cast<ull>(receiver), size);
        return false;
      case ChannelDataWay::Sent::kClosed:
      case ChannelDataWay::Sent::kEnded:
        break;
    }
    return std::nullopt;
  };
  // The common case, without a table: straight to the relay.
  if (ChannelDataWay* way = binding.way().get()) {
    if (std::optional<bool> sent = send_on(*way)) return *sent;
  }
  bool create = false;
  bool cache = false;
  bool answer = true;
  {
    Hold hold(channel_lock_);
    auto own = p2p_networking_channels_.find(sender);
    if (own == p2p_networking_channels_.end()) {
      p2p_networking_channels_[sender] = {};
      VELK_LOGF_TRACE(
          "[NatMgr]SendRemotePacketToUser, p2p_networking_channels_.insert, "
          "sender=%llu, receiver=%llu, size=%u",
          static_cast<ull>(sender), static_cast<ull>(receiver), size);
      create = cache = true;
    } else if (own->second.channel_id == 0) {
      VELK_LOGF_TRACE(
          "[NatMgr]SendRemotePacketToUser, channel is creating, just wait and "
          "cache package, sender=%llu, receiver=%llu, size=%u",
          static_cast<ull>(sender), static_cast<ull>(receiver), size);
      cache = true;
    } else {
      // The binding keeps the channel's way from now on: one it had not
      // found yet, or a new channel's after the one it kept ended.
      const std::shared_ptr<ChannelDataWay>& way = own->second.way;
      if (way != binding.way()) {
        binding.set_way(way);
        if (way != nullptr) {
          if (std::optional<bool> sent = send_on(*way)) return *sent;
        }
      }
      // The channel decides: it holds the datagram for a receiver that has
      // not joined, and drops it while it negotiates.
      if (auto addr = channel_addrs_.find({sender, own->second.channel_id});
          addr != channel_addrs_.end()) {
        answer = SendChannelPackage(sender, receiver, data, size,
                                    addr->second.ip, addr->second.port, tag);
      } else {
        VELK_LOGF_ERROR(
            "[NatMgr]SendRemotePacketToUser, failed channel not found, "
            "sender=%llu, receiver=%llu, size=%u",
            static_cast<ull>(sender), static_cast<ull>(receiver), size);
        answer = false;
      }
    }
  }
  if (create) {
    NatOperation op;
    op.kind = OpKind::kCreatePrivateChannel;
    op.local_id = sender;
    op.user_data = kPrivateChannelUserData;
    Queue(std::move(op));
  }
  if (cache) {
    NatOperation op;
    op.kind = OpKind::kCacheUserPackage;
    op.local_id = sender;
    op.peer_id = receiver;
    op.value = tag.type;
    op.message_flag = tag.flag;
    op.data.assign(data, data + size);
    Queue(std::move(op));
  }
  return answer;
}

bool NatMgrImpl::SendChannelPackage(uint64_t sender, uint64_t receiver,
                                    const uint8_t* data, uint32_t size,
                                    uint32_t ip, uint16_t port,
                                    PackageTag tag) {
  if (data == nullptr || size == 0 || size > kMaxTransportDatagramBytes ||
      ip == 0 || port == 0) {
    return false;
  }
  // Two member lists make the package large: not on the worker's stack.
  thread_local std::unique_ptr<NatChannelPkg> pkg =
      std::make_unique<NatChannelPkg>();
  *pkg = NatChannelPkg();
  pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = NAT_CHANNEL_CMD_DATA;
  pkg->head.user_id = sender;
  pkg->body.data.data_len = size;
  pkg->body.data.msg_flags = tag.type;
  pkg->body.data.message_flag = tag.flag;
  pkg->body.data.receiver = receiver;
  uint8_t buffer[kChannelPackageBytes];
  uint32_t written = 0;
  if (pkg->Pack(buffer, sizeof(buffer), &written) != kNatPkgOk ||
      sizeof(buffer) - written < size) {
    return false;
  }
  std::memcpy(buffer + written, data, size);
  int error = 0;
  return platform::SendToIpv4(socket_, buffer, written + size, ip, port,
                              &error) > 0;
}

void NatMgrImpl::InternalCacheUserPackage(const NatOperation& op) {
  if (NatChannel* channel = FindOwnPrivateChannel(op.local_id)) {
    channel->CacheUserPackage(op.local_id, op.peer_id, op.data.data(),
                              static_cast<uint32_t>(op.data.size()), op.value,
                              op.message_flag);
    return;
  }
  VELK_LOGF_ERROR(
      "[NatMgr]InternalCacheUserPackage, channel is not found, sender=%llu, "
      "receiver=%llu",
      static_cast<ull>(op.local_id), static_cast<ull>(op.peer_id));
  Hold hold(channel_lock_);
  auto it = p2p_networking_channels_.find(op.local_id);
  if (it != p2p_networking_channels_.end() && it->second.channel_id == 0) {
    p2p_networking_channels_.erase(it);
  }
}

void NatMgrImpl::OnPackageReceived(uint64_t sender_id, uint64_t local_id,
                                   uint64_t /*channel_id*/,
                                   bool private_channel, const uint8_t* data,
                                   uint32_t len, uint32_t message_flags,
                                   uint32_t message_flag) {
  // The channel reporting is the one the package came by: a walk over all
  // channels to find it again would touch each one's cold lines per package.
  if (!private_channel) return;
  Hold hold(adapter_lock_);
  // A sender the channel knows, within the bound of bindings: past it a
  // stranger's first datagram opens nothing.
  RtransAdapter* adapter = GetRtransAdapter(local_id, sender_id);
  if (adapter == nullptr) return;
  // The message flags carry the type of the datagram's package (0 from a
  // peer that sends none), field 5 its flag (1 from such a peer).
  adapter->types().NoteArrivedDatagram(data, len, message_flags, message_flag);
  if (adapter->connection() != nullptr) {
    adapter->connection()->OnRecvNetworkData(data, len);
  }
}

bool NatMgrImpl::PackageRecievedCallback(RtransAdapter& binding,
                                         const uint8_t* data, uint32_t size,
                                         bool reliable, uint32_t package_seq) {
  const uint64_t peer = binding.peer_id();
  const uint64_t local = binding.local_id();
  PackageTypes& types = binding.types();
  // A reliable package's tag stays until a consumer took the package: one
  // that cannot take it yet is offered it again with the same tag.
  const PackageTag tag = reliable ? types.ArrivedTag(true, package_seq)
                                  : types.TakeDelivered(false, package_seq);
  if (reliable) WatchChannels(options_.clock.Now(), true);
  // Every package received: deferred, as the sends.
  VELK_LOGFD_TRACE(
      "[NatMgr]PackageRecievedCallback, sender=%llu, receiver=%llu, "
      "reliable=%s, size=%u, message_type=%u",
      static_cast<ull>(peer), static_cast<ull>(local), TrueFalse(reliable),
      size, tag.type);
  if (!IsBlocked(local, tag.type, tag.flag) &&
      !HandToConsumers(peer, local, data, size, reliable, tag)) {
    return false;
  }
  if (reliable) types.TakeDelivered(true, package_seq);
  return true;
}

}  // namespace velk::service
