// The manager's universal query against the sandbox backend: bytes through,
// and the credential that signs them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/query_price_test_support.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_results.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk {
namespace {

using testing::KeepingHandler;
using testing::kRigGameId;
using Universal = VelkQueryUniversalProtoResult;

// Neither id is the rig's own game. The signing test stores a credential for 3003 and none for
// 4004, so the two must differ from each other and from kRigGameId for its rows to mean different
// things.
constexpr uint64_t kStoredGameId = 3003;
constexpr uint64_t kUnknownGameId = 4004;

class QueryUniversalTest : public testing::PriceRig {
 protected:
  void SetUp() override {
    PriceRig::SetUp();
    // The account pairs the same xkq id that Request() names with kRigVelkId, which is the velkid
    // the first test expects in the reply.
    backend_->SeedAccount(testing::kRigXkqId, testing::kRigVelkId);
    mgr_ = NewMgr(nullptr);
  }

  static std::string Request() {
    QueryVelkidRequest request;
    request.set_game_id(kRigGameId);
    request.set_xkq_id(testing::kRigXkqId);
    return request.SerializeAsString();
  }

  // Sends one query and waits for its result under the returned tag. It is meant for queries that
  // should be accepted: a tag of 0 is recorded as a failure, but EXPECT lets the helper run on.
  // The record is returned by value because the handler holding it ends with this call.
  Universal Ask(const char* method, const std::string& request,
                uint64_t game_id) {
    uint32_t tag = mgr_->QueryUniversal(
        method, request.data(), static_cast<uint32_t>(request.size()), game_id);
    EXPECT_NE(tag, 0u);
    KeepingHandler<Universal> handler;
    EXPECT_TRUE(handler.Receive(kCallResultQueryUniversalProtoResult, tag));
    EXPECT_EQ(handler.records[tag].tag, tag);
    return handler.records[tag];
  }

