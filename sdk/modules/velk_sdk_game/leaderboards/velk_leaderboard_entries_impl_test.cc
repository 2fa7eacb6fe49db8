/*
 * Exercises the entries object against a seeded backend, from the request through the posted task
 * to the event, the stored list and the QoS record. Posted tasks wait until a test runs them, so
 * most checks are made on one thread and in a fixed order; the last test moves the downloads to a
 * second thread. The expected players follow from the five seeded entries and the two seeded
 * friends, so a change to the seeds means reworking the case tables.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_test_support.h"

namespace velk {
namespace {

using leaderboard_test::BackendTest;
using leaderboard_test::CallFailure;
using leaderboard_test::CallFailures;
using leaderboard_test::kElapsedMs;
using leaderboard_test::kGame;
using leaderboard_test::kHttpOk;
using leaderboard_test::kPlayer;

// Non-zero in both 32-bit halves: an id cut to its low half would come back as 0x99 and fail the
// player lists.
constexpr uint64_t kFriend = 0x0100000000000099ull;

RequestLeaderboardEntryParam Param(int32_t type, int32_t start, int32_t end,
                                   bool user_coordinate) {
  RequestLeaderboardEntryParam param;
  param.type = EnumVelkLeaderboardEntryRequestType{type};
  param.range_start = start;
  param.range_end = end;
  param.user_coordinate = user_coordinate;
  return param;
}

class LeaderboardEntriesTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The scores fall from 500 to 100 in the order listed, so the ranks run from 1 to 5 the same
    // way: kPlayer is second and kFriend third.
    sandbox::SeededLeaderboard board;
    board.name = "weekly";
    board.sort_type = 2;
    board.entries = {{11, 500.0, "first", 0},
                     {kPlayer, 400.0, "mine", 0x55},
                     {kFriend, 300.0, "friend", 0},
                     {14, 200.0, "fourth", 0},
                     {15, 100.0, "fifth", 0}};
    id_ = backend_->SeedLeaderboard(kGame, board);
    // Neither 11 nor 14 is a friend, so a friends download must skip ranks 1 and 4.
    backend_->SeedFriends(kPlayer, {kFriend, 15});
    impl_ = std::make_shared<VelkLeaderboardEntries::Impl>("weekly", id_,
                                                           outside_.Make());
    entries_ = std::make_unique<VelkLeaderboardEntries>(impl_);
  }

  // Requests, runs the task and answers the event.
  velk_event::LeaderboardEntryReceived* Request(
      VelkID player, const RequestLeaderboardEntryParam& param) {
    EXPECT_EQ(entries_->AsyncRequestLeaderboardEntries(player, param, "dl"),
              kSuccess);
    // Repeats until RunPosted answers 0, so that work posted while a task was running is done too
    // before the event is looked up.
    while (outside_.RunPosted() != 0) {
    }
    return outside_.Last<velk_event::LeaderboardEntryReceived>();
  }
  // Reads through the public object, so each use also checks that every index below the count can
  // be read.
  std::vector<uint64_t> Players() {
    std::vector<uint64_t> players;
    for (int32_t i = 0; i < entries_->GetEntriesCount(); ++i) {
      LeaderboardEntry entry;
      EXPECT_EQ(entries_->GetLeaderboardEntry(i, &entry), kSuccess);
      players.push_back(entry.player_id.id);
    }
    return players;
  }
  DownloadLeaderboardRequest LastSent() {
    auto sent = Sent<DownloadLeaderboardRequest>(
        "LeaderboardService.DownloadLeaderboard");
    // An empty request stands in when nothing was sent, as back() on an empty vector is undefined;
    // the comparisons then fail in the ordinary way.
    return sent.empty() ? DownloadLeaderboardRequest() : sent.back();
  }

  uint64_t id_ = 0;
  std::shared_ptr<VelkLeaderboardEntries::Impl> impl_;
  std::unique_ptr<VelkLeaderboardEntries> entries_;
};

TEST_F(LeaderboardEntriesTest, RefusedRequestsPostNothing) {
  // Id 0 is the only thing wrong with this first request: it names a player and a range, so the
  // refusal can only come from the id.
  VelkLeaderboardEntries unprepared(
      std::make_shared<VelkLeaderboardEntries::Impl>("weekly", 0,
                                                     outside_.Make()));
  EXPECT_EQ(unprepared.AsyncRequestLeaderboardEntries(
                kPlayer, Param(1, 1, 3, true), "u"),
            kErrorLeaderboardNotBePrepared);
  EXPECT_EQ(entries_->AsyncRequestLeaderboardEntries(
                VelkID(0), Param(kLeaderboardFriends, 0, 0, false), "u"),
            kErrorInvalidParam);
  EXPECT_EQ(outside_.PostedCount(), 0u);
  // Nothing of a refused request is kept.
  EXPECT_EQ(entries_->GetVelkID().id, 0u);
  // Type 0 is the value of a fresh object. It is still there because parameters are stored by the
  // task, and no task was posted.
  EXPECT_EQ(entries_->GetEntriesParam().type, 0);
}

TEST_F(LeaderboardEntriesTest, RangeGoesOutOnlyWhenTheGameGivesIt) {
  // Ranks 2 to 3 are kPlayer and kFriend, and 4 to 5 are 14 and 15. Around kPlayer at rank 2, the
  // range -1 to 1 covers ranks 1 to 3. The two cases that expect no range still pass one, 4 to 5
  // and 9 to 9, to show that it is dropped.
  struct Case {
    const char* name;
    uint64_t player;
    RequestLeaderboardEntryParam param;
    bool sends_player;
    bool sends_range;
    std::vector<uint64_t> players;
  } const kCases[] = {
      {"no player: a window of ranks",
       0,
       Param(1, 2, 3, false),
       false,
       true,
       {kPlayer, kFriend}},
      {"a player, own coordinates",
       kPlayer,
       Param(1, 4, 5, true),
       true,
       true,
       {14, 15}},
      {"a player, the backend's window",
       kPlayer,
       Param(2, 4, 5, false),
       true,
       false,
       {kPlayer}},
      {"around the player",
       kPlayer,
       Param(2, -1, 1, true),
       true,
       true,
       {11, kPlayer, kFriend}},
      {"friends",
       kPlayer,
       Param(kLeaderboardFriends, 9, 9, false),
       true,
       false,
       {kPlayer, kFriend, 15}},
  };
  // The cases share one entries object, so each download must also replace the list left by the
  // case before.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* event = Request(c.player, c.param);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, kSuccess);
    const DownloadLeaderboardRequest sent = LastSent();
    EXPECT_EQ(sent.game_id(), kGame);
    EXPECT_EQ(sent.leaderboard_id(), id_);
    EXPECT_EQ(sent.download_type(), c.param.type);
    EXPECT_EQ(sent.has_src_velk_id(), c.sends_player);
    EXPECT_EQ(sent.src_velk_id(), c.player);
    EXPECT_EQ(sent.has_range_start(), c.sends_range);
    EXPECT_EQ(sent.has_range_end(), c.sends_range);
    if (c.sends_range) {
      EXPECT_EQ(sent.range_start(), c.param.range_start);
      EXPECT_EQ(sent.range_end(), c.param.range_end);
    }
    // Fields this download has no use for must stay unset.
    EXPECT_EQ(sent.user_velk_id_size(), 0);
    EXPECT_FALSE(sent.has_only_need_rank());
    // A GUID in its text form has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(sent.stamp().session_id().guid().size(), 36u);
    EXPECT_EQ(Players(), c.players);

    const qos::QosRecord qos = outside_.LastQos();
    EXPECT_EQ(qos.qos_id, 13842);
    // A range that was not sent is recorded as 0, not as the numbers the game passed.
    const int32_t start = c.sends_range ? c.param.range_start : 0;
    const int32_t end = c.sends_range ? c.param.range_end : 0;
    // The first four values come from QosHead, the other nine from the download in the order it
    // appends them. The fixed 0 after the board's id is its high half, so the seeded id has to fit
    // in 32 bits.
    EXPECT_EQ(
        qos.int_values,
        (std::vector<int32_t>{
            3, kHttpOk, 0, 0, static_cast<int32_t>(c.players.size()),
            kElapsedMs, static_cast<int32_t>(id_), 0,
            static_cast<int32_t>(static_cast<uint32_t>(c.player)),
            static_cast<int32_t>(c.player >> 32), c.param.type, start, end}));
    EXPECT_EQ(entries_->GetVelkID().id, c.player);
    EXPECT_EQ(entries_->GetEntriesParam().range_start, c.param.range_start);
    EXPECT_EQ(entries_->GetEntriesParam().user_coordinate,
              c.param.user_coordinate);
  }
}

TEST_F(LeaderboardEntriesTest, EntriesReadByIndex) {
  auto* event = Request(0, Param(1, 1, 2, false));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_STREQ(event->leaderboard_name.c_str(), "weekly");
  EXPECT_STREQ(event->user_data.c_str(), "dl");
  EXPECT_EQ(event->game_id.id, kGame);
  ASSERT_EQ(entries_->GetEntriesCount(), 2);
  LeaderboardEntry entry;
  // Indexes count from 0 and ranks from 1, so index 1 holds rank 2.
  ASSERT_EQ(entries_->GetLeaderboardEntry(1, &entry), kSuccess);
  EXPECT_EQ(entry.player_id.id, kPlayer);
  EXPECT_EQ(entry.data.score, 400.0);
  EXPECT_EQ(entry.data.rank, 2);
  EXPECT_EQ(entry.data.spacework_id.id, 0x55u);
  EXPECT_STREQ(entry.data.additional_infomation.c_str(), "mine");

  LeaderboardEntry kept;
  // A marker no seeded entry has, so a refused read that still wrote to its output would show.
  kept.player_id = 77;
  // With two entries, 2 is the first index past the end; -1 checks the lower bound and 1000 a
  // value far outside.
  for (int32_t index : {2, -1, 1000}) {
    EXPECT_EQ(entries_->GetLeaderboardEntry(index, &kept), kErrorInvalidParam)
        << index;
  }
  EXPECT_EQ(kept.player_id.id, 77u);
  EXPECT_EQ(entries_->GetLeaderboardEntry(0, nullptr), kErrorInvalidParam);
}

TEST_F(LeaderboardEntriesTest, TextOfAnEntryEndsAtItsFirstNul) {
  DownloadLeaderboardResponse reply;
  reply.set_result(0);
  auto* e = reply.add_leaderboard_entry();
  e->set_velk_id(3);
  // The explicit length keeps the bytes after the NUL; without it the string would end at "ab"
  // before the code under test saw it.
  e->set_additional_info(std::string("ab\0cd", 5));
  std::vector<LeaderboardEntry> entries = EntriesOfReply(reply);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data.additional_infomation.size(), 2u);
  EXPECT_STREQ(entries[0].data.additional_infomation.c_str(), "ab");
}

TEST_F(LeaderboardEntriesTest, FailedDownloadKeepsTheEarlierEntries) {
  ASSERT_EQ(Request(0, Param(1, 1, 3, false))->result, kSuccess);
  for (const CallFailure& c : CallFailures(2130006)) {
    SCOPED_TRACE(c.name);
    c.arrange(*backend_);
    // Asks for ranks 4 to 5 while the list holds 1 to 3, so entries wrongly taken from this
    // request could not pass for the earlier ones.
    auto* event = Request(kPlayer, Param(1, 4, 5, true));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->result, c.event_result);
    EXPECT_EQ(Players(), (std::vector<uint64_t>{11, kPlayer, kFriend}));
    const qos::QosRecord qos = outside_.LastQos();
    EXPECT_EQ(qos.int_values[2], c.response_result);
    EXPECT_EQ(qos.int_values[4], 0);  // no entries received
    // The parameters are the failed request's.
    EXPECT_EQ(entries_->GetEntriesParam().range_start, 4);
    // Clears the arranged failure so that it does not carry over into the next case.
    backend_->SetLeaderboardSwitches({});
  }
}

// The game's thread reads while downloads replace the list: every read sees
// one whole list, the old or the new.
TEST_F(LeaderboardEntriesTest, ReadsDuringADownloadSeeAWholeList) {
  // Loads two entries before the thread starts, so the reader can never meet an empty list and
  // only the counts 2 and 5 are possible.
  ASSERT_EQ(Request(0, Param(1, 1, 2, false))->result, kSuccess);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Even rounds fetch five entries and odd rounds two. The last round is 5, which is why the
    // final count is 2.
    for (int i = 0; i < 6; ++i) {
      entries_->AsyncRequestLeaderboardEntries(
          0, Param(1, 1, i % 2 == 0 ? 5 : 2, false), "dl");
      outside_.RunPosted();
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    const int32_t count = entries_->GetEntriesCount();
    EXPECT_TRUE(count == 2 || count == 5) << count;
    LeaderboardEntry entry;
    // The count and this read take the lock separately, so the list may change in between. Index 1
    // exists in both lists and holds the same player, which makes the check valid either way.
    if (entries_->GetLeaderboardEntry(1, &entry) == kSuccess) {
      EXPECT_EQ(entry.player_id.id, kPlayer);
      EXPECT_STREQ(entry.data.additional_infomation.c_str(), "mine");
    }
    entries_->GetEntriesParam();
    entries_->GetVelkID();
    ++reads;
  }
  // The final count is settled only once the thread has finished its last download.
  worker.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(entries_->GetEntriesCount(), 2);
}

}  // namespace
}  // namespace velk
