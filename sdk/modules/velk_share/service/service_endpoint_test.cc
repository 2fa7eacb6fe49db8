/*
 * Pins down when repeated failures move calls to https and back, which InitService call takes
 * effect, and how stored parameters read back. The record under test is shared by the whole
 * process, so each test resets it through ServiceEndpointInit before setting anything.
 */
#include "sdk/modules/velk_share/service/service_endpoint.h"

#include <gtest/gtest.h>

namespace velk::service {
namespace {

// One attempt's outcome with the flag it read, and the flag afterwards.
struct Step {
  bool success;
  bool forced_after;
};

// A switch needs three failures in a row within one mode. In the second case the normal count runs
// 1, 2, 0, 1, 2, 3 and only the last step sets the flag. In the third, the final normal failure
// makes 4, but the forced count of 3 blocks another switch.
struct Case {
  const char* name;
  std::vector<Step> steps;
} kCases[] = {
    {"ThreeNormalFailuresForceHttps",
     {{false, false}, {false, false}, {false, true}}},
    {"SuccessInBetweenRestartsTheCount",
     {{false, false},
      {false, false},
      {true, false},
      {false, false},
      {false, false},
      {false, true}}},
    {"ThreeHttpsFailuresGoBackAndStayBack",
     {{false, false},
      {false, false},
      {false, true},  // now forced
      {false, true},
      {false, true},
      {false, false},    // three https failures
      {false, false}}},  // normal fails, no switch
};

TEST(ServiceEndpointTest, SchemeSwitchFollowsConsecutiveFailures) {
  for (const Case& c : kCases) {
    // Flag and counters would otherwise carry over; the first case ends with https forced.
    ServiceEndpointInit();
    int i = 0;
    for (const Step& step : c.steps) {
      // Read before booking, because the outcome counts for the mode the attempt ran in.
      bool f = IsHttpsForced();
      if (step.success) {
        MarkRequestSuccess(f);
      } else {
        MarkRequestFailure(f);
      }
      EXPECT_EQ(IsHttpsForced(), step.forced_after) << c.name << " step " << i;
      ++i;
    }
  }
}

TEST(ServiceEndpointTest, HttpsSuccessLetsTheNextNormalFailureSwitchAtOnce) {
  ServiceEndpointInit();
  for (int i = 0; i < 3; ++i) MarkRequestFailure(false);
  // Three failures in each mode leave both counts at 3 and the flag off again.
  for (int i = 0; i < 3; ++i) MarkRequestFailure(true);
  ASSERT_FALSE(IsHttpsForced());
  // A late https success of a concurrent call clears the forced count; the
  // normal count is still 3 or more, so one more normal failure switches.
  MarkRequestSuccess(true);
  // Normal count 4, forced count 0: both conditions of the switch hold.
  MarkRequestFailure(false);
  EXPECT_TRUE(IsHttpsForced());
}

TEST(ServiceEndpointTest, RelayParamsFillOnlyGivenTargets) {
  ServiceEndpointInit();
  SetRelayModeParams(1, 2, 3);
  int32_t target = 0;
  // Null targets are skipped. The distinct values 1, 2 and 3 would expose swapped parameters.
  GetRelayModeParams(nullptr, &target, nullptr);
  EXPECT_EQ(target, 2);
  int32_t base = 0, ratio = 0;
  GetRelayModeParams(&base, nullptr, &ratio);
  EXPECT_EQ(base, 1);
  EXPECT_EQ(ratio, 3);
}

TEST(ServiceEndpointTest, FirstInitServiceWinsAndDefaultsAreSafe) {
  UninitService();  // without a start: nothing happens
  ServiceEndpointInit();
  EXPECT_EQ(GetServiceScheme(), "https");
  // The reset port is 80 whatever the default scheme is.
  EXPECT_EQ(GetServicePort(), 80);
  InitService("backend.velk.test", 8443, "https");
  // Differs from the first call in every argument, so any overwritten field would show.
  InitService("other.velk.test", 1, "http");
  EXPECT_TRUE(IsServiceStarted());
  EXPECT_EQ(GetServiceHost(), "backend.velk.test");
  EXPECT_EQ(GetServicePort(), 8443);
  EXPECT_EQ(GetServiceScheme(), "https");
}

TEST(ServiceEndpointTest, IdsVersionsAndOfflineFlagAreKept) {
  ServiceEndpointInit();
  VelkService::SetServiceParam(1, 2, 3, 4);
  SetServiceVersions("sdk-1", "client-2");
  // Stays set after this test until the next ServiceEndpointInit clears it.
  SetServiceOfflineMode(true);
  EXPECT_EQ(GetServiceGameId(), 1u);
  EXPECT_EQ(GetServiceVelkId(), 2u);
  EXPECT_EQ(GetServiceZoneId(), 3u);
  EXPECT_EQ(GetServiceNodeId(), 4u);
  EXPECT_EQ(GetServiceSdkVersion(), "sdk-1");
  EXPECT_EQ(GetServiceClientVersion(), "client-2");
  EXPECT_TRUE(IsServiceOfflineMode());
}

}  // namespace
}  // namespace velk::service
