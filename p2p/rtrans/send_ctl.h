// The send side of a connection: reliable packets wait here from the send
// until the peer acknowledges them. At most 60 are in flight; a packet is
// sent again every 1000 ms until acknowledged, and at once when the peer asks
// for it. Used on the owner's thread under its lock.
#ifndef VELK_P2P_RTRANS_SEND_CTL_H_
#define VELK_P2P_RTRANS_SEND_CTL_H_

#include <cstdint>

#include "p2p/rtrans/packet_queue.h"

namespace rtrans_core {

class SendCtl : public PacketQueue {
 public:
  static constexpr uint32_t kSendWindow = 60;
  static constexpr uint32_t kRetransTimeout = 1000;
  static constexpr int kMaxRetransPerUpdate = 10;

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

 private:
  void SendPipline();
  void RetransPipline();
  bool Resend(Entry& entry, uint32_t seq);

  bool log_failed_send_;
  uint32_t last_sent_seq_ = 0;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_SEND_CTL_H_
