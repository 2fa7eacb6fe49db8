// The transport connection of both builds; see connection_core.h.
#include "p2p/rtrans/connection_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "p2p/rtrans/packet_crc.h"
#include "sdk/common/velk_log.h"

namespace rtrans_core {
namespace {

// The largest head a built packet has: items ack, RTT and a lost request.
constexpr uint32_t kLargestHead = 30;

void* Ptr(const void* p) { return const_cast<void*>(p); }

}  // namespace

namespace {

// Nonzero and different for every connection of the process, and unlikely
// to meet one of another process.
uint32_t DrawStreamId() {
  static std::atomic<uint32_t> counter{0};
  static const uint32_t base = std::random_device{}();
  uint32_t id = 0;
  while (id == 0) id = base ^ (++counter * 2654435761u);
  return id;
}

}  // namespace

template <class Policy>
Connection<Policy>::Connection(Adapter* adapter, BufferPool* pool,
                               const TickClock* clock)
    : adapter_(adapter),
      pool_(pool),
      clock_(clock),
      send_ctl_(this, clock, Policy::kRelay),
      recv_ctl_(this, clock, Policy::kRelay),
      stream_id_(DrawStreamId()) {
  VELK_LOGF_ERROR("[RTRANSV1]New connection, obj=0x%p", Ptr(this));
}

template <class Policy>
Connection<Policy>::~Connection() {
  VELK_LOGF_ERROR("[RTRANSV1]delete connection, obj=0x%p", Ptr(this));
  // Before the members go: the queues give their buffers back through this.
  send_ctl_.Clear();
  recv_ctl_.Clear();
}

template <class Policy>
uint64_t Connection<Policy>::ReliableQueueCost(uint32_t size) {
  if (size <= kFragmentBytes) {
    return uint64_t{size} + kLargestHead +
           SubPackageHeaderSize(Policy::kForm, false);
  }
  const uint32_t count = (size - 1) / kFragmentBytes + 1;
  return uint64_t{size} +
         uint64_t{count} *
             (kLargestHead + SubPackageHeaderSize(Policy::kForm, true));
}

template <class Policy>
bool Connection<Policy>::QueueHasRoom(uint64_t bytes) const {
  return send_ctl_.queued_bytes() + bytes <= limits_.max_send_queue_bytes;
}

template <class Policy>
void Connection<Policy>::MarkForm(RtransPacketHead* head) const {
  if (!offer_fast_) return;
  head->has_reserved16 = true;
  head->reserved16 = kFastFormMark;
  head->has_checksum = true;
  head->stream_id = stream_id_;
  head->stream_gen = stream_gen_;
}

template <class Policy>
void Connection<Policy>::Seal(uint8_t* buffer, uint32_t size,
                              const RtransPacketHead& head) {
  if (!head.has_checksum) return;
  PutU32(buffer + head.ChecksumOffset(), Checksum(buffer, size, head));
}

template <class Policy>
uint32_t Connection<Policy>::Checksum(const uint8_t* data, uint32_t size,
                                      const RtransPacketHead& head) {
  static constexpr uint8_t kZeroField[4] = {};
  const uint32_t at = head.ChecksumOffset();
  // A small packet (every state package of a game) is one pass over a copy
  // with its field zero: the pieces around the field would each take a
  // short walk of their own besides the fold.
  constexpr uint32_t kCopyBytes = 512;
  if (size <= kCopyBytes) {
    uint8_t copy[kCopyBytes];
    std::memcpy(copy, data, size);
    std::memset(copy + at, 0, sizeof kZeroField);
    return PacketCrc32(0, copy, size);
  }
  uint32_t crc = PacketCrc32(0, data, at);
  crc = PacketCrc32(crc, kZeroField, sizeof kZeroField);
  return PacketCrc32(crc, data + at + sizeof kZeroField,
                     size - at - sizeof kZeroField);
}

template <class Policy>
bool Connection<Policy>::AdmitForm(const uint8_t* data, uint32_t size,
                                   const RtransPacketHead& head) {
  if (!head.has_checksum) {
    if (!fast_form()) return true;  // a peer of the older form
    // The peer marks every packet: this one was damaged on the way.
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::OnRecvNetworkData unmarked packet dropped, "
        "conn=0x%p, data_size=%u",
        Ptr(this), size);
    return false;
  }
  if (Checksum(data, size, head) != head.checksum) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::OnRecvNetworkData checksum mismatch, "
        "dropped, conn=0x%p, data_size=%u",
        Ptr(this), size);
    return false;
  }
  if (!fast_form()) UseFastForm();
  return FollowPeerStream(head.stream_id, head.stream_gen);
}