  std::shared_ptr<QueryProtocolMgr::Pimpl> mgr_;
};

TEST_F(QueryUniversalTest, TheReplyComesBackAsItsBytesAndOneNul) {
  Universal got = Ask("VelkIDServer.QueryVelkid", Request(), 0);
  EXPECT_EQ(got.result, kSuccess);
  QueryVelkidResponse expected;
  expected.set_result(0);
  expected.set_game_id(kRigGameId);
  expected.set_xkq_id(testing::kRigXkqId);
  expected.set_velkid(testing::kRigVelkId);
  // The expected reply is serialized here from the same message type, so the comparison is byte
  // for byte and not field by field.
  const std::string bytes = expected.SerializeAsString();
  // result 0 is encoded as a 0 byte: the reply holds a NUL of its own.
  ASSERT_NE(bytes.find('\0'), std::string::npos);
  const VelkArray<char>& cells = got.response;
  // The extra cell is a terminator outside the message, so a caller that parses the reply must use
  // size() - 1 bytes.
  ASSERT_EQ(cells.size(), bytes.size() + 1);
  // The length is passed explicitly because a string built from the pointer alone would stop at
  // the NUL inside the reply.
  EXPECT_EQ(std::string(got.response.c_str(), bytes.size()), bytes);
  EXPECT_EQ(got.response.c_str()[bytes.size()], '\0');
}

TEST_F(QueryUniversalTest, EachGamesOwnCredentialSignsItsQuery) {
  // The key and ticket come from the backend itself, so it can recognise the credential when a
  // signed call arrives.
  sandbox::IssuedGameCredential issued =
      backend_->IssueGameCredential(testing::kRigVelkId, kStoredGameId);
  AppstoreInfo::GameAuthorityInfo stored;
  stored.game_id = kStoredGameId;
  stored.velk_id = testing::kRigVelkId;
  stored.game_credential.game_id = kStoredGameId;
  stored.game_credential.velk_id = testing::kRigVelkId;
  stored.game_credential.key_id = issued.key_id;
  std::memcpy(stored.game_credential.session_key.data(),
              issued.session_key.data(), issued.session_key.size());
  stored.game_credential.ticket_len =
      static_cast<uint32_t>(issued.encrypted_ticket.size());
  std::memcpy(stored.game_credential.encrypted_game_ticket.data(),
              issued.encrypted_ticket.data(), issued.encrypted_ticket.size());
  stored.game_credential.ticket_expire_time = issued.ticket_expire_time;
  // Ask() hands the manager just a game id, so the credential has to be in AppstoreInfo before the
  // first query for that game.
  AppstoreInfo::Instance().AddGameAuthorityInfo(stored);

  // Game 0 stands for the running game and is signed with the rig's credential, 3003 is signed
  // with the one stored above, and 4004 has none, so it ends with 50 and no call reaches the
  // backend.
  struct Case {
    uint64_t game_id;
    int32_t result;
    bool sent;
    uint64_t signed_by;  // the game of the credential the backend saw
  } cases[] = {
      {0, 0, true, kRigGameId},
      {kStoredGameId, 0, true, kStoredGameId},
      {kUnknownGameId, 50, false, 0},
  };
  for (const Case& c : cases) {
    // Without this the 4004 row would still see the call made for 3003 and take it for its own.
    backend_->ClearRequests();
    Universal got = Ask("VelkIDServer.QueryVelkid", Request(), c.game_id);
    EXPECT_EQ(static_cast<int32_t>(got.result), c.result) << c.game_id;
    std::vector<sandbox::DecodedCall> calls = backend_->Calls();
    // This has to be an ASSERT: back() below must not run on an empty list.
    ASSERT_EQ(calls.empty(), !c.sent) << c.game_id;
    if (c.sent) {
      EXPECT_EQ(calls.back().gameid, c.signed_by) << c.game_id;
      // The body names kRigGameId in each row, so the game id passed to the query selects the
      // credential and leaves the request bytes alone.
      EXPECT_EQ(calls.back().body, Request());
    } else {
      // A failed query carries no terminator either: the size is 0, not 1.
      EXPECT_EQ(got.response.size(), 0u);
    }
  }
}

TEST_F(QueryUniversalTest, AFailedCallAnswersFiftyWithNoBytes) {
  // Three failures are queued for a single query, so up to three attempts would all meet the 502.
  // The query still gets a tag, and the failure shows in the result.
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  Universal got = Ask("VelkIDServer.QueryVelkid", Request(), 0);
  EXPECT_EQ(static_cast<int32_t>(got.result), 50);
  EXPECT_EQ(got.response.size(), 0u);
}

TEST_F(QueryUniversalTest, OnlyServiceDotMethodNamesArePosted) {
  const std::string request = Request();
  // Each name departs from one service, one dot and one method: a slash, a query string, a percent
  // escape, a space, a missing or doubled dot, an empty side, a third part, or nothing at all.
  const char* const kRefused[] = {
      "VelkIDServer/QueryVelkid",
      "VelkIDServer.QueryVelkid?x=1",
      "VelkIDServer.Query%2FVelkid",
      "VelkIDServer..QueryVelkid",
      "VelkIDServer. QueryVelkid",
      "../VelkIDServer.QueryVelkid",
      "VelkIDServerQueryVelkid",
      ".QueryVelkid",
      "VelkIDServer.",
      "A.B.C",
      "",
  };
  for (const char* name : kRefused) {
    EXPECT_EQ(mgr_->QueryUniversal(name, request.data(),
                                   static_cast<uint32_t>(request.size()), 0),
              0u)
        << name;
  }
  // A null name, null data and a size of 0 are refused in the same way, with tag 0 and no callback
  // to wait for.
  EXPECT_EQ(mgr_->QueryUniversal(nullptr, request.data(), 1, 0), 0u);
  EXPECT_EQ(mgr_->QueryUniversal("VelkIDServer.QueryVelkid", nullptr, 1, 0),
            0u);
  EXPECT_EQ(
      mgr_->QueryUniversal("VelkIDServer.QueryVelkid", request.data(), 0, 0),
      0u);
  // The zero tags alone would not show that the refusal came early; these checks show that no work
  // was posted and no request was sent.
  EXPECT_EQ(posted_.load(), 0);
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(QueryUniversalTest, TwoCallsCarryTheirOwnTags) {
  const std::string request = Request();
  uint32_t first = mgr_->QueryUniversal("VelkIDServer.QueryVelkid",
                                        request.data(), request.size(), 0);
  uint32_t second = mgr_->QueryUniversal("VelkIDServer.NoSuchMethod",
                                         request.data(), request.size(), 0);
  ASSERT_NE(first, second);
  KeepingHandler<Universal> handler;
  // Both results share one callback id, so the tag alone tells them apart. The handler is
  // registered under both tags before the one PeekEvents() that delivers them.
  CallbackMgr::Instance().AddCallResult(kCallResultQueryUniversalProtoResult,
                                        &handler, first);
  CallbackMgr::Instance().AddCallResult(kCallResultQueryUniversalProtoResult,
                                        &handler, second);
  CallbackMgr::Instance().PeekEvents();
  ASSERT_EQ(handler.records.size(), 2u);
  EXPECT_EQ(handler.records[first].tag, first);
  EXPECT_EQ(handler.records[first].result, kSuccess);
  // The second method does not exist, so just its tag is checked, not its result.
  EXPECT_EQ(handler.records[second].tag, second);
}

}  // namespace
}  // namespace velk
