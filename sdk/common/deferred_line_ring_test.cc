#include "sdk/common/deferred_line_ring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/child_test_support.h"
#include "platform/thread_id.h"

namespace g3log {
namespace {

DeferredStatement Numbered(uint64_t maker, uint64_t number,
                           uint64_t stamp = 0) {
  return DeferredStatement{nullptr, stamp, 0, {maker, number, 0},
                           false,   false, 0};
}

bool Push(DeferredLineRing* ring, const DeferredStatement& line) {
  size_t waiting = 0;
  return ring->Push(line, &waiting);
}

TEST(DeferredLineRingTest, FullLaneRefusesUntilTaken) {
  DeferredLineRing ring;
  EXPECT_FALSE(ring.Pending());
  for (uint64_t i = 0; i < DeferredLineRing::kSlots; ++i) {
    size_t waiting = 0;
    ASSERT_TRUE(ring.Push(Numbered(0, i), &waiting)) << i;
    if (i + 1 >= DeferredLineRing::kSlots / 2) {
      ASSERT_EQ(waiting, i + 1);
    }
  }
  EXPECT_FALSE(Push(&ring, Numbered(0, DeferredLineRing::kSlots)));
  std::vector<DeferredStatement> taken;
  EXPECT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll),
            DeferredLineRing::kSlots);
  EXPECT_FALSE(ring.Pending());
  for (uint64_t i = 0; i < taken.size(); ++i) {
    ASSERT_EQ(taken[i].values[1], i);
    ASSERT_EQ(taken[i].thread_id, velk::platform::CurrentThreadId());
  }
  // The slots serve the next lap.
  ASSERT_TRUE(Push(&ring, Numbered(0, 7)));
  EXPECT_TRUE(ring.Pending());
  taken.clear();
  EXPECT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll), 1u);
  EXPECT_EQ(taken[0].values[1], 7u);
}

// A thread given its lane ahead has its first line taken where every later
// one goes, and a second giving keeps the lane and its line.
TEST(DeferredLineRingTest, ALaneGivenAheadTakesTheFirstLineAtOnce) {
  DeferredLineRing ring;
  EXPECT_EQ(ring.PushToKnownLane(Numbered(0, 1)), 0u);
  ring.GiveLaneToThisThread();
  EXPECT_EQ(ring.PushToKnownLane(Numbered(0, 1)), 1u);
  ring.GiveLaneToThisThread();
  EXPECT_EQ(ring.PushToKnownLane(Numbered(0, 2)), 2u);
  std::vector<DeferredStatement> taken;
  ASSERT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll), 2u);
  EXPECT_EQ(taken[0].values[1], 1u);
  EXPECT_EQ(taken[1].values[1], 2u);
}

// A statement comes back as it was made: its site, stamp, values and both
// marks, in each combination, with the maker's thread.
TEST(DeferredLineRingTest, StatementsComeBackAsMade) {
  static constexpr velk::DeferredLogSite kSite{1, "mgr.cc", 3, "{} {} {}"};
  DeferredLineRing ring;
  for (int marks = 0; marks < 4; ++marks) {
    DeferredStatement line{&kSite, 100u + marks, 0, {UINT64_MAX, 0, 7},
                           false,  false,        0};
    line.echo = (marks & 1) != 0;
    line.left_out_of_text = (marks & 2) != 0;
    ASSERT_TRUE(Push(&ring, line));
  }
  std::vector<DeferredStatement> taken;
  ASSERT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll), 4u);
  for (int marks = 0; marks < 4; ++marks) {
    const DeferredStatement& line = taken[marks];
    EXPECT_EQ(line.site, &kSite);
    EXPECT_EQ(line.stamp, 100u + marks);
    EXPECT_EQ(line.thread_id, velk::platform::CurrentThreadId());
    EXPECT_EQ(line.values[0], UINT64_MAX);
    EXPECT_EQ(line.values[1], 0u);
    EXPECT_EQ(line.values[2], 7u);
    EXPECT_EQ(line.echo, (marks & 1) != 0) << marks;
    EXPECT_EQ(line.left_out_of_text, (marks & 2) != 0) << marks;
  }
}