template <class Policy>
bool Connection<Policy>::FollowPeerStream(uint32_t id, uint32_t gen) {
  if (!peer_stream_id_) {
    peer_stream_id_ = id;
    peer_stream_gen_ = gen;
    return true;
  }
  if (id == *peer_stream_id_) {
    if (gen == peer_stream_gen_) return true;
    if (!TickAfter(gen, peer_stream_gen_)) return false;  // a late one
    // The peer numbered its stream again (after our side restarted).
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::OnRecvNetworkData, peer stream renumbered, "
        "conn=0x%p, gen=%u",
        Ptr(this), gen);
    peer_stream_gen_ = gen;
    ResetReceive();
    return true;
  }
  if (std::find(retired_peer_ids_.begin(), retired_peer_ids_.end(), id) !=
      retired_peer_ids_.end()) {
    return false;  // a late datagram of the peer's earlier connection
  }
  // The peer's side restarted: its streams start again from 1, and so must
  // ours to it, unless ours never moved past its start.
  VELK_LOGF_ERROR(
      "[RTRANSV1]Connection::OnRecvNetworkData, peer restarted, conn=0x%p, "
      "ack_seq=%u, reliable_packet_seq=%u",
      Ptr(this), recv_ctl_.ack_seq(), reliable_packet_seq_);
  retired_peer_ids_.push_back(*peer_stream_id_);
  if (retired_peer_ids_.size() > kRetiredPeerIds) retired_peer_ids_.pop_front();
  peer_stream_id_ = id;
  peer_stream_gen_ = gen;
  ResetReceive();
  const bool moved =
      send_ctl_.empty() ? reliable_packet_seq_ > 0 : send_ctl_.lowest_seq() > 1;
  if (moved) {
    reliable_packet_seq_ = send_ctl_.Renumber();
    ++stream_gen_;
    stall_reported_seq_.reset();
  }
  return true;
}

template <class Policy>
void Connection<Policy>::ResetReceive() {
  recv_ctl_.Reset();
  FinishBigPackage();
  unreliable_filter_ = UnreliableFilter();
}

template <class Policy>
void Connection<Policy>::UseFastForm() {
  VELK_LOGF_TRACE("[RTRANSV1]Connection::UseFastForm, conn=0x%p", Ptr(this));
  send_ctl_.set_fast(true);
  recv_ctl_.set_fast(true);
  if (srtt_) OnRoundTrip(*srtt_);
}

template <class Policy>
void Connection<Policy>::OnRoundTrip(uint32_t rtt) {
  // The usual smoothing: gain 1/8 for the mean, 1/4 for the deviation.
  if (!srtt_) {
    srtt_ = rtt;
    rttvar_ = rtt / 2;
  } else {
    const uint32_t deviation = rtt > *srtt_ ? rtt - *srtt_ : *srtt_ - rtt;
    rttvar_ = (3 * rttvar_ + deviation) / 4;
    srtt_ = (7 * *srtt_ + rtt) / 8;
  }
  // The peer may hold an acknowledgement for its delay and until its next
  // tick; the floor of the timer covers both.
  send_ctl_.set_retrans_timeout(*srtt_ + std::max<uint32_t>(4 * rttvar_, 10) +
                                RecvCtl::kFastStandAloneAckDelay);
  send_ctl_.set_tail_probe_wait(*srtt_, RecvCtl::kFastStandAloneAckDelay);
  recv_ctl_.set_round_trip(*srtt_);
}

