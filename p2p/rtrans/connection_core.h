// One reliable-transport connection per pair of peers, written once for both
// builds: the direct mode's (rtrans_v1::Connection_v1) and the relay path's
// (rtrans::Connection), which a policy tells apart by its sub-package form,
// its adapter calls and its liveness threshold. A connection sends
// unreliable datagrams (up to 1200 bytes), reliable messages in order, and
// payloads up to 1228800 bytes in 1200-byte fragments; it knows nothing of
// sockets or ids.
//
// The fast form. A connection whose owner offers it marks every packet it
// builds with the head's reserved 16-bit item and puts a CRC-32 of the
// datagram behind the known extension items (a receiver of the older form
// reads the reserved item and ignores it, and skips extension bytes it does
// not know, so the wire format stays the one every peer parses). Once a
// packet of the peer carries a good mark too, damaged datagrams of that
// peer (a failed checksum, or no mark) are dropped, and both ends use the
// faster timings: a reliable send leaves at once instead of at the
// next tick, an acknowledgement that opens the window lets the next packets
// out at once, 12 packets in order are acknowledged on arrival, gaps are
// asked for as soon as the packet three past one arrives, otherwise after
// 1 ms, and again every round trip (at least 4 ms), each on its own clock,
// an acknowledgement waits 10 ms instead of 150 ms (a repeat, the first of
// a tick, is acknowledged at once), the newest packet sent goes once more
// when nothing acknowledged it within a round trip and 14 ms, the
// owner's pass waits on its sockets no longer than the next of these
// timers (MsUntilDue: a window stopped at a gap moves on only at a tick),
// and the resend timer
// follows the measured round trip (60 to 1000 ms, doubling per resend of a
// packet) instead of a fixed 1000 ms. Each end also names its stream (an id
// per connection and a generation): when the peer's id changes, its side
// restarted, so this end forgets the peer's old stream and numbers the
// packets the peer has not acknowledged again from 1 (a new generation,
// which makes the peer forget what it held of the old numbers); a late
// datagram of a stream left behind is dropped. With a peer that never marks its
// packets the connection keeps the older timings.
//
// Reachability. OnUnreachable reports, once, a peer that was silent for
// longer than the liveness threshold (30000 ms unless set) after a reliable
// transmission, and also a peer that is heard but has not acknowledged the
// oldest outstanding reliable packet within that threshold of its first
// transmission: a stream that cannot move on is reported, never left
// stalled. The report comes at the first tick past the threshold.
//
// Threading: no lock of its own. The owner drives every call (sends,
// received datagrams, the tick) on one thread at a time under one lock that
// covers all connections of the build, because they share one buffer pool.
#ifndef VELK_P2P_RTRANS_CONNECTION_CORE_H_
#define VELK_P2P_RTRANS_CONNECTION_CORE_H_

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "p2p/rtrans/buffer_pool.h"
#include "p2p/rtrans/network_adapter.h"
#include "p2p/rtrans/network_adapter_v1.h"
#include "p2p/rtrans/packet_head.h"
#include "p2p/rtrans/packet_queue.h"
#include "p2p/rtrans/recv_ctl.h"
#include "p2p/rtrans/send_ctl.h"
#include "p2p/rtrans/sub_package.h"
#include "p2p/rtrans/tick_clock.h"
#include "p2p/rtrans/unreliable_filter.h"

namespace rtrans_core {

struct DirectPolicy {
  static constexpr bool kRelay = false;
  static constexpr SubPackageForm kForm = SubPackageForm::kDirect;
  using Adapter = rtrans_v1::NetworkAdapter;
  static bool Send(Adapter* adapter, const uint8_t* buffer, uint32_t size,
                   bool /*rtrans_internal*/, const PackageMeta& /*meta*/) {
    return adapter->NetSend(buffer, size);
  }
  static bool Deliver(Adapter* adapter, uint32_t package_seq, int reliable,
                      const PackageMeta& /*meta*/, const uint8_t* data,
                      uint32_t size) {
    return adapter->RecvToApp(package_seq, reliable, data, size);
  }
};

struct RelayPolicy {
  static constexpr bool kRelay = true;
  static constexpr SubPackageForm kForm = SubPackageForm::kRelay;
  using Adapter = rtrans::NetworkAdapter;
  static bool Send(Adapter* adapter, const uint8_t* buffer, uint32_t size,
                   bool rtrans_internal, const PackageMeta& meta) {
    return adapter->NetSend(buffer, size, rtrans_internal, meta.message_type,
                            meta.message_flag);
  }
  static bool Deliver(Adapter* adapter, uint32_t package_seq, int reliable,
                      const PackageMeta& meta, const uint8_t* data,
                      uint32_t size) {
    return adapter->RecvToApp(package_seq, reliable, meta.message_type,
                              meta.message_flag, data, size);
  }
};

// Bounds against a damaged or hostile peer and a runaway sender; both lie
// far above what a conforming pair ever needs.
struct ConnectionLimits {
  // How far past the in-order point a reliable packet may lie; farther
  // packets are dropped, so the record of missing packets stays bounded.
  uint32_t max_recv_ahead = RecvCtl::kDefaultMaxAhead;
  // Bytes of built packets the send queue may hold; a send past it is
  // refused (false) and queues nothing.
  uint64_t max_send_queue_bytes = 8u << 20;
};

// How far a connection handed up the peer's reliable stream: the stream's
// id (the fast form's) and its last package delivered. The owner carries it
// from a connection it drops to the pair's next one: the peer's connection
// may live on and send again, numbered for the new stream, what the dropped
// one delivered but never acknowledged.
struct DeliveredMark {
  uint32_t stream_id = 0;
  uint32_t package_seq = 0;
};

template <class Policy>
class Connection final : public NetworkDelegate {
 public:
  using Adapter = typename Policy::Adapter;

