/*
 * Checks the version comparison against a table of cases, and the host's fixed answer through that
 * same comparison.
 */
#include "platform/os_version.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

TEST(OsVersionTest, ChecksCompareMajorThenMinorThenServicePack) {
  // 6.2 without a service pack passes a check for 6.1 SP1, since the minor number decides first;
  // 5.1 SP3 fails 6.0 on the major number.
  struct Case {
    OsVersion version;
    uint32_t major, minor, sp;
    bool at_least;
  } kCases[] = {
      {{6, 1, 1, true}, 6, 1, 1, true},  {{6, 1, 0, true}, 6, 1, 1, false},
      {{6, 2, 0, true}, 6, 1, 1, true},  {{10, 0, 0, true}, 6, 3, 0, true},
      {{5, 1, 3, true}, 6, 0, 0, false}, {{6, 0, 2, true}, 5, 1, 3, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsVersionAtLeast(c.version, c.major, c.minor, c.sp), c.at_least)
        << c.version.major << "." << c.version.minor << " sp"
        << c.version.service_pack_major << " vs " << c.major << "." << c.minor
        << " sp" << c.sp;
  }
}

TEST(OsVersionTest, HostAnswersAsACurrentWorkstation) {
  OsVersion host = HostOsVersion();
  EXPECT_TRUE(IsVersionAtLeast(host, 10, 0, 0));
  EXPECT_TRUE(host.workstation);
}

}  // namespace
}  // namespace velk::platform
