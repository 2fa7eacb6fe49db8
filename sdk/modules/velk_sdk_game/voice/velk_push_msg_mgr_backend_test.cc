// The push-message manager against the sandbox backend's id and friends
// services, through the service channel as the invitation task reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/friends_common/lookup_test_support.h"
#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"

namespace velk {
namespace {

// Bit 52 lifts both ids far above the 32-bit range, so an id cut to 32 bits on the way would come
// back as 41 or 42 and fail the comparisons.
constexpr uint64_t kFriendA = (1ull << 52) | 41;
constexpr uint64_t kFriendB = (1ull << 52) | 42;

class PushBackendTest : public lookup_test::LookupBackendTest {
 protected:
  // Without a backend nothing is seeded. The two accounts pair 8041 and 8042 with the friends'
  // velk ids; 99, which Send also addresses, gets none.
  static void SetUpTestSuite() {
    LookupBackendTest::SetUpTestSuite();
    if (backend_ == nullptr) return;
    backend_->SeedAccount(8041, kFriendA);
    backend_->SeedAccount(8042, kFriendB);
  }
  // The backend is shared by the suite, so messages and switches left by an earlier test are
  // cleared here. The empty pause hook keeps the batches from waiting.
  void SetUp() override {
    LookupBackendTest::SetUp();
    query_protocol::SetBatchPauseForTesting([](uint32_t) {});
    backend_->SetFriendsSwitches(sandbox::FriendsSwitches{});
    backend_->TakePushMessages(kFriendA);
    backend_->TakePushMessages(kFriendB);
  }
  void TearDown() override { query_protocol::SetBatchPauseForTesting(nullptr); }

  VelkResult Send(std::vector<uint64_t>* succeeded,
                  std::vector<uint64_t>* failed) {
    VelkPushMsgMgr manager;
    return manager.SyncSendMsgToPlayers({kFriendA, kFriendB, 99}, "invite",
                                        succeeded, failed);
  }
};

// An unknown recipient does not spoil the result: 99 lands in `failed` while the call still
// reports success.
TEST_F(PushBackendTest, EachRecipientKeepsTheEnvelope) {
  std::vector<uint64_t> succeeded;
  std::vector<uint64_t> failed;
  EXPECT_EQ(Send(&succeeded, &failed), kSuccess);
  EXPECT_EQ(succeeded, (std::vector<uint64_t>{kFriendA, kFriendB}));
  EXPECT_EQ(failed, std::vector<uint64_t>{99});
  const std::vector<std::string> kept = backend_->TakePushMessages(kFriendB);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "{\"msg\":\"invite\",\"type\":1}\n");
}

// In the first case the reply's entries cannot be tied to a player, so nobody is pushed to; in the
// second the push itself is refused. Either way all three recipients are reported as failed.
TEST_F(PushBackendTest, SwitchesBendTheServices) {
  struct Case {
    const char* what;
    bool without_velk_id;
    uint32_t push_result;
    VelkResult result;
  } kCases[] = {
      {"ids without velk id", true, 0, kFailure},
      {"push refused with 7", false, 7,
       static_cast<VelkResult>(kResultReplyFailure)},
  };
  for (const Case& c : kCases) {
    sandbox::FriendsSwitches switches;
    switches.batch_xkqid_without_velk_id = c.without_velk_id;
    switches.push_result = c.push_result;
    backend_->SetFriendsSwitches(switches);
    std::vector<uint64_t> succeeded;
    std::vector<uint64_t> failed;
    EXPECT_EQ(Send(&succeeded, &failed), c.result) << c.what;
    EXPECT_TRUE(succeeded.empty()) << c.what;
    EXPECT_EQ(failed.size(), 3u) << c.what;
    EXPECT_TRUE(backend_->TakePushMessages(kFriendA).empty()) << c.what;
  }
}

}  // namespace
}  // namespace velk