  static constexpr uint32_t kFragmentBytes = 1200;
  static constexpr uint32_t kMaxFragments = 1024;
  static constexpr uint32_t kMaxPayload = kFragmentBytes * kMaxFragments;
  static constexpr uint32_t kDefaultMaxAliveInterval = 30000;
  // The reassembly buffer keeps up to this much between payloads.
  static constexpr uint32_t kKeptReassemblyBytes = 131072;
  // Round-trip samples above this are taken for damage and ignored.
  static constexpr uint32_t kMaxRoundTripSample = 5000;

  // Made by the build's ConnectionMgr; `adapter` may be null (it then sends
  // nothing), `pool` and `clock` outlive the connection.
  Connection(Adapter* adapter, BufferPool* pool, const TickClock* clock);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Direct build.
  //
  // Sends 1 to 1200 bytes at once as one unreliable datagram through the
  // adapter. False (the counters kept) for null data, no adapter, a size
  // outside that range, an empty pool, or the adapter refusing it.
  bool SendUnreliableData(const void* data,
                          uint32_t size) requires(!Policy::kRelay) {
    return SendUnreliable(data, size, {});
  }
  // Queues 1 to 1228800 bytes for reliable, in-order delivery; the bytes
  // are copied. Above 1200 bytes they travel as fragments and arrive as one
  // payload. Nothing leaves before the next tick. False, with nothing
  // queued, for null data, no adapter, a size outside the range, a pool
  // that cannot build every packet, or a full send queue.
  bool SendReliableData(const void* data,
                        uint32_t size) requires(!Policy::kRelay) {
    return SendReliable(data, size, {});
  }
  // The fragmenting path of SendReliableData: 1201 to 1228800 bytes.
  bool SendBigReliableData(const void* data,
                           uint32_t size) requires(!Policy::kRelay) {
    return SendBig(data, size, {});
  }

  // Relay build: as above, with the game's message type and flag written
  // into every packet's sub-package and handed back to the peer's adapter.
  bool SendUnreliableData(const void* data, uint32_t size,
                          uint32_t message_type,
                          uint8_t message_flag) requires(Policy::kRelay) {
    return SendUnreliable(data, size, {message_type, message_flag});
  }
  bool SendReliableData(const void* data, uint32_t size, uint32_t message_type,
                        uint8_t message_flag) requires(Policy::kRelay) {
    return SendReliable(data, size, {message_type, message_flag});
  }
  bool SendBigReliableData(const void* data, uint32_t size,
                           uint32_t message_type,
                           uint8_t message_flag) requires(Policy::kRelay) {
    return SendBig(data, size, {message_type, message_flag});
  }
  // The most a reliable package of `size` bytes (1 to kMaxPayload) takes of
  // the send queue's bound, its heads included: a send is refused unless
  // the queue holds at most max_send_queue_bytes less this.
  static uint64_t ReliableQueueCost(uint32_t size);

  // The silence after a transmission that makes CheckAlive report the peer
  // unreachable; 30000 ms until set.
  uint32_t max_alive_interval() const requires(Policy::kRelay) {
    return max_alive_interval_;
  }
  void set_max_alive_interval(uint32_t ms) requires(Policy::kRelay) {
    max_alive_interval_ = ms;
  }

  // One datagram from the peer. Bad datagrams are dropped (logged); any
  // datagram, also a dropped one, counts as a sign of life.
  void OnRecvNetworkData(const void* data, uint32_t size);

  // Reports the peer unreachable through the adapter, once per silence,
  // when nothing arrived for longer than the threshold after a reliable
  // transmission.
  void CheckAlive();

