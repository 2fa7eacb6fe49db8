// The transport's send control; see send_ctl.h.
#include "p2p/rtrans/send_ctl.h"

#include <algorithm>

#include "p2p/rtrans/packet_head.h"
#include "sdk/common/velk_log.h"

namespace rtrans_core {

// Sends queued packets in sequence order within a window and resends them until the peer's
// acknowledgement releases them. The queue, keyed by sequence, and last_sent_seq_ are the shared
// state: entries above that mark still wait for their first send. Each update first sends what the
// window lets through, then resends what has waited too long, by a fixed wait or, in fast mode, by
// a doubling one with a single tail probe. Acknowledgements shrink the queue from its front, which
// moves the window on, while retransmission requests resend at once, whatever the timers say.
void SendCtl::Update() {
  SendPipline();
  RetransPipline();
}

void SendCtl::SendPipline() {
  if (queue_.empty()) return;
  const uint32_t begin_seq = queue_.begin()->first;
  auto it = queue_.upper_bound(last_sent_seq_);
  if (it == queue_.end()) return;
  const uint32_t first_seq = it->first;
  const uint32_t ahead = first_seq - begin_seq;
  // The window counts from the oldest unacknowledged packet: with 10 oldest and 14 the first
  // unsent, kSendWindow - 4 more may go. The test keeps the unsigned subtraction from wrapping.
  uint32_t remain = ahead < kSendWindow ? kSendWindow - ahead : 0;
  VELK_LOGF_TRACE(
      "[RTRANSV1]SendCtl::SendPipline, this=0x%p,last_sent_seq=%u, "
      "begin_seq=%u, first_seq=%u, remain=%u",
      static_cast<void*>(this), last_sent_seq_, begin_seq, first_seq, remain);
  for (; it != queue_.end() && remain > 0; ++it) {
    Entry& entry = it->second;
    if (delegate_ == nullptr ||
        !delegate_->NetSend(it->first, entry.buffer, entry.size, entry.meta)) {
      if (log_failed_send_) {
        VELK_LOGF_TRACE(
            "[RTRANSV1]SendCtl::SendPipline, Send failed, this=0x%p",
            static_cast<void*>(this));
      }
      // last_sent_seq_ has not moved, so the next update starts again with this same packet.
      return;
    }
    const uint32_t now = Now();  // one read a datagram: both marks alike
    if (entry.send_count++ == 0) entry.first_send_time = now;
    entry.last_send_time = now;
    last_sent_seq_ = it->first;
    --remain;
  }
}

bool SendCtl::Resend(Entry& entry, uint32_t seq) {
  if (delegate_ == nullptr ||
      !delegate_->NetSend(seq, entry.buffer, entry.size, entry.meta)) {
    // Count and times stay as they were, so a refused resend is still due on the next pass.
    return false;
  }
  const uint32_t now = Now();
  if (entry.send_count++ == 0) entry.first_send_time = now;
  entry.last_send_time = now;
  return true;
}

void SendCtl::set_retrans_timeout(uint32_t ms) {
  fast_rto_ = std::clamp(ms, kFastMinRetransTimeout, kRetransTimeout);
}

// Numbers the queue from 1 in its old order and marks it all unsent, so SendPipline sends it
// afresh. Returns the last number given, 0 for an empty queue.
uint32_t SendCtl::Renumber() {
  Queue renumbered;
  uint32_t seq = 0;
  for (auto& [old_seq, entry] : queue_) {
    ++seq;
    // Every queued packet starts with its head, whose first field is this.
    PutU32(entry.buffer, seq);
    entry.send_count = 0;
    entry.probed = false;
    entry.first_send_time = entry.last_send_time = 0;
    renumbered.emplace(seq, entry);
  }
  queue_.swap(renumbered);
  last_sent_seq_ = 0;
  return seq;
}

std::optional<std::pair<uint32_t, uint32_t>> SendCtl::OldestInFlight() const {
  if (queue_.empty() || queue_.begin()->second.send_count == 0) {
    return std::nullopt;
  }
  return std::make_pair(queue_.begin()->first,
                        queue_.begin()->second.first_send_time);
}

uint32_t SendCtl::FastWait(const Entry& entry) const {
  // Each resend of one packet doubles its wait, up to the 1000 ms: a
  // silent peer is not flooded.
  const uint32_t shift = std::min<uint32_t>(entry.send_count - 1, 5);
  // With fast_rto_ at 400 the waits run 400, 800, then 1000, since 1600 is cut to the limit.
  return std::min<uint32_t>(fast_rto_ << shift, kRetransTimeout);
}

bool SendCtl::TailProbeDue(uint32_t* at) const {
  if (!fast_) return false;
  auto newest = queue_.find(last_sent_seq_);
  if (newest == queue_.end()) return false;
  const Entry& entry = newest->second;
  // A probe is worth sending only if it comes before the packet's ordinary resend.
  if (entry.send_count != 1 || entry.probed ||
      tail_probe_wait_ >= FastWait(entry)) {
    return false;
  }
  *at = entry.last_send_time + tail_probe_wait_;
  return true;
}

uint32_t SendCtl::MsUntilDue(uint32_t cap) const {
  if (!fast_) return cap;
  const uint32_t now = Now();
  uint32_t wait = cap;
  if (uint32_t at = 0; TailProbeDue(&at)) {
    wait = std::min(wait, TickAfter(at, now) ? at - now : 0);
  }
  uint32_t looked = 0;
  for (auto it = queue_.begin(); it != queue_.end() && looked < kSendWindow;
       ++it, ++looked) {
    const Entry& entry = it->second;
    // First sends go in sequence order, so nothing past an unsent entry has a timer running.
    if (entry.send_count == 0) break;
    const uint32_t at = entry.last_send_time + FastWait(entry);
    wait = std::min(wait, TickAfter(at, now) ? at - now : 0);
  }
  return wait;
}

void SendCtl::FastRetransPipline() {
  const uint32_t now = Now();
  if (uint32_t at = 0; TailProbeDue(&at) && !TickAfter(at, now)) {
    // Once, and not counted as a resend: its timer runs from now at the
    // first resend's wait.
    const uint32_t seq = last_sent_seq_;
    Entry& tail = queue_.find(seq)->second;
    if (delegate_ != nullptr &&
        delegate_->NetSend(seq, tail.buffer, tail.size, tail.meta)) {
      // Set only on success, so a refused probe is tried again.
      tail.probed = true;
      tail.last_send_time = now;
      VELK_LOGF_TRACE("[RTRANSV1]SendCtl::TailProbe, obj=0x%p, seq=%u",
                      static_cast<void*>(this), seq);
    }
  }
  uint32_t attempts = 0;
  for (auto it = queue_.begin(); it != queue_.end() && attempts < kSendWindow;
       ++it) {
    Entry& entry = it->second;
    if (entry.send_count == 0) return;  // the window's, not ours
    // Waits differ with each packet's send count, so a later one may be due before this one.
    if (TickAfter(entry.last_send_time + FastWait(entry), now)) continue;
    Resend(entry, it->first);
    VELK_LOGF_TRACE("[RTRANSV1]SendCtl::RetransPipline, obj=0x%p, seq=%u",
                    static_cast<void*>(this), it->first);
    // Refused resends count too, which bounds the work of one pass.
    ++attempts;
  }
}

void SendCtl::RetransPipline() {
  if (fast_) {
    FastRetransPipline();
    return;
  }
  int attempts = 0;
  for (auto it = queue_.begin();
       it != queue_.end() && attempts < kMaxRetransPerUpdate; ++it) {
    Entry& entry = it->second;
    if (entry.send_count == 0 ||
        TickAfter(entry.last_send_time + kRetransTimeout, Now())) {
      // With one fixed wait for all, the pass ends at the first packet not yet due.
      return;
    }
    Resend(entry, it->first);
    VELK_LOGF_TRACE("[RTRANSV1]SendCtl::RetransPipline, obj=0x%p, seq=%u",
                    static_cast<void*>(this), it->first);
    ++attempts;
  }
}

// Acknowledgements are cumulative: with 10 to 15 sent, 12 releases 10, 11 and 12. A repeated one
// releases nothing but still returns true while the queue holds packets.
bool SendCtl::OnAck(uint32_t ack_seq) {
  if (queue_.empty()) return false;
  // Letting this through would release packets that were never sent.
  if (ack_seq > last_sent_seq_) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]SendCtl::OnAck, ack above the highest sequence sent, "
        "ignored, obj=0x%p, ack_seq=%u, last_sent_seq=%u",
        static_cast<void*>(this), ack_seq, last_sent_seq_);
    return false;
  }
  for (auto it = queue_.begin(); it != queue_.end() && it->first <= ack_seq;) {
    it = Release(it);
    ++acknowledged_;
  }
  return true;
}

void SendCtl::OnRetransReq(uint32_t seq, uint32_t count) {
  VELK_LOGF_TRACE("[RTRANSV1]SendCtl::OnRetransReq, obj=0x%p, seq=%u, count=%u",
                  static_cast<void*>(this), seq, count);
  if (queue_.empty() || count == 0) return;
  // The run asked for: seq .. seq + count - 1, kept in 64 bits near 2^32.
  const uint64_t end = uint64_t{seq} + count - 1;
  // Starts at the first packet still queued, passing over those already acknowledged.
  for (auto it = queue_.lower_bound(seq);
       it != queue_.end() && it->first <= end; ++it) {
    if (it->second.send_count == 0) break;  // the window's, not ours
    Resend(it->second, it->first);
  }
}

}  // namespace rtrans_core