template <class Policy>
void Connection<Policy>::FillAckInfo(RtransPacketHead* head) {
  MarkForm(head);
  head->has_ack = true;
  head->ack_seq = recv_ctl_.ack_seq();
  head->has_rtt = true;
  head->send_time = head->echo_time = head->hold_time = 0;
  if (auto lost = recv_ctl_.PopLostRequest()) {
    head->has_lost_request = true;
    head->lost_seq_begin = lost->first;
    head->lost_count = lost->second;
  }
}

template <class Policy>
typename Connection<Policy>::Built Connection<Policy>::SerializePacket(
    RtransPacketHead* head, uint32_t package_seq, const PackageMeta& meta,
    uint32_t packet_seq, uint32_t packet_count, uint32_t packet_index,
    const uint8_t* data, uint32_t size) {
  const uint32_t sub_length =
      size + SubPackageHeaderSize(Policy::kForm, packet_count > 1);
  head->packet_seq = packet_seq;
  const uint32_t total = head->Size() + sub_length;
  uint8_t* buffer = pool_->Alloc(total);
  if (buffer == nullptr) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SerializePacket failed, conn=0x%p, "
        "package_seq=%u,packet_seq=%u",
        Ptr(this), package_seq, packet_seq);
    return {};
  }
  RtransSubPackage sub;
  sub.package_seq = package_seq;
  sub.message_type = meta.message_type;
  sub.message_flag = meta.message_flag;
  sub.packet_count = static_cast<uint16_t>(packet_count);
  sub.packet_index = static_cast<uint16_t>(packet_index);
  sub.data = data;
  sub.data_len = size;
  const uint32_t head_size = head->Serialize(buffer, total, sub_length);
  if (head_size == 0 || head_size >= total ||
      sub.Serialize(Policy::kForm, buffer + head_size, total - head_size) ==
          0) {
    pool_->Free(buffer, total);
    return {};
  }
  return {buffer, total};
}

template <class Policy>
void Connection<Policy>::RefreshHead(uint8_t* buffer, uint32_t size) {
  RtransPacketHead head;
  if (!head.Unserialize(buffer, size)) return;
  const uint32_t now = Now();
  head.has_ack = true;
  head.ack_seq = recv_ctl_.ack_seq();
  recv_ctl_.StopStandAloneAckTimer();
  if (head.has_checksum) {
    // The stream may have been numbered again since the packet was built.
    head.stream_id = stream_id_;
    head.stream_gen = stream_gen_;
  }
  head.has_rtt = true;
  head.send_time = now;
  head.echo_time = peer_send_time_;
  head.hold_time =
      peer_send_time_received_ && TickAfter(now, *peer_send_time_received_)
          ? now - *peer_send_time_received_
          : 0;
  // Every built packet carries both items already, so the head keeps its
  // size and the sub-package behind it stays where it is.
  head.Serialize(buffer, size, head.length);
  Seal(buffer, size, head);
}

