/*
 * Moves a value between two integers in timer steps and reports it to callbacks given as raw
 * addresses. Start stores the settings and arms a window timer, which reaches Tick through a thunk
 * bound to this object. Tick raises the progress, gets the value from EaseValue and calls the step
 * callback; once the progress reaches 1 it turns the timer off and calls the done callback too.
 * Progress counts ticks, not time passed. A nonzero interval marks a running animation, and Start
 * refuses until it is cleared.
 */
#include "installer/effects/tween_animator.h"

#include <ffi.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "installer/kit/window_thread.h"
#include "platform/tick.h"

namespace setup {
namespace {

constexpr double kEpsilon = 1e-7;
constexpr double kPi = 3.1415926535;
constexpr double kTwoPi = 6.283185307;
constexpr int64_t kYearMs = 31536000;

// True only when `a` is smaller by more than the tolerance. Ten steps of 0.1 add up to slightly
// less than 1 in doubles, and this still lets them count as 1.
bool Below(double a, double b) { return a - b < -kEpsilon; }
bool Near(double a, double b) { return std::fabs(a - b) <= kEpsilon; }

// A member function's address cannot be stored as a plain code address, so the table holds free
// functions that take the object as first argument.
intptr_t TickOperation(TweenAnimator* self) {
  self->Tick();
  return 0;
}

intptr_t StopOperation(TweenAnimator* self) {
  self->Stop();
  return 0;
}

// Position is what identifies an entry: kTickOperation counts into this table, so entries without
// a function must stay to keep Tick in its place.
const Operation kOperations[] = {
    {nullptr, ArgKind::kWord, {}},  // destructor
    {nullptr, ArgKind::kWord, {}},  // copy
    {reinterpret_cast<const void*>(&TickOperation), ArgKind::kWord, {}},
    {nullptr, ArgKind::kWord, {}},  // SetInterval
    {nullptr, ArgKind::kWord, {}},  // GetInterval
    {nullptr, ArgKind::kWord, {}},  // GetFrom
    {nullptr, ArgKind::kWord, {}},  // GetTo
    {nullptr, ArgKind::kWord, {}},  // GetSpan
    {reinterpret_cast<const void*>(&StopOperation), ArgKind::kWord, {}},
    {nullptr, ArgKind::kWord, {}},  // GetTimerFlag
    {nullptr, ArgKind::kWord, {}},  // GetStepCallback
    {nullptr, ArgKind::kWord, {}},  // Start
    {nullptr, ArgKind::kWord, {}},  // GetValue
    {nullptr, ArgKind::kWord, {}},  // Ease
    {nullptr, ArgKind::kWord, {}},  // IsTimerFlagSet
};

constexpr int kTickOperation = 3;  // 1-based: slot 2

}  // namespace

// The number is the address of the name, not its text, and it is the same for every animator.
uintptr_t TweenTimerId() {
  return reinterpret_cast<uintptr_t>(kTweenTimerName);
}

// The timer thunk is left out because it is bound to the other object; the copy gets its own in
// Start.
TweenAnimator::TweenAnimator(const TweenAnimator& other)
    : Bindable(),
      timerFlag(other.timerFlag),
      interval_(other.interval_),
      from_(other.from_),
      to_(other.to_),
      progress_(other.progress_),
      easing_(other.easing_),
      duration_(other.duration_),
      stepCallback(other.stepCallback),
      doneCallback(other.doneCallback),
      value_(other.value_),
      snapToEnd(other.snapToEnd) {}

TweenAnimator::~TweenAnimator() {
  // Timers are sought by the procedure they call, since the identifier is shared between
  // animators. This has to happen before the object is gone, or a due timer would call into it.
  if (timerThunk != nullptr) {
    kit::KillTimersCalling(
        reinterpret_cast<kit::TimerProc>(timerThunk->address()));
  }
}

std::span<const Operation> TweenAnimator::Operations() const {
  return kOperations;
}

bool TweenAnimator::Start(int32_t from, int32_t to, int32_t easing,
                          TweenCallback step, TweenCallback done,
                          int32_t interval_ms, int32_t duration,
                          int32_t snap_to_end) {
  // Must come before SetInterval, which sets no timer without a thunk. It is kept for later
  // starts.
  if (timerThunk == nullptr)
    timerThunk = MakeMethodThunk(this, kTickOperation, 0, true);
  if (interval_ms == 0) return false;
  if (GetInterval() != 0) return false;
  doneCallback = 0;
  progress_ = 0;
  from_ = to_ = 0;
  stepCallback = 0;
  value_ = 0;
  snapToEnd = snap_to_end;
  from_ = from;
  to_ = to;
  stepCallback = step;
  doneCallback = done;
  easing_ = easing;
  duration_ = duration;
  SetInterval(interval_ms);
  return true;
}

void TweenAnimator::SetInterval(int32_t ms) {
  if (ms == 0) {
    kit::KillWindowTimer(FindProcessWindow(), TweenTimerId());
    interval_ = 0;
    return;
  }
  if (ms == interval_ || timerThunk == nullptr) return;
  // FindProcessWindow waits for a visible window, so arming the timer can block for a while.
  kit::SetWindowTimer(FindProcessWindow(), TweenTimerId(),
                      static_cast<uint32_t>(ms),
                      reinterpret_cast<kit::TimerProc>(timerThunk->address()));
  interval_ = ms;
}

void TweenAnimator::Tick() {
  // The step ignores the interval: a duration of 500 takes 50 ticks, about 500 ms at an interval
  // of 10 and twice that at 20.
  progress_ += 10.0 / duration_;
  if (!Below(progress_ - 1, 0)) {
    SetInterval(0);
    // Otherwise the last step repeats the value of the tick before. With a duration of 1 to 10 the
    // first tick is also the last, and the callback then gets the 0 set by Start.
    if (snapToEnd == 1) value_ = to_;
    InvokeCallback(stepCallback, value_, progress_);
    // The done callback may start this animator again: the timer is off by
    // now, and the progress cleared below is 0 after a new start anyway.
    InvokeCallback(doneCallback, 0, 0);
    progress_ = 0;
    return;
  }
  value_ = EaseValue(progress_, from_, to_, easing_);
  InvokeCallback(stepCallback, value_, progress_);
  // Handling other messages may come back to this object, so it is done last, when no member is
  // read any more.
  kit::PumpPendingMessages();
}

void TweenAnimator::Stop() {
  SetInterval(0);
  // Dropped without being called: a stopped animation does not report that it is done.
  doneCallback = 0;
  easing_ = 0;
  progress_ = 0;
  from_ = 0;
  to_ = 0;
  stepCallback = 0;
  value_ = 0;
}

double TweenAnimator::Ease(int32_t easing, double progress, int32_t from,
                           int32_t to) const {
  return EaseValue(progress, from, to, easing);
}

// Four parabolas of equal steepness, each centred on its own stretch of `v`. The first reaches
// `end` at 1/2.75; the later ones dip to 0.75, 0.9375 and 0.984375 of the way. At v = 1 the last
// adds 7.5625 * 0.04545 squared, or 0.015625, which makes exactly the whole.
double EaseOutBounce(double start, double end, double v) {
  double c = end - start;
  if (Below(v, 0.36363636363636365)) return c * (7.5625 * v * v) + start;
  if (Below(v, 0.7272727272727273)) {
    double w = v - 0.5454545454545454;
    return c * (7.5625 * w * w + 0.75) + start;
  }
  if (Below(v, 0.9090909090909091)) {
    double w = v - 0.8181818181818182;
    return c * (7.5625 * w * w + 0.9375) + start;
  }
  double w = v - 0.9545454545454546;
  return c * (7.5625 * w * w + 0.984375) + start;
}

double EaseInBounce(double start, double end, double v) {
  double c = end - start;
  // The other bounce run backwards and turned over. It is given 0 and `c` so that `start` is added
  // only once.
  return start + (c - EaseOutBounce(0, c, 1 - v));
}

double EaseValue(double t, int32_t from, int32_t to, int32_t type) {
  if (Below(t, 0)) t = 0;
  if (t - 1 > kEpsilon) t = 1;
  const double b = from;
  // Subtracted as doubles, because the distance between two int32 values may not fit in one.
  const double c = static_cast<double>(to) - static_cast<double>(from);
  const bool first_half = Below(2 * t, 1);
  // Runs from 0 to 2, so each half of a two-sided curve is a whole curve over half the distance.
  // Case 3 from 0 to 100 gives 50 * 0.5 * 0.5 = 12.5 at t = 0.25 and 87.5 at t = 0.75.
  const double u = 2 * t;
  constexpr double kBack = 1.70158;
  constexpr double kPeriod = 1 * 0.3;
  constexpr double kShift = kPeriod / 4;
  // Types 1 to 30 come in threes of one shape: its effect lies at the start, at the end, or at
  // both.
  switch (type) {
    case 1:
      return c * t * t + b;
    case 2:
      return -c * t * (t - 2) + b;
    case 3: {
      if (first_half) return c / 2 * u * u + b;
      double w = u - 1;
      return -c / 2 * (w * (w - 2) - 1) + b;
    }
    case 4:
      return c * t * t * t + b;
    case 5: {
      double w = t - 1;
      return c * (w * w * w + 1) + b;
    }
    case 6: {
      if (first_half) return c / 2 * u * u * u + b;
      double w = u - 2;
      return c / 2 * (w * w * w + 2) + b;
    }
    case 7:
      return c * t * t * t * t + b;
    case 8: {
      double w = t - 1;
      return -c * (w * w * w * w - 1) + b;
    }
    case 9: {
      if (first_half) return c / 2 * u * u * u * u + b;
      double w = u - 2;
      return -c / 2 * (w * w * w * w - 2) + b;
    }
    case 10:
      return c * t * t * t * t * t + b;
    case 11: {
      double w = t - 1;
      return c * (w * w * w * w * w + 1) + b;
    }
    case 12: {
      if (first_half) return c / 2 * u * u * u * u * u + b;
      double w = u - 2;
      return c / 2 * (w * w * w * w * w + 2) + b;
    }
    case 13:
      return -c * std::cos(t * kPi / 2) + c + b;
    case 14:
      return c * std::sin(t * kPi / 2) + b;
    case 15:
      return -c / 2 * (std::cos(t * kPi) - 1) + b;
    case 16:
      // The power is 1/1024 at t = 0, so a run over 100 begins about 0.1 past `from`. Case 17 ends
      // short by as much, which Tick evens out when snapToEnd is 1.
      return c * std::pow(2.0, 10 * (t - 1)) + b;
    case 17:
      return c * (1 - std::pow(2.0, -10 * t)) + b;
    case 18: {
      double w = 2 * t - 1;
      if (first_half) return c / 2 * std::pow(2.0, 10 * w) + b;
      return c / 2 * (2 - std::pow(2.0, -10 * w)) + b;
    }
    case 19:
      return -c * (std::sqrt(1 - t * t) - 1) + b;
    case 20: {
      double w = t - 1;
      return c * std::sqrt(1 - w * w) + b;
    }
    case 21: {
      if (first_half) return -c / 2 * (std::sqrt(1 - u * u) - 1) + b;
      double w = u - 2;
      return c / 2 * (std::sqrt(1 - w * w) + 1) + b;
    }
    case 22:
      return EaseInBounce(from, to, t);
    case 23:
      return EaseOutBounce(from, to, t);
    case 24:
      if (Below(t, 0.5)) return EaseInBounce(0, c, 2 * t) * 0.5 + b;
      return EaseOutBounce(0, c, 2 * t - 1) * 0.5 + c * 0.5 + b;
    case 25:
      // Goes backwards first: from 0 to 100 it gives about -8.8 at t = 0.5, so a step callback
      // must accept values outside the range.
      return c * t * t * ((kBack + 1) * t - kBack) + b;
    case 26: {
      double w = t - 1;
      return c * (w * w * ((kBack + 1) * w + kBack) + 1) + b;
    }
    case 27: {
      constexpr double s = kBack * 1.525;
      if (first_half) return c / 2 * (u * u * ((s + 1) * u - s)) + b;
      double w = u - 2;
      return c / 2 * (w * w * ((s + 1) * w + s) + 2) + b;
    }
    case 28: {
      // The ends are returned as they are because the wave is never damped quite to nothing; at t
      // = 0 the formula would still be off by a small part of the distance.
      if (Near(t, 0)) return from;
      if (Near(t, 1)) return to;
      double w = t - 1;
      return -(c * std::pow(2.0, 10 * w) *
               std::sin((w - kShift) * kTwoPi / kPeriod)) +
             b;
    }
    case 29:
      if (Near(t, 0)) return from;
      if (Near(t, 1)) return to;
      return c * std::pow(2.0, -10 * t) *
                 std::sin((t - kShift) * kTwoPi / kPeriod) +
             to;
    case 30: {
      if (Near(t, 0)) return from;
      if (Near(u, 2)) return to;
      double w = u - 1;
      if (Below(w, 0))
        return -0.5 * c * std::pow(2.0, 10 * w) *
                   std::sin((w - kShift) * kTwoPi / kPeriod) +
               b;
      return 0.5 * c * std::pow(2.0, -10 * w) *
                 std::sin((w - kShift) * kTwoPi / kPeriod) +
             to;
    }
    case 31:
      // Treats the values as degrees and turns the short way round. From 350 to 10 the distance is
      // -340, so it climbs by 10 + 10 = 20 and ends at 370, not at 10.
      if (Below(c + 180, 0)) return b + ((360.0 - from) + to) * t;
      if (c - 180 > kEpsilon) return b - ((360.0 - to) + from) * t;
      return b + c * t;
    case 32:
      return b + c *
                     (std::sin(kPi * t * (0.2 + 2.5 * t * t * t)) *
                          std::pow(1 - t, 2.2) +
                      t) *
                     (1 + 1.2 * (1 - t));
    case 33:
      // A swing about zero that dies away: `from` plays no part and `to` sets its strength.
      if (Near(t, 0) || Near(t, 1)) return 0;
      return to * std::pow(2.0, -10 * t) * std::sin(t * kTwoPi / 0.3);
    default:
      return 0;
  }
}

velk::platform::WindowHandle FindProcessWindow(
    std::optional<int64_t> timeout_ms) {
  int64_t timeout = timeout_ms.value_or(-1);
  if (timeout == -1) timeout = kYearMs;
  const uint64_t start = velk::platform::GetTickCount64();
  // The limit is tested before the first look, so a timeout of 0 gives 0 even when a window is
  // visible.
  while (static_cast<int64_t>(velk::platform::GetTickCount64() - start) -
             timeout <
         0) {
    velk::platform::WindowHandle window = kit::FirstVisibleWindow();
    if (window != 0) return window;
    // Showing the window is a message of its own thread: let it run.
    if (kit::PumpPendingMessages() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

void InvokeCallback(TweenCallback code, double value, double progress) {
  if (code == 0) return;
  // One call form for every callback, whatever it declares: two reals and
  // five words, as the callbacks of the effects are made to read.
  struct Form {
    ffi_cif cif;
    ffi_type* args[7];
    bool ready = false;
    Form() {
      args[0] = args[1] = &ffi_type_double;
      for (int i = 2; i < 7; ++i) args[i] = &ffi_type_pointer;
      ready = ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 7, &ffi_type_void, args) ==
              FFI_OK;
    }
  };
  // Prepared on the first call and kept. The cif holds a pointer to `args`, so the two must live
  // equally long, which is why they share one static object.
  static Form form;
  if (!form.ready) return;
  void* zero = nullptr;
  // libffi takes the address of each argument, so the five words can all point at the same zero.
  void* values[7] = {&value, &progress, &zero, &zero, &zero, &zero, &zero};
  ffi_call(&form.cif, reinterpret_cast<void (*)()>(code), nullptr, values);
}

// Cuts towards zero, so -2.7 gives -2. Converting NaN or a value out of range to int32 is
// undefined in C++, so those are settled before the cast.
int32_t IntegerPart(double value) {
  if (std::isnan(value)) return 0;
  if (value <= std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  if (value >= std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace setup