// A statement of more than three values takes a slot for each five more:
// it comes back whole among short ones, also where its slots wrap past the
// lane's end, and a lane without room for all its slots refuses it but
// takes a short one.
TEST(DeferredLineRingTest, ContinuedStatementsComeBackWholeInTheirSlots) {
  static constexpr velk::DeferredLogSite kSite{1, "mgr.cc", 3, "%u"};
  DeferredLineRing ring;
  // Eight values (two slots) and thirteen (three), in turns.
  auto values_of = [](uint64_t number) { return number % 2 == 0 ? 8 : 13; };
  auto long_line = [&](uint64_t number) {
    DeferredStatement line{&kSite, number, 0, {}, false, false, 0};
    for (int i = 0; i < values_of(number); ++i) {
      line.values[i] = number * 100 + static_cast<uint64_t>(i);
    }
    line.continuations = ContinuationsFor(values_of(number));
    line.echo = true;
    return line;
  };
  // Short lines up to the lane's last slot, so the long one wraps.
  std::vector<DeferredStatement> taken;
  for (uint64_t i = 0; i + 1 < DeferredLineRing::kSlots; ++i) {
    ASSERT_TRUE(Push(&ring, Numbered(0, i)));
  }
  ASSERT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll),
            DeferredLineRing::kSlots - 1);
  taken.clear();
  uint64_t pushed = 0;
  uint64_t n = 1;
  for (;; ++n) {
    const uint64_t slots = 1 + ContinuationsFor(values_of(n));
    if (pushed + slots > DeferredLineRing::kSlots - 1) break;
    ASSERT_TRUE(Push(&ring, long_line(n)));
    pushed += slots;
    if (n % 3 == 0) {
      ASSERT_TRUE(Push(&ring, Numbered(0, n)));
      ++pushed;
    }
  }
  // Short lines up to one free slot, which a long line cannot take.
  for (; pushed < DeferredLineRing::kSlots - 1; ++pushed) {
    ASSERT_TRUE(Push(&ring, Numbered(0, 8888)));
  }
  EXPECT_FALSE(Push(&ring, long_line(n)));
  ASSERT_TRUE(Push(&ring, Numbered(0, 9999)));
  EXPECT_FALSE(Push(&ring, Numbered(0, 10000)));
  ring.TakeInto(&taken, DeferredLineRing::kTakeAll);
  EXPECT_FALSE(ring.Pending());
  const uint64_t made = n;
  n = 1;
  for (size_t i = 0; i < taken.size(); ++i) {
    const DeferredStatement& line = taken[i];
    if (line.continuations == 0) {
      if (i + 1 == taken.size()) {
        ASSERT_EQ(line.values[1], 9999u);
      } else if (line.values[1] != 8888) {
        ASSERT_EQ(line.values[1], n - 1) << i;
      }
      ASSERT_FALSE(line.echo);
      continue;
    }
    ASSERT_EQ(line.site, &kSite) << i;
    ASSERT_EQ(line.stamp, n) << i;
    ASSERT_TRUE(line.echo);
    ASSERT_EQ(line.continuations, ContinuationsFor(values_of(n)));
    for (int v = 0; v < velk::kMaxDeferredValues; ++v) {
      ASSERT_EQ(line.values[v],
                v < values_of(n) ? n * 100 + static_cast<uint64_t>(v) : 0)
          << i << " " << v;
    }
    ++n;
  }
  EXPECT_EQ(n, made);
}

