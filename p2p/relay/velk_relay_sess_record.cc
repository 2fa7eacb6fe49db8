// The link record of a relay session: counters, use time, QoS items out and
// in, the heartbeat decision and the link's quality.
#include "p2p/relay/velk_relay_sess_record.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "p2p/p2sp/relay_utils.h"
#include "relay_service_comm.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// Keeps the running state of one link and turns it into a heartbeat decision, a link cost and
// report statistics. Outgoing packages are stamped by FillNewData and then counted by OnLinkSent,
// while incoming items pass through UpdateData into the loss and delay calculators. Those
// calculators work on the time elapsed since the record was created, which UpdateQosCalc moves
// forward; the idle times grow only through AddIdleTime. Tuning comes from the record's own
// environment or from a process-wide source guarded by one lock, whereas the record's own fields
// have none.
std::mutex& TuningLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Callers hold TuningLock while they use the reference. The object is never deleted, so the
// reference stays valid even during static destruction.
std::function<SessRecordTuning()>& TuningSlot() {
  static auto* slot = new std::function<SessRecordTuning()>();
  return *slot;
}

unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

int Signed(uint32_t token) { return static_cast<int>(token); }

// 1 - (1 - upload / 100) x (1 - download / 100), in percent, truncated; 0
// when either is a code rather than a percentage. Whole percentages make the
// value exact in integers, so a product that a double holds a hair below a
// whole number (1 - 0.9 x 0.8) does not lose a point to the truncation.
uint32_t PathLoss(uint32_t upload, uint32_t download) {
  // Besides sorting out codes, this keeps the unsigned subtractions below from wrapping. Losses of
  // 5 and 5 give (10000 - 95 x 95) / 100 = 975 / 100, truncated to 9.
  if (upload > 100 || download > 100) return 0;
  return (10000 - (100 - upload) * (100 - download)) / 100;
}

}  // namespace

uint32_t SessRecordTuning::LossAdjustedDelay(uint32_t delay_ms,
                                             uint32_t loss) const {
  // Switching the rate off removes only the multiplier; the fixed addition d still applies. With
  // the defaults, a delay of 50 at loss 5 becomes (50 + 100) x 1.35 = 202.5, truncated to 202.
  const uint32_t c = enable_lost_rate ? lost_rate_convert_coefficient : 0;
  // The threshold itself adds nothing: with the defaults loss 4 gives d = 0 and loss 5 gives d =
  // 100, so the cost jumps there.
  const uint32_t d = loss > lost_cvt_lost ? lost_cvt_base : 0;
  const float adjusted = static_cast<float>(delay_ms + d) *
                         (static_cast<float>(loss * c) / 100.0f + 1.0f);
  return static_cast<uint32_t>(adjusted);
}

// Taking the lock waits for a source call in progress, so once this returns the previous source is
// no longer running through CurrentSessRecordTuning.
void InstallSessRecordTuning(std::function<SessRecordTuning()> source) {
  std::lock_guard<std::mutex> hold(TuningLock());
  TuningSlot() = std::move(source);
}

// The source runs with the lock held and std::mutex is not recursive, so a source must not call
// this function or InstallSessRecordTuning.
SessRecordTuning CurrentSessRecordTuning() {
  std::lock_guard<std::mutex> hold(TuningLock());
  const std::function<SessRecordTuning()>& source = TuningSlot();
  return source ? source() : SessRecordTuning();
}

SessRecord::SessRecord(uint32_t link_type, SessRecordEnv env)
    : env_(std::move(env)), link_type_(link_type) {
  // This is the zero point of the elapsed time given to both calculators, so it has to come from
  // the same clock as the later Now() calls.
  created_time_ = Now();
  // The calculators take their settings once, here. The heartbeat intervals and the cost factors
  // are read again at each use, so a later tuning change reaches those but not the cycle settings.
  const SessRecordTuning t = Tuning();
  loss_stats_.Configure(t.qos_calc_unit, t.qos_cycle_num, t.lost_calc_delay,
                        t.qos_pkg_in_cycle_min, LossStats::Mode::kReceive);
  if (t.qos_cycle_num >= 1 && t.qos_cycle_num <= DelayStats::kSlotCount) {
    delay_stats_.Configure(t.qos_calc_unit, t.qos_cycle_num,
                           t.qos_pkg_in_cycle_min);
  }
  VELK_LOGF_TRACE(
      "SessRecord::SessRecord Init, %s, calc_unit=%u, cycle_num=%u, "
      "lost_calc_delay=%u, pkg_in_cycle_min=%u",
      LinkName(), unsigned{t.qos_calc_unit}, unsigned{t.qos_cycle_num},
      unsigned{t.lost_calc_delay}, unsigned{t.qos_pkg_in_cycle_min});
}

