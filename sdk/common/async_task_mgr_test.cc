#include "sdk/common/async_task_mgr.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/scheduler_attributes.h"
#include "platform/sync_event.h"
#include "platform/thread.h"
#include "platform/thread_count_test_support.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/log_hook.h"

namespace velk {
namespace {

// Counts finished tasks and lets the test wait for a number of them.
class Latch {
 public:
  void CountDown() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // A generous bound only keeps a broken pool from hanging the run.
  bool WaitFor(int count,
               std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CaptureLog(int, const char*, int, const char* text) {
  std::lock_guard<std::mutex> guard(g_log_mutex);
  g_log.push_back(text);
}

bool LoggedStartingWith(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(g_log_mutex);
  for (const std::string& line : g_log) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(AsyncTaskMgrTest, PlainTasksRunOnWorkers) {
  Async_task_mgr pool;
  Latch done;
  std::atomic<bool> on_test_thread{false};
  uint32_t test_thread = platform::CurrentThreadId();
  uint32_t first = pool.PostTask(
      [&] {
        if (platform::CurrentThreadId() == test_thread) on_test_thread = true;
        done.CountDown();
      },
      false, nullptr, nullptr);
  EXPECT_EQ(first, 1u);
  for (int i = 0; i < 99; ++i) {
    pool.PostTask([&] { done.CountDown(); }, false, nullptr, nullptr);
  }
  ASSERT_TRUE(done.WaitFor(100));
  EXPECT_FALSE(on_test_thread.load());
  EXPECT_EQ(pool.NextTaskId(), 101u);
}

// A task's worker takes short turns on the processor, so that one woken on
// a busy machine runs soon instead of after the running thread's turn.
TEST(AsyncTaskMgrTest, TasksRunOnWorkersInShortTurns) {
  bool supported = false;
  std::thread([&] { supported = platform::RequestShortTimeSlice(); }).join();
  if (!supported) GTEST_SKIP() << "no time slice of a thread's own here";
  Async_task_mgr pool;
  platform::SyncEvent done(true, false);
  platform::SchedulerAttributes seen{};
  pool.PostTask(
      [&] {
        platform::ReadSchedulerAttributes(&seen);
        done.Set();
      },
      false, nullptr, nullptr);
  ASSERT_TRUE(done.Wait(10000));
  EXPECT_EQ(seen.runtime_ns, 100000u);
  pool.Finalize();
}

// A worker asleep on the processor the posts come from wakes there, where
// short turns would preempt the poster: it sleeps with the default turns and
// runs its tasks in short ones again.
TEST(AsyncTaskMgrTest, AWorkerAsleepOnThePostersProcessorSleepsInDefaultTurns) {
  bool supported = false;
  std::thread([&] { supported = platform::RequestShortTimeSlice(); }).join();
  if (!supported) GTEST_SKIP() << "no time slice of a thread's own here";
  std::thread([] {
    // The workers inherit the poster's one processor.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    Async_task_mgr pool;
    for (int post = 0; post < 3; ++post) {
      SCOPED_TRACE(post);
      platform::SyncEvent ran(true, false);
      pid_t worker = 0;
      uint64_t runtime_in_task = 0;
      pool.PostTask(
          [&] {
            platform::SchedulerAttributes seen{};
            platform::ReadSchedulerAttributes(&seen);
            runtime_in_task = seen.runtime_ns;
            worker = gettid();
            ran.Set();
          },
          false, nullptr, nullptr);
      ASSERT_TRUE(ran.Wait(5000));
      EXPECT_EQ(runtime_in_task, 100000u);
      uint64_t runtime_asleep = 100000;
      for (int look = 0; look < 2000 && runtime_asleep == 100000; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::SchedulerAttributes seen{};
        if (syscall(SYS_sched_getattr, worker, &seen, sizeof(seen), 0) == 0) {
          runtime_asleep = seen.runtime_ns;
        }
      }
      EXPECT_NE(runtime_asleep, 100000u) << "asleep in short turns";
    }
    pool.Finalize();
  }).join();
}

TEST(AsyncTaskMgrTest, SerialQueuesNeverOverlapNorReorder) {
  Async_task_mgr pool;
  constexpr int kQueues = 6;
  constexpr int kTasks = 40;
  std::mutex mutex;
  std::vector<int> order[kQueues];
  std::atomic<int> running[kQueues] = {};
  std::atomic<int> overlaps{0};
  Latch done;
  uint32_t queue_ids[kQueues] = {};
  for (int t = 0; t < kTasks; ++t) {
    for (int q = 0; q < kQueues; ++q) {
      queue_ids[q] = pool.PostTask(
          [&, q, t] {
            if (running[q].fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            {
              std::lock_guard<std::mutex> guard(mutex);
              order[q].push_back(t);
            }
            running[q].fetch_sub(1);
            done.CountDown();
          },
          true, &queue_ids[q], nullptr);
      // Plain tasks compete for the same workers.
      pool.PostTask([] { std::this_thread::yield(); }, false, nullptr, nullptr);
    }
  }
  ASSERT_TRUE(done.WaitFor(kQueues * kTasks));
  EXPECT_EQ(overlaps.load(), 0);
  std::lock_guard<std::mutex> guard(mutex);
  for (int q = 0; q < kQueues; ++q) {
    ASSERT_EQ(order[q].size(), static_cast<size_t>(kTasks));
    for (int t = 0; t < kTasks; ++t) EXPECT_EQ(order[q][t], t) << "queue " << q;
  }
}

TEST(AsyncTaskMgrTest, PostDuringTheLastRunningTaskWaitsBehindIt) {
  Async_task_mgr pool;
  platform::SyncEvent started(true, false);
  platform::SyncEvent release(true, false);
  std::atomic<bool> first_finished{false};
  std::atomic<bool> ran_too_early{false};
  Latch done;
  uint32_t queue = 0;
  queue = pool.PostTask(
      [&] {
        started.Set();
        release.Wait();
        first_finished = true;
        done.CountDown();
      },
      true, &queue, nullptr);
  ASSERT_TRUE(started.Wait());
  // The queue's only task is running; this post must wait behind it.
  // Its owner reaches the game thread once the queue's bookkeeping is done.
  std::weak_ptr<int> owner_seen;
  uint32_t again;
  {
    auto owner = std::make_shared<int>(0);
    owner_seen = owner;
    again = pool.PostTask(
        [&] {
          if (!first_finished) ran_too_early = true;
          done.CountDown();
        },
        true, &queue, owner);
  }
  EXPECT_EQ(again, queue);
  // Seven idle workers get a chance to start it wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.count(), 0);
  release.Set();
  ASSERT_TRUE(done.WaitFor(2));
  EXPECT_FALSE(ran_too_early.load());
  while (!owner_seen.expired()) {
    pool.RunMainThreadCallbacks();
    std::this_thread::yield();
  }

  // Once the queue has drained, the id opens a new queue: the new task's id.
  platform::SyncEvent idle(true, false);
  uint32_t task_id_before = pool.NextTaskId();
  uint32_t fresh = pool.PostTask([&] { idle.Set(); }, true, &queue, nullptr);
  EXPECT_EQ(fresh, task_id_before + 1);
  ASSERT_TRUE(idle.Wait());
}

// Records the thread that destroys it.
struct OwnerProbe {
  explicit OwnerProbe(std::vector<std::string>* trail) : trail(trail) {}
  ~OwnerProbe() {
    trail->push_back("owner dropped on " +
                     std::to_string(platform::CurrentThreadId()));
  }
  std::vector<std::string>* trail;
};

TEST(AsyncTaskMgrTest, OwnersAreDroppedOnTheGameThreadAfterCompletions) {
  Async_task_mgr pool;
  std::vector<std::string> trail;
  std::string game_thread = std::to_string(platform::CurrentThreadId());
  platform::SyncEvent ran(true, false);
  {
    auto owner = std::make_shared<OwnerProbe>(&trail);
    pool.PostTask(
        [&pool, &trail, &ran] {
          pool.PostToMainThread([&trail] { trail.push_back("completion"); },
                                nullptr);
          ran.Set();
        },
        false, nullptr, owner);
  }
  ASSERT_TRUE(ran.Wait());
  // The owner travels to the game thread after the task has returned.
  Latch settled;
  pool.PostTask([&] { settled.CountDown(); }, true, nullptr, nullptr);
  ASSERT_TRUE(settled.WaitFor(1));
  pool.Finalize();  // every worker has finished its bookkeeping
  EXPECT_TRUE(trail.empty());
  pool.RunMainThreadCallbacks();
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0], "completion");
  EXPECT_EQ(trail[1], "owner dropped on " + game_thread);
  EXPECT_FALSE(pool.PostToMainThread(nullptr, nullptr));
}

// A loaded machine may hold the worker between the completion its task posts
// and the hand-back of the task's owner, so that the game thread's pass runs
// the completion first. The owner must still wake a pass of its own: a frame
// that drains only when the word says so would otherwise keep the owner, and
// the implementation it holds, until the process exits.
TEST(AsyncTaskMgrTest, AnOwnerBackAfterItsCompletionsPassWakesTheNextPass) {
  Async_task_mgr pool;
  // One frame of the game thread, as the mediator runs it.
  auto frame = [&pool] {
    if (frame_work::Take(frame_work::kMainThreadCallbacks)) {
      pool.RunMainThreadCallbacks();
    }
  };
  frame();
  platform::SyncEvent posted(true, false);
  platform::SyncEvent pass_done(true, false);
  bool completed = false;
  std::weak_ptr<int> owner_seen;
  {
    auto owner = std::make_shared<int>(0);
    owner_seen = owner;
    pool.PostTask(
        [&] {
          pool.PostToMainThread([&completed] { completed = true; }, nullptr);
          posted.Set();
          pass_done.Wait();
        },
        false, nullptr, owner);
  }
  ASSERT_TRUE(posted.Wait());
  frame();
  EXPECT_TRUE(completed);
  pass_done.Set();
  pool.Finalize();  // the worker has handed the owner back
  EXPECT_FALSE(owner_seen.expired());
  frame();
  EXPECT_TRUE(owner_seen.expired());
}

TEST(AsyncTaskMgrTest, NoTaskIsStrandedBehindBusyWorkers) {
  Async_task_mgr pool;
  platform::SyncEvent release(true, false);
  Latch blocked;
  for (uint32_t i = 0; i < Async_task_mgr::kWorkerCount; ++i) {
    pool.PostTask(
        [&] {
          blocked.CountDown();
          release.Wait();
        },
        false, nullptr, nullptr);
  }
  ASSERT_TRUE(blocked.WaitFor(Async_task_mgr::kWorkerCount));
  // With every worker busy, many posts find none to wake.
  constexpr int kTasks = 24000;
  Latch done;
  uint32_t queue = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (i % 2 == 0) {
      pool.PostTask([&] { done.CountDown(); }, false, nullptr, nullptr);
    } else {
      queue = pool.PostTask([&] { done.CountDown(); }, true, &queue, nullptr);
    }
  }
  release.Set();
  ASSERT_TRUE(done.WaitFor(kTasks));
  EXPECT_EQ(done.count(), kTasks);
}

// Plain tasks wait in a ring that grows as a backlog builds. The ring grows
// here while its oldest waiting task sits part-way round (one worker has
// taken some), and every task still runs once, oldest first as the one
// worker left takes them; a backlog past what the ring keeps drains and
// gives its slots back, and the next posts still run.
// Keeps every worker of `pool` on a task of its own until its gate opens.
// A failed check frees them all: the tasks share their gates and latch, so
// a worker still returning from its wait touches nothing freed.
class EveryWorkerHeld {
 public:
  explicit EveryWorkerHeld(Async_task_mgr* pool) {
    for (uint32_t i = 0; i < Async_task_mgr::kWorkerCount; ++i) {
      gates_.push_back(std::make_shared<platform::SyncEvent>(true, false));
      pool->PostTask(
          [held = held_, gate = gates_.back()] {
            held->CountDown();
            gate->Wait();
          },
          false, nullptr, nullptr);
    }
  }
  ~EveryWorkerHeld() { FreeAll(); }
  EveryWorkerHeld(const EveryWorkerHeld&) = delete;
  EveryWorkerHeld& operator=(const EveryWorkerHeld&) = delete;

