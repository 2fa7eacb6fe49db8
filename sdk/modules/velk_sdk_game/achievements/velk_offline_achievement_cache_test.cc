/*
 * Drives the store through its public calls and checks both what it answers and what reaches the
 * file. One test writes real settings files under a temporary folder; the others use fake files
 * whose document, result codes and write count a test can set or read. Game and player ids come
 * from the process-wide CommonInfo instance, so the fixtures set them before each test and tests
 * change them to switch player or game. The typical path is to plant or add a record, make a call,
 * then compare the list read back with the file's state.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/common/json_text.h"
#include "sdk/common/velk_settings.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_test_support.h"

namespace velk {
namespace {

using achievement_test::FakeFiles;
using achievement_test::kGame;
using achievement_test::kPlayer;

// A fixed clock, so action times can be compared exactly; tests move on from it in known steps
// such as kNow + 60.
constexpr uint32_t kNow = 1700000000;

// An `unlock` of 0 makes a progress entry, anything else an unlocked one. The action time is left
// unset, because the store stamps it from its own clock when the entry is added.
offline::SinglePendingAchievement Pending(const std::string& name,
                                          uint32_t value, uint32_t max,
                                          uint32_t unlock = 0) {
  offline::SinglePendingAchievement entry;
  entry.set_name(name);
  entry.set_current_value(value);
  entry.set_max_value(max);
  entry.set_unlock_time(unlock);
  return entry;
}

class OfflineStoreTest : public ::testing::Test {
 protected:
  // CommonInfo outlives a single test, and some tests leave another player or a zero game id
  // behind, so both ids are put back here. `store_` is already constructed when this runs, which
  // works because it looks the ids up when it is called.
  void SetUp() override {
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  }

  // Returns a reference into the fake, so a test can plant a document or a failure code before the
  // store opens the file, and inspect the result afterwards.
  FakeFiles::File& UserFile(uint64_t player = kPlayer, uint64_t game = kGame) {
    return files_.files[FakeFiles::KeyOf(player, game, "achievement")];
  }

  uint32_t now_ = kNow;
  FakeFiles files_;
  // Keep this member after `now_` and `files_`: members are built in declaration order and
  // destroyed in reverse, so both exist for as long as the store can use them. The clock reads
  // `now_` at each call, so a test that changes it affects later action times.
  VelkOfflineAchievementCache store_{CommonInfo::Instance(),
                                     [this] { return now_; }, files_.Opener()};
};

// The real settings files under a temporary user data folder.
TEST(OfflineStoreFileTest, PendingRecordIsStoredEncipheredAndReadBack) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("velk_offline_ach_" + std::to_string(::getpid()));
  // A failed ASSERT returns before the clean-up at the end, so a folder left by an earlier run may
  // still be here.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::u16string wide;
  // Widens one byte to one char16_t, which fits an ASCII path.
  for (char c : dir.string()) wide.push_back(static_cast<char16_t>(c));
  CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath, wide);
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  {
    // The inner scope destroys this store before the file is read, so what follows sees what is on
    // disk and not what was held in memory.
    VelkOfflineAchievementCache store(
        CommonInfo::Instance(), [] { return kNow; }, LibrarySettingsOpener());
    ASSERT_EQ(store.AddPendingAchievement(Pending("first", 3, 10)), 0);
  }
  // The game folder comes before the player folder, although the opener takes the player id first.
  const std::filesystem::path file = dir / "app_settings" /
                                     std::to_string(kGame) /
                                     std::to_string(kPlayer) / "achievement";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  Json::Value root;
  ASSERT_TRUE(ParseJsonText(text.str(), &root));
  // The record is a single text value, "achv", inside the "pending_achv" object; removing that
  // outer key removes the whole record.
  ASSERT_TRUE(root["pending_achv"]["achv"].isString());
  std::string bytes;
  ASSERT_TRUE(DecodeRecord(root["pending_achv"]["achv"].asString(), &bytes));
  offline::PendingAchievementInfo record;
  ASSERT_TRUE(record.ParseFromString(bytes));
  EXPECT_EQ(record.game_id(), kGame);
  EXPECT_EQ(record.velk_id(), kPlayer);
  ASSERT_EQ(record.pending_achievement_size(), 1);
  EXPECT_EQ(record.pending_achievement(0).name(), "first");
  EXPECT_EQ(record.pending_achievement(0).current_value(), 3u);
  EXPECT_EQ(record.pending_achievement(0).action_time(), kNow);

  // A second store starts with nothing loaded, so its answer has to come through the read, decode
  // and id check. Comparing serialised bytes covers the ids and the action time as well as the
  // entry.
  VelkOfflineAchievementCache fresh(
      CommonInfo::Instance(), [] { return kNow; }, LibrarySettingsOpener());
  offline::PendingAchievementInfo read;
  EXPECT_EQ(fresh.GetPendingAchievementList(&read), 0);
  EXPECT_EQ(read.SerializeAsString(), record.SerializeAsString());
  std::filesystem::remove_all(dir);
}

TEST_F(OfflineStoreTest, AnotherGamesOrPlayersRecordIsDropped) {
  struct Case {
    uint64_t game;
    uint64_t player;
    int entries;
  } kCases[] = {
      {kGame, kPlayer, 1}, {kGame + 1, kPlayer, 0}, {kGame, kPlayer + 1, 0}};
  // All three records are planted in the current player's own file, so the ids inside the record
  // decide, not where it was found. With kGame + 1 or kPlayer + 1 inside, the one entry is
  // dropped.
  for (const Case& c : kCases) {
    offline::PendingAchievementInfo written;
    written.set_game_id(c.game);
    written.set_velk_id(c.player);
    *written.add_pending_achievement() = Pending("x", 1, 2);
    std::string text;
    ASSERT_TRUE(EncodeRecord(written.SerializeAsString(), &text));
    FakeFiles files;
    files.files[FakeFiles::KeyOf(kPlayer, kGame, "achievement")]
        .document["pending_achv"]["achv"] = text;
    VelkOfflineAchievementCache store(
        CommonInfo::Instance(), [] { return kNow; }, files.Opener());
    offline::PendingAchievementInfo read;
    store.GetPendingAchievementList(&read);
    EXPECT_EQ(read.pending_achievement_size(), c.entries)
        << c.game << "/" << c.player;
    // A dropped record is replaced by an empty one that carries the current ids, so later
    // additions belong to the right game and player.
    EXPECT_EQ(read.game_id(), kGame);
    EXPECT_EQ(read.velk_id(), kPlayer);
  }
}

TEST_F(OfflineStoreTest, PlayerZeroCountsAsLoadedWithoutARead) {
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 0);
  // A record that a read would find.
  offline::PendingAchievementInfo written;
  // No player id is set, so it reads as 0 and would match the current player. An empty result
  // below therefore shows that the file was not read, rather than that the ids differed.
  written.set_game_id(kGame);
  *written.add_pending_achievement() = Pending("x", 1, 2);
  std::string text;
  ASSERT_TRUE(EncodeRecord(written.SerializeAsString(), &text));
  UserFile(0).document["pending_achv"]["achv"] = text;
  offline::PendingAchievementInfo read;
  EXPECT_EQ(store_.GetPendingAchievementList(&read), 0);
  EXPECT_EQ(read.velk_id(), 0u);
  EXPECT_EQ(read.pending_achievement_size(), 0);
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 0);
  offline::AchievementMetaInfo meta;
  EXPECT_EQ(store_.GetAllAchievementMeta(&meta), 0);
  // Definitions live in the game-only file, hence player 0 in the key; with game 0 no such file
  // may appear.
  EXPECT_TRUE(files_.files.count(FakeFiles::KeyOf(0, 0, "achievement_meta")) ==
              0);
}

TEST_F(OfflineStoreTest, AddKeepsHigherProgressAndUnlockedEntries) {
  struct Case {
    const char* what;
    offline::SinglePendingAchievement added;
    uint32_t value;
    uint32_t unlock;
    uint32_t action_time;
    int writes;
  } kCases[] = {
      {"lower value ignored", Pending("p", 4, 10), 5, 0, kNow, 0},
      {"equal value replaces", Pending("p", 5, 12), 5, 0, kNow + 60, 1},
      {"higher value replaces", Pending("p", 9, 10, kNow + 60), 9, kNow + 60,
       kNow + 60, 1},
  };
  // Each case starts from value 5 of 10 stamped kNow, then adds one entry 60 seconds later. Value
  // 4 is below 5, so nothing is written and the old stamp stays; 5 with a new maximum of 12 is not
  // lower, so it replaces the entry and takes the new stamp.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeFiles files;
    uint32_t now = kNow;
    VelkOfflineAchievementCache store(
        CommonInfo::Instance(), [&now] { return now; }, files.Opener());
    ASSERT_EQ(store.AddPendingAchievement(Pending("p", 5, 10)), 0);
    FakeFiles::File& file =
        files.files[FakeFiles::KeyOf(kPlayer, kGame, "achievement")];
    // Counted after the first add, so the difference below belongs to the second add alone.
    const int writes_before = file.writes;
    now = kNow + 60;
    EXPECT_EQ(store.AddPendingAchievement(c.added), 0);
    EXPECT_EQ(file.writes - writes_before, c.writes);
    offline::PendingAchievementInfo read;
    store.GetPendingAchievementList(&read);
    ASSERT_EQ(read.pending_achievement_size(), 1);
    EXPECT_EQ(read.pending_achievement(0).current_value(), c.value);
    EXPECT_EQ(read.pending_achievement(0).unlock_time(), c.unlock);
    EXPECT_EQ(read.pending_achievement(0).action_time(), c.action_time);
  }
  // Once unlocked, nothing replaces the entry.
  ASSERT_EQ(store_.AddPendingAchievement(Pending("u", 1, 1, kNow)), 0);
  // By value alone 7 would beat 1; the unlock time already stored is what makes the store ignore
  // it and still answer 0.
  EXPECT_EQ(store_.AddPendingAchievement(Pending("u", 7, 9)), 0);
  offline::PendingAchievementInfo read;
  store_.GetPendingAchievementList(&read);
  EXPECT_EQ(read.pending_achievement(0).current_value(), 1u);
  EXPECT_EQ(read.pending_achievement(0).unlock_time(), kNow);
}

TEST_F(OfflineStoreTest, FailedWriteLeavesMemoryAsBeforeTheCall) {
  ASSERT_EQ(store_.AddPendingAchievement(Pending("a", 2, 10)), 0);
  offline::PendingAchievementInfo before;
  store_.GetPendingAchievementList(&before);
  // From here writes fail, and both ways of changing the record are tried: appending "b" and
  // raising "a" from 2 to 8. Each must be undone in memory, or the store would report progress
  // that the file lacks.
  UserFile().write_code = kSettingsWriteFailed;
  EXPECT_EQ(store_.AddPendingAchievement(Pending("b", 1, 1)), 1);   // append
  EXPECT_EQ(store_.AddPendingAchievement(Pending("a", 8, 10)), 1);  // update
  offline::PendingAchievementInfo after;
  store_.GetPendingAchievementList(&after);
  EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
}

TEST_F(OfflineStoreTest, UnreadableFileRefusesWritesUntilAReadSucceeds) {
  offline::PendingAchievementInfo on_disk;
  on_disk.set_game_id(kGame);
  on_disk.set_velk_id(kPlayer);
  *on_disk.add_pending_achievement() = Pending("offline", 1, 1, kNow);
  std::string text;
  ASSERT_TRUE(EncodeRecord(on_disk.SerializeAsString(), &text));
  UserFile().document["pending_achv"]["achv"] = text;
  // The file holds a valid unlock but cannot be read. Treating that as an empty record would let
  // the next write wipe out the unlock.
  UserFile().read_code = kSettingsLoadFailed;

  EXPECT_EQ(store_.AddPendingAchievement(Pending("new", 1, 1)), 1);
  EXPECT_EQ(store_.ResetPendingAchievements(), 1);
  offline::AchievedAchievementInfo achieved;
  achieved.set_game_id(kGame);
  achieved.set_velk_id(kPlayer);
  // The ids match the current game and player, so this refusal comes from the unreadable file and
  // not from the id check.
  EXPECT_EQ(store_.SetAchievedAchievements(achieved), 1);
  EXPECT_EQ(UserFile().writes, 0);

  UserFile().read_code = 0;
  // The earlier failure is not final: this call loads again, finds "offline" and appends "new"
  // after it, so the order below shows that the disk record was kept.
  EXPECT_EQ(store_.AddPendingAchievement(Pending("new", 1, 1)), 0);
  offline::PendingAchievementInfo read;
  store_.GetPendingAchievementList(&read);
  ASSERT_EQ(read.pending_achievement_size(), 2);
  EXPECT_EQ(read.pending_achievement(0).name(), "offline");
  EXPECT_EQ(read.pending_achievement(1).name(), "new");
}

TEST_F(OfflineStoreTest, RecordsFollowTheCurrentPlayer) {
  ASSERT_EQ(store_.AddPendingAchievement(Pending("mine", 1, 1)), 0);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer + 1);
  ASSERT_EQ(store_.AddPendingAchievement(Pending("theirs", 1, 1)), 0);
  EXPECT_TRUE(UserFile(kPlayer).document.isMember("pending_achv"));
  EXPECT_TRUE(UserFile(kPlayer + 1).document.isMember("pending_achv"));
  offline::PendingAchievementInfo read;
  store_.GetPendingAchievementList(&read);
  ASSERT_EQ(read.pending_achievement_size(), 1);
  EXPECT_EQ(read.pending_achievement(0).name(), "theirs");
  // Memory held the other player's record until now, so "mine" has to be loaded again from the
  // first player's file.
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  store_.GetPendingAchievementList(&read);
  ASSERT_EQ(read.pending_achievement_size(), 1);
  EXPECT_EQ(read.pending_achievement(0).name(), "mine");
}

TEST_F(OfflineStoreTest, ResetTouchesTheFileOnlyWhenSomethingIsPending) {
  offline::PendingAchievementInfo read;
  store_.GetPendingAchievementList(&read);  // loads, opens the handle
  EXPECT_EQ(store_.ResetPendingAchievements(), 0);
  EXPECT_EQ(UserFile().writes, 0);

  ASSERT_EQ(store_.AddPendingAchievement(Pending("a", 1, 1)), 0);
  EXPECT_EQ(store_.ResetPendingAchievements(), 0);
  // The key itself must be gone; an empty record left under it would not do.
  EXPECT_FALSE(UserFile().document.isMember("pending_achv"));
  store_.GetPendingAchievementList(&read);
  EXPECT_EQ(read.pending_achievement_size(), 0);

  ASSERT_EQ(store_.AddPendingAchievement(Pending("b", 1, 1)), 0);
  UserFile().write_code = kSettingsWriteFailed;
  // When the removal fails, the entry stays in memory too, so memory and file still agree and a
  // later reset can try again.
  EXPECT_EQ(store_.ResetPendingAchievements(), 1);
  store_.GetPendingAchievementList(&read);
  EXPECT_EQ(read.pending_achievement_size(), 1);
}

// A record no replay empties refuses a new name once it is full, and still
// takes newer values of the names it holds.
TEST_F(OfflineStoreTest, AFullRecordRefusesOnlyNewNames) {
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(
        store_.AddPendingAchievement(Pending("n" + std::to_string(i), 1, 10)),
        0)
        << i;
  }
  const int writes = UserFile().writes;
  // The refusal comes before any write, which the unchanged count shows.
  EXPECT_EQ(store_.AddPendingAchievement(Pending("one more", 1, 1)), 1);
  EXPECT_EQ(UserFile().writes, writes);
  // "n7" was the eighth name added, so it sits at index 7. Its update happens in place: the
  // position and the total of 1,024 stay as they were.
  EXPECT_EQ(store_.AddPendingAchievement(Pending("n7", 5, 10)), 0);
  offline::PendingAchievementInfo read;
  store_.GetPendingAchievementList(&read);
  ASSERT_EQ(read.pending_achievement_size(), 1024);
  EXPECT_EQ(read.pending_achievement(7).current_value(), 5u);
}

// Adds definitions a, b and c and an achieved record: "a" unlocked, "b" at 4 without an unlock,
// "c" absent, and "gone" unlocked but undefined.
class OfflineQueriesTest : public OfflineStoreTest {
 protected:
  void SetUp() override {
    // The base must run first, because the saves below are refused unless their ids match the
    // current game and player.
    OfflineStoreTest::SetUp();
    offline::AchievementMetaInfo meta;
    meta.set_game_id(kGame);
    for (const char* name : {"a", "b", "c"}) meta.add_meta()->set_name(name);
    ASSERT_EQ(store_.SaveAchievementMeta(meta), 0);
    offline::AchievedAchievementInfo achieved;
    achieved.set_game_id(kGame);
    achieved.set_velk_id(kPlayer);
    auto add = [&](const char* name, uint32_t value, uint32_t unlock) {
      offline::SingleAchievementInfo* info = achieved.add_achievement_info();
      info->set_achievement_name(name);
      info->set_current_value(value);
      info->set_unlock_time(unlock);
    };
    add("a", 1, kNow);
    add("b", 4, 0);
    add("gone", 1, kNow);  // no definition any more
    ASSERT_EQ(store_.SetAchievedAchievements(achieved), 0);
  }
};

TEST_F(OfflineQueriesTest, ProgressTakesTheHigherPendingValue) {
  ASSERT_EQ(store_.AddPendingAchievement(Pending("b", 6, 10)), 0);
  ASSERT_EQ(store_.AddPendingAchievement(Pending("c", 2, 10)), 0);
  struct Case {
    const char* name;
    uint32_t value;
    uint32_t unlock;
  } kCases[] = {{"a", 1, kNow}, {"b", 6, 0}, {"c", 2, 0}, {"none", 0, 0}};
  // "a" comes from the achieved record alone, "b" has 4 there and 6 pending so 6 wins, and "c" is
  // pending only. An unknown name still answers 0, with the name filled in and zeros for the rest.
  for (const Case& c : kCases) {
    offline::SingleAchievementInfo out;
    EXPECT_EQ(store_.GetAchievementProgress(c.name, &out), 0);
    EXPECT_EQ(out.achievement_name(), c.name);
    EXPECT_EQ(out.current_value(), c.value) << c.name;
    EXPECT_EQ(out.unlock_time(), c.unlock) << c.name;
  }
}

TEST_F(OfflineQueriesTest, CountsEachDefinedUnlockOnce) {
  ASSERT_EQ(store_.AddPendingAchievement(Pending("a", 1, 1, kNow)), 0);
  ASSERT_EQ(store_.AddPendingAchievement(Pending("c", 1, 1, kNow)), 0);
  ASSERT_EQ(store_.AddPendingAchievement(Pending("ghost", 1, 1, kNow)), 0);
  // Starting at 9 shows that both outputs are really written.
  uint32_t total = 9, achieved = 9;
  EXPECT_EQ(store_.CountAchievements(&total, &achieved), 0);
  EXPECT_EQ(total, 3u);
  // "b" has progress but no unlock, and "ghost" and "gone" have no definition, so none of them
  // counts.
  EXPECT_EQ(achieved, 2u);  // a (both records) and c
}

TEST_F(OfflineQueriesTest, MetaOfAnotherGameIsRefused) {
  offline::AchievementMetaInfo other;
  other.set_game_id(kGame + 1);
  other.add_meta()->set_name("z");
  EXPECT_EQ(store_.SaveAchievementMeta(other), 1);
  offline::SingleAchievementMeta found;
  EXPECT_EQ(store_.FindAchievementMeta("z", &found), 1);
  // The refused record must leave the stored definitions alone, so "b" can still be found.
  EXPECT_EQ(store_.FindAchievementMeta("b", &found), 0);
  EXPECT_EQ(found.name(), "b");
}

TEST_F(OfflineStoreTest, CountWithoutDefinitionsAnswersOne) {
  uint32_t total = 9, achieved = 9;
  // No definitions were saved in this fixture; the outputs are set to zero even though the call
  // answers 1.
  EXPECT_EQ(store_.CountAchievements(&total, &achieved), 1);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(achieved, 0u);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Names come back in stored order, so comparing the vectors checks the order of the entries as
// well.
std::vector<std::string> PendingNames(VelkOfflineAchievementCache& store) {
  offline::PendingAchievementInfo read;
  store.GetPendingAchievementList(&read);
  std::vector<std::string> names;
  for (const auto& entry : read.pending_achievement()) {
    names.push_back(entry.name());
  }
  return names;
}

TEST_F(OfflineStoreTest, SettleRemovesOnlyTheEntriesAsTheyWereRead) {
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(store_.AddPendingAchievement(Pending(name, 2, 10)), 0);
  }
  offline::PendingAchievementInfo read;
  store_.GetPendingAchievementList(&read);
  // "b" moves on after it was read: the newer value is not settled.
  now_ += 30;
  ASSERT_EQ(store_.AddPendingAchievement(Pending("b", 6, 10)), 0);
  // "b" was read with value 2 at kNow but is now 6 at kNow + 30, so the copy passed here no longer
  // equals it. Only "a" matches and goes.
  EXPECT_EQ(store_.SettlePendingAchievements(
                {read.pending_achievement(0), read.pending_achievement(1)}),
            0);
  EXPECT_EQ(PendingNames(store_), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(UserFile().document.isMember("pending_achv"));

  // A failed write keeps memory as the file has it.
  store_.GetPendingAchievementList(&read);
  UserFile().write_code = kSettingsWriteFailed;
  // `read` was refreshed just before, so its first entry equals the stored "b" and the call really
  // attempts a write; a stale copy would match nothing.
  EXPECT_EQ(store_.SettlePendingAchievements({read.pending_achievement(0)}), 1);
  EXPECT_EQ(PendingNames(store_), (std::vector<std::string>{"b", "c"}));

  // Settling the last ones removes the record from the file.
  UserFile().write_code = 0;
  // The same copies still match, because the failed call changed nothing.
  EXPECT_EQ(store_.SettlePendingAchievements(
                {read.pending_achievement(0), read.pending_achievement(1)}),
            0);
  EXPECT_TRUE(PendingNames(store_).empty());
  EXPECT_FALSE(UserFile().document.isMember("pending_achv"));
  const int writes = UserFile().writes;
  // With nothing pending there is nothing to match, so the call answers 0 and leaves the file
  // alone.
  EXPECT_EQ(store_.SettlePendingAchievements({Pending("a", 2, 10)}), 0);
  EXPECT_EQ(UserFile().writes, writes);
}

}  // namespace
}  // namespace velk