// A lane stops at its first line stamped at or after the cut, even where a
// later one of it is stamped before: each thread's lines keep their order.
TEST(DeferredLineRingTest, LinesFromTheCutOnWaitForTheNextTaking) {
  DeferredLineRing ring;
  ASSERT_TRUE(Push(&ring, Numbered(0, 0, 10)));
  ASSERT_TRUE(Push(&ring, Numbered(0, 1, 20)));
  ASSERT_TRUE(Push(&ring, Numbered(0, 2, 30)));
  ASSERT_TRUE(Push(&ring, Numbered(0, 3, 15)));
  std::vector<DeferredStatement> taken;
  ASSERT_EQ(ring.TakeInto(&taken, 20), 1u);
  EXPECT_EQ(taken[0].values[1], 0u);
  EXPECT_TRUE(ring.Pending());
  taken.clear();
  ASSERT_EQ(ring.TakeInto(&taken, 31), 3u);
  EXPECT_EQ(taken[0].values[1], 1u);
  EXPECT_EQ(taken[1].values[1], 2u);
  EXPECT_EQ(taken[2].values[1], 3u);
  EXPECT_FALSE(ring.Pending());
}

// Four makers and a taker at once, stamped from one counter, each lane
// wrapping many times: every line comes out once with its maker's thread
// id, each maker's lines in the order it made them, and every taking in the
// order of the stamps.
TEST(DeferredLineRingTest, ConcurrentMakersMergeByStamp) {
  constexpr uint64_t kMakers = 4;
  constexpr uint64_t kLines = 50000;
  DeferredLineRing ring;
  std::atomic<uint64_t> clock{1};
  std::vector<uint32_t> thread_ids(kMakers);
  std::vector<std::thread> makers;
  for (uint64_t m = 0; m < kMakers; ++m) {
    makers.emplace_back([&, m] {
      thread_ids[m] = velk::platform::CurrentThreadId();
      for (uint64_t i = 0; i < kLines; ++i) {
        const uint64_t stamp = clock.fetch_add(1);
        while (!Push(&ring, Numbered(m, i, stamp))) std::this_thread::yield();
      }
    });
  }
  std::vector<uint64_t> next(kMakers, 0);
  std::vector<DeferredStatement> taken;
  uint64_t total = 0;
  bool in_order = true;
  bool by_stamp = true;
  bool own_thread = true;
  while (total < kMakers * kLines) {
    taken.clear();
    if (ring.TakeInto(&taken, DeferredLineRing::kTakeAll) == 0) {
      std::this_thread::yield();
    }
    for (size_t i = 0; i < taken.size(); ++i) {
      const DeferredStatement& line = taken[i];
      in_order = in_order && line.values[1] == next[line.values[0]];
      by_stamp = by_stamp && (i == 0 || taken[i - 1].stamp < line.stamp);
      own_thread = own_thread && line.thread_id == thread_ids[line.values[0]];
      ++next[line.values[0]];
    }
    total += taken.size();
  }
  for (std::thread& maker : makers) maker.join();
  for (uint64_t m = 0; m < kMakers; ++m) {
    EXPECT_EQ(next[m], kLines);
  }
  taken.clear();
  EXPECT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll), 0u);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(by_stamp);
  EXPECT_TRUE(own_thread);
  EXPECT_FALSE(ring.Pending());
}

// A thread that ended leaves its lane to the next thread once its lines are
// taken, not before: more threads than lanes, one after the other, all get
// their lines in while the taker keeps up, and the one past the last lane
// is refused while every lane still holds a line.
TEST(DeferredLineRingTest, EndedThreadsLeaveTheirLanesOnceTaken) {
  DeferredLineRing ring;
  auto push_from_new_thread = [&ring](uint64_t number) {
    bool pushed = false;
    std::thread([&] { pushed = Push(&ring, Numbered(0, number)); }).join();
    return pushed;
  };
  std::vector<DeferredStatement> taken;
  for (uint64_t i = 0; i < DeferredLineRing::kMaxLanes + 10; ++i) {
    ASSERT_TRUE(push_from_new_thread(i)) << i;
    ASSERT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll), 1u);
  }
  for (uint64_t i = 0; i < DeferredLineRing::kMaxLanes; ++i) {
    ASSERT_TRUE(push_from_new_thread(i)) << i;
  }
  EXPECT_FALSE(push_from_new_thread(DeferredLineRing::kMaxLanes));
  taken.clear();
  EXPECT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll),
            DeferredLineRing::kMaxLanes);
  EXPECT_TRUE(push_from_new_thread(DeferredLineRing::kMaxLanes));
}