  // The owner's per-tick call: the receive control's Update, the send
  // control's Update, the lost requests no data packet took, then
  // CheckAlive. In the older form reliable packets leave only here.
  void Tick() {
    recv_ctl_.Update();
    send_ctl_.Update();
    recv_ctl_.SendWaitingLostRequests();
    CheckAlive();
  }

  // The ms until Tick has timed work (a gap to ask for, an acknowledgement
  // to send on its own, a packet to send again), at most `cap`; 0 when it
  // has now. The older form answers `cap`. For an owner whose pass waits on
  // its sockets: a stream stopped by its window needs the tick, not a
  // datagram, to move on.
  uint32_t MsUntilDue(uint32_t cap) const {
    return std::min(recv_ctl_.MsUntilDue(cap), send_ctl_.MsUntilDue(cap));
  }

  // Offers the fast form to the peer (see above); off until set.
  void set_offer_fast_form(bool offer) { offer_fast_ = offer; }
  bool offers_fast_form() const { return offer_fast_; }
  // True once both ends speak the fast form.
  bool fast_form() const { return send_ctl_.fast(); }
  // The smoothed round trip in ms; 0 before the first sample.
  uint32_t smoothed_round_trip() const { return srtt_ ? *srtt_ : 0; }

  // The peer's stream as far as this connection handed it up; nothing
  // before the first delivery of a marked stream.
  std::optional<DeliveredMark> delivered_mark() const { return delivered_; }
  // Takes the mark of the pair's connection before this one: a reliable
  // package of that stream up to the mark is taken as delivered, not handed
  // up again.
  void set_delivered_mark(const DeliveredMark& mark) { delivered_ = mark; }

  // Reliable packets the peer acknowledged so far, and those that wait for
  // it now (a renumbering for a restarted peer changes neither).
  uint64_t acknowledged_packets() const { return send_ctl_.acknowledged(); }
  size_t waiting_packets() const { return send_ctl_.size(); }
  // Milliseconds since the peer last acknowledged a packet it had not
  // before; nothing before the first.
  std::optional<uint32_t> since_acknowledged_ms() const {
    if (!last_ack_progress_) return std::nullopt;
    return Now() - *last_ack_progress_;
  }

  void set_limits(const ConnectionLimits& limits) {
    limits_ = limits;
    recv_ctl_.set_max_ahead(limits.max_recv_ahead);
  }

  RecvCtl& recv_ctl() { return recv_ctl_; }
  SendCtl& send_ctl() { return send_ctl_; }
  Adapter* adapter() const { return adapter_; }
  // Last sequence numbers used (0 before the first).
  uint32_t reliable_packet_seq() const { return reliable_packet_seq_; }
  uint32_t unreliable_packet_seq() const { return unreliable_packet_seq_; }
  uint32_t reliable_package_seq() const { return reliable_package_seq_; }
  uint32_t unreliable_package_seq() const { return unreliable_package_seq_; }
  // Bytes the reassembly buffer holds now.
  size_t big_package_buffer_size() const { return big_buffer_.size(); }

  // NetworkDelegate, called by the controls.
  bool NetSend(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
               const PackageMeta& meta) override;
  bool OnRecvPacket(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
                    int reliable) override;
  void SendStandAloneAckToPeer() override;
  void FreeBuffer(uint8_t* buffer, uint32_t size) override;

 private:
  struct Built {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
  };

  uint32_t Now() const { return clock_->Now(); }
  bool SendUnreliable(const void* data, uint32_t size, const PackageMeta& meta);
  bool SendReliable(const void* data, uint32_t size, const PackageMeta& meta);
  bool SendBig(const void* data, uint32_t size, const PackageMeta& meta);
  bool QueueHasRoom(uint64_t bytes) const;
  void FillAckInfo(RtransPacketHead* head);
  void MarkForm(RtransPacketHead* head) const;
  // The CRC-32 of a datagram with its checksum field counted as zero,
  // read where it lies without writing the field: a received one is judged
  // in the caller's bytes. `head` is the datagram's own.
  static uint32_t Checksum(const uint8_t* data, uint32_t size,
                           const RtransPacketHead& head);
  static void Seal(uint8_t* buffer, uint32_t size,
                   const RtransPacketHead& head);
  // False for a datagram to drop: a marked one whose checksum fails, or an
  // unmarked one from a peer known to mark. Switches to the fast form at
  // the peer's first good marked packet.
  bool AdmitForm(const uint8_t* data, uint32_t size,
                 const RtransPacketHead& head);
  // Follows the peer's stream id and generation: a new generation resets
  // the receive side, a new id (the peer restarted) also numbers our own
  // stream again from 1. False for a late datagram of a stream left behind.
  bool FollowPeerStream(uint32_t id, uint32_t gen);
  void ResetReceive();
  void UseFastForm();
  void OnRoundTrip(uint32_t rtt);
  void ReportSilence(uint32_t now);
  Built SerializePacket(RtransPacketHead* head, uint32_t package_seq,
                        const PackageMeta& meta, uint32_t packet_seq,
                        uint32_t packet_count, uint32_t packet_index,
                        const uint8_t* data, uint32_t size);
  void RefreshHead(uint8_t* buffer, uint32_t size);
  // False when the adapter could not take the reliable payload that `sub`
  // completes; the fragment is then as if it had not come.
  bool OnGotPackageData(const RtransSubPackage& sub, int reliable, bool big);
  void FinishBigPackage();
  // A reliable package of the peer's stream already handed up, by this
  // connection or by the one before it whose mark it took.
  bool AlreadyDelivered(uint32_t package_seq) const;
  void NoteDelivered(uint32_t package_seq);
  void OnGotAck(uint32_t ack_seq);
  void OnGotLostReq(uint32_t lost_seq_begin, uint32_t count);
  void OnGotRttTest(uint32_t send_time, uint32_t echo_time, uint32_t hold_time);

