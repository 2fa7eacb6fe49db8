// The value animator that drives every effect: a value eased from a start to
// an end over time, one step per tick of the window's timer, a step callback
// on each step and a done callback at the end. Every animator of the program
// shares one timer of the shown window ("P_TimerID"): a start of one takes
// the timer over from another, which then gets no further steps. Window
// thread only.
#ifndef VELK_INSTALLER_EFFECTS_TWEEN_ANIMATOR_H_
#define VELK_INSTALLER_EFFECTS_TWEEN_ANIMATOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "installer/method_thunk.h"
#include "platform/message_window.h"

namespace setup {

// The name of the program-wide timer of the animations.
inline constexpr char kTweenTimerName[] = "P_TimerID";
// Its id on the window: one for the process, the same for every animator.
uintptr_t TweenTimerId();

// Callbacks are plain code addresses. A step callback is called as
// void(double value, double progress, five zero words) and may take only
// the value; a done callback is called the same way with two zero reals and
// uses none of it.
using TweenCallback = uintptr_t;

class TweenAnimator : public Bindable {
 public:
  TweenAnimator() = default;
  // Field by field, except the binding of the timer: the copy makes its own
  // at its first Start, as the original's would step the original.
  TweenAnimator(const TweenAnimator& other);
  TweenAnimator& operator=(const TweenAnimator&) = delete;
  // Kills the shared timer when it still calls this animator, so no tick
  // reaches a freed binding; a timer another animator took over is left.
  ~TweenAnimator() override;

  std::span<const Operation> Operations() const override;

  // Animates from `from` to `to` with easing `easing` (1 to 33; any other
  // gives 0 on every step before the last), one step every `interval_ms`,
  // each adding 10 / `duration` to the progress, so 400 at 10 ms is 40
  // steps. The first step comes one interval later, never inside Start. On
  // the last step the value is `to` exactly when `snap_to_end` is 1, else
  // the last eased value. False, with nothing changed, while this animator
  // runs (its interval is not 0, also when another took the timer over) or
  // for an interval of 0. Needs a shown window (it waits for one).
  bool Start(int32_t from, int32_t to, int32_t easing = 1,
             TweenCallback step = 0, TweenCallback done = 0,
             int32_t interval_ms = 10, int32_t duration = 400,
             int32_t snap_to_end = 1);

  // One step; what the shared timer calls through the binding.
  void Tick();
  // 0 kills the shared timer, whichever animator holds it, and marks this
  // one idle; another value starts or moves the timer (nothing before the
  // first Start has made the binding, or when it is the current interval).
  void SetInterval(int32_t ms);
  // SetInterval(0), then clears the callbacks, easing, progress, ends and
  // value. The binding stays.
  void Stop();

  int32_t GetInterval() const { return interval_; }  // 0: not running
  int32_t GetFrom() const { return from_; }
  int32_t GetTo() const { return to_; }
  int32_t GetSpan() const { return to_ - from_; }
  int32_t GetTimerFlag() const { return timerFlag; }
  bool IsTimerFlagSet() const { return timerFlag != 0; }
  TweenCallback GetStepCallback() const { return stepCallback; }
  double GetValue() const { return value_; }
  // EaseValue with these inputs.
  double Ease(int32_t easing, double progress, int32_t from, int32_t to) const;

 private:
  int32_t timerFlag = 0;  // no operation sets it
  int32_t interval_ = 0;
  std::unique_ptr<MethodThunk> timerThunk;
  int32_t from_ = 0;
  int32_t to_ = 0;
  double progress_ = 0;
  int32_t easing_ = 0;
  int32_t duration_ = 0;
  TweenCallback stepCallback = 0;
  TweenCallback doneCallback = 0;
  double value_ = 0;
  int32_t snapToEnd = 0;
};

// The eased value at progress `t` (clamped to 0..1) of a move from `from` to
// `to` by easing `type` (1 to 33); 0 for any other type.
double EaseValue(double t, int32_t from, int32_t to, int32_t type);

double EaseOutBounce(double start, double end, double v);
double EaseInBounce(double start, double end, double v);

// The first shown window of the process; while there is none, pending
// messages run and the search goes on until `timeout_ms` passes (missing or
// -1: a year). 0 after the time-out.
velk::platform::WindowHandle FindProcessWindow(
    std::optional<int64_t> timeout_ms = std::nullopt);

// Calls `code` as a plain function with `value`, `progress` and five zero
// words; the callee takes what it declares. Nothing for 0.
void InvokeCallback(TweenCallback code, double value, double progress);

// The integer part of an eased value, held to the int32 range (NaN: 0), for
// the effects that draw with it.
int32_t IntegerPart(double value);

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_TWEEN_ANIMATOR_H_
