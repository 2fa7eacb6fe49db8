#include "sdk/common/published_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velk {
namespace {

using Numbers = std::vector<int>;

std::shared_ptr<const Numbers> Make(int first, int count) {
  auto numbers = std::make_shared<Numbers>();
  for (int i = 0; i < count; ++i) numbers->push_back(first + i);
  return numbers;
}

TEST(PublishedSnapshotTest, AThreadThatReadBeforeSeesTheNextPublish) {
  PublishedSnapshot<Numbers> snapshot(Make(1, 2));
  EXPECT_EQ(snapshot.Read(), (Numbers{1, 2}));
  snapshot.Publish(Make(5, 1));
  EXPECT_EQ(snapshot.Read(), (Numbers{5}));
  std::thread other([&] { snapshot.Publish(Make(7, 3)); });
  other.join();
  EXPECT_EQ(snapshot.Read(), (Numbers{7, 8, 9}));
}

// One thread keeps one copy per type: reading two snapshots by turns, or one
// made where a freed one was, must never answer with the other's copy.
TEST(PublishedSnapshotTest, SnapshotsOfOneTypeNeverShareACopy) {
  PublishedSnapshot<Numbers> a(Make(1, 1));
  PublishedSnapshot<Numbers> b(Make(2, 1));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(a.Read(), (Numbers{1}));
    EXPECT_EQ(b.Read(), (Numbers{2}));
  }
  for (int i = 0; i < 3; ++i) {
    auto made = std::make_unique<PublishedSnapshot<Numbers>>(Make(10 + i, 1));
    EXPECT_EQ(made->Read(), (Numbers{10 + i}));
  }
  PublishedSnapshot<Numbers> empty;
  EXPECT_TRUE(empty.Read().empty());
}

// Readers racing a publisher see only whole copies, in the order they were
// published, and end on the last one.
TEST(PublishedSnapshotTest, ReadersRacingPublishesSeeWholeCopiesInOrder) {
  constexpr int kCopies = 2000;
  PublishedSnapshot<Numbers> snapshot(Make(0, 8));
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int last_first = 0;
      for (bool finished = false; !finished;) {
        finished = done.load();
        const Numbers& numbers = snapshot.Read();
        bool whole = numbers.size() == 8;
        for (size_t i = 1; whole && i < numbers.size(); ++i) {
          whole = numbers[i] == numbers[0] + static_cast<int>(i);
        }
        if (!whole || numbers[0] < last_first) ++faults;
        if (whole) last_first = numbers[0];
      }
      if (last_first != kCopies) ++faults;
    });
  }
  for (int i = 1; i <= kCopies; ++i) snapshot.Publish(Make(i, 8));
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace velk
