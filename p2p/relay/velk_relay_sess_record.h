// The record of one link of one relay session (P2S through the relay server,
// or P2P directly between the hosts): its package and byte counters, the
// time it was in use, the QoS item it stamps on its outgoing packages and
// the round-trip delay and loss it measures from the items the peer sends
// back. From these it decides when the link needs a heartbeat and what the
// link's quality (a cost) is.
#ifndef VELK_P2P_RELAY_VELK_RELAY_SESS_RECORD_H_
#define VELK_P2P_RELAY_VELK_RELAY_SESS_RECORD_H_

#include <cstdint>
#include <functional>
#include <string>

#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/velk_relay_delay_stats.h"
#include "p2p/relay/velk_relay_loss_stats.h"
#include "sdk/common/deferred_printf.h"

namespace velk {
class RelayQosItem;
}  // namespace velk

namespace velk::service {

// The relay configuration values (VelkConfig keys of the same names, with
// its defaults) that the record reads. The relay configuration sits above
// this library, so the relay engine hands them in: InstallSessRecordTuning,
// or a record's own SessRecordEnv.
struct SessRecordTuning {
  uint16_t qos_calc_unit = 1000;
  uint16_t qos_cycle_num = 60;
  uint16_t qos_pkg_in_cycle_min = 20;
  uint16_t lost_calc_delay = 200;
  uint32_t heartbeat_in_use = 1000;
  uint32_t heartbeat_in_spare = 2000;
  uint32_t high_freq_heartbeat_in_use = 100;
  uint32_t high_freq_heartbeat_in_spare = 100;
  bool enable_lost_rate = true;
  uint32_t lost_rate_convert_coefficient = 7;
  uint8_t lost_cvt_lost = 4;
  uint8_t lost_cvt_base = 100;
  uint32_t wave_cvt_s = 30;
  uint32_t wave_cvt_coefficient = 1;

  // The loss-adjusted delay with these values, as VelkConfig computes it:
  // (1 + loss x c / 100) x (delay + d) in single precision, truncated.
  uint32_t LossAdjustedDelay(uint32_t delay_ms, uint32_t loss) const;
};

// The same-named fields of a configuration record such as VelkConfig.
template <typename Config>
SessRecordTuning SessRecordTuningOf(const Config& config) {
  SessRecordTuning t;
  t.qos_calc_unit = config.qos_calc_unit;
  t.qos_cycle_num = config.qos_cycle_num;
  t.qos_pkg_in_cycle_min = config.qos_pkg_in_cycle_min;
  t.lost_calc_delay = config.lost_calc_delay;
  t.heartbeat_in_use = config.heartbeat_in_use;
  t.heartbeat_in_spare = config.heartbeat_in_spare;
  t.high_freq_heartbeat_in_use = config.high_freq_heartbeat_in_use;
  t.high_freq_heartbeat_in_spare = config.high_freq_heartbeat_in_spare;
  t.enable_lost_rate = config.enable_lost_rate;
  t.lost_rate_convert_coefficient = config.lost_rate_convert_coefficient;
  t.lost_cvt_lost = config.lost_cvt_lost;
  t.lost_cvt_base = config.lost_cvt_base;
  t.wave_cvt_s = config.wave_cvt_s;
  t.wave_cvt_coefficient = config.wave_cvt_coefficient;
  return t;
}

// The process's source of tuning values, asked at each use (the relay engine
// installs one that reads VelkConfig, e.g.
// `InstallSessRecordTuning([] { return SessRecordTuningOf(
// VelkConfig::Instance()); })`); null removes it. Any thread; the source
// itself is called on the thread that asks, under the seam's lock.
void InstallSessRecordTuning(std::function<SessRecordTuning()> source);
// The installed source's values, or the defaults without one.
SessRecordTuning CurrentSessRecordTuning();

// Where a record reads its clock and its tuning; a null member means the
// relay clock (NowMs) and CurrentSessRecordTuning.
struct SessRecordEnv {
  RelayClock now_ms;
  std::function<SessRecordTuning()> tuning;
};

// What the heartbeat decision reads of the relay session:
// its role and whether its high-frequency link test runs.
struct SessHeartbeatView {
  static constexpr uint32_t kRoleUnidentified = 0;
  static constexpr uint32_t kRoleMaster = 1;  // VELK_ROLE_MASTER
  static constexpr uint32_t kRoleSlave = 2;
  uint32_t role = kRoleUnidentified;
  bool in_high_freq_test = false;
};

// Relay worker thread only; plain data, no lock. Times are milliseconds of
// the relay clock unless said otherwise.
class SessRecord {
 public:
  static constexpr uint32_t kLinkP2P = 2;
  static constexpr uint32_t kLinkP2S = 3;
  // UpdateData's answer when there is no delay.
  static constexpr uint16_t kNoDelay = kRelayNoDelay;
  // Delays from this on are not sampled.
  static constexpr uint16_t kMaxSampledDelay = kRelayMaxSampledDelay;

