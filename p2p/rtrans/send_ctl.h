// The send side of a connection: reliable packets wait here from the send
// until the peer acknowledges them. At most 60 are in flight; a packet is
// sent again every 1000 ms until acknowledged, and at once when the peer asks
// for it. With a peer that speaks the fast form (see connection_core.h) the
// resend timer follows the measured round trip instead, doubling per resend
// of one packet up to the 1000 ms, every overdue packet of the window goes
// at once, and the newest packet sent goes once more on its own when nothing
// acknowledged it within a round trip and the peer's acknowledgement delay
// (the tail probe). Used on the owner's thread under its lock.
#ifndef VELK_P2P_RTRANS_SEND_CTL_H_
#define VELK_P2P_RTRANS_SEND_CTL_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "p2p/rtrans/packet_queue.h"

namespace rtrans_core {

class SendCtl : public PacketQueue {
 public:
  static constexpr uint32_t kSendWindow = 60;
  static constexpr uint32_t kRetransTimeout = 1000;
  static constexpr int kMaxRetransPerUpdate = 10;
  // The fast form's resend timer before the first round-trip sample, and
  // its floor: above a peer's delayed acknowledgement plus a worker pass.
  static constexpr uint32_t kFastInitialRetransTimeout = 200;
  static constexpr uint32_t kFastMinRetransTimeout = 60;
  // The fast form's wait before the newest packet sent, when nothing
  // acknowledged it, goes once more on its own (the tail probe): a lost
  // last packet has no later one to show its gap, and a lost last
  // acknowledgement of a full window leaves the peer nothing to answer. Above
  // a peer's delayed acknowledgement and a round trip, below the resend
  // timer's floor; until the round trip is measured, the initial resend
  // time.
  static constexpr uint32_t kFastTailProbeMargin = 4;

  // `log_failed_send`: the relay build logs a pass ended by a failed send.
  SendCtl(NetworkDelegate* delegate, const TickClock* clock,
          bool log_failed_send = false)
      : PacketQueue(delegate, clock), log_failed_send_(log_failed_send) {}

  // Once per tick: first transmissions within the window, then overdue
  // retransmissions (at most 10).
  void Update() override;

  // Releases every queued packet up to and including `ack_seq`. False when
  // the queue is empty, and when `ack_seq` lies above the highest sequence
  // ever sent: such an acknowledgement belongs to an older connection of
  // this pair and is ignored (logged), so nothing unsent counts delivered.
  bool OnAck(uint32_t ack_seq);

  // The peer asks for `count` packets from `seq` on: each of them that is
  // queued and was sent before goes out again now. Packets never sent wait
  // for the window.
  void OnRetransReq(uint32_t seq, uint32_t count);

  // The highest sequence sent for the first time; 0 before the first.
  uint32_t last_sent_seq() const { return last_sent_seq_; }
  // Packets the peer acknowledged so far; a renumbering keeps the count.
  uint64_t acknowledged() const { return acknowledged_; }

  // First transmissions within the window, now (Update's first half).
  void SendPipline();

  // Switches the resend timing to the fast form (never back).
  void set_fast(bool fast) { fast_ = fast; }
  bool fast() const { return fast_; }
  // The fast form's resend time-out from the round-trip estimate; kept
  // between its floor and the 1000 ms.
  void set_retrans_timeout(uint32_t ms);
  uint32_t retrans_timeout() const {
    return fast_ ? fast_rto_ : kRetransTimeout;
  }
  // The tail probe's wait from the smoothed round trip and the peer's
  // acknowledgement delay, plus kFastTailProbeMargin.
  void set_tail_probe_wait(uint32_t round_trip, uint32_t ack_delay) {
    tail_probe_wait_ = round_trip + ack_delay + kFastTailProbeMargin;
  }

  // Numbers the queued packets again from 1 in their order (the sequence in
  // each packet's head too) and marks them unsent, for a peer whose side
  // restarted. Answers the highest sequence now used (0 for an empty
  // queue).
  uint32_t Renumber();
  // The lowest queued sequence; 0 for an empty queue.
  uint32_t lowest_seq() const {
    return queue_.empty() ? 0 : queue_.begin()->first;
  }

  // The fast form's ms until a packet in flight is due to go again, at most
  // `cap`; 0 when one is due now. The older form answers `cap`.
  uint32_t MsUntilDue(uint32_t cap) const;

  // The oldest queued packet that has left at least once: its sequence and
  // the time it first left. Nothing when none has.
  std::optional<std::pair<uint32_t, uint32_t>> OldestInFlight() const;

 private:
  void RetransPipline();
  void FastRetransPipline();
  bool Resend(Entry& entry, uint32_t seq);
  // True, with the time it falls due in `*at`, when the tail probe may
  // take the newest packet sent: the fast form, it left once, was not
  // probed, and its resend timer is later.
  bool TailProbeDue(uint32_t* at) const;
  // The fast form's wait before `entry` goes again.
  uint32_t FastWait(const Entry& entry) const;

  bool log_failed_send_;
  uint32_t last_sent_seq_ = 0;
  uint64_t acknowledged_ = 0;
  bool fast_ = false;
  uint32_t fast_rto_ = kFastInitialRetransTimeout;
  uint32_t tail_probe_wait_ = kFastInitialRetransTimeout;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_SEND_CTL_H_
