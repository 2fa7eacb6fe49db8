// The local id manager against a recording server link: what it asks the
// server, when, and what it reports.
#include "p2p/p2sp/velk_id_mgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"

namespace velk::service {
namespace {

constexpr uint64_t kLocal = 1;

class VelkIdMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { ids.Init(&link, kLocal); }
  // The calls since the last look.
  std::vector<std::string> Calls() {
    std::vector<std::string> out = std::move(link.calls);
    link.calls.clear();
    return out;
  }
  // Ticks of 20 ms until `line` is called; the tick count, or -1.
  int TicksUntil(const std::string& line, int limit = 100) {
    for (int tick = 1; tick <= limit; ++tick) {
      ids.OnUpdate(20, false);
      for (const std::string& call : Calls()) {
        if (call == line) return tick;
      }
    }
    return -1;
  }

  RecordingRelayServerMgr link;
  VelkIdMgr ids;
};

TEST_F(VelkIdMgrTest, TheLocalIdIsNeverRequestedNorReported) {
  ids.OnUpdate(1000, true);
  EXPECT_TRUE(Calls().empty());
  bool pending = false;
  EXPECT_FALSE(ids.IsActivated(kLocal, &pending));
  EXPECT_TRUE(pending);
  EXPECT_TRUE(ids.SetActivated(kLocal));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(ids.IsActivated(kLocal, nullptr));
}

TEST_F(VelkIdMgrTest, AddingAnIdForcesARequestForEveryPendingId) {
  ids.AddVelkId(7);
  EXPECT_EQ(Calls(), std::vector<std::string>{"append 7"});
  ids.AddVelkId(8);
  EXPECT_EQ(Calls(), std::vector<std::string>{"append 7,8"});
  EXPECT_EQ(ids.transition().at(7).attempts, 2u);
  EXPECT_EQ(ids.transition().at(8).attempts, 1u);
  ids.AddVelkId(8);  // a repeat changes nothing
  EXPECT_TRUE(Calls().empty());
}

TEST_F(VelkIdMgrTest, TenRequestsSixtyMsApartThenTheActivationFails) {
  ids.AddVelkId(7);
  Calls();
  // With 20 ms ticks and a 50 ms interval every third tick is due.
  std::vector<int> request_ticks;
  int tick = 0;
  bool failed = false;
  while (!failed && tick < 100) {
    ids.OnUpdate(20, false);
    ++tick;
    for (const std::string& call : Calls()) {
      if (call == "append 7") request_ticks.push_back(tick);
      if (call == "deactivated 7 1") failed = true;
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(request_ticks, (std::vector<int>{3, 6, 9, 12, 15, 18, 21, 24, 27}));
  EXPECT_EQ(tick, 30);
  // The server's confirmation after the give-up is ignored.
  EXPECT_FALSE(ids.SetActivated(7));
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(ids.IsActivated(7, nullptr));
}

// Ticked only when it is due, as the relay worker does, the requests keep
// their 50 ms interval and the attempts run out after the tenth.
TEST_F(VelkIdMgrTest, TickedOnlyWhenDueTheRequestsKeepTheirInterval) {
  EXPECT_EQ(ids.MsUntilDue(), UINT64_MAX);  // only the local id changes
  ids.AddVelkId(7);
  Calls();
  EXPECT_EQ(ids.MsUntilDue(), 50u);
  ids.OnUpdate(30, false);
  EXPECT_EQ(ids.MsUntilDue(), 20u);
  uint64_t now = 30;
  std::vector<uint64_t> requests;
  uint64_t failed_at = 0;
  while (ids.MsUntilDue() != UINT64_MAX && now < 10000) {
    const uint64_t due = ids.MsUntilDue();
    now += due;
    ids.OnUpdate(due, false);
    for (const std::string& call : Calls()) {
      if (call == "append 7") requests.push_back(now);
      if (call == "deactivated 7 1") failed_at = now;
    }
  }
  EXPECT_EQ(requests, (std::vector<uint64_t>{50, 100, 150, 200, 250, 300, 350,
                                             400, 450}));
  EXPECT_EQ(failed_at, 500u);
}

TEST_F(VelkIdMgrTest, ConfirmedChangesAreReportedWithResultZero) {
  ids.AddVelkId(7);
  EXPECT_TRUE(ids.SetActivated(7));
  Calls();
  EXPECT_TRUE(ids.IsActivated(7, nullptr));
  ids.DeleteVelkId(7);
  EXPECT_TRUE(Calls().empty()) << "a removal waits one interval";
  EXPECT_EQ(TicksUntil("remove 7"), 3);
  EXPECT_TRUE(ids.SetDeactivated(7));
  EXPECT_EQ(Calls(), std::vector<std::string>{"deactivated 7 0"});
  EXPECT_FALSE(ids.SetDeactivated(7));
}

TEST_F(VelkIdMgrTest, AFailedRemovalIsReportedAsActivatedWithResultOne) {
  ids.AddVelkId(7);
  ids.SetActivated(7);
  ids.DeleteVelkId(7);
  Calls();
  EXPECT_GT(TicksUntil("activated 7 1"), 0);
  EXPECT_FALSE(ids.IsActivated(7, nullptr));
}

TEST_F(VelkIdMgrTest, DeletingWhileChangingDropsTheIdSilently) {
  struct Case {
    const char* name;
    bool activate_first;
  } kCases[] = {{"while activating", false}, {"while deactivating", true}};
  for (const Case& c : kCases) {
    ids.AddVelkId(9);
    if (c.activate_first) {
      ids.SetActivated(9);
      ids.DeleteVelkId(9);
    }
    Calls();
    ids.DeleteVelkId(9);
    EXPECT_EQ(TicksUntil("never", 40), -1) << c.name;
    bool pending = true;
    EXPECT_FALSE(ids.IsActivated(9, &pending)) << c.name;
    EXPECT_FALSE(pending) << c.name;
  }
  ids.DeleteVelkId(12345);  // in neither table: nothing
  EXPECT_TRUE(Calls().empty());
}

TEST_F(VelkIdMgrTest, ALateAppendConfirmationCancelsTheRemoval) {
  ids.AddVelkId(7);
  ids.SetActivated(7);
  ids.DeleteVelkId(7);
  Calls();
  EXPECT_TRUE(ids.SetActivated(7));
  EXPECT_EQ(Calls(), std::vector<std::string>{"activated 7 0"});
  EXPECT_TRUE(ids.IsActivated(7, nullptr));
}

}  // namespace
}  // namespace velk::service