  Adapter* adapter_;
  BufferPool* pool_;
  const TickClock* clock_;
  SendCtl send_ctl_;
  RecvCtl recv_ctl_;
  ConnectionLimits limits_;
  UnreliableFilter unreliable_filter_;

  uint32_t reliable_packet_seq_ = 0;
  uint32_t unreliable_packet_seq_ = 0;
  uint32_t reliable_package_seq_ = 0;
  uint32_t unreliable_package_seq_ = 0;

  uint32_t peer_send_time_ = 0;
  std::optional<uint32_t> peer_send_time_received_;
  std::optional<uint32_t> last_rtt_log_;

  // Set at the first transmission since the last received datagram.
  std::optional<uint32_t> last_alive_check_;
  bool unreachable_reported_ = false;
  // The oldest outstanding sequence already reported as not moving on.
  std::optional<uint32_t> stall_reported_seq_;
  bool offer_fast_ = false;
  // The fast form's stream identity: ours, and the peer's as last seen.
  static constexpr size_t kRetiredPeerIds = 8;
  uint32_t stream_id_;
  uint32_t stream_gen_ = 0;
  std::optional<uint32_t> peer_stream_id_;
  uint32_t peer_stream_gen_ = 0;
  std::deque<uint32_t> retired_peer_ids_;
  std::optional<DeliveredMark> delivered_;
  std::optional<uint32_t> last_ack_progress_;
  std::optional<uint32_t> srtt_;
  uint32_t rttvar_ = 0;
  uint32_t max_alive_interval_ = kDefaultMaxAliveInterval;

  // The payload being joined: its expected size (count x 1200, 0 when
  // none), sequence, and which fragment indexes have arrived.
  std::vector<uint8_t> big_buffer_;
  uint32_t big_package_size_ = 0;
  uint32_t big_package_seq_ = 0;
  std::vector<bool> big_have_;
  uint32_t big_have_count_ = 0;
  uint32_t big_last_length_ = 0;
};

// What a connection that found its peer silent, with reliable packets
// waiting, still owes: the owner keeps the connection a while longer (as
// long again as its silence bound) before it tells the game the peer is
// gone. The silence may have been a cut that also took the peer's
// acknowledgements of packets it had delivered; a peer heard again in that
// time acknowledges them (its side takes a repeat of what it delivered as
// delivered), and once every packet that waited at the report is
// acknowledged, none was lost and the game is told nothing.
class SilenceHold {
 public:
  // The connection at its silence report, at the owner's `now_ms`; the
  // hold runs out `hold_ms` later.
  template <class Policy>
  SilenceHold(const Connection<Policy>& connection, uint64_t now_ms,
              uint64_t hold_ms)
      : owed_(connection.acknowledged_packets() + connection.waiting_packets()),
        until_ms_(now_ms + hold_ms) {}

  // Every packet that waited at the report is acknowledged.
  template <class Policy>
  bool Answered(const Connection<Policy>& connection) const {
    return connection.acknowledged_packets() >= owed_;
  }
  bool Expired(uint64_t now_ms) const { return now_ms >= until_ms_; }
  // The ms from `now_ms` until Expired answers true (0: it does).
  uint64_t MsUntilExpired(uint64_t now_ms) const {
    return now_ms < until_ms_ ? until_ms_ - now_ms : 0;
  }

 private:
  uint64_t owed_;
  uint64_t until_ms_;
};

extern template class Connection<DirectPolicy>;
extern template class Connection<RelayPolicy>;

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_CONNECTION_CORE_H_
