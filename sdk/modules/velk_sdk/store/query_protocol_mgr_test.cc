// The account id mapping against the sandbox backend's "VelkIDServer".
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk {
namespace {

using query_protocol::kQueryIdFailed;

// One backend serves the whole suite, so the seeded account and the ticket slot are shared by the
// tests and must not be changed by one of them.
class QueryProtocolMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    backend_ = testing::StartServiceBackend(&error).release();
    // A failed ASSERT returns from this function, so the lines below never use a null backend_.
    ASSERT_NE(backend_, nullptr) << error;
    // The ticket is issued for id 5 in game 2100, the same game that the tests pass in their
    // queries.
    share::SetGameTicketSlot(
        sandbox::GameTicketSlotOf(backend_->IssueGameCredential(5, 2100)));
    backend_->SeedAccount(/*xkq_id=*/900, /*velk_id=*/5);
  }
  static void TearDownTestSuite() {
    // The slot outlives the suite, so it is emptied to keep this ticket from reaching later tests
    // in the process.
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
    delete backend_;
    backend_ = nullptr;
  }
  static sandbox::SandboxBackend* backend_;
};

sandbox::SandboxBackend* QueryProtocolMgrTest::backend_ = nullptr;

TEST_F(QueryProtocolMgrTest, MapsAccountsBothWays) {
  QueryProtocolMgr& mgr = QueryProtocolMgr::Instance();
  struct Case {
    const char* what;
    bool to_xkq;  // SyncQueryXKQID, else SyncQueryVelkID
    uint64_t asked;
    VelkResult result;
    uint64_t expected;
  } cases[] = {
      {"velk id to account", true, 5, kSuccess, 900},
      {"account to velk id", false, 900, kSuccess, 5},
      // The backend refuses an id it does not know: no id to write, and
      // not 0, which would read as an answer.
      {"unknown velk id", true, 6, kQueryIdFailed, 77},
      {"unknown account", false, 901, kQueryIdFailed, 77},
  };
  for (const Case& c : cases) {
    // 77 matches no seeded id, so finding it afterwards shows that the call wrote nothing.
    uint64_t out = 77;
    VelkResult result = c.to_xkq ? mgr.SyncQueryXKQID(2100, c.asked, &out)
                                 : mgr.SyncQueryVelkID(c.asked, 2100, &out);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST_F(QueryProtocolMgrTest, AFailedCallAnswersFiftyAndLeavesTheOutput) {
  QueryProtocolMgr& mgr = QueryProtocolMgr::Instance();
  // Both directions ask for the seeded pair 5 and 900, so the failure can come only from the
  // injected statuses and not from an unknown id.
  for (bool to_xkq : {true, false}) {
    // Every attempt of the channel fails.
    backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
    uint64_t out = 77;
    VelkResult result = to_xkq ? mgr.SyncQueryXKQID(2100, 5, &out)
                               : mgr.SyncQueryVelkID(900, 2100, &out);
    // The literal 50 pins the number callers see, which a comparison with kQueryIdFailed would
    // not.
    EXPECT_EQ(static_cast<int32_t>(result), 50) << to_xkq;
    EXPECT_EQ(out, 77u) << to_xkq;
  }
}

}  // namespace
}  // namespace velk
