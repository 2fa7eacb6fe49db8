// The receive side of a connection: reliable packets that arrive ahead of a
// gap wait here, are handed up in order, acknowledged (riding in outgoing
// packets, or on their own after 150 ms or 12 packets), and the missing ones
// are asked for once they have been missing 50 ms. Requests that no data
// packet takes leave in acknowledgements of their own at the end of the
// tick, so a receiver with nothing to send still asks for what it misses. With
// a peer that speaks the fast form (see connection_core.h) the waits shrink to
// the measured round trip, a gap is asked for as soon as the packet three
// past it arrives (farther on a path that reorders more), and 12 packets in
// order are acknowledged as they arrive.
// Used on the owner's thread under its lock.
#ifndef VELK_P2P_RTRANS_RECV_CTL_H_
#define VELK_P2P_RTRANS_RECV_CTL_H_

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "p2p/rtrans/packet_queue.h"

namespace rtrans_core {

class RecvCtl : public PacketQueue {
 public:
  static constexpr uint32_t kLostDelay = 50;
  static constexpr uint32_t kLostRebuildInterval = 100;
  static constexpr uint32_t kStandAloneAckDelay = 150;
  static constexpr uint32_t kAckEveryInOrder = 12;
  static constexpr uint8_t kMaxRunLength = 255;
  // How far past `ack_seq` a packet may lie by default: far above the
  // sender's window of 60, small enough that `missing` stays bounded.
  static constexpr uint32_t kDefaultMaxAhead = 4096;
  // The fast form's waits: before a gap is asked for (one tick: the window
  // stops at a gap until its packet comes, and a gap asked for when its
  // packet was only overtaken costs one datagram sent twice), before the
  // same gap is asked for again (at least; a round trip when that is
  // longer), and before an acknowledgement leaves on its own.
  static constexpr uint32_t kFastLostDelay = 1;
  // A gap that this many later packets passed (the one this far past it
  // came) is asked for as that packet arrives, not at the tick: the window
  // stops at a gap until its packet comes, and a datagram overtaken by
  // three others is rare. On a path that reorders more (a packet asked for
  // so came twice: itself, late, and the resend) the distance doubles, up
  // to kFastLostReorderMax.
  static constexpr uint32_t kFastLostReorder = 3;
  static constexpr uint32_t kFastLostReorderMax = 64;
  static constexpr uint32_t kFastLostRebuildInterval = 4;
  static constexpr uint32_t kFastStandAloneAckDelay = 10;
  // Acknowledgements that carry requests out, at most, per rebuild.
  static constexpr size_t kMaxRequestAcksPerRebuild = 8;

  // `log_ack_timer`: the relay build logs every start and stop of the
  // acknowledgement timer.
  RecvCtl(NetworkDelegate* delegate, const TickClock* clock,
          bool log_ack_timer = false)
      : PacketQueue(delegate, clock), log_ack_timer_(log_ack_timer) {}

  // A received reliable packet. True when the control took the buffer;
  // false when it refused the packet (the buffer stays with the caller): a
  // repeat, one already handed up (both restart the acknowledgement timer;
  // in the fast form the first of a tick is acknowledged at once), or one
  // farther than max_ahead past `ack_seq`.
  bool AddPacket(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
                 const PackageMeta& meta = {}) override;

  // Once per tick: hands up what is in order, rebuilds the lost requests at
  // most every 100 ms, sends a stand-alone acknowledgement when one is due.
  // A packet the delegate does not take (OnRecvPacket false) stays queued
  // and unacknowledged, with everything after it, and is offered again at
  // the next tick or arrival.
  void Update() override;

  uint32_t ack_seq() const { return ack_seq_; }
  // Takes the first waiting (lost_seq_begin, count) pair.
  std::optional<std::pair<uint32_t, uint8_t>> PopLostRequest();
  void StartStandAloneAckTimer();
  void StopStandAloneAckTimer();

