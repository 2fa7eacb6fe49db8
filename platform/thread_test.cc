#include "platform/thread.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/scheduler_attributes.h"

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

// A library's load holds the dynamic loader's lock throughout (the start-up
// loads libcurl and thirty more while it starts its threads): a thread
// started meanwhile runs its body without waiting for the load to end. Here
// the load is held in the library's constructor until the thread has run.
TEST(ThreadTest, AThreadStartedWhileALibraryLoadsRunsBeforeTheLoadEnds) {
  // The process's first thread, which may take the loader's lock once.
  Thread first;
  ASSERT_TRUE(first.Start([] {}));
  ASSERT_TRUE(first.Join());

  int held[2];
  int release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  setenv("VELK_HELD_LOAD_FDS",
         (std::to_string(held[1]) + "," + std::to_string(release[0])).c_str(),
         1);
  const std::string path = ExecutableDir() + "/libvelk_held_load_module.so";
  std::atomic<void*> module{nullptr};
  std::thread loader([&] { module = dlopen(path.c_str(), RTLD_NOW); });
  pollfd in_load{held[0], POLLIN, 0};
  const bool load_held = poll(&in_load, 1, 60000) == 1;

  SyncEvent ran(true, false);
  Thread started;
  bool ran_in_load = false;
  if (load_held) {
    ASSERT_TRUE(started.Start([&] { ran.Set(); }));
    ran_in_load = ran.Wait(10000);
  }
  const char byte = 1;
  EXPECT_EQ(write(release[1], &byte, 1), 1);
  loader.join();
  EXPECT_TRUE(started.Join());
  unsetenv("VELK_HELD_LOAD_FDS");
  for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
  ASSERT_TRUE(load_held) << "the library's constructor never ran: " << path;
  ASSERT_NE(module.load(), nullptr) << dlerror();
  dlclose(module.load());
  EXPECT_TRUE(ran_in_load) << "the thread waited for the library's load";
}

// A thread asks for short turns and keeps its policy and nice value (its
// share of the processor); a thread of the idle policy is left as it is.
TEST(ThreadTest, AShortTimeSliceKeepsTheThreadsPolicyAndNiceValue) {
  struct Case {
    const char* name;
    int policy;
    int nice;
    bool asked;
  } cases[] = {
      {"default", SCHED_OTHER, 0, true},
      {"nice 5", SCHED_OTHER, 5, true},
      {"batch", SCHED_BATCH, 0, true},
      {"idle", SCHED_IDLE, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    SchedulerAttributes before{};
    SchedulerAttributes after{};
    bool read = false;
    std::thread([&] {
      sched_param none{};
      if (c.policy != SCHED_OTHER &&
          pthread_setschedparam(pthread_self(), c.policy, &none) != 0) {
        return;
      }
      // A step from the level the test runs at (it may run under nice).
      const id_t self = static_cast<id_t>(gettid());
      if (c.nice != 0 &&
          setpriority(PRIO_PROCESS, self,
                      getpriority(PRIO_PROCESS, self) + c.nice) != 0) {
        return;
      }
      read = ReadSchedulerAttributes(&before);
      answered = RequestShortTimeSlice();
      read = read && ReadSchedulerAttributes(&after);
    }).join();
    ASSERT_TRUE(read);
    if (c.asked && !answered && after.runtime_ns == before.runtime_ns) {
      GTEST_SKIP() << "this kernel takes no time slice of a thread's own";
    }
    EXPECT_EQ(answered, c.asked);
    EXPECT_EQ(after.runtime_ns, c.asked ? 100000u : before.runtime_ns);
    EXPECT_EQ(after.policy, static_cast<uint32_t>(c.policy));
    EXPECT_EQ(after.nice, before.nice);
  }
}

// A thread that took short turns gets the scheduler's default ones back,
// with its policy and nice value as they were.
TEST(ThreadTest, TheDefaultTimeSliceComesBackAfterShortTurns) {
  for (const int policy : {SCHED_OTHER, SCHED_BATCH}) {
    SCOPED_TRACE(policy);
    SchedulerAttributes before{};
    SchedulerAttributes short_turns{};
    SchedulerAttributes after{};
    bool asked = false;
    bool given_back = false;
    std::thread([&] {
      sched_param none{};
      if (policy != SCHED_OTHER &&
          pthread_setschedparam(pthread_self(), policy, &none) != 0) {
        return;
      }
      ReadSchedulerAttributes(&before);
      asked = RequestShortTimeSlice();
      ReadSchedulerAttributes(&short_turns);
      given_back = RequestDefaultTimeSlice();
      ReadSchedulerAttributes(&after);
    }).join();
    if (!asked)
      GTEST_SKIP() << "this kernel takes no time slice of a thread's own";
    EXPECT_EQ(short_turns.runtime_ns, 100000u);
    EXPECT_TRUE(given_back);
    EXPECT_EQ(after.runtime_ns, before.runtime_ns);
    EXPECT_EQ(after.policy, static_cast<uint32_t>(policy));
    EXPECT_EQ(after.nice, before.nice);
  }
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
