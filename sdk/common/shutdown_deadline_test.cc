#include "sdk/common/shutdown_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velk {
namespace {

TEST(ShutdownDeadlineTest, WaitsShareOneBound) {
  EXPECT_EQ(ShutdownDeadline::Limit(5000), 5000u);  // no shut-down running
  ShutdownDeadline::Start(3000);
  EXPECT_LE(ShutdownDeadline::Limit(5000), 3000u);
  EXPECT_GT(ShutdownDeadline::Limit(5000), 2000u);
  EXPECT_EQ(ShutdownDeadline::Limit(100), 100u);  // a shorter limit stands
  ShutdownDeadline::Start(0);
  EXPECT_EQ(ShutdownDeadline::Limit(5000), 0u);  // the bound has passed
  ShutdownDeadline::End();
  EXPECT_EQ(ShutdownDeadline::Limit(5000), 5000u);
}

}  // namespace
}  // namespace velk
