#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace velk::platform {
namespace {

TEST(ThreadTest, JoinWithALimitLeavesABusyThreadRunning) {
  SyncEvent release(true, false);
  std::atomic<uint32_t> ran_on{0};
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    ran_on = CurrentThreadId();
    release.Wait();
  }));
  EXPECT_NE(thread.id(), 0u);
  EXPECT_NE(thread.id(), CurrentThreadId());
  EXPECT_FALSE(thread.Join(0));
  release.Set();
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(ran_on.load(), thread.id());
  EXPECT_FALSE(thread.started());
}

// A body that names its own thread at once, before Start has returned to
// its caller, gets the id the owner later reads.
TEST(ThreadTest, ABodyAsksItsOwnThreadForItsIdAtOnce) {
  for (int round = 0; round < 100; ++round) {
    Thread thread;
    std::atomic<uint32_t> asked{0};
    ASSERT_TRUE(thread.Start([&] { asked = thread.id(); }));
    ASSERT_TRUE(thread.Join());
    ASSERT_NE(asked.load(), 0u) << "round " << round;
    ASSERT_EQ(asked.load(), thread.id());
  }
}

TEST(ThreadTest, ADetachedThreadFinishesOnItsOwn) {
  auto release = std::make_shared<SyncEvent>(true, false);
  auto ended = std::make_shared<SyncEvent>(true, false);
  {
    Thread thread;
    ASSERT_TRUE(thread.Start([release, ended] {
      release->Wait();
      ended->Set();
    }));
    thread.Detach();
    EXPECT_TRUE(thread.Join(0)) << "nothing left to wait for";
  }
  release->Set();
  EXPECT_TRUE(ended->Wait());
}

// A thread handed to another owner is waited for there; the first owner is
// left with none, and a thread a new owner held before is let run on.
TEST(ThreadTest, AMovedThreadIsWaitedForByItsNewOwner) {
  SyncEvent release(true, false);
  auto held_before_ran = std::make_shared<SyncEvent>(true, false);
  Thread first;
  ASSERT_TRUE(first.Start([&] { release.Wait(); }));
  const uint32_t id = first.id();
  Thread owner;
  ASSERT_TRUE(owner.Start([held_before_ran] { held_before_ran->Set(); }));
  owner = std::move(first);
  EXPECT_FALSE(first.started());
  EXPECT_TRUE(first.Join(0)) << "nothing left to wait for";
  EXPECT_EQ(first.id(), 0u);
  EXPECT_TRUE(owner.started());
  EXPECT_EQ(owner.id(), id);
  EXPECT_FALSE(owner.Join(0));
  Thread last(std::move(owner));
  EXPECT_FALSE(owner.started());
  release.Set();
  EXPECT_TRUE(last.Join());
  EXPECT_FALSE(last.started());
  EXPECT_TRUE(held_before_ran->Wait());
}

TEST(SyncEventTest, AutomaticResetLetsOneWaitThrough) {
  SyncEvent automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  SyncEvent manual(true, false);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

}  // namespace
}  // namespace velk::platform