// Times handed in from outside, such as UpdateData's received_ms, must be on this clock, since
// they are compared with its values.
uint64_t SessRecord::Now() const {
  return env_.now_ms ? env_.now_ms() : NowMs();
}

SessRecordTuning SessRecord::Tuning() const {
  return env_.tuning ? env_.tuning() : CurrentSessRecordTuning();
}

velk::LogLiteral SessRecord::LinkLiteral() const {
  switch (link_type_) {
    case kLinkP2P:
      return "P2P";
    case kLinkP2S:
      return "P2S";
    default:
      return "Unknown link type";
  }
}

const char* SessRecord::LinkName() const { return LinkLiteral().c_str(); }

void SessRecord::OnBeginUse() {
  // A second begin without an end moves the start forward and loses the time that was running
  // until then.
  begin_to_use_ = Now();
  using_ = true;
  VELK_LOGF_TRACE("SessRecord::OnBeginUse, %s, token=%d, begin_to_use=%llu",
                  LinkName(), Signed(token_), U64(begin_to_use_));
}

void SessRecord::OnEndUse() {
  // Without this check an unmatched end would subtract a start of 0 and add the whole clock value
  // to the sum.
  if (using_) {
    const uint64_t now = Now();
    // A clock that has gone back adds nothing instead of wrapping the unsigned difference.
    if (now > begin_to_use_) used_sum_time_ += now - begin_to_use_;
  }
  using_ = false;
  begin_to_use_ = 0;
  VELK_LOGF_TRACE("SessRecord::OnEndUse, %s, token=%d, used_sum_time=%llu",
                  LinkName(), Signed(token_), U64(used_sum_time_));
}

// With 500 ms finished and a period begun at 1000, a call at 1600 gives 1100 when in_use is true
// and 500 otherwise. Nothing is stored, so repeated calls do not count the running period twice.
uint64_t SessRecord::GetUsedTime(bool in_use) const {
  uint64_t used = used_sum_time_;
  if (in_use && using_) {
    const uint64_t now = Now();
    if (now > begin_to_use_) used += now - begin_to_use_;
  }
  VELK_LOGF_TRACE(
      "SessRecord::GetUsedTime, %s, in_use=%s, token=%d, "
      "begin_to_use_tick=%llu, used_sum_time=%llu",
      LinkName(), in_use ? "true" : "false", Signed(token_), U64(begin_to_use_),
      U64(used_sum_time_));
  return used;
}

void SessRecord::FillNewData(RelayQosItem* item, uint32_t cmd) {
  if (item == nullptr) return;
  last_send_time_ = Now();
  const uint8_t download = loss_stats_.DownloadLoss();
  // The number is read here but advanced by OnLinkSent, so each package is stamped before it is
  // counted; two stamps without a count between them carry the same number.
  item->set_seq(qos_seq_);
  item->set_send_time_ms(last_send_time_);
  // This echoes the send time of the peer's latest item and is 0 until one has arrived, which the
  // receiving UpdateData takes as no delay.
  item->set_carry_time_ms(peer_send_time_);
  // The holding time lets the peer leave this side's waiting out of its round trip: an item
  // received at 500 and answered at 530 reports 30.
  item->set_time_span_ms(recv_time_ != 0 && recv_time_ < last_send_time_
                             ? last_send_time_ - recv_time_
                             : 0);
  item->set_lost(download);
  // Stamping an item restarts the heartbeat wait, so ordinary traffic puts heartbeats off.
  idle_send_ms_ = 0;
  // Every package of the session's: deferred to the logger's writer.
  VELK_LOGFD_TRACE(
      "SessRecord::FillNewData, %s, seq=%u, cmd=%u, download_lost=%u, "
      "token=%d, last_send_time=%llu, last_recv_time=%llu",
      LinkLiteral(), qos_seq_, cmd, unsigned{download}, Signed(token_),
      U64(last_send_time_), U64(recv_time_));
}