template <class Policy>
bool Connection<Policy>::SendUnreliable(const void* data, uint32_t size,
                                        const PackageMeta& meta) {
  if (data == nullptr || adapter_ == nullptr || size == 0 ||
      size > kFragmentBytes) {
    return false;
  }
  RtransPacketHead head;
  head.flags = kFlagData;
  FillAckInfo(&head);
  const uint32_t package_seq = unreliable_package_seq_ + 1;
  Built built =
      SerializePacket(&head, package_seq, meta, unreliable_packet_seq_ + 1, 1,
                      0, static_cast<const uint8_t*>(data), size);
  if (built.buffer == nullptr) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendUnreliableData SerializePacket failed, "
        "conn=0x%p, package_seq=%u",
        Ptr(this), package_seq);
    return false;
  }
  // Queued packets are sealed as they leave (RefreshHead); this one leaves
  // as built.
  Seal(built.buffer, built.size, head);
  const bool sent =
      Policy::Send(adapter_, built.buffer, built.size, false, meta);
  pool_->Free(built.buffer, built.size);
  if (!sent) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendUnreliableData NetSend failed, conn=0x%p, "
        "package_seq=%u",
        Ptr(this), package_seq);
    return false;
  }
  ++unreliable_package_seq_;
  ++unreliable_packet_seq_;
  // Every package of the game's state: deferred to the logger's writer.
  VELK_LOGFD_TRACE(
      "[RTRANSV1]Connection::SendUnreliableData Success, conn=0x%p, "
      "package_seq=%u, packet_seq=%u",
      Ptr(this), unreliable_package_seq_, unreliable_packet_seq_);
  return true;
}

template <class Policy>
bool Connection<Policy>::SendReliable(const void* data, uint32_t size,
                                      const PackageMeta& meta) {
  if (data == nullptr || adapter_ == nullptr || size == 0) return false;
  if (size > kFragmentBytes) return SendBig(data, size, meta);
  const uint32_t package_seq = reliable_package_seq_ + 1;
  const uint32_t packet_seq = reliable_packet_seq_ + 1;
  if (!QueueHasRoom(ReliableQueueCost(size))) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendReliableData send queue full, conn=0x%p, "
        "package_seq=%u, queued_bytes=%llu",
        Ptr(this), package_seq,
        static_cast<unsigned long long>(send_ctl_.queued_bytes()));
    return false;
  }
  RtransPacketHead head;
  head.flags = kFlagData | kFlagReliable;
  FillAckInfo(&head);
  Built built = SerializePacket(&head, package_seq, meta, packet_seq, 1, 0,
                                static_cast<const uint8_t*>(data), size);
  if (built.buffer == nullptr) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendReliableData SerializePacket failed, "
        "conn=0x%p, package_seq=%u",
        Ptr(this), package_seq);
    return false;
  }
  if (!send_ctl_.AddPacket(packet_seq, built.buffer, built.size, meta)) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendReliableData NetSend failed, conn=0x%p, "
        "package_seq=%u",
        Ptr(this), package_seq);
    pool_->Free(built.buffer, built.size);
    return false;
  }
  reliable_package_seq_ = package_seq;
  reliable_packet_seq_ = packet_seq;
  VELK_LOGF_TRACE(
      "[RTRANSV1]Connection::SendReliableData Success, conn=0x%p, "
      "package_seq=%u, packet_seq=%u",
      Ptr(this), package_seq, packet_seq);
  if (fast_form()) send_ctl_.SendPipline();
  return true;
}