  // Eight counters of a link; they wrap at 2^32.
  struct Counters {
    uint32_t link_send_pkgs = 0;
    uint32_t link_send_bytes = 0;
    uint32_t link_recv_pkgs = 0;
    uint32_t link_recv_bytes = 0;
    uint32_t game_send_pkgs = 0;
    uint32_t game_send_bytes = 0;
    uint32_t game_recv_pkgs = 0;
    uint32_t game_recv_bytes = 0;
  };

  // What GetLinkQuality fills; preset by the caller as given here. (Inside
  // the record so as not to meet the QoS context's LinkQuality.)
  struct LinkQuality {
    uint32_t quality = 0;  // a cost, lower is better
    uint32_t lost = 199;   // path or download loss, percent or loss code
    uint16_t delay_avg = 9999;
    uint16_t delay_amp = 9999;
  };

  // The link summary of the QoS report, filled by FillStats.
  struct LinkStats {
    uint32_t link_send_pkgs = 0;  // lifetime
    uint32_t link_send_bytes = 0;
    uint32_t link_recv_pkgs = 0;
    uint32_t link_recv_bytes = 0;
    uint16_t delay_avg = 0;  // every sample
    uint16_t delay_amp = 0;
    uint32_t avg_lost = 0;    // mean path loss over the judged windows
    uint32_t send_error = 0;  // left to the caller
    uint32_t recv_error = 0;  // left to the caller
    uint16_t window_delay_avg = 0;
    uint16_t window_delay_amp = 0;
    uint32_t cur_lost = 0;  // current path loss
  };

  // `link_type` kLinkP2P or kLinkP2S. Configures the calculators from the
  // tuning (the delay one only for `qos_cycle_num` 1 to 300).
  explicit SessRecord(uint32_t link_type, SessRecordEnv env = {});

  // "P2P", "P2S" or "Unknown link type".
  const char* LinkName() const;
  // The same, for a deferred statement.
  velk::LogLiteral LinkLiteral() const;

  // The link starts / stops carrying the session's packages; in pairs.
  void OnBeginUse();
  void OnEndUse();
  // The finished in-use periods, plus the running one when `in_use` (none
  // when OnBeginUse has not started one).
  uint64_t GetUsedTime(bool in_use) const;

  // Stamps the QoS item of an outgoing package on the link (null: nothing);
  // `cmd` is for the log.
  void FillNewData(RelayQosItem* item, uint32_t cmd);
  // Takes the peer's QoS item: its loss (an absent `lost`, 199 or one above
  // 255 carries no value), its sequence number (0: none) and the round trip
  // of this side's echoed time less the peer's holding time. The delay, or
  // kNoDelay when there is none: a first item (`carry_time_ms` 0), an echo
  // in the future (logged at level 5, the loss and number still taken), an
  // echo 65536 ms or more old. Delays below 2000 ms are sampled. The item
  // arrived at `received_ms` on the record's clock (0, or a time ahead of
  // it: now), which the delay and the holding time of the next item sent
  // count from.
  uint16_t UpdateData(const RelayQosItem& item, uint64_t received_ms = 0);
  // Moves the calculators to the record's current elapsed time; run by the
  // owner's tick and by UpdateData.
  void UpdateQosCalc();

  // True when a master's link has sent no QoS package for its interval.
  bool IsNeedHeartbeat(const SessHeartbeatView& session, bool in_use) const;
  // Fills `q` (when given) and answers 0 when the quality is measured, else
  // the delay status (-1, -2) or the download loss code (above 100). The
  // cost is the loss-adjusted window mean delay, plus `wave_cvt_coefficient`
  // x amplitude above `wave_cvt_s`; the path loss 1 - (1 - upload / 100) x
  // (1 - download / 100) is computed exactly from the whole percentages and
  // truncated (10 and 20 give 28). Logs at level 5.
  int GetLinkQuality(LinkQuality* q) const;
  // Fills every field of `s` but the two error fields.
  void FillStats(LinkStats* s) const;