uint16_t SessRecord::UpdateData(const RelayQosItem& item,
                                uint64_t received_ms) {
  peer_send_time_ = item.send_time_ms();
  const uint64_t now = Now();
  // A package may be handled later than it arrived; using its arrival time keeps that wait out of
  // the measured delay and counts it as holding time in the next item sent.
  recv_time_ = received_ms != 0 && received_ms <= now ? received_ms : now;
  idle_recv_ms_ = 0;
  // An absent loss carries no value either; so does one no loss code can be.
  if (item.has_lost() && item.lost() != kLossNoValue && item.lost() <= 0xFF) {
    // The check above makes the cast lossless. Codes from 101 to 255 are stored too, and an item
    // without a value leaves the previous loss in place.
    upload_lost_ = static_cast<uint8_t>(item.lost());
  }
  // This comes before the time check, so a package with unusable times still reaches the loss
  // calculator.
  if (item.seq() != 0) loss_stats_.CountSeq(item.seq());

  // The carried time is this side's own earlier send time, so the two clocks need not agree. Sent
  // at 1000, held by the peer for 30 and back at 1100, the delay is 1100 - 1000 - 30 = 70.
  const uint64_t carry = item.carry_time_ms();
  const uint64_t span = item.time_span_ms();
  // recv_time < carry + span, without letting the peer's sum wrap.
  if (carry > recv_time_ || span > recv_time_ - carry) {
    VELK_LOGF_ERROR(
        "SessRecord::UpdateData, %s, wrong time value. recv_time=%llu, "
        "token=%d, QosItem=\n%s",
        LinkName(), U64(recv_time_), Signed(token_),
        item.DebugString().c_str());
    // Leaving here also skips UpdateQosCalc, so the calculators next move with the owner's tick or
    // a later item with usable times.
    return kNoDelay;
  }
  // In 64 bits: an echo 65536 ms or more in the past is no delay at all,
  // never a value wrapped into range.
  const uint16_t delay =
      carry == 0 ? kNoDelay : RelayRoundTripDelay(recv_time_, carry, span);
  // The sample is stamped with the elapsed time of the previous UpdateQosCalc, because the call
  // that moves it on comes after.
  if (IsSampledDelay(delay)) delay_stats_.AddSample(elapsed_ms_, delay);
  UpdateQosCalc();
  // Every package received: deferred, as the sends.
  VELK_LOGFD_TRACE(
      "SessRecord::UpdateData, %s, delay=%u, upload_lost=%u, "
      "download_lost=%u, should_recv_pkgs=%u, real_recv_pkgs=%u, seq=%u, "
      "token=%d, recv_time=%llu",
      LinkLiteral(), unsigned{delay}, unsigned{upload_lost_},
      unsigned{loss_stats_.DownloadLoss()}, loss_stats_.should_recv_pkgs(),
      loss_stats_.real_recv_pkgs(), item.seq(), Signed(token_),
      U64(recv_time_));
  return delay;
}

void SessRecord::UpdateQosCalc() {
  const uint64_t now = Now();
  // Both calculators get this same value, which keeps their cycles on one time base; a clock
  // behind the creation time counts as 0.
  elapsed_ms_ = now > created_time_ ? now - created_time_ : 0;
  const bool closed = loss_stats_.Tick(elapsed_ms_);
  delay_stats_.Advance(elapsed_ms_);
  if (closed) {
    // A cycle closes every few packages: deferred, as their lines.
    VELK_LOGFD_TRACE(
        "SessRecord::UpdateQosCalc, %s, has_calc=%s, def_lost=%u, "
        "should_recv_pkgs=%u, real_recv_pkgs=%u, cur_cycle_start_seq=%u, "
        "cur_cycle_end_seq=%u, cur_end_seq=%u , token=%d",
        LinkLiteral(), velk::LogLiteral("true"),
        unsigned{loss_stats_.DownloadLoss()}, loss_stats_.should_recv_pkgs(),
        loss_stats_.real_recv_pkgs(), loss_stats_.cur_cycle_start_seq(),
        loss_stats_.cur_cycle_end_seq(),
        loss_stats_.cycle(loss_stats_.cur()).max_seq, Signed(token_));
  }
}

