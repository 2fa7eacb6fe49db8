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