template <class Policy>
bool Connection<Policy>::SendBig(const void* data, uint32_t size,
                                 const PackageMeta& meta) {
  if (data == nullptr || adapter_ == nullptr || size <= kFragmentBytes ||
      size > kMaxPayload) {
    return false;
  }
  const uint32_t count = (size - 1) / kFragmentBytes + 1;
  const uint32_t package_seq = reliable_package_seq_ + 1;
  VELK_LOGF_TRACE(
      "[RTRANSV1]Connection::SendBigReliableData, conn=0x%p, "
      "package_seq=%u",
      Ptr(this), package_seq);
  if (!QueueHasRoom(ReliableQueueCost(size))) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendBigReliableData send queue full, "
        "conn=0x%p, package_seq=%u, queued_bytes=%llu",
        Ptr(this), package_seq,
        static_cast<unsigned long long>(send_ctl_.queued_bytes()));
    return false;
  }
  // Every fragment is built before any is queued: a payload goes whole or
  // not at all, and a fragment that cannot be built leaves no hole that a
  // later fragment's sequence would hide.
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<Built> built(count);
  for (uint32_t index = 0; index < count; ++index) {
    const uint32_t offset = index * kFragmentBytes;
    const uint32_t length = std::min(size - offset, kFragmentBytes);
    RtransPacketHead head;
    head.flags = kFlagData | kFlagReliable | kFlagBig;
    FillAckInfo(&head);
    const uint32_t packet_seq = reliable_packet_seq_ + 1 + index;
    built[index] = SerializePacket(&head, package_seq, meta, packet_seq, count,
                                   index, bytes + offset, length);
    if (built[index].buffer == nullptr) {
      VELK_LOGF_ERROR(
          "[RTRANSV1]Connection::SendBigReliableData SerializePacket failed, "
          "conn=0x%p, package_seq=%u, packet_seq=%u",
          Ptr(this), package_seq, packet_seq);
      for (uint32_t i = 0; i < index; ++i) {
        pool_->Free(built[i].buffer, built[i].size);
      }
      return false;
    }
  }
  for (uint32_t index = 0; index < count; ++index) {
    const uint32_t packet_seq = reliable_packet_seq_ + 1;
    // Fresh sequences: the queue takes each one.
    send_ctl_.AddPacket(packet_seq, built[index].buffer, built[index].size,
                        meta);
    reliable_packet_seq_ = packet_seq;
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::SendBigReliableData AddPacket Success, "
        "conn=0x%p, package_seq=%u, packet_seq=%u",
        Ptr(this), package_seq, packet_seq);
  }
  reliable_package_seq_ = package_seq;
  if (fast_form()) send_ctl_.SendPipline();
  return true;
}

template <class Policy>
bool Connection<Policy>::NetSend(uint32_t /*packet_seq*/, uint8_t* buffer,
                                 uint32_t size, const PackageMeta& meta) {
  if (adapter_ == nullptr) return false;
  if (buffer != nullptr) RefreshHead(buffer, size);
  const bool sent = Policy::Send(adapter_, buffer, size, false, meta);
  if (!last_alive_check_) last_alive_check_ = Now();
  return sent;
}

template <class Policy>
void Connection<Policy>::OnRecvNetworkData(const void* data, uint32_t size) {
  // Any datagram is a sign of life, also one dropped below.
  last_alive_check_.reset();
  unreachable_reported_ = false;
  if (data == nullptr) return;
  // Judged where it lies: only a reliable packet, which the receive
  // control keeps, is copied, so an unreliable one or a control packet
  // costs no buffer of the pool.
  const auto* bytes = static_cast<const uint8_t*>(data);
  RtransPacketHead head;
  if (!head.Unserialize(bytes, size)) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::OnRecvNetworkData invalid packet, conn=0x%p, "
        "data_size=%u",
        Ptr(this), size);
    return;
  }
  if (offer_fast_ && !AdmitForm(bytes, size, head)) return;
  uint8_t* buffer = nullptr;
  bool kept = false;
  if (head.flags & kFlagData) {
    if (head.flags & kFlagReliable) {
      buffer = pool_->Alloc(size);
      if (buffer == nullptr) return;
      std::memcpy(buffer, data, size);
      VELK_LOGF_TRACE(
          "[RTRANSV1]Connection::OnRecvNetworkData, conn=0x%p, "
          "packet_seq=%u, reliable=true",
          Ptr(this), head.packet_seq);
      kept = recv_ctl_.AddPacket(head.packet_seq, buffer, size);
      recv_ctl_.AfterReceive();
    } else {
      // As the sends: deferred, every package.
      VELK_LOGFD_TRACE(
          "[RTRANSV1]Connection::OnRecvNetworkData, conn=0x%p, "
          "packet_seq=%u, reliable=false",
          Ptr(this), head.packet_seq);
      if (unreliable_filter_.Admit(head.packet_seq)) {
        OnRecvPacket(head.packet_seq,
                     static_cast<uint8_t*>(const_cast<void*>(data)), size, 0);
      }
    }
  }
  // `head` holds copies; the buffer may be gone once the control kept it.
  if (head.has_ack) OnGotAck(head.ack_seq);
  if (head.has_lost_request) {
    OnGotLostReq(head.lost_seq_begin, head.lost_count);
  }
  if (head.has_rtt) {
    OnGotRttTest(head.send_time, head.echo_time, head.hold_time);
  }
  if (buffer != nullptr && !kept) pool_->Free(buffer, size);
}

