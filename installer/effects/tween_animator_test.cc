// The animator on an injected clock: every step is one move of the clock by
// the interval, so step counts and values are exact.
#include "installer/effects/tween_animator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "installer/effects/test_pictures.h"

namespace setup {
namespace {

using testing::TestWindow;

// One call of the step callback as it arrived; the vector below keeps the calls in order.
struct Step {
  double value, progress;
};
// File-level, because a callback is a bare code address and gets no pointer through which it could
// find a test's own locals.
std::vector<Step> steps;
int done_count = 0;
// Must point at a live animator before RestartOnDone can run; only the restart test sets it.
TweenAnimator* restart_target = nullptr;

// Declares just the two reals it uses; the zero words passed after them are ignored.
void RecordStep(double value, double progress) {
  steps.push_back({value, progress});
}
void RecordDone() { ++done_count; }
// Restarts on the first call only, so a done callback wrongly kept by the second run would show as
// a count of 2 rather than as an endless chain of runs. The Start inside it succeeds only when the
// animator is already idle at the moment it calls back.
void RestartOnDone() {
  ++done_count;
  if (done_count == 1) {
    EXPECT_TRUE(restart_target->Start(5, 7));
  }
}

// Takes a pointer to a function of any signature and turns it into the integer form that Start
// expects.
TweenCallback Address(auto* function) {
  return reinterpret_cast<TweenCallback>(function);
}

// Owns the shown window that Start needs and whose clock drives the timer. As a fixture member it
// outlives the animators, which are locals of the test bodies.
class TweenAnimatorTest : public ::testing::Test {
 protected:
  // The recorders outlive each test, so what an earlier test left in them is dropped here.
  // second_steps is not among them; its one test clears it itself.
  void SetUp() override {
    steps.clear();
    done_count = 0;
  }
  TestWindow window_;
};

// Each step adds 10 / 400 = 0.025 to the progress, so step 20 stands at 0.5 and step 40 at 1.
// Easing 1 squares the progress: 20 + 400 * 0.25 = 120 at step 20.
TEST_F(TweenAnimatorTest, FourHundredAtTenMsEndsOnStepFortyWithTo) {
  TweenAnimator tween;
  ASSERT_TRUE(
      tween.Start(20, 420, 1, Address(&RecordStep), Address(&RecordDone)));
  EXPECT_EQ(tween.GetInterval(), 10);
  EXPECT_TRUE(steps.empty());  // no step inside Start
  window_.Steps(39, 10);
  // An ASSERT, since the index 19 used below needs the steps to be there.
  ASSERT_EQ(steps.size(), 39u);
  EXPECT_EQ(done_count, 0);
  EXPECT_NEAR(steps[19].value, 20 + 400 * 0.25, 1e-9);  // t = 0.5: b + c · t²
  window_.Advance(10);
  ASSERT_EQ(steps.size(), 40u);
  // Compared exactly, because the snap hands over `to` itself; the progress is only near 1, as it
  // is a sum of 40 rounded additions.
  EXPECT_EQ(steps.back().value, 420.0);
  EXPECT_NEAR(steps.back().progress, 1.0, 1e-9);
  EXPECT_EQ(done_count, 1);
  EXPECT_EQ(tween.GetInterval(), 0);
  window_.Steps(5, 10);
  EXPECT_EQ(steps.size(), 40u);  // the timer is off
}

// The step count follows from the duration alone, duration / 10, and not from the interval: the
// first row takes 60 steps of 30 ms, so 1800 ms of the clock for a duration of 600.
TEST_F(TweenAnimatorTest, StepCountsAndLastValues) {
  struct Case {
    int32_t from, to, easing, interval, duration, snap;
    size_t steps;
    double last;  // NaN: the eased value of the step before the last
  } kCases[] = {
      {0, 100, 1, 30, 600, 1, 60, 100},  // the carousel's fade
      {100, 0, 1, 10, 300, 1, 30, 0},    // the background's fade
      {0, 100, 2, 10, 400, 0, 40, NAN},  // no snap: the last eased value
      {7, 7, 9, 10, 400, 1, 40, 7},      // from = to: constant
      {500, 600, 33, 10, 400, 1, 40, 600},
  };
  for (const Case& c : kCases) {
    steps.clear();
    TweenAnimator tween;
    ASSERT_TRUE(tween.Start(c.from, c.to, c.easing, Address(&RecordStep), 0,
                            c.interval, c.duration, c.snap));
    // Three moves more than needed, so a timer that ran on past the last step would show in the
    // count.
    window_.Steps(static_cast<int>(c.steps) + 3, c.interval);
    ASSERT_EQ(steps.size(), c.steps) << c.easing;
    // NaN equals nothing, itself included, so the mark has to be found with isnan. Without the
    // snap the last step repeats the value of the step before it, which is still short of `to`.
    if (std::isnan(c.last)) {
      EXPECT_EQ(steps.back().value, steps[steps.size() - 2].value);
      EXPECT_NE(steps.back().value, c.to);
    } else {
      EXPECT_EQ(steps.back().value, c.last) << c.easing;
    }
    if (c.from == c.to) {
      for (const Step& s : steps) EXPECT_EQ(s.value, c.from);
    }
  }
}

TEST_F(TweenAnimatorTest, UnknownEasingsGiveZeroUntilTheEnd) {
  // The two numbers just outside the valid range of 1 to 33.
  for (int32_t easing : {0, 34}) {
    steps.clear();
    TweenAnimator tween;
    ASSERT_TRUE(tween.Start(50, 80, easing, Address(&RecordStep)));
    window_.Steps(40, 10);
    ASSERT_EQ(steps.size(), 40u);
    for (size_t i = 0; i + 1 < steps.size(); ++i)
      EXPECT_EQ(steps[i].value, 0.0) << easing;
    // The snap does not depend on the easing, so even an unknown one ends on `to`.
    EXPECT_EQ(steps.back().value, 80.0);
  }
}

// After the refused second Start every getter must still answer with the first run's inputs: a
// refusal may not change even one field.
TEST_F(TweenAnimatorTest, StartIsRefusedWhileRunningAndForIntervalZero) {
  TweenAnimator tween;
  EXPECT_FALSE(tween.Start(0, 10, 1, 0, 0, 0));
  EXPECT_EQ(tween.GetInterval(), 0);
  ASSERT_TRUE(tween.Start(0, 10));
  EXPECT_FALSE(tween.Start(3, 4, 2, Address(&RecordStep)));
  EXPECT_EQ(tween.GetFrom(), 0);
  EXPECT_EQ(tween.GetTo(), 10);
  EXPECT_EQ(tween.GetStepCallback(), 0u);
  EXPECT_EQ(tween.GetSpan(), 10);
  EXPECT_EQ(tween.GetTimerFlag(), 0);
  EXPECT_FALSE(tween.IsTimerFlagSet());
}

TEST_F(TweenAnimatorTest, ADoneCallbackMayRestartItsTween) {
  TweenAnimator tween;
  restart_target = &tween;
  ASSERT_TRUE(
      tween.Start(0, 1, 1, Address(&RecordStep), Address(&RestartOnDone)));
  // Step 40 ends the first run and, within the same tick, the done callback starts the second.
  window_.Steps(40, 10);
  EXPECT_EQ(done_count, 1);
  EXPECT_EQ(tween.GetInterval(), 10);  // running again
  EXPECT_EQ(tween.GetFrom(), 5);
  window_.Steps(40, 10);
  EXPECT_EQ(done_count, 1);  // the new start had no done callback
  EXPECT_EQ(tween.GetValue(), 7.0);
  EXPECT_EQ(tween.GetInterval(), 0);
}

TEST_F(TweenAnimatorTest, StopClearsAndEndsTheSteps) {
  TweenAnimator tween;
  ASSERT_TRUE(
      tween.Start(10, 90, 3, Address(&RecordStep), Address(&RecordDone)));
  window_.Steps(5, 10);
  EXPECT_GT(tween.GetValue(), 10.0);
  tween.Stop();
  EXPECT_EQ(tween.GetInterval(), 0);
  EXPECT_EQ(tween.GetFrom(), 0);
  EXPECT_EQ(tween.GetTo(), 0);
  EXPECT_EQ(tween.GetValue(), 0.0);
  EXPECT_EQ(tween.GetStepCallback(), 0u);
  // Far more moves than the 35 steps that were left, so neither a late step nor a late done call
  // could hide.
  window_.Steps(50, 10);
  EXPECT_EQ(steps.size(), 5u);
  EXPECT_EQ(done_count, 0);
  // The animator is destroyed while this run is still going, which its destructor has to cope
  // with.
  EXPECT_TRUE(tween.Start(1, 2));  // idle again
}

// A recorder of its own for the second animator, so that a step can be told by the vector it lands
// in.
std::vector<Step> second_steps;
void RecordSecond(double value, double progress) {
  second_steps.push_back({value, progress});
}

TEST_F(TweenAnimatorTest, TheSecondTweenTakesTheSharedTimer) {
  second_steps.clear();
  TweenAnimator first, second;
  ASSERT_TRUE(
      first.Start(0, 100, 1, Address(&RecordStep), Address(&RecordDone)));
  window_.Steps(3, 10);
  // A duration of 1000 makes 100 steps, so the 50 moves below leave the second animator half-way
  // and still running.
  ASSERT_TRUE(second.Start(0, 10, 1, Address(&RecordSecond), 0, 10, 1000));
  window_.Steps(50, 10);
  EXPECT_EQ(steps.size(), 3u);  // the first gets no further step
  EXPECT_EQ(second_steps.size(), 50u);
  EXPECT_EQ(done_count, 0);
  EXPECT_EQ(first.GetInterval(), 10);
  EXPECT_FALSE(first.Start(0, 1));  // still counts as running
  // Its Stop kills the shared timer, so the second stops stepping too.
  first.Stop();
  window_.Steps(10, 10);
  EXPECT_EQ(second_steps.size(), 50u);
  // Only the animator whose Stop was called becomes idle; the other keeps its interval although
  // its timer is gone.
  EXPECT_EQ(second.GetInterval(), 10);
  EXPECT_TRUE(first.Start(0, 1));
}

TEST_F(TweenAnimatorTest, ADestroyedTweenLeavesNoTimerBehind) {
  {
    // The inner block ends the animator's life in the middle of its run while the window and its
    // clock go on.
    TweenAnimator tween;
    ASSERT_TRUE(tween.Start(0, 100, 1, Address(&RecordStep)));
    window_.Steps(2, 10);
  }
  window_.Steps(10, 10);  // no tick reaches the freed binding
  EXPECT_EQ(steps.size(), 2u);
}

TEST_F(TweenAnimatorTest, FindProcessWindowGivesTheShownWindowOnly) {
  EXPECT_EQ(FindProcessWindow(), window_.handle());
  window_.thread().Hide();
  // With the window hidden the search can only time out, so both calls pass a limit; the default
  // would wait a year.
  EXPECT_EQ(FindProcessWindow(20), 0u);
  EXPECT_EQ(FindProcessWindow(0), 0u);
  window_.thread().Show();
}

// Hand-computed points of the curves. For type 23 at 0.5 the second arc of the bounce applies:
// 7.5625 * 0.04545² + 0.75 = 0.765625, so 76.5625 of 100.
TEST(EaseValueTest, Anchors) {
  struct Case {
    double t;
    int32_t from, to, type;
    double expected;
  } kCases[] = {
      {-0.5, 10, 50, 1, 10},            // t held to 0
      {1.5, 10, 50, 1, 50},             // and to 1
      {0.5, 10, 50, 1, 10 + 40 / 4.0},  // b + c/4
      {0.5, 10, 50, 3, 10 + 40 / 2.0},  // b + c/2
      {0.5, 10, 50, 6, 30},
      {0.5, 10, 50, 15, 30},
      {0.5, 0, 100, 23,
       100 * (7.5625 * std::pow(0.5 - 0.5454545454545454, 2) + 0.75)},
      {0.5, 350, 10, 31, 360},  // +20 across 0, unwrapped
      {1, 350, 10, 31, 370},
      {0.5, 10, 350, 31, 0},  // -20 across 0
      {1, 10, 350, 31, -10},
      {0.5, 0, 90, 31, 45},
      {0, 500, 100, 33, 0},  // punch: 0 at both ends whatever from is
      {1, 500, 100, 33, 0},
      {0.5, 0, 100, 0, 0},
      {0.5, 0, 100, 34, 0},
      {0.5, 0, 100, -3, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_NEAR(EaseValue(c.t, c.from, c.to, c.type), c.expected, 1e-9)
        << "type " << c.type << " at " << c.t;
  }
  EXPECT_EQ(EaseValue(0.3, 0, 100, 33), EaseValue(0.3, 999, 100, 33));
  // Guards the line above, which a curve that is 0 everywhere would pass as well.
  EXPECT_NE(EaseValue(0.3, 0, 100, 33), 0.0);
}

TEST(EaseValueTest, EveryCurveRunsFromFromToTo) {
  // Stops at 32 because type 33 returns to 0 instead of ending on `to`. The move is 100 long, so c
  // / 1024 is about 0.098, just inside the tolerance of 0.1.
  for (int32_t type = 1; type <= 32; ++type) {
    if (type == 31) continue;  // the angle is unwrapped, checked above
    // The exponential curves reach their ends within c / 1024.
    EXPECT_NEAR(EaseValue(0, -40, 60, type), -40, 0.1) << type;
    EXPECT_NEAR(EaseValue(1, -40, 60, type), 60, 0.1) << type;
  }
  for (int32_t type : {28, 29, 30}) {  // the elastic ones exactly
    EXPECT_EQ(EaseValue(0, -40, 60, type), -40.0) << type;
    EXPECT_EQ(EaseValue(1, -40, 60, type), 60.0) << type;
  }
}

// The joins are 4/11, 8/11 and 10/11, where one arc hands over to the next. The steepest slope
// there is about 5.5, so a move of 1e-6 changes the value by far less than 1e-4 unless the arcs do
// not meet.
TEST(EaseValueTest, BounceOutIsContinuousAtItsJoins) {
  for (double join :
       {0.36363636363636365, 0.7272727272727273, 0.9090909090909091}) {
    EXPECT_NEAR(EaseOutBounce(0, 1, join - 1e-6), EaseOutBounce(0, 1, join),
                1e-4)
        << join;
  }
  EXPECT_DOUBLE_EQ(EaseOutBounce(0, 1, 1), 1);
  EXPECT_DOUBLE_EQ(EaseInBounce(0, 1, 0), 0);
}

// Samples the curve at 101 points for its highest value, which must lie above `to` and before the
// end. Near the end, at 0.97, the distance from `to` must be smaller than at the peak.
TEST(EaseValueTest, TheSpringOvershootsThenSettles) {
  double peak = 0;
  double peak_t = 0;
  for (int i = 0; i <= 100; ++i) {
    double v = EaseValue(i / 100.0, 0, 100, 32);
    if (v > peak) {
      peak = v;
      peak_t = i / 100.0;
    }
  }
  EXPECT_GT(peak, 100);
  EXPECT_LT(peak_t, 1.0);
  EXPECT_LT(std::fabs(EaseValue(0.97, 0, 100, 32) - 100), peak - 100);
  EXPECT_EQ(EaseValue(1, 0, 100, 32), 100.0);
}

// The fraction is cut towards zero, so -0.5 gives 0 and not -1. Values of 1e12 lie outside int32
// and stop at its limits.
TEST(IntegerPartTest, HeldToTheInt32Range) {
  EXPECT_EQ(IntegerPart(99.9), 99);
  EXPECT_EQ(IntegerPart(-0.5), 0);
  EXPECT_EQ(IntegerPart(1e12), INT32_MAX);
  EXPECT_EQ(IntegerPart(-1e12), INT32_MIN);
  EXPECT_EQ(IntegerPart(NAN), 0);
}

}  // namespace
}  // namespace setup
