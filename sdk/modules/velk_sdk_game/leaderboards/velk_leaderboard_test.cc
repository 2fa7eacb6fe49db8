/*
 * Checks how boards, entries objects and the helper answer when they are built on an empty
 * shared_ptr, and then how the library's own helper and its boards start out. A table pairs
 * operations with the value they must return; one loop runs each row against fresh objects and
 * compares a text snapshot of the outputs before and after, so a write that the return value hides
 * still fails. Separate tests cover what does not fit the table: a returned struct, objects handed
 * out as pointers, and entries that outlive their board.
 */
#include "sdk/public/velk_leaderboard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "sdk/modules/velk_sdk_game/factory/untouched_outputs.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"

namespace velk {
namespace {

// The implementation's own setter is no operation of the interface, so it
// takes no slot a game could reach.
TEST(LeaderboardInterfacesTest, SetLeaderboardMetaIsNoVirtualOperation) {
  EXPECT_EQ(VirtualSlotOf(&VelkLeaderboard::SetLeaderboardMeta), -1);
}

// Outputs of the leaderboard records beside the common ones.
struct BoardOutputs : UntouchedOutputs {
  // Seeds the outputs with recognisable values such as 9, 3.5 and "kept", because a zero or an
  // empty string written over an untouched default would not show in the snapshot.
  BoardOutputs() {
    parameters.param = "kept";
    entry.player_id = 9;
    entry.data.score = 3.5;
    entry.data.additional_infomation = "kept";
  }
  // Joins the base snapshot and the board fields into one string, so a single comparison covers
  // them all. Doubles go through std::to_string, which prints six decimals: 3.5 becomes 3.500000,
  // and a change too small for those digits is not seen. A new output field must be added here
  // too, or writes to it go unnoticed.
  std::string Snapshot() const {
    return UntouchedOutputs::Snapshot() + '|' + parameters.param.c_str() + '|' +
           std::to_string(sort_type) + '|' + std::to_string(display_type) +
           '|' + std::to_string(entry.player_id.id) + '|' +
           std::to_string(entry.data.score) + '|' +
           entry.data.additional_infomation.c_str();
  }
  LeaderboardParameters parameters;
  EnumVelkLeaderboardSortType sort_type{55};
  EnumVelkLeaderboardDisplayType display_type{66};
  LeaderboardEntry entry;
};

// One row of the table: `operation` labels a failure, and `call` turns whatever the operation
// returns into an int64_t, so results, counts and ids all compare against one type.
struct NeutralCase {
  const char* operation;
  std::function<int64_t(IVelkLeaderboard&, IVelkLeaderboardEntries&,
                        BoardOutputs&)>
      call;
  int64_t expected;
};

// The lambdas take auto parameters, which are bound to the interface references once a lambda is
// stored in the std::function. The calls therefore go through IVelkLeaderboard and
// IVelkLeaderboardEntries, not through the concrete classes.
const NeutralCase kNeutralCases[] = {
    {"Board GetComponentVersion",
     [](auto& board, auto&, auto&) {
       return static_cast<int64_t>(board.GetComponentVersion());
     },
     0},
    {"Board GetLeaderboardName is empty, not null",
     [](auto& board, auto&, auto&) {
       VelkString name = board.GetLeaderboardName();
       // Folds two checks into one number: a null pointer gives -1 and a name of six characters
       // gives 6, so the expected 0 proves both a non-null pointer and an empty name.
       return name.c_str() == nullptr ? -1 : int64_t{name.size()};
     },
     0},
    {"Board GetTotalEntriesCount is -1",
     [](auto& board, auto&, auto&) {
       return int64_t{board.GetTotalEntriesCount()};
     },
     -1},
    {"Board AsyncGetLeaderboard",
     [](auto& board, auto&, auto&) {
       return int64_t{board.AsyncGetLeaderboard("data")};
     },
     1},
    {"Board GetLeaderboardParameters",
     [](auto& board, auto&, auto& out) {
       return int64_t{board.GetLeaderboardParameters(&out.parameters)};
     },
     1},
    {"Board AsyncUploadLeaderboard",
     [](auto& board, auto&, auto&) {
       UploadLeaderboardParam upload;
       // The request is filled in, so the expected 1 cannot be put down to an empty request.
       upload.type = EnumVelkLeaderboardUploadType{1};
       upload.data.score = 10;
       return int64_t{board.AsyncUploadLeaderboard(upload, "data")};
     },
     1},
    {"Board GetLeaderboardSortType",
     [](auto& board, auto&, auto& out) {
       return int64_t{board.GetLeaderboardSortType(&out.sort_type)};
     },
     1},
    {"Board GetLeaderboardDisplayType",
     [](auto& board, auto&, auto& out) {
       return int64_t{board.GetLeaderboardDisplayType(&out.display_type)};
     },
     1},
    // Without an implementation that answer comes before the null check.
    {"Board GetLeaderboardSortType with a null output",
     [](auto& board, auto&, auto&) {
       return int64_t{board.GetLeaderboardSortType(nullptr)};
     },
     1},
    {"Board GetLeaderboardDisplayType with a null output",
     [](auto& board, auto&, auto&) {
       return int64_t{board.GetLeaderboardDisplayType(nullptr)};
     },
     1},
    {"Board AsyncAttachSpaceWork",
     [](auto& board, auto&, auto&) {
       return int64_t{board.AsyncAttachSpaceWork(SpaceWorkID(5), "data")};
     },
     1},
    {"Entries GetComponentVersion",
     [](auto&, auto& entries, auto&) {
       return static_cast<int64_t>(entries.GetComponentVersion());
     },
     0},
    {"Entries GetVelkID",
     [](auto&, auto& entries, auto&) {
       return static_cast<int64_t>(entries.GetVelkID().id);
     },
     0},
    {"Entries GetLeaderboardName is empty, not null",
     [](auto&, auto& entries, auto&) {
       VelkString name = entries.GetLeaderboardName();
       return name.c_str() == nullptr ? -1 : int64_t{name.size()};
     },
     0},
    {"Entries AsyncRequestLeaderboardEntries",
     [](auto&, auto& entries, auto&) {
       RequestLeaderboardEntryParam param;
       param.type = kLeaderboardFriends;
       return int64_t{
           entries.AsyncRequestLeaderboardEntries(VelkID(3), param, "data")};
     },
     1},
    {"Entries GetEntriesCount",
     [](auto&, auto& entries, auto&) {
       return int64_t{entries.GetEntriesCount()};
     },
     0},
    {"Entries GetLeaderboardEntry",
     [](auto&, auto& entries, auto& out) {
       // Index 0 is already past the end of a list that reports 0 entries; the entry passed in
       // must keep player 9 and score 3.5.
       return int64_t{entries.GetLeaderboardEntry(0, &out.entry)};
     },
     1},
};

TEST(LeaderboardObjectsTest,
     WithoutImplementationAnswerNeutralAndWriteNothing) {
  for (const NeutralCase& c : kNeutralCases) {
    // New objects and outputs for each row keep one operation's effects out of the next. These
    // objects live on the stack and are not given back through Release.
    VelkLeaderboard board(std::shared_ptr<VelkLeaderboard::Impl>{});
    VelkLeaderboardEntries entries(
        std::shared_ptr<VelkLeaderboardEntries::Impl>{});
    BoardOutputs outputs;
    const std::string before = outputs.Snapshot();
    EXPECT_EQ(c.call(board, entries, outputs), c.expected) << c.operation;
    // For the sort type row, for example, the call must return 1 and the text must still contain
    // the seeded 55.
    EXPECT_EQ(outputs.Snapshot(), before) << c.operation;
  }
}

TEST(LeaderboardObjectsTest, EntriesParamWithoutImplementationIsTheDefault) {
  VelkLeaderboardEntries entries(
      std::shared_ptr<VelkLeaderboardEntries::Impl>{});
  // A returned struct cannot be folded into the table's int64_t, so its fields are checked one by
  // one against zero and false.
  RequestLeaderboardEntryParam param = entries.GetEntriesParam();
  EXPECT_EQ(param.type, 0);
  EXPECT_EQ(param.range_start, 0);
  EXPECT_EQ(param.range_end, 0);
  EXPECT_FALSE(param.user_coordinate);
}

TEST(LeaderboardObjectsTest, CreateLeaderboardEntriesAlwaysMakesAnObject) {
  // Made with new, since this test gives its objects back through Release, unlike the stack
  // objects of the table test.
  IVelkLeaderboard* board =
      new VelkLeaderboard(std::shared_ptr<VelkLeaderboard::Impl>{});
  IVelkLeaderboardEntries* first = board->CreateLeaderboardEntries();
  IVelkLeaderboardEntries* second = board->CreateLeaderboardEntries();
  // ASSERT rather than EXPECT: the lines below dereference both pointers, so a null one has to end
  // the test here.
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two calls must give two objects; with a shared one, the first Release would also touch
  // `second`, which is still used after the board is released.
  EXPECT_NE(first, second);
  VelkString name = first->GetLeaderboardName();
  ASSERT_NE(name.c_str(), nullptr);
  EXPECT_STREQ(name.c_str(), "");
  EXPECT_EQ(first->GetVelkID().id, 0u);
  first->Release();
  // An entries object does not depend on the board that made it.
  board->Release();
  EXPECT_EQ(second->GetEntriesCount(), 0);
  second->Release();
}

TEST(LeaderboardHelperTest, WithoutImplementationOpensNothing) {
  VelkLeaderboardHelper helper(std::shared_ptr<VelkLeaderboardHelper::Pimpl>{});
  EXPECT_EQ(helper.OpenLeaderboard("weekly"), nullptr);
  // The 99 is placed beforehand, so finding it again after the call shows that the null board
  // comes back with no result code stored.
  VelkResult result = static_cast<VelkResult>(99);
  EXPECT_EQ(helper.AsyncCreateLeaderboard("weekly", 1, 1, "data", &result),
            nullptr);
  EXPECT_EQ(result, 99);
  // A null result pointer is accepted as well and gives the same null board.
  EXPECT_EQ(helper.AsyncCreateLeaderboard("weekly", 1, 1, "data", nullptr),
            nullptr);
}

// The library's own objects: one helper, whose boards keep their name and
// start unprepared, and whose entries objects start empty.
TEST(LeaderboardHelperTest, LibraryHelperOpensUnpreparedBoards) {
  VelkLeaderboardHelper& helper = VelkLeaderboardHelper::Instance();
  EXPECT_EQ(&helper, &VelkLeaderboardHelper::Instance());
  IVelkLeaderboard* board = helper.OpenLeaderboard("weekly");
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->GetLeaderboardName().c_str(), "weekly");
  // The same -1 as from a board without an implementation, so the count alone does not tell the
  // two apart.
  EXPECT_EQ(board->GetTotalEntriesCount(), -1);
  IVelkLeaderboardEntries* entries = board->CreateLeaderboardEntries();
  // Released before its entries object is used, so the name read below has to come from what the
  // entries object itself can still reach.
  board->Release();
  ASSERT_NE(entries, nullptr);
  EXPECT_STREQ(entries->GetLeaderboardName().c_str(), "weekly");
  EXPECT_EQ(entries->GetEntriesCount(), 0);
  // The refusal arrives at once as the return value of the request.
  EXPECT_EQ(entries->AsyncRequestLeaderboardEntries(
                VelkID(3), RequestLeaderboardEntryParam(), "data"),
            kErrorLeaderboardNotBePrepared);
  entries->Release();

  // Both classes can also be built straight from a name, without going through the helper.
  VelkLeaderboard named("daily");
  EXPECT_STREQ(named.GetLeaderboardName().c_str(), "daily");
  VelkLeaderboardEntries of_id("daily", 0);
  EXPECT_STREQ(of_id.GetLeaderboardName().c_str(), "daily");
}

}  // namespace
}  // namespace velk
