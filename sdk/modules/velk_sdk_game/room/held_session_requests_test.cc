/*
 * Plays short scripts of steps against a small holder, passing in the times so that nothing has to
 * wait. Each script gets a fresh holder, and every step checks what the call returned. A last test
 * covers Clear on a full holder.
 */
#include "sdk/modules/velk_sdk_game/room/held_session_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velk {
namespace {

using Request = HeldSessionRequests::Request;

// The scripts are written for these two values: a third distinct request must be refused, and a
// request held at 1000 must come out at 1100 but not at 1099.
constexpr size_t kCapacity = 2;
constexpr uint64_t kHoldMs = 100;
// The local id comes first and the peer id second, so the `ready` lists below name the second
// number.
constexpr Request kA{1, 11};
constexpr Request kB{1, 12};
constexpr Request kC{1, 13};
// kA's peer asking for another local id: a request of its own.
constexpr Request kAElsewhere{2, 11};

// A script sets only the fields its operation uses. An empty `taken` is still checked: it says
// that nothing may come out at that step.
struct Step {
  // kHold and kRefuse make the same call and differ only in the answer they expect.
  enum Op { kHold, kRefuse, kExpire, kReady } op;
  uint64_t now_ms = 0;            // kHold, kRefuse, kExpire
  Request request{};              // kHold, kRefuse
  std::vector<uint64_t> ready{};  // kReady: the peers a member list names
  std::vector<Request> taken{};   // kExpire, kReady: what comes out
};

// Each case on a holder of two requests held 100 ms: what is held, how long,
// and what comes out when its peer turns up or its time is up.
TEST(HeldSessionRequestsTest, HoldsBoundedRequestsUntilReadyOrExpired) {
  // In the repeat case kA arrives at 0 and again at 60. At 159 it has been held 99 ms and stays;
  // at 160 it reaches 100 and comes out, once.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } const kCases[] = {
      {"held until the hold time is up",
       {{.op = Step::kHold, .now_ms = 1000, .request = kA},
        {.op = Step::kExpire, .now_ms = 1099},
        {.op = Step::kExpire, .now_ms = 1100, .taken = {kA}},
        {.op = Step::kReady, .ready = {11}}}},
      {"a repeat is held from its own arrival, once",
       {{.op = Step::kHold, .now_ms = 0, .request = kA},
        {.op = Step::kHold, .now_ms = 60, .request = kA},
        {.op = Step::kExpire, .now_ms = 159},
        {.op = Step::kExpire, .now_ms = 160, .taken = {kA}}}},
      {"full: a new request is refused, a repeat is not",
       {{.op = Step::kHold, .request = kA},
        {.op = Step::kHold, .request = kB},
        {.op = Step::kRefuse, .request = kC},
        {.op = Step::kHold, .now_ms = 10, .request = kA},
        {.op = Step::kReady, .ready = {11, 12, 13}, .taken = {kA, kB}}}},
      {"an expired request makes room",
       {{.op = Step::kHold, .now_ms = 0, .request = kA},
        {.op = Step::kHold, .now_ms = 50, .request = kB},
        {.op = Step::kExpire, .now_ms = 100, .taken = {kA}},
        {.op = Step::kHold, .now_ms = 100, .request = kC},
        {.op = Step::kReady, .ready = {11, 12, 13}, .taken = {kB, kC}}}},
      {"only the peers a list names come out, first held first",
       {{.op = Step::kHold, .request = kB},
        {.op = Step::kHold, .request = kA},
        {.op = Step::kReady, .ready = {13}},
        {.op = Step::kReady, .ready = {11, 13}, .taken = {kA}},
        {.op = Step::kExpire, .now_ms = 100, .taken = {kB}}}},
      {"one peer for two local ids is two requests",
       {{.op = Step::kHold, .request = kA},
        {.op = Step::kHold, .request = kAElsewhere},
        {.op = Step::kRefuse, .request = kB},
        {.op = Step::kReady, .ready = {11}, .taken = {kA, kAElsewhere}}}},
      {"a clock reading from before the arrival is no time held",
       {{.op = Step::kHold, .now_ms = 500, .request = kA},
        {.op = Step::kExpire, .now_ms = 400},
        {.op = Step::kExpire, .now_ms = 600, .taken = {kA}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeldSessionRequests held(kCapacity, kHoldMs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // With the case name above, a failure reports both the script and the index of the step.
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      switch (step.op) {
        case Step::kHold:
        case Step::kRefuse:
          // The comparison yields the expected answer: true for kHold, false for kRefuse.
          EXPECT_EQ(held.Hold(step.request, step.now_ms),
                    step.op == Step::kHold);
          // Checked after refusals and repeats too, since neither may add an entry.
          EXPECT_LE(held.size(), kCapacity);
          break;
        case Step::kExpire:
          EXPECT_EQ(held.TakeExpired(step.now_ms), step.taken);
          break;
        case Step::kReady:
          // Vector equality compares order as well as content, so this also checks that requests
          // come out first held first.
          EXPECT_EQ(held.TakeReady([&](uint64_t peer) {
            return std::count(step.ready.begin(), step.ready.end(), peer) > 0;
          }),
                    step.taken);
          break;
      }
    }
  }
}

// Fills the holder first, so that accepting kC afterwards shows that Clear gave the room back.
TEST(HeldSessionRequestsTest, ClearForgetsEveryRequest) {
  HeldSessionRequests held(kCapacity, kHoldMs);
  ASSERT_TRUE(held.Hold(kA, 0));
  ASSERT_TRUE(held.Hold(kB, 0));
  held.Clear();
  EXPECT_EQ(held.size(), 0u);
  EXPECT_TRUE(held.Hold(kC, 0));
  // kA and kB would be due at this time as well, so getting kC alone shows they are really gone.
  EXPECT_EQ(held.TakeExpired(kHoldMs), std::vector<Request>{kC});
}

}  // namespace
}  // namespace velk
