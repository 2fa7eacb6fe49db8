// A NAT channel's statistics; see nat_channel_stats.h.
#include "p2p/direct/nat_channel_stats.h"

#include <algorithm>
#include <cmath>

namespace velk::service {

// Keeps a channel's ping figures at two scales: running totals updated as each ping leaves or is
// answered, and a short list of recent pings that Summarize turns into the last_* averages. Call
// Summarize before reading a loss figure or last_delay_avg; the other delay figures are current
// after each answer.
void ChannelStats::RecordPingSent(uint32_t ping_seq) {
  ++statistic_.total_test_send_count;
  recent_.push_back({ping_seq, false, 0});
  if (recent_.size() > kRecentPings) recent_.pop_front();
}

void ChannelStats::RecordPingDelay(uint32_t ping_seq, uint32_t delay_ms) {
  ChannelStatistic& s = statistic_;
  const uint32_t n = ++s.total_test_recv_count;
  for (RecentPing& ping : recent_) {
    if (ping.seq == ping_seq) {
      ping.answered = true;
      ping.delay = delay_ms;
    }
  }
  s.delay_max = std::max(s.delay_max, delay_ms);
  s.delay_min = s.delay_min == 0 ? delay_ms : std::min(s.delay_min, delay_ms);
  s.delay_total += delay_ms;
  s.delay_avg = static_cast<uint32_t>(s.delay_total / n);
  s.delay_square_total += static_cast<double>(delay_ms) * delay_ms;
  if (n > 1) {
    const double a = s.delay_avg;
    const double variance =
        a * a + s.delay_square_total / n - 2 * a * s.delay_total / n;
    // Mean squared distance from the truncated average: delays 10 and 30 give 400 + 500 - 800 =
    // 100, so 10. The clamp keeps a rounding error below zero out of sqrt.
    s.delay_amp = static_cast<uint32_t>(std::sqrt(std::max(variance, 0.0)));
  }
}

void ChannelStats::Summarize() {
  ChannelStatistic& s = statistic_;
  uint32_t answered = 0;
  uint32_t delays = 0;
  for (const RecentPing& ping : recent_) {
    if (!ping.answered) continue;
    ++answered;
    delays += ping.delay;
  }
  s.last_delay_avg = answered == 0 ? 0 : delays / answered;
  const uint32_t count = static_cast<uint32_t>(recent_.size());
  s.last_lost_avg = count == 0 ? 100 : (count - answered) * 100 / count;
  // More answers than sends would wrap the unsigned subtraction, so that case reports 0.
  s.lost_avg = s.total_test_send_count != 0 &&
                       s.total_test_recv_count <= s.total_test_send_count
                   ? (s.total_test_send_count - s.total_test_recv_count) * 100 /
                         s.total_test_send_count
                   : 0;
}

}  // namespace velk::service