// Threads that come and go, some at a time, each at an address a thread
// before it may have had: each keeps its own lane, so its lines come back
// with its own id, in the order it made them, each once; also where the
// ended thread at its address left lines in its lane.
TEST(DeferredLineRingTest, ThreadsThatComeAndGoKeepTheirOwnLanes) {
  struct Case {
    int at_once;
    int rounds;
    uint64_t lines_each;
  };
  // One at a time, each thread gets the stack (and the address) of the one
  // joined before it.
  for (const Case& c : {Case{1, 40, 3}, Case{4, 10, 200}, Case{8, 6, 1500}}) {
    SCOPED_TRACE(c.at_once);
    DeferredLineRing ring;
    const int makers = c.at_once * c.rounds;
    std::vector<uint32_t> ids(makers);
    std::vector<uintptr_t> addresses(makers);
    std::atomic<int> refused{0};
    for (int round = 0; round < c.rounds; ++round) {
      std::vector<std::thread> threads;
      for (int t = 0; t < c.at_once; ++t) {
        const int maker = round * c.at_once + t;
        threads.emplace_back([&, maker] {
          ids[maker] = velk::platform::CurrentThreadId();
          addresses[maker] = velk::platform::CurrentThreadAddress();
          for (uint64_t i = 0; i < c.lines_each; ++i) {
            if (!Push(&ring, Numbered(maker, i, i))) ++refused;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
    ASSERT_EQ(refused.load(), 0);
    if (c.at_once == 1) {
      ASSERT_LT(std::set<uintptr_t>(addresses.begin(), addresses.end()).size(),
                addresses.size())
          << "no thread got an ended one's address";
    }
    std::vector<DeferredStatement> taken;
    ASSERT_EQ(ring.TakeInto(&taken, DeferredLineRing::kTakeAll),
              makers * c.lines_each);
    std::vector<uint64_t> next(makers, 0);
    for (const DeferredStatement& line : taken) {
      const uint64_t maker = line.values[0];
      ASSERT_LT(maker, static_cast<uint64_t>(makers));
      ASSERT_EQ(line.thread_id, ids[maker]) << "maker " << maker;
      ASSERT_EQ(line.values[1], next[maker]++) << "maker " << maker;
    }
    for (int maker = 0; maker < makers; ++maker) {
      EXPECT_EQ(next[maker], c.lines_each) << maker;
    }
  }
}

// A forked child has only the thread that forked; a thread it starts may
// get the address of a parent's thread that still ran at the fork (and so
// never ended), and must still get a lane of its own.
TEST(DeferredLineRingTest, AForkedChildsThreadsGetLanesOfTheirOwn) {
  DeferredLineRing ring;
  std::atomic<bool> pushed{false};
  std::atomic<bool> release{false};
  std::thread parent_thread([&] {
    Push(&ring, Numbered(1, 0));
    pushed = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!pushed.load()) std::this_thread::yield();
  const int code = velk::platform::RunInChild([&ring] {
    uint32_t id = 0;
    bool child_pushed = false;
    std::thread([&] {
      id = velk::platform::CurrentThreadId();
      child_pushed = Push(&ring, Numbered(2, 0));
    }).join();
    std::vector<DeferredStatement> taken;
    if (!child_pushed ||
        ring.TakeInto(&taken, DeferredLineRing::kTakeAll) != 2) {
      return 2;
    }
    for (const DeferredStatement& line : taken) {
      if (line.values[0] == 2 && line.thread_id != id) return 1;
    }
    return 0;
  });
  release = true;
  parent_thread.join();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace g3log
