// What a NAT channel measures of itself: ping delays and losses (all and the
// last five), and its data packages and bytes both ways.
#ifndef VELK_P2P_DIRECT_NAT_CHANNEL_STATS_H_
#define VELK_P2P_DIRECT_NAT_CHANNEL_STATS_H_

#include <cstddef>
#include <cstdint>
#include <deque>

namespace velk::service {

struct ChannelStatistic {
  uint32_t delay_avg = 0;
  uint32_t delay_max = 0;
  uint32_t delay_min = 0;  // 0: none yet
  double delay_total = 0;
  double delay_square_total = 0;
  uint32_t delay_amp = 0;
  uint32_t lost_avg = 0;
  uint32_t total_test_send_count = 0;
  uint32_t total_test_recv_count = 0;
  uint32_t total_send_count = 0;
  uint32_t total_recv_count = 0;
  uint32_t total_send_bytes = 0;
  uint32_t total_recv_bytes = 0;
  uint32_t last_delay_avg = 0;
  uint32_t last_lost_avg = 0;
};

// One thread (the NAT manager's worker).
class ChannelStats {
 public:
  static constexpr size_t kRecentPings = 5;

  // A ping left; the recent list keeps the last five.
  void RecordPingSent(uint32_t ping_seq);
  // The answer of ping `ping_seq` after `delay_ms`.
  void RecordPingDelay(uint32_t ping_seq, uint32_t delay_ms);
  // Fills the two recent figures and the overall loss.
  void Summarize();
  // The data packages sent and their bytes, as the channel's data way
  // counted them.
  void SetSent(uint32_t count, uint32_t bytes) {
    statistic_.total_send_count = count;
    statistic_.total_send_bytes = bytes;
  }
  void CountReceived(uint32_t bytes) {
    ++statistic_.total_recv_count;
    statistic_.total_recv_bytes += bytes;
  }

  const ChannelStatistic& statistic() const { return statistic_; }

 private:
  struct RecentPing {
    uint32_t seq = 0;
    bool answered = false;
    uint32_t delay = 0;
  };
  ChannelStatistic statistic_;
  std::deque<RecentPing> recent_;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_NAT_CHANNEL_STATS_H_