template <class Policy>
bool Connection<Policy>::OnRecvPacket(uint32_t packet_seq, uint8_t* buffer,
                                      uint32_t size, int reliable) {
  RtransPacketHead head;
  if (!head.Unserialize(buffer, size)) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::OnRecvPacket, packet.Unserialize failed, "
        "conn=0x%p",
        Ptr(this));
    return true;
  }
  if (!(head.flags & kFlagData)) return true;
  const bool big = (head.flags & kFlagBig) != 0;
  RtransSubPackage sub;
  if (!sub.Unserialize(Policy::kForm, head.sub_package, head.length, big)) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::OnRecvPacket, sub_package.Unserialize failed, "
        "conn=0x%p",
        Ptr(this));
    return true;
  }
  if (big) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::OnRecvPacket, conn=0x%p, packet_seq=%u, "
        "bigmode=true, packet_count=%u, packet_index=%u",
        Ptr(this), packet_seq, sub.packet_count, sub.packet_index);
  } else {
    // Every package that fits one packet: deferred, as the sends.
    VELK_LOGFD_TRACE(
        "[RTRANSV1]Connection::OnRecvPacket, conn=0x%p, packet_seq=%u, "
        "bigmode=false",
        Ptr(this), packet_seq);
  }
  return OnGotPackageData(sub, reliable, big);
}

template <class Policy>
bool Connection<Policy>::OnGotPackageData(const RtransSubPackage& sub,
                                          int reliable, bool big) {
  const PackageMeta meta{sub.message_type, sub.message_flag};
  // Taken, and so acknowledged, without a second hand-up: the peer sends
  // again what it never heard acknowledged, also what was delivered.
  if (reliable != 0 && AlreadyDelivered(sub.package_seq)) return true;
  if (!big || sub.packet_count <= 1) {
    if (adapter_ != nullptr &&
        !Policy::Deliver(adapter_, sub.package_seq, reliable, meta, sub.data,
                         sub.data_len)) {
      return reliable == 0;
    }
    if (reliable != 0) NoteDelivered(sub.package_seq);
    return true;
  }
  const uint32_t count = sub.packet_count;
  const uint32_t index = sub.packet_index;
  if (count > kMaxFragments) {
    // Never sized from: a sender of this system cuts at most 1024.
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::OnGotPackageData, too many fragments, "
        "dropped, conn=0x%p, package_seq=%u, packet_count=%u",
        Ptr(this), sub.package_seq, count);
    return true;
  }
  const bool last = index == count - 1;
  if (index >= count || sub.data_len > kFragmentBytes ||
      (!last && sub.data_len != kFragmentBytes) || sub.data_len == 0) {
    return true;
  }
  const uint32_t expected = count * kFragmentBytes;
  if (index == 0) {
    if (big_buffer_.size() < std::max(expected, kKeptReassemblyBytes)) {
      big_buffer_.resize(std::max(expected, kKeptReassemblyBytes));
    }
    big_package_size_ = expected;
    big_package_seq_ = sub.package_seq;
    big_have_.assign(count, false);
    big_have_count_ = 0;
    big_last_length_ = 0;
  }
  if (big_package_size_ == 0 || expected != big_package_size_ ||
      sub.package_seq != big_package_seq_) {
    return true;  // no index 0 of this payload was seen
  }
  if (big_buffer_.size() < big_package_size_) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::OnGotPackageData, BigPackageBuffer abnormal, "
        "conn=0x%p, package_seq=%u",
        Ptr(this), sub.package_seq);
    return true;
  }
  if (big_have_[index]) return true;
  std::memcpy(big_buffer_.data() + size_t{index} * kFragmentBytes, sub.data,
              sub.data_len);
  big_have_[index] = true;
  ++big_have_count_;
  if (last) big_last_length_ = sub.data_len;
  // Only a payload whose every fragment arrived goes up.
  if (big_have_count_ != count) return true;
  const uint32_t total = (count - 1) * kFragmentBytes + big_last_length_;
  // The joining state stays as it is while the payload is handed up: the
  // hand-up never feeds this connection a datagram, and the receive control
  // hands up one packet at a time.
  if (adapter_ != nullptr &&
      !Policy::Deliver(adapter_, big_package_seq_, reliable, meta,
                       big_buffer_.data(), total) &&
      reliable != 0) {
    // Not taken: as if this fragment had not come, so that the payload is
    // joined again when the transport offers it once more.
    big_have_[index] = false;
    --big_have_count_;
    if (last) big_last_length_ = 0;
    return false;
  }
  if (reliable != 0) NoteDelivered(big_package_seq_);
  FinishBigPackage();
  if (big_buffer_.size() > kKeptReassemblyBytes) {
    if constexpr (Policy::kRelay) {
      big_buffer_.resize(64);  // keeps its reserved memory
    } else {
      std::vector<uint8_t>().swap(big_buffer_);
    }
  }
  return true;
}