// IsNeedHeartbeat and MsUntilHeartbeat both take their interval from here, so the decision and the
// predicted wait agree.
uint32_t SessRecord::HeartbeatInterval(const SessHeartbeatView& session,
                                       bool in_use) const {
  const SessRecordTuning t = Tuning();
  return session.in_high_freq_test
             ? (in_use ? t.high_freq_heartbeat_in_use
                       : t.high_freq_heartbeat_in_spare)
             : (in_use ? t.heartbeat_in_use : t.heartbeat_in_spare);
}

bool SessRecord::IsNeedHeartbeat(const SessHeartbeatView& session,
                                 bool in_use) const {
  if (session.role != SessHeartbeatView::kRoleMaster) return false;
  const uint32_t interval = HeartbeatInterval(session, in_use);
  // An idle time equal to the interval is already due. The answer does not reset the idle time, so
  // it stays true until FillNewData stamps a package.
  if (idle_send_ms_ < interval) return false;
  const char* insert = session.in_high_freq_test ? "in high-freq test, " : "";
  if (in_use) {
    VELK_LOGF_TRACE(
        "SessRecord::IsNeedHeartbeat, %s in use, %sno package send within "
        "%llu:%llu:%u, so give it a heartbeat. token=%d",
        LinkName(), insert, U64(idle_send_ms_), U64(idle_recv_ms_), interval,
        Signed(token_));
  } else {
    VELK_LOGF_TRACE(
        "SessRecord::IsNeedHeartbeat, %s not in use, %sno package send "
        "within %llu:%u, so give it a heartbeat. token=%d",
        LinkName(), insert, U64(idle_send_ms_), interval, Signed(token_));
  }
  return true;
}

// The fields of q are filled even when the result is not 0, so a caller has to check the result
// before relying on them.
int SessRecord::GetLinkQuality(LinkQuality* q) const {
  uint16_t mean = 0;
  uint16_t amplitude = 0;
  const int delay_status = delay_stats_.WindowStats(&mean, &amplitude);
  const uint8_t download = loss_stats_.DownloadLoss();
  const uint32_t path = PathLoss(upload_lost_, download);
  const SessRecordTuning t = Tuning();
  uint32_t quality = t.LossAdjustedDelay(mean, download);
  // The amplitude counts in full once above the threshold, not just its excess: with the defaults
  // 30 adds nothing and 31 adds 31.
  if (amplitude > t.wave_cvt_s) quality += t.wave_cvt_coefficient * amplitude;
  // PathLoss answers 0 for an upload loss that is a code, so in that case the download loss is
  // reported by itself, which may be a code too.
  const uint32_t lost = upload_lost_ <= 100 ? path : download;
  if (q != nullptr) {
    q->quality = quality;
    q->lost = lost;
    q->delay_avg = mean;
    q->delay_amp = amplitude;
  }
  VELK_LOGF_ERROR(
      "SessRecord::GetLinkQuality, %s, quality=%u, token=%d, path_lost=%d, "
      "upload_lost=%d, download_lost=%d, delay_result=%d, delay_avg=%d, "
      "delay_amp=%d,link_data=(%s), game_data=(%s)",
      LinkName(), quality, Signed(token_), static_cast<int>(lost),
      int{upload_lost_}, int{download}, delay_status, int{mean}, int{amplitude},
      LinkCountersText(lifetime_.link_send_pkgs, lifetime_.link_send_bytes,
                       lifetime_.link_recv_pkgs, lifetime_.link_recv_bytes)
          .c_str(),
      LinkCountersText(lifetime_.game_send_pkgs, lifetime_.game_send_bytes,
                       lifetime_.game_recv_pkgs, lifetime_.game_recv_bytes)
          .c_str());
  // A missing delay takes precedence over a missing loss, so the loss code is returned only when
  // the delay was measured.
  if (delay_status != 0) return delay_status;
  if (download > 100) return download;
  return 0;
}

