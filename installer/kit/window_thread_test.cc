/*
 * Drives a WindowThread under a virtual, an injected or a real clock and checks which timers,
 * posts, tasks and quits a run delivers. The test's own thread creates and pumps it, while helper
 * threads post to it and are joined before the results are checked. Timer and message callbacks
 * are plain functions, so they report through global pointers that must be aimed at a local vector
 * first. The last test compares ComponentTree changes with the lines they add to the journal.
 */
#include "installer/kit/window_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "installer/kit/components.h"
#include "installer/kit/journal.h"

namespace setup::kit {
namespace {

struct Fired {
  uintptr_t id;
  uint32_t time;
};
std::vector<Fired>* fired = nullptr;

void OnTimer(velk::platform::WindowHandle, uint32_t message, uintptr_t id,
             uint32_t time) {
  EXPECT_EQ(message, kTimerMessage);
  fired->push_back({id, time});
}

TEST(WindowThreadTest, AVirtualClockJumpsFromTimerToTimer) {
  std::vector<Fired> seen;
  fired = &seen;
  Clock clock(Clock::Mode::kVirtual);
  WindowThread thread("virtual", &clock);
  // Timer 7 falls due at multiples of 300, the last before the end being 1800 (the next is 2100).
  // Timer 9 fires at 1000 and falls due again at 2000, exactly when the run ends, so it appears
  // once.
  thread.SetTimer(7, 300, &OnTimer);
  thread.SetTimer(9, 1000, &OnTimer);
  EXPECT_FALSE(thread.RunUntil(2000));
  // Reaching 2000 ends the run before the timers due then.
  std::vector<std::pair<uintptr_t, uint32_t>> got;
  for (const Fired& f : seen) got.push_back({f.id, f.time});
  std::vector<std::pair<uintptr_t, uint32_t>> expected = {
      {7, 300}, {7, 600}, {7, 900}, {9, 1000}, {7, 1200}, {7, 1500}, {7, 1800}};
  EXPECT_EQ(got, expected);
  // The clock stops at the deadline itself, not at the last timer it served (1800).
  EXPECT_EQ(clock.NowMs(), 2000u);
  EXPECT_TRUE(thread.KillTimer(7));
  EXPECT_FALSE(thread.KillTimer(7));
}

std::vector<uint32_t>* messages = nullptr;
intptr_t Procedure(velk::platform::WindowHandle, uint32_t message, uintptr_t,
                   intptr_t) {
  messages->push_back(message);
  return 0;
}

TEST(WindowThreadTest, PendingStepDeliversPostsFromOtherThreadsAndDueTimers) {
  std::vector<uint32_t> got;
  messages = &got;
  Clock clock(Clock::Mode::kInjected);
  WindowThread thread("injected", &clock, &Procedure);
  thread.SetTimer(3, 50, nullptr);  // no callback: a timer message
  std::thread([&] { thread.PostMessage(0x400, 1, 2); }).join();
  // Only the post is counted: the timer set for 50 is not due while the clock has not moved.
  EXPECT_EQ(thread.PumpPending(), 1u);
  // One millisecond short of the period nothing is due; the next advance makes it exactly 50,
  // which is enough.
  clock.Advance(49);
  EXPECT_EQ(thread.PumpPending(), 0u);
  clock.Advance(1);
  thread.PumpPending();
  EXPECT_EQ(got, (std::vector<uint32_t>{0x400, kTimerMessage}));
  // An injected clock never moves by itself: the loop gives up at once.
  EXPECT_FALSE(thread.RunUntil(1000));
}

TEST(WindowThreadTest, QuitEndsARealLoop) {
  Clock clock(Clock::Mode::kReal);
  WindowThread thread("real", &clock);
  // The quit is complete before the loop starts, so it has to be remembered until RunUntil sees
  // it.
  std::thread other([&] { thread.Quit(); });
  other.join();
  EXPECT_TRUE(thread.RunUntil(clock.NowMs() + 10000));
  uint64_t before = clock.NowMs();
  // The first run used up the quit, so this one waits out its 20 ms.
  EXPECT_FALSE(thread.RunUntil(before + 20));
  EXPECT_GE(clock.NowMs(), before + 20);
}

// A quit asked for while a nested wait runs (an install waiting on its
// worker) ends the nested wait and still ends the loop around it.
TEST(WindowThreadTest, ANestedWaitLeavesTheQuitForTheOuterLoop) {
  Clock clock(Clock::Mode::kReal);
  WindowThread thread("real", &clock);
  bool nested_ended_by_quit = false;
  thread.PostTask([&] {
    thread.Quit();
    nested_ended_by_quit = thread.RunUntil(clock.NowMs() + 20000);
  });
  uint64_t before = clock.NowMs();
  EXPECT_TRUE(thread.RunUntil(before + 40000));
  EXPECT_TRUE(nested_ended_by_quit);
  // The nested wait alone could last 20000 ms; finishing under 15000 shows that neither loop
  // waited for its deadline.
  EXPECT_LT(clock.NowMs(), before + 15000);
  EXPECT_FALSE(thread.RunUntil(clock.NowMs() + 5));  // taken by the outer one
}

TEST(WindowThreadTest, TasksPostedFromAnyThreadRunOnTheWindowThread) {
  Clock clock(Clock::Mode::kInjected);
  EXPECT_EQ(WindowThread::Current(), nullptr);
  {
    // The scope destroys the thread before the last check, which expects Current() to be null
    // again.
    WindowThread thread("tasks", &clock);
    EXPECT_EQ(WindowThread::Current(), &thread);
    std::vector<std::thread::id> ran_on;
    std::thread([&] {
      EXPECT_EQ(WindowThread::Current(), nullptr);
      thread.PostTask([&] { ran_on.push_back(std::this_thread::get_id()); });
    }).join();
    EXPECT_TRUE(ran_on.empty());  // only at the window thread's next step
    EXPECT_EQ(thread.PumpPending(), 1u);
    ASSERT_EQ(ran_on.size(), 1u);
    EXPECT_EQ(ran_on[0], std::this_thread::get_id());
  }
  EXPECT_EQ(WindowThread::Current(), nullptr);
}

TEST(ComponentTreeTest, ComponentsByNameAreJournalled) {
  Journal::Get().Redirect("");
  ComponentTree tree;
  EXPECT_TRUE(tree.Create("page1", "tab box", "", {0, 0, 640, 400}));
  EXPECT_TRUE(tree.Create("标签EX_标题", "label", "page1", {8, 16, 264, 40}));
  EXPECT_FALSE(tree.Create("标签EX_标题", "label", "page1", {}));  // taken
  EXPECT_FALSE(tree.Create("orphan", "label", "nowhere", {}));
  EXPECT_FALSE(tree.Create("", "label", "", {}));
  EXPECT_TRUE(tree.SetProperty("标签EX_标题", "text", "补丁"));
  EXPECT_FALSE(tree.SetProperty("missing", "text", "x"));
  EXPECT_EQ(tree.Property("标签EX_标题", "text"), "补丁");
  EXPECT_EQ(tree.Property("标签EX_标题", "colour"), std::nullopt);
  EXPECT_TRUE(tree.Move("page1", {1, 2, 3, 4}));
  EXPECT_EQ(tree.Find("page1")->place.width, 3);
  EXPECT_TRUE(tree.Destroy("page1"));
  EXPECT_EQ(tree.Find("标签EX_标题"), nullptr);  // gone with its parent
  std::vector<std::string> lines = Journal::Get().Lines();
  // Five changes succeeded: two creates, one property, one move and one destroy. The refused calls
  // and the reads add no line, and the child that went with page1 gets none of its own.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1],
            R"({"call":"CreateComponent","kind":"label","name":"标签EX_标题",)"
            R"("parent":"page1","place":[8,16,264,40]})");
  EXPECT_EQ(
      lines[2],
      R"({"call":"SetProperty","key":"text","name":"标签EX_标题","value":"补丁"})");
}

}  // namespace
}  // namespace setup::kit