  bool AllHeld() { return held_->WaitFor(Async_task_mgr::kWorkerCount); }
  void Free(uint32_t worker) { gates_[worker]->Set(); }
  void FreeAll() {
    for (auto& gate : gates_) gate->Set();
  }

 private:
  std::vector<std::shared_ptr<platform::SyncEvent>> gates_;
  std::shared_ptr<Latch> held_ = std::make_shared<Latch>();
};

TEST(AsyncTaskMgrTest, APlainBacklogRunsEveryTaskOnceAcrossTheRingsGrowth) {
  Async_task_mgr pool;
  EveryWorkerHeld busy(&pool);
  ASSERT_TRUE(busy.AllHeld());

  std::mutex mutex;
  std::vector<int> order;
  Latch done;
  platform::SyncEvent hold_taker(true, false);
  Latch taker_held;
  constexpr int kFirst = 64;  // the ring's first size, exactly full
  constexpr int kTakenBeforeHold = 10;
  constexpr int kTotal = 300;
  auto post = [&](int index) {
    pool.PostTask(
        [&, index] {
          {
            std::lock_guard<std::mutex> guard(mutex);
            order.push_back(index);
          }
          done.CountDown();
          if (index == kTakenBeforeHold) {
            taker_held.CountDown();
            hold_taker.Wait();
          }
        },
        false, nullptr, nullptr);
  };
  for (int i = 0; i < kFirst; ++i) post(i);
  // One worker takes the first tasks and stops on one of them: the ring's
  // oldest waiting task is part-way round when the next posts grow it.
  busy.Free(0);
  ASSERT_TRUE(taker_held.WaitFor(1));
  for (int i = kFirst; i < kTotal; ++i) post(i);
  hold_taker.Set();
  ASSERT_TRUE(done.WaitFor(kTotal));
  {
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(order.size(), static_cast<size_t>(kTotal));
    for (int i = 0; i < kTotal; ++i) EXPECT_EQ(order[i], i);
  }
  busy.FreeAll();

  // A backlog larger than the ring keeps, behind busy workers again.
  EveryWorkerHeld busy_again(&pool);
  ASSERT_TRUE(busy_again.AllHeld());
  constexpr int kBacklog = 5000;
  Latch backlog;
  for (int i = 0; i < kBacklog; ++i) {
    pool.PostTask([&] { backlog.CountDown(); }, false, nullptr, nullptr);
  }
  busy_again.FreeAll();
  ASSERT_TRUE(backlog.WaitFor(kBacklog));
  for (int round = 0; round < 3; ++round) {
    platform::SyncEvent ran(true, false);
    pool.PostTask([&] { ran.Set(); }, false, nullptr, nullptr);
    ASSERT_TRUE(ran.Wait(5000)) << "round " << round;
  }
  EXPECT_EQ(backlog.count(), kBacklog);
}

// Posts from several threads at once, each with an owner, while the workers
// take them: every task runs once, and every owner reaches the game thread
// once, none of them left behind in the pool or dropped on a worker.
TEST(AsyncTaskMgrTest,
     ABurstFromSeveralPostersRunsEachTaskOnceAndHandsBackItsOwner) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 2500;
  constexpr int kTotal = kPosters * kPerPoster;
  Async_task_mgr pool;
  std::vector<std::atomic<int>> runs(kTotal);
  std::atomic<int> dropped{0};
  std::atomic<int> dropped_elsewhere{0};
  const std::thread::id game_thread = std::this_thread::get_id();
  Latch done;
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kPerPoster; ++i) {
        const int index = poster * kPerPoster + i;
        Async_task_mgr::Owner owner(new int(index), [&](int* value) {
          if (std::this_thread::get_id() != game_thread) ++dropped_elsewhere;
          ++dropped;
          delete value;
        });
        pool.PostTask(
            [&, index] {
              ++runs[index];
              done.CountDown();
            },
            false, nullptr, std::move(owner));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(done.WaitFor(kTotal));
  // Every worker has handed its last task back once the pool has stopped.
  pool.Finalize();
  EXPECT_EQ(dropped.load(), 0);
  pool.RunMainThreadCallbacks();
  EXPECT_EQ(dropped.load(), kTotal);
  EXPECT_EQ(dropped_elsewhere.load(), 0);
  int not_once = 0;
  for (const std::atomic<int>& count : runs) not_once += count.load() != 1;
  EXPECT_EQ(not_once, 0);
}

// Rounds of bursts from several posting threads at once to the workers
// left free (the others held on long tasks), each round posted while the
// free workers sleep after the round before: a wake-up lost between a post
// and a worker going to sleep leaves a round unfinished, and a task lost or
// taken twice shows in its count. Bounded by rounds, not by a clock.
TEST(AsyncTaskMgrTest, RoundsOfBurstsFromPostersRunEveryTaskOnce) {
  struct Case {
    int posters;
    uint32_t free_workers;
    int burst;  // tasks per poster and round
    int rounds;
  };
  const Case cases[] = {
      {1, 1, 1, 300}, {1, 1, 200, 30}, {1, 8, 1000, 10}, {3, 1, 50, 40},
      {4, 2, 64, 40}, {8, 8, 16, 100}, {2, 8, 1, 300},   {6, 3, 300, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.posters << " posters, " << c.free_workers
                 << " free workers, bursts of " << c.burst);
    // An idle spell past the round's bound: a sleeper whose wait runs out
    // would otherwise find a stranded task.
    Async_task_mgr pool(120000);
    // The held tasks share their gate and latch with the pool's workers, so
    // a failed check leaves nothing freed under them.
    auto gate = std::make_shared<platform::SyncEvent>(true, false);
    auto held = std::make_shared<Latch>();
    const uint32_t held_count = Async_task_mgr::kWorkerCount - c.free_workers;
    for (uint32_t i = 0; i < held_count; ++i) {
      pool.PostTask(
          [gate, held] {
            held->CountDown();
            gate->Wait();
          },
          false, nullptr, nullptr);
    }
    ASSERT_TRUE(held->WaitFor(static_cast<int>(held_count)));
    const int per_round = c.posters * c.burst;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(per_round) *
                                       c.rounds);
    auto done = std::make_shared<Latch>();
    bool finished = true;
    for (int round = 0; round < c.rounds && finished; ++round) {
      std::atomic<int> ready{0};
      std::vector<std::thread> posters;
      for (int poster = 0; poster < c.posters; ++poster) {
        posters.emplace_back([&, poster, round] {
          // The posters start together, so their posts meet.
          ++ready;
          while (ready.load() < c.posters) std::this_thread::yield();
          for (int i = 0; i < c.burst; ++i) {
            const size_t index =
                static_cast<size_t>(round) * per_round + poster * c.burst + i;
            pool.PostTask(
                [&runs, done, index] {
                  ++runs[index];
                  done->CountDown();
                },
                false, nullptr, nullptr);
          }
        });
      }
      for (std::thread& poster : posters) poster.join();
      finished =
          done->WaitFor((round + 1) * per_round, std::chrono::seconds(10));
      EXPECT_TRUE(finished) << "round " << round << ": " << done->count()
                            << " of " << (round + 1) * per_round << " ran";
    }
    gate->Set();
    pool.Finalize();
    int twice = 0;
    int never = 0;
    for (const std::atomic<int>& count : runs) {
      twice += count.load() > 1;
      never += count.load() == 0;
    }
    EXPECT_EQ(twice, 0);
    if (finished) {
      EXPECT_EQ(never, 0);
    }
  }
}

TEST(AsyncTaskMgrTest, WorkersStartOnlyAsPostsNeedThem) {
  const int before = platform::BaselineThreadCount();
  Async_task_mgr pool;
  EXPECT_EQ(platform::ProcessThreadCount(), before)
      << "a pool nobody posts to runs nothing";

  // One task at a time keeps the pool small: a second worker starts only
  // when a post comes while the first is still finishing the task before it.
  for (int i = 0; i < 20; ++i) {
    platform::SyncEvent done(true, false);
    pool.PostTask([&] { done.Set(); }, false, nullptr, nullptr);
    ASSERT_TRUE(done.Wait());
  }
  EXPECT_GE(platform::ProcessThreadCount(), before + 1);
  EXPECT_LT(platform::ProcessThreadCount(),
            before + static_cast<int>(Async_task_mgr::kWorkerCount));

  // A task that waits for one posted after it gets a second worker, and the
  // pool never grows past its count however many tasks block.
  platform::SyncEvent second_ran(true, false);
  platform::SyncEvent release(true, false);
  Latch waiting;
  pool.PostTask(
      [&] {
        waiting.CountDown();
        second_ran.Wait();
      },
      false, nullptr, nullptr);
  ASSERT_TRUE(waiting.WaitFor(1));
  pool.PostTask([&] { second_ran.Set(); }, false, nullptr, nullptr);
  ASSERT_TRUE(second_ran.Wait());
  for (uint32_t i = 0; i < 2 * Async_task_mgr::kWorkerCount; ++i) {
    pool.PostTask(
        [&] {
          waiting.CountDown();
          release.Wait();
        },
        false, nullptr, nullptr);
  }
  ASSERT_TRUE(waiting.WaitFor(1 + Async_task_mgr::kWorkerCount));
  EXPECT_EQ(platform::ProcessThreadCount(),
            before + static_cast<int>(Async_task_mgr::kWorkerCount));
  release.Set();
  ASSERT_TRUE(waiting.WaitFor(1 + 2 * Async_task_mgr::kWorkerCount));
  pool.Finalize();
  // A joined thread leaves the process's list a moment after the join.
  for (int i = 0; i < 1000 && platform::ProcessThreadCount() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(platform::ProcessThreadCount(), before);
}

// The start line of a worker, with the thread that wrote it.
struct StartLine {
  uint32_t writer = 0;
  std::string text;
};
std::mutex g_start_mutex;
std::vector<StartLine> g_start_lines;

void CaptureStartLine(int, const char*, int, const char* text) {
  if (std::string_view(text).rfind("[Async_task_mgr][AddThread]", 0) != 0) {
    return;
  }
  std::lock_guard<std::mutex> guard(g_start_mutex);
  g_start_lines.push_back({platform::CurrentThreadId(), text});
}

TEST(AsyncTaskMgrTest, AWorkerNamesItsOwnThreadAndThePostDoesNotWaitForIt) {
  // The post's thread would have to wait until the new thread has run to
  // learn its id; the worker writes the line itself, with its own id.
  g_start_lines.clear();
  SetLogHook(&CaptureStartLine);
  uint32_t task_thread = 0;
  {
    Async_task_mgr pool;
    platform::SyncEvent done(true, false);
    pool.PostTask(
        [&] {
          task_thread = platform::CurrentThreadId();
          done.Set();
        },
        false, nullptr, nullptr);
    ASSERT_TRUE(done.Wait());
    pool.Finalize();
  }
  SetLogHook(nullptr);
  // The worker on the task, and the one it started ahead of the next post.
  std::lock_guard<std::mutex> guard(g_start_mutex);
  ASSERT_FALSE(g_start_lines.empty());
  bool task_worker_named = false;
  for (const StartLine& line : g_start_lines) {
    EXPECT_NE(line.writer, platform::CurrentThreadId());
    EXPECT_EQ(line.text.rfind("[Async_task_mgr][AddThread]thread handle ", 0),
              0u)
        << line.text;
    EXPECT_EQ(line.text.substr(line.text.find(", tid:") + 6),
              std::to_string(line.writer))
        << line.text;
    task_worker_named = task_worker_named || line.writer == task_thread;
  }
  EXPECT_TRUE(task_worker_named);
}

TEST(AsyncTaskMgrTest, AWorkerOnATaskStartsTheNextOneAheadOfThePost) {
  // A post that found every worker busy would start a thread on its own
  // thread, and wait there while a worker loads a library; the worker that
  // takes a task starts the next one instead, before the post comes.
  const int before = platform::BaselineThreadCount();
  Async_task_mgr pool;
  platform::SyncEvent release(true, false);
  Latch running;
  pool.PostTask(
      [&] {
        running.CountDown();
        release.Wait();
      },
      false, nullptr, nullptr);
  ASSERT_TRUE(running.WaitFor(1));
  bool ahead = false;
  for (int i = 0; i < 1000 && !ahead; ++i) {
    ahead = platform::ProcessThreadCount() == before + 2;
    if (!ahead) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ahead) << "no worker waits for the next post";
  // The next post finds it and runs beside the busy one.
  pool.PostTask([&] { running.CountDown(); }, false, nullptr, nullptr);
  EXPECT_TRUE(running.WaitFor(2));
  release.Set();
  pool.Finalize();
}

// Waits (bounded) until the process runs `count` threads or more.
bool ThreadCountRisesTo(int count) {
  for (int i = 0; i < 1000; ++i) {
    if (platform::ProcessThreadCount() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Holds every new worker at its start line until Release, as the dynamic
// loader's lock holds a new thread's first steps while a library loads.
class StartLineHold {
 public:
  StartLineHold() {
    current_ = this;
    SetLogHook(&Hook);
  }
  ~StartLineHold() {
    Release();
    SetLogHook(nullptr);
    current_ = nullptr;
  }
  StartLineHold(const StartLineHold&) = delete;
  StartLineHold& operator=(const StartLineHold&) = delete;

  // True once a worker is held.
  bool WaitHeld() { return holding_.Wait(60000); }
  void Release() { release_.Set(); }

 private:
  static void Hook(int, const char*, int, const char* text) {
    if (std::string_view(text).starts_with("[Async_task_mgr][AddThread]")) {
      StartLineHold* hold = current_.load();
      if (hold == nullptr) return;
      hold->holding_.Set();
      hold->release_.Wait();
    }
  }

  static inline std::atomic<StartLineHold*> current_{nullptr};
  platform::SyncEvent holding_{true, false};
  platform::SyncEvent release_{true, false};
};

// The caller makes one thread, and that worker the others: a start-up pays
// one thread's creation and waits for none of them to run.
TEST(AsyncTaskMgrTest, WorkersStartedAheadAreMadeByTheFirstOfThem) {
  const int before = platform::BaselineThreadCount();
  StartLineHold hold;
  Async_task_mgr pool;
  pool.StartWorkersAhead(4);
  ASSERT_TRUE(hold.WaitHeld());
  EXPECT_EQ(platform::ProcessThreadCount(), before + 1);
  hold.Release();
  EXPECT_TRUE(ThreadCountRisesTo(before + 4));
  Latch done;
  for (int i = 0; i < 4; ++i) {
    pool.PostTask([&] { done.CountDown(); }, false, nullptr, nullptr);
  }
  ASSERT_TRUE(done.WaitFor(4));
  pool.Finalize();
}

TEST(AsyncTaskMgrTest, WorkersStartedAheadWaitForPostsAndStayWithinTheCount) {
  const int before = platform::BaselineThreadCount();
  Async_task_mgr pool;
  pool.StartWorkersAhead(3);
  EXPECT_TRUE(ThreadCountRisesTo(before + 3));
  EXPECT_EQ(platform::ProcessThreadCount(), before + 3);
  // They take posts as sleeping workers do; none starts beyond the count.
  Latch done;
  for (int i = 0; i < 3; ++i) {
    pool.PostTask([&] { done.CountDown(); }, false, nullptr, nullptr);
  }
  ASSERT_TRUE(done.WaitFor(3));
  pool.StartWorkersAhead(3 * Async_task_mgr::kWorkerCount);
  const int all = before + static_cast<int>(Async_task_mgr::kWorkerCount);
  EXPECT_TRUE(ThreadCountRisesTo(all));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(platform::ProcessThreadCount(), all);
  pool.Finalize();
  pool.StartWorkersAhead(1);
  for (int i = 0; i < 1000 && platform::ProcessThreadCount() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(platform::ProcessThreadCount(), before) << "a start after Finalize";
}

// A burst of short tasks is left to the worker woken for its first one for
// the help delay: the sleeper that worker wakes for the tasks after its own
// waits the delay out before it looks, and no other is woken meanwhile.
// Here the delay outlasts the test, so one worker runs the whole burst;
// waking workers that look at once spreads it over them.
TEST(AsyncTaskMgrTest, ABurstIsLeftToTheWorkerOnItForTheHelpDelay) {
  const int before = platform::BaselineThreadCount();
  Async_task_mgr pool(Async_task_mgr::kWorkerIdleMs, 600000);
  // Every worker started and asleep, so none looks at the lists on its way
  // to its first sleep.
  pool.StartWorkersAhead(Async_task_mgr::kWorkerCount);
  ASSERT_TRUE(ThreadCountRisesTo(
      before + static_cast<int>(Async_task_mgr::kWorkerCount)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  constexpr int kBurst = 200;
  std::vector<std::atomic<pid_t>> ran_on(kBurst);
  Latch done;
  for (int i = 0; i < kBurst; ++i) {
    pool.PostTask(
        [&, i] {
          ran_on[i].store(static_cast<pid_t>(syscall(SYS_gettid)));
          done.CountDown();
        },
        false, nullptr, nullptr);
  }
  ASSERT_TRUE(done.WaitFor(kBurst));
  int elsewhere = 0;
  for (const auto& thread : ran_on) elsewhere += thread.load() != ran_on[0];
  EXPECT_EQ(elsewhere, 0) << "tasks run by a worker woken to help";
  // The stop ends the woken worker's wait at once.
  pool.Finalize();
}

// `count` tasks posted to `pool` that wait for each other: each ends only
// once all `count` have a worker at the same time (or at Release). With
// `workers`, the threads that ran them. Leaving the scope lets every task end
// and waits for them, so none outlives what it counts on.
class SideBySideTasks {
 public:
  SideBySideTasks(Async_task_mgr* pool, uint32_t count,
                  std::vector<uint32_t>* workers = nullptr)
      : count_(static_cast<int>(count)) {
    for (uint32_t i = 0; i < count; ++i) {
      pool->PostTask(
          [this, workers] {
            if (workers != nullptr) {
              std::lock_guard<std::mutex> hold(workers_lock_);
              workers->push_back(platform::CurrentThreadId());
            }
            arrived_.CountDown();
            if (arrived_.count() == count_) all_there_.Set();
            all_there_.Wait();
            done_.CountDown();
          },
          false, nullptr, nullptr);
    }
  }
  ~SideBySideTasks() {
    Release();
    done_.WaitFor(count_);
  }
  // True once every task has ended, within `bound`.
  bool Ended(std::chrono::seconds bound = std::chrono::seconds(60)) {
    return done_.WaitFor(count_, bound);
  }
  // Lets the tasks end without the others.
  void Release() { all_there_.Set(); }
  int arrived() { return arrived_.count(); }

 private:
  const int count_;
  Latch arrived_;
  platform::SyncEvent all_there_{true, false};
  Latch done_;
  std::mutex workers_lock_;
};

// Runs `count` side-by-side tasks to their end.
void RunBurstSideBySide(Async_task_mgr* pool, uint32_t count,
                        std::vector<uint32_t>* workers = nullptr) {
  SideBySideTasks tasks(pool, count, workers);
  ASSERT_TRUE(tasks.Ended());
}

// A start-up's first tasks run long: the posts announced for them each wake
// a sleeper at once, with none waiting out the help delay (here it outlasts
// the test). Tasks that wait for each other end only when each has a worker
// of its own.
TEST(AsyncTaskMgrTest, AnnouncedPostsEachWakeAWorkerAtOnce) {
  constexpr uint32_t kPosts = 3;
  const int before = platform::BaselineThreadCount();
  // Sleepers whose wait for work, like the help delay, outlasts the test's.
  Async_task_mgr pool(120000, 600000);
  pool.StartWorkersAhead(kPosts);
  ASSERT_TRUE(ThreadCountRisesTo(before + static_cast<int>(kPosts)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pool.WakeWorkersForNextPosts(kPosts);

  SideBySideTasks tasks(&pool, kPosts);
  EXPECT_TRUE(tasks.Ended(std::chrono::seconds(5)))
      << tasks.arrived() << " of " << kPosts << " tasks got a worker";
  tasks.Release();
  ASSERT_TRUE(tasks.Ended());
  pool.Finalize();
}

// Waits (bounded) until the process runs `count` threads or fewer (the
// process-wide pool's idle workers may leave meanwhile).
bool ThreadCountFallsTo(int count) {
  for (int i = 0; i < 1000; ++i) {
    if (platform::ProcessThreadCount() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The same with every worker.
void RunBurstOnEveryWorker(Async_task_mgr* pool,
                           std::vector<uint32_t>* workers = nullptr) {
  RunBurstSideBySide(pool, Async_task_mgr::kWorkerCount, workers);
}

// The state letter and voluntary switches of thread `tid` of this process;
// false once it has gone.
bool ReadThreadSleep(uint32_t tid, char* state, uint64_t* switches) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  if (!status) return false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0 && line.size() > 7) {
      *state = line[line.find_first_not_of(" \t", 6)];
    } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      *switches = std::stoull(line.substr(24));
    }
  }
  return true;
}

// Waits until each of `workers` sleeps in one wait, not in the short looks
// before it: asleep, with no switch over a spell, or gone. On a busy
// machine a burst's last worker can reach its sleep long after its task
// ended, and it would then be the one that slept last.
bool WaitUntilParked(const std::vector<uint32_t>& workers) {
  for (int look = 0; look < 500; ++look) {
    bool parked = true;
    for (uint32_t tid : workers) {
      char state = 0;
      uint64_t before = 0;
      uint64_t after = 0;
      if (!ReadThreadSleep(tid, &state, &before)) continue;
      if (state != 'S') {
        parked = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (ReadThreadSleep(tid, &state, &after) &&
          (state != 'S' || after != before)) {
        parked = false;
        break;
      }
    }
    if (parked) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Posts a task and waits for it (5 s at most): the id of the worker that ran
// it, 0 when none did.
uint32_t RunOnAWorker(Async_task_mgr* pool) {
  platform::SyncEvent done(true, false);
  std::atomic<uint32_t> worker{0};
  pool->PostTask(
      [&] {
        worker = platform::CurrentThreadId();
        done.Set();
      },
      false, nullptr, nullptr);
  return done.Wait(5000) ? worker.load() : 0;
}

// The ids of this process's threads.
std::vector<uint32_t> ProcessThreadIds() {
  std::vector<uint32_t> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.push_back(std::stoul(entry->d_name));
  }
  closedir(tasks);
  return ids;
}

// Of the announced posts, the worker that takes one wakes a sleeper to stand
// by for the next, so that its poster (a game's start-up) finds a worker
// awake and wakes none itself: the next post runs on the worker that left
// its sleep after the last post's task had started.
TEST(AsyncTaskMgrTest, AnAnnouncedPostRunsOnTheWorkerTheLastOneWokeToStandBy) {
  constexpr uint32_t kWorkers = 3;
  const std::vector<uint32_t> others = ProcessThreadIds();
  Async_task_mgr pool(120000, 600000);
  pool.StartWorkersAhead(kWorkers);
  pool.WakeWorkersForNextPosts(kWorkers);
  RunBurstSideBySide(&pool, kWorkers);
  // The burst's workers, and the one its last worker may have started ahead.
  std::vector<uint32_t> workers;
  for (uint32_t id : ProcessThreadIds()) {
    if (std::find(others.begin(), others.end(), id) == others.end()) {
      workers.push_back(id);
    }
  }
  ASSERT_GE(workers.size(), kWorkers);
  ASSERT_TRUE(WaitUntilParked(workers));
  std::vector<uint64_t> switches(workers.size());
  for (size_t i = 0; i < workers.size(); ++i) {
    char state = 0;
    ASSERT_TRUE(ReadThreadSleep(workers[i], &state, &switches[i]));
  }

  pool.WakeWorkersForNextPosts(2);
  platform::SyncEvent release(true, false);
  struct ReleaseAtExit {
    platform::SyncEvent* release;
    ~ReleaseAtExit() { release->Set(); }
  } release_at_exit{&release};
  Latch first_ran;
  uint32_t first = 0;
  pool.PostTask(
      [&] {
        first = platform::CurrentThreadId();
        first_ran.CountDown();
        release.Wait();
      },
      false, nullptr, nullptr);
  ASSERT_TRUE(first_ran.WaitFor(1));
  uint32_t standing_by = 0;
  for (int look = 0; look < 5000 && standing_by == 0; ++look) {
    for (size_t i = 0; i < workers.size(); ++i) {
      char state = 0;
      uint64_t now = 0;
      if (workers[i] == first || !ReadThreadSleep(workers[i], &state, &now)) {
        continue;
      }
      if (state != 'S' || now != switches[i]) standing_by = workers[i];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(standing_by, 0u) << "no sleeper was woken to stand by";

  EXPECT_EQ(RunOnAWorker(&pool), standing_by);
  release.Set();
  pool.Finalize();
}

TEST(AsyncTaskMgrTest, IdleWorkersLeaveAndALaterBurstRunsOnEveryWorker) {
  const int before = platform::BaselineThreadCount();
  Async_task_mgr pool(50);
  RunBurstOnEveryWorker(&pool);
  EXPECT_TRUE(ThreadCountFallsTo(before)) << "idle workers stay";

  // The slots the idle workers gave up take new ones, all of them at once,
  // and serial queues keep their order across the restarts.
  RunBurstOnEveryWorker(&pool);
  std::vector<int> order;
  std::mutex mutex;
  Latch done;
  uint32_t queue = 0;
  for (int i = 0; i < 3; ++i) {
    pool.PostTask(
        [&, i] {
          std::lock_guard<std::mutex> guard(mutex);
          order.push_back(i);
          done.CountDown();
        },
        true, &queue, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  ASSERT_TRUE(done.WaitFor(3));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  pool.Finalize();
  EXPECT_TRUE(ThreadCountFallsTo(before));
}

// A burst posted while every worker sleeps wakes one of them; each woken
// worker wakes the next while tasks wait, so the burst still reaches every
// worker at once, and a worker stuck in a long task holds up no later post.
TEST(AsyncTaskMgrTest, ABurstToSleepingWorkersReachesEveryWorker) {
  Async_task_mgr pool;
  RunBurstOnEveryWorker(&pool);
  // All of them asleep now (the idle spell is long): again, twice.
  RunBurstOnEveryWorker(&pool);
  RunBurstOnEveryWorker(&pool);
  platform::SyncEvent release(true, false);
  Latch stuck;
  pool.PostTask(
      [&] {
        stuck.CountDown();
        release.Wait();
      },
      false, nullptr, nullptr);
  ASSERT_TRUE(stuck.WaitFor(1));
  for (int round = 0; round < 50; ++round) {
    platform::SyncEvent ran(true, false);
    pool.PostTask([&] { ran.Set(); }, false, nullptr, nullptr);
    ASSERT_TRUE(ran.Wait(5000)) << "round " << round;
  }
  release.Set();
}

// Posts one at a time, each after the last one's worker went back to
// sleep, all reach the worker that slept last, not the sleepers in turn:
// one worker serves a steady stream with its memory still in the caches,
// and the workers the stream does not need stay asleep until they leave.
TEST(AsyncTaskMgrTest, PostsOneAtATimeWakeTheWorkerThatSleptLast) {
  const int before = platform::BaselineThreadCount();
  Async_task_mgr pool(150);
  std::vector<uint32_t> burst;
  RunBurstOnEveryWorker(&pool, &burst);
  ASSERT_TRUE(WaitUntilParked(burst));
  std::vector<uint32_t> ran_on;
  for (int i = 0; i < 12; ++i) {
    const uint32_t worker = RunOnAWorker(&pool);
    ASSERT_NE(worker, 0u) << "post " << i;
    ran_on.push_back(worker);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ran_on, std::vector<uint32_t>(ran_on.size(), ran_on.front()));

  // The stream goes on past the idle spell: the others leave, and besides
  // the one on the stream at most the one started ahead of a post stays.
  bool fell = false;
  for (int i = 0; i < 400 && !fell; ++i) {
    platform::SyncEvent done(true, false);
    pool.PostTask([&] { done.Set(); }, false, nullptr, nullptr);
    ASSERT_TRUE(done.Wait(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fell = platform::ProcessThreadCount() <= before + 2;
  }
  EXPECT_TRUE(fell) << "the workers a stream does not need stay";
}

// A worker that ran out of tasks looks at its wake-up word for a moment
// before it sleeps in the kernel: a post reaches it while it looks, as it
// turns to sleep, and asleep.
TEST(AsyncTaskMgrTest, APostReachesAWorkerLookingAtItsWordOrAsleep) {
  Async_task_mgr pool;
  for (const int gap_us : {0, 5, 15, 25, 60, 2000}) {
    for (int i = 0; i < 50; ++i) {
      platform::SyncEvent ran(true, false);
      pool.PostTask([&] { ran.Set(); }, false, nullptr, nullptr);
      ASSERT_TRUE(ran.Wait(5000)) << "gap " << gap_us << " us, post " << i;
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
    }
  }
  pool.Finalize();
}

// Several sleepers whose idle spells run out, in any order, as posts wake
// some of them: a worker leaving takes only itself off the sleepers, so
// every post still reaches a worker that takes its task.
TEST(AsyncTaskMgrTest, SleepersLeavingAsPostsWakeThemStrandNoTask) {
  Async_task_mgr pool(1);
  for (int round = 0; round < 300; ++round) {
    RunBurstSideBySide(&pool, 1 + round % 3);
    // About when the spells of the workers just gone to sleep run out.
    std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 200));
    platform::SyncEvent ran(true, false);
    pool.PostTask([&] { ran.Set(); }, false, nullptr, nullptr);
    ASSERT_TRUE(ran.Wait(5000)) << "round " << round;
  }
}

// A worker started ahead may still be on its first steps when the start-up's
// first tasks come, queued on the dynamic loader's lock while a library loads
// (here its start line's hook holds it): the tasks run on the workers that
// sleep meanwhile instead of waiting for it.
TEST(AsyncTaskMgrTest, TasksPostedWhileAWorkerStartsRunOnTheSleepingOnes) {
  constexpr uint32_t kSleeping = 3;
  // Sleepers whose wait for work outlasts the test's, which would otherwise
  // find the tasks when it runs out.
  Async_task_mgr pool(120000);
  pool.StartWorkersAhead(kSleeping);
  // They take a burst side by side, then sleep.
  RunBurstSideBySide(&pool, kSleeping);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  StartLineHold holding;
  pool.StartWorkersAhead(Async_task_mgr::kWorkerCount);
  ASSERT_TRUE(holding.WaitHeld());

  SideBySideTasks tasks(&pool, kSleeping);
  EXPECT_TRUE(tasks.Ended(std::chrono::seconds(10)))
      << tasks.arrived() << " of " << kSleeping
      << " tasks started while a worker was starting";
  holding.Release();
  ASSERT_TRUE(tasks.Ended());
  pool.Finalize();
}

// The poster writes no line (a game posts many tasks a frame); the worker
// that takes a task writes the lines of its post.
TEST(AsyncTaskMgrTest, ThePostsLinesAreWrittenByTheWorker) {
  struct Line {
    uint32_t thread;
    std::string text;
  };
  static std::mutex lines_mutex;
  static std::vector<Line> lines;
  lines.clear();
  SetLogHook([](int, const char*, int, const char* text) {
    std::lock_guard<std::mutex> guard(lines_mutex);
    lines.push_back({platform::CurrentThreadId(), text});
  });
  {
    Async_task_mgr pool;
    Latch done;
    const uint32_t id =
        pool.PostTask([&] { done.CountDown(); }, false, nullptr, nullptr);
    // The queue's first task waits for the second's post, which then joins
    // the queue instead of opening one.
    platform::SyncEvent second_posted(true, false);
    uint32_t queue = 0;
    queue = pool.PostTask(
        [&] {
          second_posted.Wait();
          done.CountDown();
        },
        true, &queue, nullptr);
    pool.PostTask([&] { done.CountDown(); }, true, &queue, nullptr);
    second_posted.Set();
    ASSERT_TRUE(done.WaitFor(3));
    pool.Finalize();
    const uint32_t poster = platform::CurrentThreadId();
    std::lock_guard<std::mutex> guard(lines_mutex);
    auto written = [&](const std::string& text) {
      for (const Line& line : lines) {
        if (line.text == text) return line.thread != poster;
      }
      return false;
    };
    EXPECT_TRUE(
        written("[Async_task_mgr][PostTask]task handle " + std::to_string(id)));
    EXPECT_TRUE(written("[Async_task_mgr][PostTask] make new queue id = " +
                        std::to_string(queue)));
    EXPECT_TRUE(written(
        "[Async_task_mgr][PostTask] reuse queue id = " + std::to_string(queue) +
        ", taskid = " + std::to_string(queue + 1)));
    for (const Line& line : lines) {
      if (line.text.rfind("[Async_task_mgr][PostTask]", 0) == 0) {
        EXPECT_NE(line.thread, poster) << line.text;
      }
    }
  }
  SetLogHook(nullptr);
}

TEST(AsyncTaskMgrTest, PostsRacingAnIdleWorkersExitAreNeverStranded) {
  // Each post comes about when the only worker's wait for work runs out: a
  // post that counts on a leaving worker would never run.
  Async_task_mgr pool(1);
  for (int round = 0; round < 600; ++round) {
    platform::SyncEvent ran(true, false);
    pool.PostTask([&] { ran.Set(); }, false, nullptr, nullptr);
    ASSERT_TRUE(ran.Wait(5000)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(900 + round % 300));
  }
}

TEST(AsyncTaskMgrTest, FinalizeDetachesAStuckWorkerAndStopsRunning) {
  g_log.clear();
  SetLogHook(&CaptureLog);
  // The stuck task outlives the pool object, as a detached worker may.
  auto release = std::make_shared<platform::SyncEvent>(true, false);
  auto stuck_ended = std::make_shared<platform::SyncEvent>(true, false);
  std::atomic<bool> late_ran{false};
  {
    Async_task_mgr pool;
    platform::SyncEvent started(true, false);
    pool.PostTask(
        [&started, release, stuck_ended] {
          started.Set();
          release->Wait();
          stuck_ended->Set();
        },
        false, nullptr, nullptr);
    ASSERT_TRUE(started.Wait());
    pool.Finalize();
    EXPECT_TRUE(LoggedStartingWith("[Async_task_mgr][Finalize]worker tid:"));
    g_log.clear();
    pool.Finalize();
    EXPECT_FALSE(LoggedStartingWith("[Async_task_mgr][Finalize]"));
    uint32_t late = pool.PostTask([&] { late_ran = true; }, false, nullptr,
                                  std::make_shared<int>(1));
    EXPECT_NE(late, 0u);
  }
  SetLogHook(nullptr);
  release->Set();
  ASSERT_TRUE(stuck_ended->Wait());
  EXPECT_FALSE(late_ran.load());
}

// What the exit's stop meets when it comes on a thread that is starting a
// worker (a signal handler's exit during the game thread's post): the start
// lock held for good by that very thread.
Async_task_mgr* g_pool_to_stop = nullptr;
std::thread::id g_stopping_thread;

TEST(AsyncTaskMgrTest, FinalizeOnAThreadStartingAWorkerReturnsAtOnce) {
  g_log.clear();
  SetLogHook(&CaptureLog);
  {
    Async_task_mgr pool;
    g_pool_to_stop = &pool;
    g_stopping_thread = std::this_thread::get_id();
    SetWorkerStartHookForTesting([] {
      if (std::this_thread::get_id() == g_stopping_thread) {
        g_pool_to_stop->Finalize();
      }
    });
    // The first post starts the first worker on this thread.
    pool.PostTask([] {}, false, nullptr, nullptr);
    SetWorkerStartHookForTesting(nullptr);
    EXPECT_TRUE(pool.StopFlag()->load());
    EXPECT_TRUE(pool.CancelFlag()->load());
    EXPECT_TRUE(LoggedStartingWith(
        "[Async_task_mgr][Finalize]workers' start lock held"));
  }
  SetLogHook(nullptr);
}

// A worker's start on another thread, held in it for `g_start_hold_ms`
// once: Finalize must wait for a start of a few milliseconds and join the
// workers as usual, and give up on one that outlasts its wait.
std::atomic<bool> g_hold_next_start{false};
std::atomic<int> g_start_hold_ms{0};
platform::SyncEvent* g_start_entered = nullptr;
std::atomic<bool> g_start_left{false};

TEST(AsyncTaskMgrTest, FinalizeWaitsForAnotherThreadsShortWorkerStartOnly) {
  struct Case {
    int hold_ms;
    bool waited;
  };
  for (const Case& c : {Case{10, true}, Case{600, false}}) {
    SCOPED_TRACE(c.hold_ms);
    {
      // Workers an earlier test left running may still log.
      std::lock_guard<std::mutex> guard(g_log_mutex);
      g_log.clear();
    }
    SetLogHook(&CaptureLog);
    platform::SyncEvent entered(true, false);
    g_start_entered = &entered;
    g_start_hold_ms = c.hold_ms;
    g_start_left = false;
    g_hold_next_start = true;
    {
      Async_task_mgr pool;
      SetWorkerStartHookForTesting([] {
        if (!g_hold_next_start.exchange(false)) return;
        g_start_entered->Set();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(g_start_hold_ms.load()));
        g_start_left = true;
      });
      // The first post starts the first worker on the posting thread.
      std::thread poster(
          [&pool] { pool.PostTask([] {}, false, nullptr, nullptr); });
      EXPECT_TRUE(entered.Wait(60000));
      pool.Finalize();
      EXPECT_EQ(g_start_left.load(), c.waited)
          << "whether Finalize waited for the other thread's start";
      poster.join();
      SetWorkerStartHookForTesting(nullptr);
      EXPECT_EQ(LoggedStartingWith(
                    "[Async_task_mgr][Finalize]workers' start lock held"),
                !c.waited);
      EXPECT_TRUE(pool.StopFlag()->load());
    }
    SetLogHook(nullptr);
  }
}

// What an exit() inside a task does to the process-wide pool.
TEST(AsyncTaskMgrTest, FinalizeFromATaskWaitsForTheOtherWorkersOnly) {
  g_log.clear();
  SetLogHook(&CaptureLog);
  auto other_ended = std::make_shared<platform::SyncEvent>(true, false);
  auto caller_ended = std::make_shared<platform::SyncEvent>(true, false);
  auto other_joined = std::make_shared<std::atomic<bool>>(false);
  {
    Async_task_mgr pool;
    const std::atomic<bool>* stop = pool.StopFlag();
    platform::SyncEvent other_started(true, false);
    pool.PostTask(
        [&other_started, stop, other_ended] {
          other_started.Set();
          while (!stop->load()) std::this_thread::yield();
          other_ended->Set();
        },
        false, nullptr, nullptr);
    ASSERT_TRUE(other_started.Wait());
    pool.PostTask(
        [&pool, other_ended, other_joined, caller_ended] {
          pool.Finalize();
          other_joined->store(other_ended->Wait(0));
          caller_ended->Set();
        },
        false, nullptr, nullptr);
    ASSERT_TRUE(caller_ended->Wait());
  }
  EXPECT_TRUE(other_joined->load()) << "the other worker was not waited for";
  SetLogHook(nullptr);
  EXPECT_FALSE(LoggedStartingWith("[Async_task_mgr][Finalize]worker tid:"))
      << "the stop waited for its own worker";
}

TEST(AsyncTaskMgrTest, ATaskWatchingTheStopFlagEndsWithinFinalize) {
  g_log.clear();
  SetLogHook(&CaptureLog);
  auto ended = std::make_shared<platform::SyncEvent>(true, false);
  {
    Async_task_mgr pool;
    const std::atomic<bool>* stop = pool.StopFlag();
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->load());
    platform::SyncEvent started(true, false);
    // Stands for a transfer that would otherwise outlast Finalize's wait.
    pool.PostTask(
        [&started, stop, ended] {
          started.Set();
          const auto give_up =
              std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!stop->load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          ended->Set();
        },
        false, nullptr, nullptr);
    ASSERT_TRUE(started.Wait());
    pool.Finalize();
    EXPECT_TRUE(ended->Wait(0)) << "the task ran on past Finalize";
    EXPECT_FALSE(LoggedStartingWith("[Async_task_mgr][Finalize]worker tid:"));
    EXPECT_TRUE(stop->load());
  }
  SetLogHook(nullptr);
  ASSERT_TRUE(ended->Wait());
}

TEST(AsyncTaskMgrTest, ProcessWidePostsReturnIdsToChainQueues) {
  Latch done;
  std::vector<int> order;
  std::mutex mutex;
  uint32_t queue = 0;
  for (int i = 0; i < 3; ++i) {
    queue = AsyncPostQueuedTask(
        [&, i] {
          std::lock_guard<std::mutex> guard(mutex);
          order.push_back(i);
          done.CountDown();
        },
        nullptr, queue);
    EXPECT_NE(queue, 0u);
  }
  EXPECT_NE(AsyncPostTask([&] { done.CountDown(); }, nullptr), 0u);
  ASSERT_TRUE(done.WaitFor(4));
  std::lock_guard<std::mutex> guard(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace velk