template <class Policy>
void Connection<Policy>::FinishBigPackage() {
  big_package_size_ = 0;
  big_package_seq_ = 0;
  big_have_.clear();
  big_have_count_ = 0;
  big_last_length_ = 0;
}

template <class Policy>
bool Connection<Policy>::AlreadyDelivered(uint32_t package_seq) const {
  return delivered_ && peer_stream_id_ &&
         *peer_stream_id_ == delivered_->stream_id &&
         !TickAfter(package_seq, delivered_->package_seq);
}

template <class Policy>
void Connection<Policy>::NoteDelivered(uint32_t package_seq) {
  // Only a marked stream has a name to carry to the next connection.
  if (peer_stream_id_)
    delivered_ = DeliveredMark{*peer_stream_id_, package_seq};
}

template <class Policy>
void Connection<Policy>::OnGotAck(uint32_t ack_seq) {
  // A peer acknowledges every package: deferred, as the packages' lines.
  VELK_LOGFD_TRACE("[RTRANSV1]Connection::OnGotAck, conn=0x%p, ack_seq=%u",
                   Ptr(this), ack_seq);
  const size_t queued = send_ctl_.size();
  send_ctl_.OnAck(ack_seq);
  if (send_ctl_.size() < queued) last_ack_progress_ = Now();
  // The window opened: in the fast form the next packets leave now.
  if (fast_form() && send_ctl_.size() < queued) send_ctl_.SendPipline();
}

template <class Policy>
void Connection<Policy>::OnGotLostReq(uint32_t lost_seq_begin, uint32_t count) {
  VELK_LOGF_ERROR(
      "[RTRANSV1]Connection::OnGotLostReq, conn=0x%p, lost_seq_begin=%u, "
      "count=%u",
      Ptr(this), lost_seq_begin, count);
  send_ctl_.OnRetransReq(lost_seq_begin, count);
}

template <class Policy>
void Connection<Policy>::OnGotRttTest(uint32_t send_time, uint32_t echo_time,
                                      uint32_t hold_time) {
  const uint32_t now = Now();
  peer_send_time_received_ = now;
  peer_send_time_ = send_time;
  // The estimate takes samples of 0 ms too (a loopback's round trip); the
  // adapter hears only longer ones.
  if (echo_time != 0 && TickAtOrAfter(now, echo_time + hold_time) &&
      now - echo_time - hold_time <= kMaxRoundTripSample) {
    OnRoundTrip(now - echo_time - hold_time);
  }
  if (echo_time == 0 || !TickAfter(now, echo_time + hold_time)) return;
  const uint32_t rtt = now - echo_time - hold_time;
  if (adapter_ != nullptr) adapter_->OnRtt(rtt);
  if (!last_rtt_log_ || TickAfter(now, *last_rtt_log_ + 20000)) {
    last_rtt_log_ = now;
    VELK_LOGF_ERROR("[RTRANSV1]Connection::OnGotRttTest, conn=0x%p, rtt=%ums",
                    Ptr(this), rtt);
  }
}