void SessRecord::FillStats(LinkStats* s) const {
  if (s == nullptr) return;
  s->link_send_pkgs = lifetime_.link_send_pkgs;
  s->link_send_bytes = lifetime_.link_send_bytes;
  s->link_recv_pkgs = lifetime_.link_recv_pkgs;
  s->link_recv_bytes = lifetime_.link_recv_bytes;
  delay_stats_.TotalStats(&s->delay_avg, &s->delay_amp);
  s->avg_lost = 0;
  // The check avoids a division by zero before the first valid loss; avg_lost then stays 0.
  if (loss_stats_.valid_loss_count() != 0) {
    const uint32_t average =
        loss_stats_.valid_loss_sum() / loss_stats_.valid_loss_count();
    // The averaged download loss is combined with the latest upload loss, not with an average of
    // it. While that upload loss is a code, this and cur_lost are 0, so a 0 can also mean unknown.
    s->avg_lost = PathLoss(upload_lost_, average);
  }
  delay_stats_.WindowStats(&s->window_delay_avg, &s->window_delay_amp);
  s->cur_lost = PathLoss(upload_lost_, loss_stats_.DownloadLoss());
}

std::string SessRecord::LinkCountersText(uint32_t send_packs,
                                         uint32_t send_bytes,
                                         uint32_t recv_packs,
                                         uint32_t recv_bytes) {
  return "send_packs = " + std::to_string(send_packs) +
         ", send_bytes = " + std::to_string(send_bytes) +
         ", recv_packs = " + std::to_string(recv_packs) +
         ", recv_bytes = " + std::to_string(recv_bytes);
}

// Idle time is what the owner reports here, not a clock difference, so time not yet reported is
// invisible to IsNeedHeartbeat.
void SessRecord::AddIdleTime(uint64_t elapsed_ms) {
  idle_send_ms_ += elapsed_ms;
  idle_recv_ms_ += elapsed_ms;
}

uint64_t SessRecord::MsUntilQosDue() const {
  const uint64_t now = Now();
  // This is computed afresh because elapsed_ms_ dates from the last UpdateQosCalc and would make
  // the wait too long.
  const uint64_t elapsed = now > created_time_ ? now - created_time_ : 0;
  return std::min(loss_stats_.MsUntilDue(elapsed),
                  delay_stats_.MsUntilDue(elapsed));
}

uint64_t SessRecord::MsUntilHeartbeat(const SessHeartbeatView& session,
                                      bool in_use, uint64_t untimed_ms) const {
  if (session.role != SessHeartbeatView::kRoleMaster) return UINT64_MAX;
  const uint64_t interval = HeartbeatInterval(session, in_use);
  // With an interval of 1000, 700 ms idle and 200 ms not yet reported, 100 ms remain. The owner
  // still has to pass those 200 ms to AddIdleTime before IsNeedHeartbeat sees them.
  const uint64_t idle = idle_send_ms_ + untimed_ms;
  return idle < interval ? interval - idle : 0;
}

void SessRecord::CountPackage(uint32_t Counters::*pkgs,
                              uint32_t Counters::*byte_sum, uint32_t bytes) {
  // Updating both totals in one place keeps them in step; they differ only by what
  // TakePeriodCounters has cleared.
  for (Counters* totals : {&lifetime_, &period_}) {
    totals->*pkgs += 1;
    totals->*byte_sum += bytes;
  }
}

void SessRecord::OnLinkSent(uint32_t bytes) {
  // The number starts at 1 because UpdateData ignores a sequence number of 0.
  qos_seq_ += 1;
  CountPackage(&Counters::link_send_pkgs, &Counters::link_send_bytes, bytes);
}

void SessRecord::OnLinkReceived(uint32_t bytes) {
  CountPackage(&Counters::link_recv_pkgs, &Counters::link_recv_bytes, bytes);
}

// Game packages have their own counters and leave qos_seq_ alone, so counting one here does not
// count it as a link package.
void SessRecord::OnGameSent(uint32_t bytes) {
  CountPackage(&Counters::game_send_pkgs, &Counters::game_send_bytes, bytes);
}

void SessRecord::OnGameReceived(uint32_t bytes) {
  CountPackage(&Counters::game_recv_pkgs, &Counters::game_recv_bytes, bytes);
}

// Each package is handed out in one period only, as the copy and the reset happen together on the
// worker thread. The lifetime totals are untouched.
SessRecord::Counters SessRecord::TakePeriodCounters() {
  Counters taken = period_;
  period_ = Counters();
  return taken;
}

}  // namespace velk::service
