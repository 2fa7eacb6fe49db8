/*
 * Checks boards and the helper that makes them against a sandbox backend, with posted tasks held
 * back until a test runs them. A test opens or creates a board, runs the queue, and then compares
 * the last event, the requests the backend received and the last QoS record. The seven numbers of
 * that record are the kind of operation, the channel's status, the backend's result, the event's
 * result, the elapsed time and the low and high halves of the board id. A board has to be seeded
 * or created on the backend before a find can succeed.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_test_support.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper_impl.h"

namespace velk {
namespace {

using leaderboard_test::BackendTest;
using leaderboard_test::CallFailure;
using leaderboard_test::CallFailures;
using leaderboard_test::kElapsedMs;
using leaderboard_test::kGame;
using leaderboard_test::kHttpOk;
using leaderboard_test::kPlayer;

// Low and High split an id with arithmetic of their own, so the expected records do not lean on
// the helpers under test. An id of 0x100000005 gives 5 and 1.
int32_t Low(uint64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}
int32_t High(uint64_t v) { return static_cast<int32_t>(v >> 32); }

using Arrange = std::function<void(sandbox::SandboxBackend&)>;

// Three failures are queued because a call is attempted up to three times; with only two, the last
// attempt would get through and the call would succeed.
void FailCalls(sandbox::SandboxBackend& b) {
  // Every attempt of the call.
  b.FailNext(sandbox::BackendFailure::kStatus502, 3);
}

// Tasks wait in `outside_` after a call, so a test can look at the board between the call and its
// outcome. `backend_` plays the other side and keeps the requests it was sent.
class LeaderboardTest : public BackendTest {
 protected:
  using BoardPtr =
      std::unique_ptr<IVelkLeaderboard, void (*)(IVelkLeaderboard*)>;

  // A board the backend knows, with two players on it.
  uint64_t SeedWeekly() {
    // Sort type 2 and display type 3 differ from each other and from the 0 of an unprepared board,
    // so a swapped or missing field shows. The upload ranks further down count on the scores 500
    // and 300.
    sandbox::SeededLeaderboard board;
    board.name = "weekly";
    board.sort_type = 2;
    board.display_type = 3;
    board.json_param = R"({"season":4})";
    board.entries = {{11, 500.0, "first", 0}, {12, 300.0, "second", 0}};
    return backend_->SeedLeaderboard(kGame, board);
  }
  BoardPtr Open(const char* name) {
    // A board is given back through Release and not deleted, hence the deleter of its own.
    return BoardPtr(helper_.OpenLeaderboard(name), [](IVelkLeaderboard* b) {
      if (b != nullptr) b->Release();
    });
  }
  void Drain() {
    // Goes round until a pass runs nothing, so a task posted by another task is run as well.
    while (outside_.RunPosted() != 0) {
    }
  }
  // Finds `board` on the backend and answers the event.
  velk_event::LeaderboardReceived* Find(IVelkLeaderboard& board) {
    EXPECT_EQ(board.AsyncGetLeaderboard("find"), kSuccess);
    Drain();
    // Last answers the newest event of this type, so the queue has to be run first or an earlier
    // find's event could come back.
    return outside_.Last<velk_event::LeaderboardReceived>();
  }
  // The type is a plain number, so that tests can also pass values outside the accepted 1 and 2.
  static UploadLeaderboardParam Upload(int32_t type, double score,
                                       const char* text = "") {
    UploadLeaderboardParam param;
    param.type = EnumVelkLeaderboardUploadType{type};
    param.data.score = score;
    param.data.rank = 77;          // never sent
    param.data.spacework_id = 88;  // never sent
    param.data.additional_infomation = text;
    return param;
  }

  // Has to stand before `helper_`: members are initialized in the order of their declaration, and
  // the helper is built from this pointer.
  std::shared_ptr<VelkLeaderboardHelper::Pimpl> pimpl_ =
      std::make_shared<VelkLeaderboardHelper::Pimpl>(outside_.Make());
  VelkLeaderboardHelper helper_{pimpl_};
};

TEST_F(LeaderboardTest, OfflineHelperHandsOutNoBoard) {
  outside_.offline = true;
  EXPECT_EQ(helper_.OpenLeaderboard("weekly"), nullptr);
  // Starts as kSuccess, so the check below shows that the helper writes the result even when it
  // hands out no board.
  VelkResult result = kSuccess;
  EXPECT_EQ(helper_.AsyncCreateLeaderboard("weekly", 1, 1, "u", &result),
            nullptr);
  EXPECT_EQ(result, 8);
  EXPECT_EQ(outside_.PostedCount(), 0u);
}

TEST_F(LeaderboardTest, CreationChecksItsTypesBeforePosting) {
  // The rows place the limits at 1 to 2 for the sort type and 1 to 3 for the display type. Each
  // refused row breaks only one of the two, so neither check can hide behind the other.
  struct Case {
    int32_t sort_type;
    int32_t display_type;
    bool made;
  } const kCases[] = {
      {0, 1, false},  {3, 1, false}, {1, 0, false}, {1, 4, false},
      {-1, 2, false}, {1, 1, true},  {2, 3, true},  {2, 2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.sort_type) + "/" +
                 std::to_string(c.display_type));
    // 99 is neither of the expected answers, so a helper that left the result untouched would fail
    // here.
    VelkResult result = static_cast<VelkResult>(99);
    IVelkLeaderboard* board = helper_.AsyncCreateLeaderboard(
        "b", c.sort_type, c.display_type, "u", &result);
    EXPECT_EQ(board != nullptr, c.made);
    EXPECT_EQ(result, c.made ? kSuccess : kErrorInvalidParam);
    EXPECT_EQ(outside_.PostedCount(), c.made ? 1u : 0u);
    // The task keeps the board's implementation alive after the release.
    if (board != nullptr) board->Release();
    // Empties the queue, so that the count of posted tasks starts from 0 again in the next row.
    outside_.RunPosted();
  }
  // The result pointer is optional, also when the creation is refused.
  EXPECT_EQ(helper_.AsyncCreateLeaderboard("c", 0, 0, "u", nullptr), nullptr);
}

TEST_F(LeaderboardTest, CreatedBoardIsPrepared) {
  VelkResult result = kFailure;
  IVelkLeaderboard* board =
      helper_.AsyncCreateLeaderboard("season", 1, 2, "made", &result);
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(result, kSuccess);
  // The board is handed out before its task has run, so it is still unprepared. After Drain the
  // same call answers 0, the count of a board that exists and is empty.
  EXPECT_EQ(board->GetTotalEntriesCount(), -1);
  Drain();
  auto* event = outside_.Last<velk_event::LeaderboardCreated>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_STREQ(event->leaderboard_name.c_str(), "season");
  EXPECT_STREQ(event->user_data.c_str(), "made");
  EXPECT_EQ(event->game_id.id, kGame);
  EXPECT_EQ(event->velk_id.id, 0u);

  auto sent =
      Sent<CreateLeaderboardRequest>("LeaderboardService.CreateLeaderboard");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].game_id(), kGame);
  EXPECT_EQ(sent[0].leaderboard_name(), "season");
  EXPECT_EQ(sent[0].meta().sort_type(), 1);
  EXPECT_EQ(sent[0].meta().display_type(), 2);
  // The request carries no id, as numbering boards is up to the backend.
  EXPECT_FALSE(sent[0].meta().has_leaderboard_id());
  EXPECT_EQ(sent[0].stamp().session_id().guid().size(), 36u);
  EXPECT_FALSE(sent[0].stamp().has_credential());

  EXPECT_EQ(board->GetTotalEntriesCount(), 0);
  EnumVelkLeaderboardSortType sort{};
  EnumVelkLeaderboardDisplayType display{};
  EXPECT_EQ(board->GetLeaderboardSortType(&sort), kSuccess);
  EXPECT_EQ(board->GetLeaderboardDisplayType(&display), kSuccess);
  EXPECT_EQ(sort, 1);
  EXPECT_EQ(display, 2);
  LeaderboardParameters params;
  // An old value shows that a successful read overwrites the parameter, where a refused one leaves
  // it alone.
  params.param = "old";
  EXPECT_EQ(board->GetLeaderboardParameters(&params), kSuccess);
  EXPECT_STREQ(params.param.c_str(), "");

  // 7001: the first id of the backend's numbering.
  const qos::QosRecord qos = outside_.LastQos();
  EXPECT_EQ(qos.qos_id, 13842);
  // A creation is kind 5 in the record. The id 7001 fits the low half, so the high half is 0.
  EXPECT_EQ(qos.int_values,
            (std::vector<int32_t>{5, kHttpOk, 0, 0, kElapsedMs, 7001, 0}));
  EXPECT_EQ(qos.str_values, (std::vector<std::string>{"season"}));
  // Accepted without a find in between, which shows that the creation itself set the id.
  EXPECT_EQ(board->AsyncUploadLeaderboard(Upload(1, 3.0), "u"), kSuccess);
  board->Release();
}

TEST_F(LeaderboardTest, TakenNameLeavesTheBoardForAFind) {
  // Seeding takes the name first, so the creation below runs into an existing board.
  SeedWeekly();
  IVelkLeaderboard* board =
      helper_.AsyncCreateLeaderboard("weekly", 2, 1, "again", nullptr);
  // The board is handed out all the same: that the name is taken is known only once the task has
  // run.
  ASSERT_NE(board, nullptr);
  Drain();
  auto* created = outside_.Last<velk_event::LeaderboardCreated>();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->result, 6003);
  // The record keeps both views of the refusal, the backend's 2130008 and the 6003 the game is
  // told. The id halves are 0 because the board was not prepared.
  EXPECT_EQ(
      outside_.LastQos().int_values,
      (std::vector<int32_t>{5, kHttpOk, 2130008, 6003, kElapsedMs, 0, 0}));
  EXPECT_EQ(board->GetTotalEntriesCount(), -1);
  LeaderboardParameters params;
  EXPECT_EQ(board->GetLeaderboardParameters(&params),
            kErrorLeaderboardNotBePrepared);

  // The same object recovers with a find, and its total goes from -1 to the two seeded entries.
  auto* found = Find(*board);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->result, kSuccess);
  EXPECT_EQ(board->GetTotalEntriesCount(), 2);
  EXPECT_EQ(board->GetLeaderboardParameters(&params), kSuccess);
  EXPECT_STREQ(params.param.c_str(), R"({"season":4})");
  board->Release();
}

TEST_F(LeaderboardTest, CreationFailuresLeaveTheBoardUnprepared) {
  // Each case arranges one way for the call to fail and names the results expected in the event
  // and in the record; 2130004 is the backend's result for the case where it refuses.
  for (const CallFailure& c : CallFailures(2130004)) {
    SCOPED_TRACE(c.name);
    c.arrange(*backend_);
    IVelkLeaderboard* board =
        helper_.AsyncCreateLeaderboard("fresh", 1, 1, "u", nullptr);
    ASSERT_NE(board, nullptr);
    Drain();
    auto* event = outside_.Last<velk_event::LeaderboardCreated>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.event_result);
    EXPECT_EQ(outside_.LastQos().int_values[2], c.response_result);
    EXPECT_EQ(board->GetTotalEntriesCount(), -1);
    board->Release();
    // Sets the switches back, so that one case's refusal does not reach into the next.
    backend_->SetLeaderboardSwitches({});
  }
}

TEST_F(LeaderboardTest, BoardBeforeAFindAnswersItsStartValues) {
  auto board = Open("weekly");
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->GetLeaderboardName().c_str(), "weekly");
  EXPECT_EQ(board->GetTotalEntriesCount(), -1);
  // 9 is no start value, so reading 0 afterwards shows that the call wrote it and did not merely
  // answer kSuccess.
  EnumVelkLeaderboardSortType sort{9};
  EnumVelkLeaderboardDisplayType display{9};
  EXPECT_EQ(board->GetLeaderboardSortType(&sort), kSuccess);
  EXPECT_EQ(board->GetLeaderboardDisplayType(&display), kSuccess);
  EXPECT_EQ(sort, 0);
  EXPECT_EQ(display, 0);
  EXPECT_EQ(board->GetLeaderboardSortType(nullptr), kErrorInvalidParam);
  EXPECT_EQ(board->GetLeaderboardDisplayType(nullptr), kErrorInvalidParam);
  EXPECT_EQ(board->GetLeaderboardParameters(nullptr), kErrorInvalidParam);
  // Everything above was answered from the board's own state, without a request to the backend.
  EXPECT_TRUE(backend_->Calls().empty());
}

TEST_F(LeaderboardTest, UnpreparedBoardRefusesItsUses) {
  auto board = Open("weekly");
  LeaderboardParameters params;
  // Has to survive the refused read below, since the parameter is written only for a prepared
  // board.
  params.param = "kept";
  EXPECT_EQ(board->AsyncUploadLeaderboard(Upload(1, 5), "u"),
            kErrorLeaderboardNotBePrepared);
  // Also an upload whose type is wrong: preparation is checked first.
  EXPECT_EQ(board->AsyncUploadLeaderboard(Upload(3, 5), "u"),
            kErrorLeaderboardNotBePrepared);
  EXPECT_EQ(board->AsyncAttachSpaceWork(SpaceWorkID(5), "u"),
            kErrorLeaderboardNotBePrepared);
  EXPECT_EQ(board->GetLeaderboardParameters(&params),
            kErrorLeaderboardNotBePrepared);
  EXPECT_STREQ(params.param.c_str(), "kept");
  // An entries object is handed out even here. It was given id 0 and turns the request down
  // itself.
  IVelkLeaderboardEntries* entries = board->CreateLeaderboardEntries();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries->AsyncRequestLeaderboardEntries(
                kPlayer, RequestLeaderboardEntryParam(), "u"),
            kErrorLeaderboardNotBePrepared);
  entries->Release();
  // Each refusal came before a task was posted, so no event will follow for the game.
  EXPECT_EQ(outside_.PostedCount(), 0u);
}

TEST_F(LeaderboardTest, FindPreparesTheBoard) {
  // Kept to compare with the id in the record, which shows that the find took over the backend's
  // number.
  const uint64_t id = SeedWeekly();
  auto board = Open("weekly");
  auto* event = Find(*board);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_TRUE(event->does_exist);
  EXPECT_STREQ(event->leaderboard_name.c_str(), "weekly");
  EXPECT_STREQ(event->user_data.c_str(), "find");
  EXPECT_EQ(event->game_id.id, kGame);

  auto sent =
      Sent<FindLeaderboardRequest>("LeaderboardService.FindLeaderboard");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].game_id(), kGame);
  EXPECT_EQ(sent[0].leaderboard_name(), "weekly");
  EXPECT_EQ(sent[0].stamp().session_id().guid().size(), 36u);

  // From here on the values are the seeded ones: two entries, sort type 2 and display type 3.
  EXPECT_EQ(board->GetTotalEntriesCount(), 2);
  EnumVelkLeaderboardSortType sort{};
  EnumVelkLeaderboardDisplayType display{};
  board->GetLeaderboardSortType(&sort);
  board->GetLeaderboardDisplayType(&display);
  EXPECT_EQ(sort, 2);
  EXPECT_EQ(display, 3);
  LeaderboardParameters params;
  EXPECT_EQ(board->GetLeaderboardParameters(&params), kSuccess);
  EXPECT_STREQ(params.param.c_str(), R"({"season":4})");
  const qos::QosRecord qos = outside_.LastQos();
  EXPECT_EQ(qos.qos_id, 13842);
  // A find is kind 1. Its id is read after the state was updated, so this first find already
  // reports the new one.
  EXPECT_EQ(qos.int_values, (std::vector<int32_t>{1, kHttpOk, 0, 0, kElapsedMs,
                                                  Low(id), High(id)}));
  EXPECT_EQ(qos.str_values, (std::vector<std::string>{"weekly"}));
}

// A find that fails in any way leaves a board as it was, prepared or not.
TEST_F(LeaderboardTest, FailedFindsChangeNothing) {
  // Only "weekly" is seeded, which makes "monthly" the unknown name of the first row.
  SeedWeekly();
  struct Case {
    const char* name;
    const char* board;
    Arrange arrange;
    VelkResult event_result;
    int32_t response_result;
  } const kCases[] = {
      {"unknown name", "monthly", [](auto&) {}, kFailure, 2130001},
      {"other backend result", "weekly",
       [](auto& b) {
         b.SetLeaderboardSwitches({false, 2130003});
       },
       kFailure, 2130003},
      {"success without a description", "weekly",
       [](auto& b) {
         // The backend answers result 0 but sends no description. The record then shows 0 for the
         // backend while the event still says kFailure.
         b.SetLeaderboardSwitches({true, 0});
       },
       kFailure, 0},
      {"failed call", "weekly", FailCalls, kErrorNetworkError, 1},
      {"reply without result", "weekly",
       [](auto& b) { b.FailNext(sandbox::BackendFailure::kNoResult); },
       kErrorNetworkError, 1},
  };
  // The table runs twice, with fresh boards and with prepared ones, because a failed find must
  // neither prepare a board nor undo an earlier preparation.
  for (bool prepared_first : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (prepared_first ? ", prepared" : ""));
      auto board = Open(c.board);
      if (prepared_first) {
        // The backend does not know this name, so a find cannot prepare the board and it is given
        // a description directly.
        if (std::string(c.board) == "monthly") {
          // Prepared from a description, as a creation would.
          LeaderboardMeta meta;
          meta.set_leaderboard_id(4242);
          meta.set_leaderboard_name("monthly");
          meta.set_json_param("{}");
          static_cast<VelkLeaderboard*>(board.get())->SetLeaderboardMeta(meta);
        } else {
          ASSERT_EQ(Find(*board)->result, kSuccess);
        }
      }
      // Taken before the failing find: -1 for a fresh board, the known count for a prepared one.
      // It has to read the same afterwards.
      const int32_t total = board->GetTotalEntriesCount();
      c.arrange(*backend_);
      auto* event = Find(*board);
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(event->result, c.event_result);
      EXPECT_FALSE(event->does_exist);
      EXPECT_EQ(board->GetTotalEntriesCount(), total);
      LeaderboardParameters params;
      EXPECT_EQ(board->GetLeaderboardParameters(&params),
                prepared_first ? kSuccess : kErrorLeaderboardNotBePrepared);
      const qos::QosRecord qos = outside_.LastQos();
      ASSERT_EQ(qos.int_values.size(), 7u);
      EXPECT_EQ(qos.int_values[2], c.response_result);
      // Numbers 2 and 3 are checked apart because they can differ: a failed call has 1 as the
      // backend's result and kErrorNetworkError as the event's.
      EXPECT_EQ(qos.int_values[3], c.event_result);
      if (c.event_result == kErrorNetworkError) {
        EXPECT_NE(qos.int_values[1], 0);  // the channel's code or status
      }
      // The low half of the id comes from the board and not from the failed reply, so it is 0 only
      // for a board that was never prepared.
      EXPECT_EQ(qos.int_values[5] != 0, prepared_first);
      backend_->SetLeaderboardSwitches({});
    }
  }
}

TEST_F(LeaderboardTest, PreparedUploadTakesOnlyTypes1And2) {
  SeedWeekly();
  auto board = Open("weekly");
  ASSERT_EQ(Find(*board)->result, kSuccess);
  // The board is prepared first, because otherwise the missing preparation would be the answer for
  // every type and the type check would not be reached.
  struct Case {
    int32_t type;
    VelkResult answer;
  } const kCases[] = {{0, kErrorInvalidParam},
                      {3, kErrorInvalidParam},
                      {-1, kErrorInvalidParam},
                      {1, kSuccess},
                      {2, kSuccess}};
  for (const Case& c : kCases) {
    EXPECT_EQ(board->AsyncUploadLeaderboard(Upload(c.type, 1), "u"), c.answer)
        << c.type;
  }
  // Only types 1 and 2 left a task behind. They are not run here, so the count covers the whole
  // loop.
  EXPECT_EQ(outside_.PostedCount(), 2u);
}

TEST_F(LeaderboardTest, UploadReportsTheBackendsRanks) {
  const uint64_t id = SeedWeekly();
  auto board = Open("weekly");
  ASSERT_EQ(Find(*board)->result, kSuccess);
  // The rows build on each other and must keep their order. Against 500 and 300, a score of 400
  // ranks 2nd; 100 is kept out; 600 goes to 1st; type 1 then forces in 0, which falls behind both
  // others to 3rd.
  struct Case {
    const char* name;
    int32_t type;
    double score;
    bool better;
    int32_t old_rank;
    int32_t new_rank;
  } const kCases[] = {
      {"first upload", 2, 400.0, true, 0, 2},
      {"a worse score kept out", 2, 100.0, false, 2, 2},
      {"a better score taken", 2, 600.0, true, 2, 1},
      {"a worse score forced in", 1, 0.0, false, 1, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(board->AsyncUploadLeaderboard(Upload(c.type, c.score, "x"), "up"),
              kSuccess);
    Drain();
    auto* event = outside_.Last<velk_event::LeaderboardUploaded>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, kSuccess);
    EXPECT_EQ(event->score, c.score);
    // Follows the backend's flag and not the change of rank: the last row stores its score, yet
    // reports no better one.
    EXPECT_EQ(event->better_score, c.better);
    EXPECT_EQ(event->old_rank, c.old_rank);
    EXPECT_EQ(event->new_rank, c.new_rank);
    EXPECT_STREQ(event->leaderboard_name.c_str(), "weekly");
    EXPECT_STREQ(event->user_data.c_str(), "up");
    // An upload is kind 2 and has the same seven numbers as a find, but no string with the board's
    // name.
    EXPECT_EQ(outside_.LastQos().int_values,
              (std::vector<int32_t>{2, kHttpOk, 0, 0, kElapsedMs, Low(id),
                                    High(id)}));
    EXPECT_TRUE(outside_.LastQos().str_values.empty());
  }
  auto sent =
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard");
  ASSERT_EQ(sent.size(), 4u);
  // The last request is the forced one, with type 1 and score 0, which makes it the one to show
  // that a zero is sent.
  EXPECT_EQ(sent[3].game_id(), kGame);
  EXPECT_EQ(sent[3].leaderboard_id(), id);
  EXPECT_EQ(sent[3].src_velk_id(), kPlayer);
  EXPECT_EQ(sent[3].upload_type(), 1);
  // A score of 0 still goes out.
  EXPECT_TRUE(sent[3].has_score());
  EXPECT_EQ(sent[3].additional_info(), "x");
}

TEST_F(LeaderboardTest, UploadTextEndsAtItsFirstNul) {
  SeedWeekly();
  auto board = Open("weekly");
  ASSERT_EQ(Find(*board)->result, kSuccess);
  UploadLeaderboardParam param = Upload(1, 2.0);
  // The length is given because the literal holds a NUL; without it only "ab" would be assigned
  // and the test would prove nothing.
  param.data.additional_infomation.assign("ab\0cd", 5);
  ASSERT_EQ(board->AsyncUploadLeaderboard(param, "u"), kSuccess);
  Drain();
  auto sent =
      Sent<UploadLeaderboardRequest>("LeaderboardService.UploadLeaderboard");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].additional_info(), "ab");
}

TEST_F(LeaderboardTest, FailedUploadsStillCarryTheScore) {
  SeedWeekly();
  auto board = Open("weekly");
  ASSERT_EQ(Find(*board)->result, kSuccess);
  // Needs the prepared board from above, as otherwise the upload would be refused before any call
  // could fail.
  for (const CallFailure& c : CallFailures(2130005)) {
    SCOPED_TRACE(c.name);
    c.arrange(*backend_);
    ASSERT_EQ(board->AsyncUploadLeaderboard(Upload(2, 42.5), "u"), kSuccess);
    Drain();
    auto* event = outside_.Last<velk_event::LeaderboardUploaded>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.event_result);
    EXPECT_EQ(event->score, 42.5);
    // The reply's fields are not copied on a failure, so the flag and both ranks keep their start
    // values.
    EXPECT_FALSE(event->better_score);
    EXPECT_EQ(event->new_rank, 0);
    EXPECT_EQ(event->old_rank, 0);
    EXPECT_EQ(outside_.LastQos().int_values[2], c.response_result);
    backend_->SetLeaderboardSwitches({});
  }
}

TEST_F(LeaderboardTest, AttachSendsTheSpaceWork) {
  const uint64_t id = SeedWeekly();
  auto board = Open("weekly");
  ASSERT_EQ(Find(*board)->result, kSuccess);
  ASSERT_EQ(board->AsyncUploadLeaderboard(Upload(1, 1.0), "u"), kSuccess);
  Drain();
  // Wider than 32 bits, so an id cut short on its way to the request or the event would show.
  const SpaceWorkID work(0x1234567890ull);
  ASSERT_EQ(board->AsyncAttachSpaceWork(work, "ugc"), kSuccess);
  Drain();
  auto* event = outside_.Last<velk_event::LeaderboardAttachSpaceWork>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_EQ(event->spacework_id.id, work.id);
  EXPECT_STREQ(event->user_data.c_str(), "ugc");
  // An attachment is kind 4, and the id in its record is the board's, not that of the space work.
  EXPECT_EQ(
      outside_.LastQos().int_values,
      (std::vector<int32_t>{4, kHttpOk, 0, 0, kElapsedMs, Low(id), High(id)}));
  auto sent = Sent<AttachLeaderboardUGCRequest>(
      "LeaderboardService.AttachLeaderboardUGC");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].leaderboard_id(), id);
  EXPECT_EQ(sent[0].src_velk_id(), kPlayer);
  EXPECT_EQ(sent[0].ugc_id(), work.id);

  // Refused by the backend: the id is still the event's.
  backend_->SetLeaderboardSwitches({false, 2130007});
  // An id of 0 still gets kSuccess, because the call answers only for the posting; the refusal
  // arrives with the event.
  ASSERT_EQ(board->AsyncAttachSpaceWork(SpaceWorkID(0), "ugc"), kSuccess);
  Drain();
  event = outside_.Last<velk_event::LeaderboardAttachSpaceWork>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kFailure);
  EXPECT_EQ(event->spacework_id.id, 0u);
  EXPECT_EQ(outside_.LastQos().int_values[2], 2130007);
}

TEST(LeaderboardStateTest, DescriptionGivesTheState) {
  // 0x7FFFFFFF is the largest count that passes unchanged; the rows above it must all give that
  // same limit.
  struct Case {
    uint64_t entry_count;
    int32_t total;
  } const kCases[] = {
      {0, 0},
      {5, 5},
      {0x7FFFFFFFull, 0x7FFFFFFF},
      // Beyond 31 bits a count keeps its size instead of reading as -1 or 5.
      {0xFFFFFFFFull, std::numeric_limits<int32_t>::max()},
      {0x100000005ull, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : kCases) {
    LeaderboardMeta meta;
    meta.set_leaderboard_id(9);
    meta.set_entry_count(c.entry_count);
    EXPECT_EQ(StateOfMeta(meta).total_entries, c.total) << c.entry_count;
  }
  // Goes through the four pairings of a description being present and an id being set. Only both
  // together make a usable board, so neither half of the check can be dropped.
  LeaderboardMeta meta;
  EXPECT_FALSE(DescribesABoard(false, meta));
  EXPECT_FALSE(DescribesABoard(true, meta));
  meta.set_leaderboard_id(1);
  EXPECT_FALSE(DescribesABoard(false, meta));
  EXPECT_TRUE(DescribesABoard(true, meta));
}

}  // namespace
}  // namespace velk