template <class Policy>
void Connection<Policy>::SendStandAloneAckToPeer() {
  if (adapter_ == nullptr) return;
  // Built like every other packet: a lost request waiting rides along, or
  // a receiver with nothing of its own to send would never ask for it.
  RtransPacketHead head;
  FillAckInfo(&head);
  Built built = SerializePacket(&head, 0, {}, 0, 0, 0, nullptr, 0);
  if (built.buffer == nullptr) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendStandAloneAckToPeer serialize failed, "
        "conn=0x%p, ack_seq=%u",
        Ptr(this), recv_ctl_.ack_seq());
    return;
  }
  RefreshHead(built.buffer, built.size);
  const bool sent = Policy::Send(adapter_, built.buffer, built.size, true, {});
  pool_->Free(built.buffer, built.size);
  if (sent) {
    VELK_LOGF_TRACE(
        "[RTRANSV1]Connection::SendStandAloneAckToPeer succ, conn=0x%p, "
        "ack_seq=%u",
        Ptr(this), recv_ctl_.ack_seq());
  } else {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::SendStandAloneAckToPeer failed, ack_seq=%u",
        recv_ctl_.ack_seq());
  }
}

template <class Policy>
void Connection<Policy>::FreeBuffer(uint8_t* buffer, uint32_t size) {
  pool_->Free(buffer, size);
}

template <class Policy>
void Connection<Policy>::CheckAlive() {
  const uint32_t now = Now();
  if (last_alive_check_ && !unreachable_reported_ &&
      TickAfter(now, *last_alive_check_ + max_alive_interval_)) {
    ReportSilence(now);
    return;
  }
  // Heard, but the oldest packet never acknowledged: the stream cannot move
  // on (a peer that restarted its side refuses our numbers as repeats).
  if (auto oldest = send_ctl_.OldestInFlight();
      oldest && stall_reported_seq_ != oldest->first &&
      TickAfter(now, oldest->second + max_alive_interval_)) {
    stall_reported_seq_ = oldest->first;
    unreachable_reported_ = true;  // one report, whichever check sees it
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::CheckAlive, no acknowledgement, trigger "
        "connection unreachable, packet_seq=%u, first_sent=%u, cur_tick=%u, "
        "conn=0x%p",
        oldest->first, oldest->second, now, Ptr(this));
    if (adapter_ != nullptr) adapter_->OnUnreachable();
  }
}

template <class Policy>
void Connection<Policy>::ReportSilence(uint32_t now) {
  // Once per silence: the next datagram from the peer re-arms the check.
  unreachable_reported_ = true;
  if (auto oldest = send_ctl_.OldestInFlight()) {
    stall_reported_seq_ = oldest->first;
  }
  if constexpr (Policy::kRelay) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::CheckAlive, trigger connection unreachable, "
        "last_alive_check=%u, cur_tick=%u, max_alive_interval=%u, conn=0x%p",
        *last_alive_check_, now, max_alive_interval_, Ptr(this));
  } else {
    VELK_LOGF_ERROR(
        "[RTRANSV1]Connection::CheckAlive, trigger connection unreachable, "
        "conn=0x%p",
        Ptr(this));
  }
  if (adapter_ != nullptr) adapter_->OnUnreachable();
}

template class Connection<DirectPolicy>;
template class Connection<RelayPolicy>;

}  // namespace rtrans_core