  // "send_packs = 1, send_bytes = 2, recv_packs = 3, recv_bytes = 4".
  static std::string LinkCountersText(uint32_t send_packs, uint32_t send_bytes,
                                      uint32_t recv_packs, uint32_t recv_bytes);

  // --- The owners' updates ---------------------------------------------

  // The owner's tick: the idle times grow by `elapsed_ms`.
  void AddIdleTime(uint64_t elapsed_ms);
  // The ms of the record's clock from now until UpdateQosCalc starts or
  // judges a statistics cycle (0: at once), so that an owner ticking only
  // when due keeps each cycle's length.
  uint64_t MsUntilQosDue() const;
  // The idle sending time still to go, after `untimed_ms` not yet given to
  // AddIdleTime, until IsNeedHeartbeat answers true for `session` (0: it
  // does now); UINT64_MAX for a side that never sends one.
  uint64_t MsUntilHeartbeat(const SessHeartbeatView& session, bool in_use,
                            uint64_t untimed_ms) const;
  // A package of `bytes` left on the link: the next QoS sequence number and
  // the link send counters.
  void OnLinkSent(uint32_t bytes);
  // A package of `bytes` arrived on the link.
  void OnLinkReceived(uint32_t bytes);
  // A game package of `bytes` was sent / received over the link.
  void OnGameSent(uint32_t bytes);
  void OnGameReceived(uint32_t bytes);
  // The period counters, cleared (the relay heartbeat statistics).
  Counters TakePeriodCounters();
  // The session token for the log lines.
  void set_token(uint32_t token) { token_ = token; }

  // --- Read access -----------------------------------------------------

  uint32_t token() const { return token_; }
  uint32_t link_type() const { return link_type_; }
  uint64_t used_sum_time() const { return used_sum_time_; }
  uint64_t begin_to_use() const { return begin_to_use_; }
  const Counters& lifetime() const { return lifetime_; }
  const Counters& period() const { return period_; }
  uint32_t qos_seq() const { return qos_seq_; }
  uint64_t created_time() const { return created_time_; }
  uint64_t elapsed_ms() const { return elapsed_ms_; }
  uint64_t peer_send_time() const { return peer_send_time_; }
  uint64_t recv_time() const { return recv_time_; }
  uint64_t idle_recv_ms() const { return idle_recv_ms_; }
  uint64_t last_send_time() const { return last_send_time_; }
  uint64_t idle_send_ms() const { return idle_send_ms_; }
  uint8_t upload_lost() const { return upload_lost_; }
  const LossStats& loss_stats() const { return loss_stats_; }
  const DelayStats& delay_stats() const { return delay_stats_; }

 private:
  // Counts one package of `bytes` in both the lifetime and the period totals.
  void CountPackage(uint32_t Counters::*pkgs, uint32_t Counters::*byte_sum,
                    uint32_t bytes);
  uint64_t Now() const;
  // The idle sending time after which a master's link needs a heartbeat.
  uint32_t HeartbeatInterval(const SessHeartbeatView& session,
                             bool in_use) const;
  SessRecordTuning Tuning() const;

  SessRecordEnv env_;
  uint32_t token_ = 0;
  uint32_t link_type_ = 0;
  uint64_t used_sum_time_ = 0;
  uint64_t begin_to_use_ = 0;
  bool using_ = false;  // between OnBeginUse and OnEndUse
  Counters lifetime_;
  Counters period_;
  uint32_t qos_seq_ = 1;
  uint64_t created_time_ = 0;
  uint64_t elapsed_ms_ = 0;
  uint64_t peer_send_time_ = 0;
  uint64_t recv_time_ = 0;
  uint64_t idle_recv_ms_ = 0;
  uint64_t last_send_time_ = 0;
  uint64_t idle_send_ms_ = 0;
  uint8_t upload_lost_ = kLossNoValue;
  LossStats loss_stats_;
  DelayStats delay_stats_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_VELK_RELAY_SESS_RECORD_H_