  // Requests that no outgoing data packet took leave in acknowledgements of
  // their own, one each (at most 8): a receiver with nothing to send still
  // asks for what it misses. The connection calls it at the end of its tick.
  void SendWaitingLostRequests();

  // Called by the connection after it handed a received packet in: in the
  // fast form, a gap the packet showed overtaken_distance() past it is asked
  // for now (in acknowledgements of their own, as at the tick's end), and
  // 12 packets in order are acknowledged now, not at the tick.
  void AfterReceive();

  // Forgets the peer's stream (queue, in-order point, gaps, requests, the
  // acknowledgement state): the next packet expected is 1 again.
  void Reset();

  // Switches the waits to the fast form (never back).
  void set_fast(bool fast) { fast_ = fast; }
  bool fast() const { return fast_; }
  // The smoothed round trip, which spaces the fast form's rebuilds.
  void set_round_trip(uint32_t ms) { round_trip_ = ms; }

  void set_max_ahead(uint32_t max_ahead) { max_ahead_ = max_ahead; }
  // The fast form's ms until Update has work (a gap due to be asked for, an
  // acknowledgement due on its own), at most `cap`; 0 when it has now. The
  // older form answers `cap`: its owner's pass keeps its pace.
  uint32_t MsUntilDue(uint32_t cap) const;
  size_t missing_count() const { return missing_.size(); }
  size_t lost_request_count() const { return lost_requests_.size(); }
  // How far past a gap a packet must lie for AfterReceive to ask for it.
  uint32_t overtaken_distance() const { return overtaken_distance_; }

 private:
  // A gap and its request state: the time its wait began (when it was
  // found missing; in the fast form, once asked for, the time it is due
  // again less the delay: each gap keeps its own clock, so one found just
  // after another was asked for is not held to that one's interval).
  struct Gap {
    uint32_t since = 0;
    bool asked = false;
    bool overtaken = false;  // asked for by AskOvertakenGaps
  };
  // A run of missing sequences being joined into one request.
  using Run = std::optional<std::pair<uint32_t, uint32_t>>;  // begin, count

  void DeliverInOrder();
  void BuildLostRequests();
  // The fast form's asks for the gaps later packets passed by
  // overtaken_distance_, each once; added to the requests waiting.
  void AskOvertakenGaps();
  // A repeat of a packet AskOvertakenGaps asked for widens its distance.
  void NoteRepeat(uint32_t packet_seq);
  // Marks `gap` asked at `now` (the fast form's clock) and joins `seq` to
  // `*run`, queuing the run before it when `seq` does not follow it.
  void Ask(uint32_t seq, Gap* gap, uint32_t now, Run* run);
  void FinishRun(Run* run);
  void CheckStandAloneAck();
  void AckNow();

  bool log_ack_timer_;
  uint32_t max_ahead_ = kDefaultMaxAhead;
  uint32_t ack_seq_ = 0;
  std::map<uint32_t, Gap> missing_;
  // Gaps up to this sequence were looked at for AskOvertakenGaps.
  uint32_t overtaken_through_ = 0;
  // The distance that makes AskOvertakenGaps ask, and the last gaps it
  // asked for that were filled (their packet, or its resend, came): a
  // second copy of one tells of a packet only overtaken.
  uint32_t overtaken_distance_ = kFastLostReorder;
  static constexpr size_t kKeptFilledAsks = 64;
  std::deque<uint32_t> filled_asks_;
  std::deque<std::pair<uint32_t, uint8_t>> lost_requests_;
  std::optional<uint32_t> last_lost_build_;
  std::optional<uint32_t> ack_timer_start_;
  uint32_t last_acked_seq_ = 0;
  std::optional<uint32_t> last_ack_time_;  // of the last AckNow
  bool fast_ = false;
  uint32_t round_trip_ = 0;
  // A hand-up is under way (see DeliverInOrder).
  bool delivering_ = false;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_RECV_CTL_H_
