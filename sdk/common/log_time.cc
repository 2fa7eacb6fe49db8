#include "sdk/common/log_time.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "sdk/common/log_stamp_clock.h"

#ifdef VELK_LOG_STAMP_COUNTER
#include <cpuid.h>
#endif

namespace g3log {
namespace {

int64_t WallToSteadyOffsetNs() {
  using namespace std::chrono;
  int64_t wall =
      duration_cast<nanoseconds>(system_clock::now().time_since_epoch())
          .count();
  int64_t steady =
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch())
          .count();
  int64_t offset = wall - steady;
  return offset < 0 ? wall : offset;
}

// Replaces every unescaped "%f" (with its optional digit) by the fraction.
std::string ExpandFraction(std::string_view spec, int32_t nanoseconds) {
  std::string out;
  size_t i = 0;
  while (i < spec.size()) {
    if (spec[i] != '%') {
      out.push_back(spec[i++]);
      continue;
    }
    size_t run = 0;
    while (i + run < spec.size() && spec[i + run] == '%') ++run;
    bool fraction =
        i + run < spec.size() && spec[i + run] == 'f' && (run - 1) % 2 == 0;
    if (!fraction) {
      out.append(spec.substr(i, run));
      i += run;
      continue;
    }
    out.append(spec.substr(i, run - 1));
    i += run + 1;
    int digits = 6;
    if (i < spec.size() && spec[i] >= '1' && spec[i] <= '9') {
      digits = spec[i++] - '0';
    }
    int64_t divisor = 1;
    for (int d = 0; d < 9 - digits; ++d) divisor *= 10;
    std::string number = std::to_string(nanoseconds / divisor);
    out.append(
        static_cast<size_t>(digits) - std::min<size_t>(number.size(), digits),
        '0');
    out.append(number);
  }
  return out;
}

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LogTimePoint FromSteadyNs(int64_t steady_ns) {
  static const int64_t offset = WallToSteadyOffsetNs();
  int64_t now = steady_ns + offset;
  return MakeLogTimePoint(now / 1000000000,
                          static_cast<int32_t>(now % 1000000000));
}

// The counter serves as the stamp only where it ticks at one rate whatever
// the processor's power state, on every core.
bool UseStampCounter() {
#ifdef VELK_LOG_STAMP_COUNTER
  static const bool invariant = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000007, &a, &b, &c, &d) != 0 && (d & (1u << 8));
  }();
  return invariant;
#else
  return false;
#endif
}

// Below this span of steady time between the first and the latest pair the
// rate is not trusted, and Update waits for it once.
constexpr int64_t kMinCalibrationNs = 20000;

}  // namespace

LogTimePoint MakeLogTimePoint(int64_t seconds, int32_t nanoseconds) {
  return {seconds < 0 ? 0 : seconds, nanoseconds < 0 ? 0 : nanoseconds};
}

LogTimePoint LogClockNow() { return FromSteadyNs(SteadyNowNs()); }

namespace log_stamp_internal {

std::atomic<int> g_source{0};

uint64_t StampByDecidedSource() {
#ifdef VELK_LOG_STAMP_COUNTER
  if (UseStampCounter()) {
    g_source.store(kCounterStamps, std::memory_order_relaxed);
    return __rdtsc();
  }
#endif
  g_source.store(kSteadyStamps, std::memory_order_relaxed);
  return static_cast<uint64_t>(SteadyNowNs());
}

}  // namespace log_stamp_internal

LogStampClock::LogStampClock() {
  counter_ = UseStampCounter();
  log_stamp_internal::ReadPair(LogStampNow, SteadyNowNs, &first_stamp_,
                               &first_ns_);
  latest_stamp_ = first_stamp_;
  latest_ns_ = first_ns_;
}

void LogStampClock::Update() {
  if (!counter_) return;
  do {
    log_stamp_internal::ReadPair(LogStampNow, SteadyNowNs, &latest_stamp_,
                                 &latest_ns_);
  } while (latest_ns_ - first_ns_ < kMinCalibrationNs);
  if (latest_stamp_ > first_stamp_) {
    ns_per_tick_ = static_cast<double>(latest_ns_ - first_ns_) /
                   static_cast<double>(latest_stamp_ - first_stamp_);
  }
}

double LogStampClock::TicksPerMs() const {
  if (!counter_) return 1e6;  // steady nanoseconds
  // Each pair dates its stamp to half a microsecond, so a tenth of a second
  // gives the rate to 1e-5: a tenth of a millisecond over the text file's
  // ten-second window, which a game's lines reach within its first frames.
  constexpr int64_t kTrustedSpanNs = 100000000;
  if (latest_ns_ - first_ns_ < kTrustedSpanNs) return 0;
  return 1e6 / ns_per_tick_;
}

LogTimePoint LogStampClock::InNewSecond(int64_t ns) {
  const LogTimePoint time = FromSteadyNs(ns);
  // A time clamped to the epoch has no second to keep.
  if (time.seconds > 0) {
    second_ = time.seconds;
    second_start_ns_ = ns - time.nanoseconds;
  }
  return time;
}

std::string FormatLogTime(const LogTimePoint& time, std::string_view spec) {
  if (spec.empty()) spec = kDefaultTimeSpec;
  std::string expanded = ExpandFraction(spec, time.nanoseconds);
  std::time_t seconds = static_cast<std::time_t>(time.seconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  // strftime cannot tell "does not fit" from "empty", so grow until it fits
  // within a bound that no sane spec reaches.
  const size_t limit = 256 * expanded.size();
  std::vector<char> buffer(expanded.size() + 30);
  while (true) {
    size_t n =
        std::strftime(buffer.data(), buffer.size(), expanded.c_str(), &local);
    if (n > 0) return std::string(buffer.data(), n);
    if (buffer.size() >= limit) return {};
    buffer.resize(buffer.size() + std::max<size_t>(30, buffer.size()));
  }
}

}  // namespace g3log
