// The unreliable stream's repeat filter.
#include "p2p/rtrans/unreliable_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtrans_core {
namespace {

TEST(UnreliableFilterTest, AdmitsEachSequenceOnceWithinTheWindow) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offered;
    std::vector<bool> admitted;
  } kCases[] = {
      {"in order", {1, 2, 3}, {true, true, true}},
      {"repeats", {1, 1, 2, 1, 2}, {true, false, true, false, false}},
      {"reordered", {3, 1, 2, 3, 1}, {true, true, true, false, false}},
      {"jump then late", {1, 900, 2, 900}, {true, true, true, false}},
      // A sequence a window below the highest: the peer's connection began
      // again, and its packets are not lost to the old numbers.
      {"peer restarted", {5000, 1, 2, 1}, {true, true, true, false}},
      {"far jump clears", {1, 1 + 5000, 1 + 5000 - 1023}, {true, true, true}},
  };
  for (const Case& c : kCases) {
    UnreliableFilter filter;
    for (size_t i = 0; i < c.offered.size(); ++i) {
      EXPECT_EQ(filter.Admit(c.offered[i]), c.admitted[i])
          << c.name << " at " << i;
    }
  }
}

}  // namespace
}  // namespace rtrans_core
