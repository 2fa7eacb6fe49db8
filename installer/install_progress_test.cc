// The progress the core library reports, on the window's thread and from the
// install worker, and the percentage it shows.
#include "installer/install_progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "installer/kit/clock.h"
#include "installer/kit/journal.h"

namespace setup {
namespace {

// Checks the progress callback and its percentage against a real component tree. The fixture
// registers its window and tree with the callback, so a call on the test's own thread shows at
// once, while one from a worker waits until the window's messages are pumped. Results are read
// back from the tree as property text.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kProgressBar, kPercentLabel, kStepLabel})
      ASSERT_TRUE(tree_.Create(name, "label", "", {}));
    SetProgressWindow(&window_, &tree_);
  }
  // Runs before the members are destroyed, so the callback lets go of the window and tree while
  // both still exist.
  void TearDown() override { SetProgressWindow(nullptr, nullptr); }

  std::string Shown(const char* name, const char* key) const {
    return tree_.Property(name, key).value_or("<none>");
  }

  // Declared before window_, which keeps to this clock's address and is destroyed first.
  kit::Clock clock_{kit::Clock::Mode::kInjected};
  kit::WindowThread window_{"progress", &clock_};
  kit::ComponentTree tree_;
};

TEST(ComputePercentTest, FloorsTheShareOfTheMaximum) {
  // 2 of 3 is 66.67 percent and gives 66, not 67; the last row's product passes the 32-bit range
  // and stays at its upper bound.
  struct Case {
    int64_t value, maximum;
    int32_t percent;
  } kCases[] = {
      {50, 200, 25},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {7, 0, 0},  // no maximum yet
      {std::numeric_limits<int32_t>::max(), 1,
       std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ComputePercent(c.value, c.maximum), c.percent)
        << c.value << "/" << c.maximum;
}

TEST_F(ProgressTest, EachTypeShowsOnItsComponent) {
  const char text[] = "正在安装 1**.res_bin";
  struct Case {
    intptr_t type;
    intptr_t value;
    const char* name;
    const char* key;
    std::string shown;
  } kCases[] = {
      {2, 200, kProgressBar, kMaximumProperty, "200"},
      {4, 50, kProgressBar, kPositionProperty, "50"},
      {4, 50, kPercentLabel, kCaptionProperty, "25%"},
      {8, reinterpret_cast<intptr_t>(text), kStepLabel, kCaptionProperty, text},
      {11, reinterpret_cast<intptr_t>("eleven"), kStepLabel, kCaptionProperty,
       "eleven"},
      {1024, reinterpret_cast<intptr_t>("last"), kStepLabel, kCaptionProperty,
       "last"},
  };
  // Order matters: the first row's maximum of 200 is what makes position 50 read "25%" later.
  for (const Case& c : kCases) {
    EXPECT_EQ(OnCoreProgress(c.type, c.value), c.type);
    EXPECT_EQ(Shown(c.name, c.key), c.shown) << c.type;
  }
}

TEST_F(ProgressTest, OtherTypesShowNothing) {
  kit::Journal::Get().Redirect("");
  for (intptr_t type : {0, 1, 3, 5, 9, 1023})
    EXPECT_EQ(OnCoreProgress(type, 12345), type);
  EXPECT_TRUE(kit::Journal::Get().Lines().empty());
}

TEST_F(ProgressTest, FromAnotherThreadTheUpdateWaitsForTheWindowThread) {
  std::thread worker([] {
    std::string text = "from the worker";
    EXPECT_EQ(OnCoreProgress(2, 3), 2);
    EXPECT_EQ(OnCoreProgress(4, 2), 4);
    EXPECT_EQ(OnCoreProgress(8, reinterpret_cast<intptr_t>(text.c_str())), 8);
    // The core library's text is gone once the call is over.
    text.assign(text.size(), '#');
  });
  // After the join all three updates are posted, so the checks below race with nothing.
  worker.join();
  EXPECT_EQ(Shown(kStepLabel, kCaptionProperty), "<none>");
  // Delivers the updates in posting order: maximum 3 comes before position 2, hence 66%.
  window_.PumpPending();
  EXPECT_EQ(Shown(kProgressBar, kMaximumProperty), "3");
  EXPECT_EQ(Shown(kPercentLabel, kCaptionProperty), "66%");
  EXPECT_EQ(Shown(kStepLabel, kCaptionProperty), "from the worker");
}

}  // namespace
}  // namespace setup
