// The transport's receive control; see recv_ctl.h.
#include "p2p/rtrans/recv_ctl.h"

#include <algorithm>

#include "sdk/common/velk_log.h"

namespace rtrans_core {

bool RecvCtl::AddPacket(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
                        const PackageMeta& meta) {
  if (buffer == nullptr) return false;
  if (packet_seq <= ack_seq_ || queue_.count(packet_seq) != 0) {
    NoteRepeat(packet_seq);
    // A repeat: the sender did not hear our acknowledgement. The fast form
    // answers at once, once a tick (a resent window brings many).
    if (fast_ && last_ack_time_ != Now()) {
      AckNow();
    } else {
      StartStandAloneAckTimer();
    }
    return false;
  }
  if (packet_seq - ack_seq_ > max_ahead_) {
    VELK_LOGF_ERROR(
        "[RTRANSV1]RecvCtl::AddPacket, packet too far ahead, dropped, "
        "obj=0x%p, packet_seq=%u, ack_seq=%u",
        static_cast<void*>(this), packet_seq, ack_seq_);
    return false;
  }
  auto below = queue_.lower_bound(packet_seq);
  const uint32_t gap_start =
      (below == queue_.begin() ? ack_seq_ : std::prev(below)->first) + 1;
  PacketQueue::AddPacket(packet_seq, buffer, size, meta);
  if (auto gap = missing_.find(packet_seq); gap != missing_.end()) {
    if (gap->second.overtaken) {
      if (filled_asks_.size() == kKeptFilledAsks) filled_asks_.pop_front();
      filled_asks_.push_back(packet_seq);
    }
    missing_.erase(gap);
  }
  const uint32_t now = Now();
  for (uint32_t seq = gap_start; seq < packet_seq; ++seq) {
    if (!missing_.emplace(seq, Gap{now}).second) break;
  }
  DeliverInOrder();
  return true;
}

void RecvCtl::DeliverInOrder() {
  // A hand-up that reaches back into this control (and so here) leaves the
  // packets after its own to the loop below it, which keeps their order.
  if (delivering_) return;
  delivering_ = true;
  const uint32_t before = ack_seq_;
  while (!queue_.empty() && queue_.begin()->first == ack_seq_ + 1) {
    auto it = queue_.begin();
    const uint32_t seq = it->first;
    ack_seq_ = seq;
    missing_.erase(seq);
    // Taken out first: the hand-up may reach back into this connection.
    Entry entry = it->second;
    queued_bytes_ -= entry.size;
    queue_.erase(it);
    const bool taken =
        delegate_ == nullptr ||
        delegate_->OnRecvPacket(seq, entry.buffer, entry.size, 1);
    if (!taken && ack_seq_ == seq && queue_.count(seq) == 0) {
      // The receiver holds all it may now: the packet waits here,
      // unacknowledged, and is offered again at the next tick. The sender's
      // window then stops it, so what waits stays bounded.
      ack_seq_ = seq - 1;
      queue_.emplace(seq, entry);
      queued_bytes_ += entry.size;
      break;
    }
    if (delegate_ != nullptr) delegate_->FreeBuffer(entry.buffer, entry.size);
    if (!taken) break;  // the stream was reset meanwhile
  }
  delivering_ = false;
  if (ack_seq_ != before) StartStandAloneAckTimer();
}

void RecvCtl::Update() {
  DeliverInOrder();
  BuildLostRequests();
  CheckStandAloneAck();
}

void RecvCtl::AfterReceive() {
  if (!fast_) return;
  if (!missing_.empty() && !queue_.empty()) {
    AskOvertakenGaps();
    SendWaitingLostRequests();
  }
  if (ack_seq_ >= last_acked_seq_ + kAckEveryInOrder) AckNow();
}

void RecvCtl::NoteRepeat(uint32_t packet_seq) {
  auto it = std::find(filled_asks_.begin(), filled_asks_.end(), packet_seq);
  if (it == filled_asks_.end()) return;
  // Asked for, yet the packet came twice: it was only overtaken.
  filled_asks_.erase(it);
  overtaken_distance_ = std::min(overtaken_distance_ * 2, kFastLostReorderMax);
}

void RecvCtl::AskOvertakenGaps() {
  const uint32_t highest = queue_.rbegin()->first;
  if (highest - ack_seq_ <= overtaken_distance_) return;
  const uint32_t through = highest - overtaken_distance_;
  const uint32_t now = Now();
  Run run;
  // Each gap is looked at once: the walk starts past the last one.
  for (auto it = missing_.upper_bound(std::max(overtaken_through_, ack_seq_));
       it != missing_.end() && it->first <= through; ++it) {
    if (it->second.asked) continue;
    Ask(it->first, &it->second, now, &run);
    it->second.overtaken = true;
  }
  FinishRun(&run);
  overtaken_through_ = std::max(overtaken_through_, through);
}

void RecvCtl::Ask(uint32_t seq, Gap* gap, uint32_t now, Run* run) {
  if (fast_) {
    // Due again one interval on.
    gap->since =
        now + std::max(kFastLostRebuildInterval, round_trip_) - kFastLostDelay;
    gap->asked = true;
  }
  if (*run && seq == (*run)->first + (*run)->second) {
    ++(*run)->second;
  } else {
    FinishRun(run);
    run->emplace(seq, 1);
  }
  if ((*run)->second == kMaxRunLength) FinishRun(run);
}

void RecvCtl::FinishRun(Run* run) {
  if (*run) lost_requests_.emplace_back((*run)->first, (*run)->second);
  run->reset();
}

void RecvCtl::BuildLostRequests() {
  const uint32_t now = Now();
  uint32_t delay = kLostDelay;
  if (fast_) {
    // Every gap on its own clock; no rebuild is skipped.
    delay = kFastLostDelay;
  } else {
    if (last_lost_build_ &&
        TickAfter(*last_lost_build_ + kLostRebuildInterval, now)) {
      return;
    }
    last_lost_build_ = now;
  }
  lost_requests_.clear();
  Run run;
  for (auto& [seq, gap] : missing_) {
    if (TickAfter(gap.since + delay, now)) continue;  // not due yet
    Ask(seq, &gap, now, &run);
  }
  FinishRun(&run);
}

uint32_t RecvCtl::MsUntilDue(uint32_t cap) const {
  if (!fast_) return cap;
  if (!lost_requests_.empty()) return 0;
  const uint32_t now = Now();
  uint32_t wait = cap;
  auto until = [&wait, now](uint32_t at) {
    wait = std::min(wait, TickAfter(at, now) ? at - now : 0);
  };
  if (ack_timer_start_) until(*ack_timer_start_ + kFastStandAloneAckDelay);
  for (const auto& [seq, gap] : missing_) until(gap.since + kFastLostDelay);
  return wait;
}

void RecvCtl::SendWaitingLostRequests() {
  // Each acknowledgement on its own takes one request off the list; a
  // receiver with nothing to send would otherwise never ask, and the gap
  // would wait for the sender's timer.
  for (size_t i = 0; i < kMaxRequestAcksPerRebuild && !lost_requests_.empty();
       ++i) {
    const size_t before = lost_requests_.size();
    AckNow();
    if (lost_requests_.size() >= before) return;  // the delegate took none
  }
}

void RecvCtl::AckNow() {
  last_ack_time_ = Now();
  if (delegate_ != nullptr) delegate_->SendStandAloneAckToPeer();
  last_acked_seq_ = ack_seq_;
  StopStandAloneAckTimer();
}

void RecvCtl::CheckStandAloneAck() {
  const uint32_t delay = fast_ ? kFastStandAloneAckDelay : kStandAloneAckDelay;
  if (ack_timer_start_ && TickAtOrAfter(Now(), *ack_timer_start_ + delay)) {
    AckNow();
  }
  if (ack_seq_ >= last_acked_seq_ + kAckEveryInOrder) AckNow();
}

void RecvCtl::Reset() {
  Clear();
  ack_seq_ = 0;
  missing_.clear();
  overtaken_through_ = 0;
  filled_asks_.clear();
  lost_requests_.clear();
  last_lost_build_.reset();
  ack_timer_start_.reset();
  last_acked_seq_ = 0;
}

std::optional<std::pair<uint32_t, uint8_t>> RecvCtl::PopLostRequest() {
  if (lost_requests_.empty()) return std::nullopt;
  auto first = lost_requests_.front();
  lost_requests_.pop_front();
  return first;
}

void RecvCtl::StartStandAloneAckTimer() {
  if (log_ack_timer_) {
    VELK_LOGF_TRACE("[RTRANSV1]RecvCtl::StartStandAloneAckTimer, obj=0x%p",
                    static_cast<void*>(this));
  }
  ack_timer_start_ = Now();
}

void RecvCtl::StopStandAloneAckTimer() {
  if (log_ack_timer_) {
    VELK_LOGF_TRACE("[RTRANSV1]RecvCtl::StopStandAloneAckTimer, obj=0x%p",
                    static_cast<void*>(this));
  }
  ack_timer_start_.reset();
}

}  // namespace rtrans_core
