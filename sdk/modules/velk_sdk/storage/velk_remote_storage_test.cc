/*
 * Exercises the storage by calling it directly, setting its inner fields through Inside and
 * comparing the events that ResultLog collects with what each case expects. Outside and
 * FakeSaveWork stand in for the surroundings: clock, content folder, quality records and the space
 * work. Events arrive asynchronously, so a test pumps until the expected one is there, and often
 * settles afterwards to show that no further one follows. A fake work lives on the test's stack
 * and is usually taken out of the storage before the storage is released, because the destructor
 * releases the work it holds.
 */
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing_remote_storage::FakeSaveWork;
using testing_remote_storage::Inside;
using testing_remote_storage::MakeInfo;
using testing_remote_storage::Outside;
using testing_remote_storage::PumpUntil;
using testing_remote_storage::ResultLog;
using testing_remote_storage::Sample;
using testing_remote_storage::SeenEvent;
using testing_remote_storage::Settle;
using testing_remote_storage::StorageHold;

constexpr uint64_t kGame = 1234;  // a space-work game
constexpr uint64_t kUser = 7;

class RemoteStorageTest : public ::testing::Test {
 protected:
  // The folder is not created here; tests that need it on disk create it. The extra level u keeps
  // its siblings, the copy folder and the crash markers, inside the temporary directory too.
  std::string SaveFolder() const { return dir_.path() + "/u/cloud_storage"; }

  // Opens a storage without looking at the result of Initial. The default game takes the
  // space-work route; kStorageServerGameId selects the server route. The caller must release the
  // storage, usually through StorageHold.
  VelkRemoteStorage* Make(uint64_t game = kGame, uint64_t user = kUser) {
    VelkRemoteStorage* storage = VelkRemoteStorage::Create(outside_.Make());
    const StorageGameInfo info = MakeInfo(game, user, SaveFolder());
    storage->Initial(&info);
    return storage;
  }

  testing::ScopedTempDir dir_;
  Outside outside_;
  ResultLog log_;
};

// ---- The settings record

TEST(StorageGameInfoTest, FieldsAreReadAtTheirOffsets) {
  // The last field is the single byte at 54112, so the record is 54113 bytes long. The buffer
  // starts as zeros, which also ends the two path strings.
  std::vector<uint8_t> bytes(54113, 0);
  auto put = [&](size_t at, const void* value, size_t size) {
    std::memcpy(bytes.data() + at, value, size);
  };
  // Every byte of the three ids differs, so a shifted, swapped or shortened read gives a wrong
  // number.
  const uint64_t game = 0x0102030405060708ull;
  const uint64_t user = 0x1112131415161718ull;
  const uint64_t session = 0x2122232425262728ull;
  const uint32_t quota = 0x31323334u;
  const std::u16string path = u"/p/cloud_storage";
  const std::u16string fixed = u"/fixed";
  put(0, &game, 8);
  put(8, &user, 8);
  put(16, &session, 8);
  // Fills the gap from 24 up to 52028 with a non-zero pattern, so a field read from a wrong place
  // inside it would show.
  std::memset(bytes.data() + 24, 0xAB, 52004);  // never read
  // The path field spans 52028 to 53068, which is 1040 bytes or 520 UTF-16 units; the fixed path
  // at 53072 has the same size.
  put(52028, path.data(), path.size() * 2);
  put(53068, &quota, 4);
  put(53072, fixed.data(), fixed.size() * 2);
  bytes[54112] = 1;

  // Guards the copy below and the packing: with padding to eight bytes the record would take
  // 54120.
  ASSERT_EQ(sizeof(StorageGameInfo), bytes.size());
  StorageGameInfo info;
  std::memcpy(&info, bytes.data(), bytes.size());
  Outside outside;
  VelkRemoteStorage* storage = VelkRemoteStorage::Create(outside.Make());
  ASSERT_TRUE(storage->Initial(&info));
  EXPECT_EQ(Inside(storage).game_id_, game);
  EXPECT_EQ(Inside(storage).user_id_, user);
  // Copied to a local first, because EXPECT_EQ takes references and a field of a packed record
  // should not be bound to one.
  const uint64_t kept_session = Inside(storage).game_info_.session_id;
  EXPECT_EQ(kept_session, session);
  EXPECT_EQ(storage->GetLegacySaveFolder(), path);
  EXPECT_EQ(storage->FixedFilePath(), fixed);
  int32_t total = 0;
  int32_t available = 0;
  ASSERT_TRUE(storage->GetQuota(&total, &available));
  EXPECT_EQ(static_cast<uint32_t>(total), quota);

  // And back: the kept record holds each field at its place.
  std::vector<uint8_t> kept(sizeof(StorageGameInfo));
  std::memcpy(kept.data(), &Inside(storage).game_info_, kept.size());
  EXPECT_EQ(0, std::memcmp(kept.data() + 52028, path.data(), path.size() * 2));
  EXPECT_EQ(0, std::memcmp(kept.data() + 53068, &quota, 4));
  // The six units of "/fixed" take 12 bytes.
  EXPECT_EQ(0, std::memcmp(kept.data() + 53072, fixed.data(), 12));
  EXPECT_EQ(kept[54112], 1);
  storage->Release();
  Settle();
}

// A path that fills its field leaves no room for the closing zero. The storage must stop at the
// field's end and not read on into the quota behind it, so one unit fewer is kept.
TEST(StorageGameInfoTest, AFolderWithoutItsEndIsCutToTheField) {
  StorageGameInfo info = MakeInfo(kGame, kUser, "");
  const std::u16string long_path(kStorageGameInfoPathUnits, u'a');
  // The units are written as raw bytes at the field's offset, leaving no terminator anywhere in
  // the field.
  std::memcpy(
      reinterpret_cast<uint8_t*>(&info) + offsetof(StorageGameInfo, file_path),
      long_path.data(), long_path.size() * 2);
  Outside outside;
  VelkRemoteStorage* storage = VelkRemoteStorage::Create(outside.Make());
  ASSERT_TRUE(storage->Initial(&info));
  EXPECT_EQ(storage->GetLegacySaveFolder().size(),
            kStorageGameInfoPathUnits - 1);
  storage->Release();
  Settle();
}

// ---- Folders

TEST_F(RemoteStorageTest, DerivesItsFoldersFromTheSaveFolder) {
  // User 7 gives the name 7_Copy, which sits beside the save folder and not in it, so the copies
  // are not part of the saves.
  StorageHold storage(Make());
  const std::u16string base = Utf8ToWide(dir_.path());
  EXPECT_EQ(Inside(storage).files_dir_, base + u"/u/cloud_storage/files");
  EXPECT_EQ(Inside(storage).copy_dir_, base + u"/u/7_Copy/cloud_storage");
  EXPECT_EQ(Inside(storage).description_conf_path_,
            base + u"/u/cloud_storage/files_description.conf");
  EXPECT_EQ(storage->CopyUserFolder(), base + u"/u/7_Copy");
}

// A description save a kill cut short leaves its fresh copy beside the
// description, and a purge killed by an earlier version a whole second
// description with copies of its own; the next open removes them, and
// nothing else of the folder.
TEST_F(RemoteStorageTest, OpenRemovesTheDescriptionCopiesAKillLeft) {
  const std::string folder = SaveFolder() + "/";
  fs::create_directories(folder);
  const std::string left = folder + ".files_description.conf.q1W2e3";
  const std::string purge = folder + "files_description.conf.purge";
  const std::string purge_copy =
      folder + ".files_description.conf.purge.a1B2c3";
  // Has the same shape as a leftover copy, a leading dot and a random ending, but belongs to
  // another file, so a pattern that is too wide would delete it.
  const std::string other = folder + ".other.conf.q1W2e3";
  for (const std::string& path : {left, purge, purge_copy}) {
    testing::WriteFile(path, "[a]\nsize=1\n");
  }
  testing::WriteFile(other, "kept");
  testing::WriteFile(folder + "files_description.conf", "[a]\nsize=1\n");
  // The cleaning happens while Make opens the storage; no further call is needed.
  StorageHold storage(Make());
  for (const std::string& path : {left, purge, purge_copy}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(testing::ReadFile(folder + "files_description.conf"),
            "[a]\nsize=1\n");
}

// Backslashes become slashes and doubled separators shrink to one, while a closing separator
// stays. The empty path is accepted here although the fixed path is switched on; BeginSynchronize
// is what turns it down later.
TEST(RemoteStorageFixedPathTest, SeparatorsAreNormalised) {
  struct Case {
    const char* given;
    const char16_t* stored;
  } kCases[] = {
      {"C:/a//b/", u"C:/a/b/"},
      {"C:\\a\\\\b\\", u"C:/a/b/"},
      {"", u""},
  };
  for (const Case& c : kCases) {
    Outside outside;
    VelkRemoteStorage* storage = VelkRemoteStorage::Create(outside.Make());
    const StorageGameInfo info =
        MakeInfo(kGame, kUser, "/s/cloud_storage", 10, c.given, true);
    EXPECT_TRUE(storage->Initial(&info)) << c.given;
    EXPECT_EQ(storage->FixedFilePath(), c.stored) << c.given;
    storage->Release();
  }
  Settle();
}

// Offline the id comes from the folder names under user_space. Of 12, 300 and abc the largest
// number is 300; 999 would be larger but is a plain file and must not count.
TEST_F(RemoteStorageTest, OfflineStorageIdIsTheLargestNumericFolder) {
  const fs::path user_space = fs::path(SaveFolder()) / "user_space";
  fs::create_directories(user_space / "12");
  fs::create_directories(user_space / "300");
  fs::create_directories(user_space / "abc");
  std::ofstream(user_space / "999") << "a file";
  StorageXkqHelper helper;
  outside_.helper = &helper;
  outside_.offline = true;
  StorageHold storage(Make());
  EXPECT_EQ(Inside(storage).storage_id_, 300u);
  // The helper has to learn the id as well, not only the storage that found it.
  EXPECT_EQ(helper.GetStorageID(kGame), 300u);
}

// Here user_space does not exist at all. The search must end with 0, which means no id, and not
// with an error.
TEST_F(RemoteStorageTest, OfflineWithoutStorageFoldersFindsNone) {
  StorageXkqHelper helper;
  outside_.helper = &helper;
  outside_.offline = true;
  StorageHold storage(Make());
  EXPECT_EQ(Inside(storage).storage_id_, 0u);
  EXPECT_EQ(storage->AnalyzeSpaceworkIdFromPath(), 0u);
}

// ---- Initial and the quota

TEST(RemoteStorageInitialTest, MissingSettingsFailEveryOperationOnce) {
  // Each case lacks one thing: the game, the user or the save folder. Initial fails, yet all three
  // operations must still answer with their own failure, or a caller would wait for an event that
  // never comes.
  struct Case {
    uint64_t game;
    uint64_t user;
    const char* path;
  } kCases[] = {{0, kUser, "/s"}, {kGame, 0, "/s"}, {kGame, kUser, ""}};
  for (const Case& c : kCases) {
    // A fresh log for each case, so the count of three holds for this storage alone.
    ResultLog log;
    Outside outside;
    VelkRemoteStorage* storage = VelkRemoteStorage::Create(outside.Make());
    const StorageGameInfo info = MakeInfo(c.game, c.user, c.path);
    EXPECT_FALSE(storage->Initial(&info));
    storage->BeginSynchronize(true);
    storage->SynClientFromSvr();
    storage->SynSvrFromClient();
    Settle();
    std::vector<SeenEvent> results = log.Results();
    ASSERT_EQ(results.size(), 3u) << c.game << " " << c.user;
    EXPECT_EQ(results[0].id, kRemoteStorageBeginSyncResult);
    EXPECT_EQ(results[0].sync_result, kRemoteStorageSyncError);
    EXPECT_EQ(results[1].id, kRemoteStorageDownloadResult);
    EXPECT_EQ(results[1].sync_result, kRemoteStorageDownloadFailed);
    EXPECT_EQ(results[2].id, kRemoteStorageUploadResult);
    EXPECT_EQ(results[2].sync_result, kRemoteStorageUploadFailed);
    storage->Release();
  }
  Settle();
}

// The difference can leave the signed range at both ends and is held at the limits. A plain
// unsigned subtraction would turn 100 minus UINT64_MAX into 101, a small positive quota, instead
// of INT32_MIN.
TEST(RemoteStorageQuotaTest, AvailableIsTotalMinusUsedInSigned32Bits) {
  struct Case {
    uint32_t total;
    uint64_t used;
    int32_t available;
  } kCases[] = {
      {100, 150, -50},
      {100, 0, 100},
      {0xFFFFFFFFu, 0, INT32_MAX},
      {0, uint64_t{1} << 40, INT32_MIN},
      {100, UINT64_MAX, INT32_MIN},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(VelkRemoteStorage::AvailableQuota(c.total, c.used), c.available)
        << c.total << " " << c.used;
  }
}

// One missing pointer refuses the whole call, and the pointer that was given is not written: total
// keeps its 11.
TEST_F(RemoteStorageTest, QuotaWithANullPointerAnswersFalse) {
  StorageHold storage(Make());
  int32_t total = 11;
  EXPECT_FALSE(storage->GetQuota(&total, nullptr));
  EXPECT_FALSE(storage->GetQuota(nullptr, &total));
  EXPECT_EQ(total, 11);
}

// ---- Results

TEST_F(RemoteStorageTest, CrashMarkerTurnsAnExitUploadIntoGameCrash) {
  // The marker lies in crash_identify beside the save folder and has the game id in its name. It
  // counts only at exit, for a pending upload (1203) and with the same game id inside; then the
  // status becomes 1211 and the marker is used up. In the other cases it stays for a later check.
  const fs::path marker = fs::path(SaveFolder()) / ".." / "crash_identify" /
                          (std::to_string(kGame) + "_crash_identify.id");
  struct Case {
    bool first_time;
    int32_t code;
    const char* marker_text;  // null: no marker
    int32_t reported;
    bool marker_stays;
  } kCases[] = {
      {false, 1203, "{\"game_id\":\"1234\"}", 1211, false},
      {false, 1202, "{\"game_id\":\"1234\"}", 1202, true},
      {true, 1203, "{\"game_id\":\"1234\"}", 1203, true},
      {false, 1203, "{\"game_id\":\"99\"}", 1203, true},
      {false, 1203, "not json", 1203, true},
      {false, 1203, "{\"other\":1}", 1203, true},
      // 1234 plus 100000 times 2^64: wrapped, it would read as this game.
      {false, 1203, "{\"game_id\":\"1844674407370955161601234\"}", 1203, true},
      {false, 1203, nullptr, 1203, false},
  };
  StorageHold storage(Make());
  for (const Case& c : kCases) {
    // Each case writes the marker anew, since an earlier case may have used it up; opening the
    // stream replaces any text still there.
    fs::create_directories(marker.parent_path());
    if (c.marker_text != nullptr) {
      std::ofstream(marker) << c.marker_text;
    } else {
      fs::remove(marker);
    }
    // One log serves all cases, so each waits for the count to grow and then looks at the newest
    // result.
    const size_t before = log_.Results().size();
    // Set directly, because only BeginSynchronize would set it and that would start a real check.
    Inside(storage).first_time_ = c.first_time;
    storage->FireStatusCheckEvent(c.code);
    ASSERT_TRUE(PumpUntil([&] { return log_.Results().size() > before; }));
    EXPECT_EQ(log_.Results().back().sync_result, c.reported) << c.marker_text;
    EXPECT_EQ(fs::exists(marker), c.marker_stays) << c.marker_text;
    // The status kept is the one reported, not the one passed in: after the first case it is 1211,
    // which CancelSync and the exit merge later read.
    EXPECT_EQ(Inside(storage).last_status_, c.reported);
  }
}

// Four calls give five records. The last download finds need_convert_description_ set and sends
// kind 11 besides the usual kind 10, then clears the flag so that a later download does not count
// as the first again.
TEST_F(RemoteStorageTest, EveryResultSendsItsQosKind) {
  StorageHold storage(Make());
  Inside(storage).first_time_ = true;
  storage->FireStatusCheckEvent(1202);
  storage->FireUploadFileEvent(1206);
  storage->FireDownFileEvent(1204);
  // The first download after a move into a save work that fails.
  Inside(storage).need_convert_description_ = true;
  storage->FireDownFileEvent(1209);
  struct Expected {
    int32_t kind;
    int32_t value;
  } kExpected[] = {{6, 1202}, {9, 1206}, {10, 1204}, {10, 1209}, {11, 1209}};
  const std::vector<qos::QosRecord> qos = outside_.Qos();
  ASSERT_EQ(qos.size(), std::size(kExpected));
  for (size_t i = 0; i < qos.size(); ++i) {
    EXPECT_EQ(qos[i].qos_id, 7354);
    EXPECT_EQ(qos[i].int_values,
              (std::vector<int32_t>{kExpected[i].kind, kExpected[i].value}));
    // The text value joins the game and the user id with a semicolon.
    EXPECT_EQ(qos[i].str_values, std::vector<std::string>{"1234;7"});
  }
  EXPECT_FALSE(Inside(storage).need_convert_description_);
}

// One check, one upload and three downloads, which together show what each event takes from the
// work and from the list of changed files.
TEST_F(RemoteStorageTest, ResultEventsCarryTheStorageAndTheFileCount) {
  FakeSaveWork work;
  work.file_size = 4096;
  work.update_time = 1700000000;
  StorageHold storage(Make());
  Inside(storage).space_work_ = &work;
  Inside(storage).changed_files_ = {u"a.sav", u"b.sav"};
  storage->FireStatusCheckEvent(1202);
  storage->FireUploadFileEvent(0);
  // Cleared between the upload and the downloads, so that the upload reports 2 files and the
  // downloads 0.
  Inside(storage).changed_files_.clear();
  storage->FireDownFileEvent(1209);  // the fake work names no content folder
  outside_.has_content_folder = true;
  outside_.content_folder = "/w/content";
  storage->FireDownFileEvent(1209);
  storage->FireDownFileEvent(1204);  // a folder only for 1209
  ASSERT_TRUE(PumpUntil([&] { return log_.Results().size() == 5; }));
  // Taken out before the storage goes, since its destructor would release the fake on this stack.
  Inside(storage).space_work_ = nullptr;
  // Sorted by kind first, because the order is relied on only among events of one id.
  std::vector<SeenEvent> checks, uploads, downloads;
  for (const SeenEvent& e : log_.Results()) {
    EXPECT_EQ(e.velk_id, kUser);
    EXPECT_EQ(e.game_id, kGame);
    EXPECT_EQ(e.base_result, -1);
    if (e.id == kRemoteStorageBeginSyncResult) checks.push_back(e);
    if (e.id == kRemoteStorageUploadResult) uploads.push_back(e);
    if (e.id == kRemoteStorageDownloadResult) downloads.push_back(e);
  }
  ASSERT_EQ(checks.size(), 1u);
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(downloads.size(), 3u);  // one event id keeps its order
  EXPECT_TRUE(checks[0].has_server_files);
  EXPECT_EQ(checks[0].server_file_size, 4096u);
  EXPECT_EQ(uploads[0].file_count, 2);
  EXPECT_EQ(downloads[0].file_count, 0);
  EXPECT_TRUE(downloads[0].content_folder_zero);
  EXPECT_EQ(downloads[1].content_folder, u"/w/content");
  EXPECT_TRUE(downloads[2].content_folder_zero);
}

// The path fills the event's field to the last unit and leaves no room for a closing zero. Here
// the whole folder is left out and not cut short, because a shortened path would name a different
// folder.
TEST_F(RemoteStorageTest, AContentFolderTooLongForTheEventIsLeftOut) {
  FakeSaveWork work;
  StorageHold storage(Make());
  Inside(storage).space_work_ = &work;
  outside_.has_content_folder = true;
  outside_.content_folder = std::string(kRemoteStorageContentFolderUnits, 'x');
  storage->FireDownFileEvent(1209);
  ASSERT_TRUE(PumpUntil([&] { return log_.Results().size() == 1; }));
  Inside(storage).space_work_ = nullptr;
  EXPECT_TRUE(log_.Results()[0].content_folder_zero);
}

// ---- Progress

TEST(RemoteStorageProgressTest, EstimateAveragesWithThePreviousOne) {
  // The estimate is the bytes left times the elapsed time over the bytes done: 60 times 8000 ms
  // over 40 is 12000 ms, so 12 s. With a previous 20 the reported value is the mean, 16, while
  // fresh keeps the bare 12. In the case past 64 bits half of the total is left, so the answer is
  // the elapsed 67108 whole seconds. The last row checks that averaging two maxima does not wrap.
  struct Case {
    uint64_t total, finished, elapsed_ms, previous;
    uint64_t reported, fresh;
  } kCases[] = {
      {100, 40, 8000, 0, 12, 12},
      {100, 40, 8000, 20, 16, 12},
      {100, 100, 8000, 0, 1, 1},  // done: never 0
      {100, 99, 100, 0, 1, 1},    // under a second
      // The product of the bytes left and the time passes 64 bits.
      {uint64_t{1} << 40, uint64_t{1} << 39, uint64_t{1} << 26, 0, 67108,
       67108},
      {UINT64_MAX, 1, 4000000000u, 0, UINT64_MAX, UINT64_MAX},  // saturates
      {UINT64_MAX, 1, 4000000000u, UINT64_MAX, UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : kCases) {
    uint64_t fresh = 0;
    EXPECT_EQ(VelkRemoteStorage::EstimateLeftTime(
                  c.total, c.finished, c.elapsed_ms, c.previous, &fresh),
              c.reported)
        << c.finished << "/" << c.total;
    EXPECT_EQ(fresh, c.fresh);
  }
}

// The procedure samples no more than every 500 ms, sleeping in between,
// reports from the second growing sample on, and skips samples that did
// not grow.
TEST_F(RemoteStorageTest, ProgressProcedureSamplesAndEstimates) {
  // The fake work reads the test's clock, so the recorded sample times and the pauses of the
  // procedure come from the same time line.
  FakeSaveWork work;
  work.clock = [this] { return outside_.now.load(); };
  outside_.start_tick = outside_.now.load();
  work.samples = {Sample(10, 100), Sample(40, 100), Sample(40, 100),
                  Sample(70, 100)};
  StorageHold storage(Make());
  Inside(storage).space_work_ = &work;
  // Must be set before the procedure starts, because it ends as soon as it finds the flag cleared.
  Inside(storage).is_syncing_ = true;
  storage->StartFireProgressProc();
  ASSERT_TRUE(PumpUntil([&] {
    // The samples are recorded on the procedure's thread, hence the lock. Waiting for more samples
    // than the four scripted ones shows that a standing value adds no further event.
    std::lock_guard<std::mutex> hold(work.lock);
    return work.sample_ticks.size() >= 6;
  }));
  // First stop the procedure, then wait until it is idle, and only then take the work away; the
  // other way round it could still be using the work.
  Inside(storage).is_syncing_ = false;
  ASSERT_TRUE(
      PumpUntil([&] { return Inside(storage).progress_proc_idle_.load(); }));
  Inside(storage).space_work_ = nullptr;

  std::vector<uint32_t> ticks;
  {
    std::lock_guard<std::mutex> hold(work.lock);
    ticks = work.sample_ticks;
  }
  for (size_t i = 1; i < ticks.size(); ++i) {
    // The gap is measured between samples, so it holds whatever the procedure does in between.
    EXPECT_GE(ticks[i] - ticks[i - 1], 500u) << i;
  }
  // Shows that the wait between samples is spent sleeping and not in a busy loop.
  EXPECT_GT(outside_.sleeps.load(), 0);
  ASSERT_TRUE(PumpUntil([&] { return log_.Events().size() >= 2; }));
  const std::vector<SeenEvent> events = log_.Events();
  ASSERT_EQ(events.size(), 2u);  // 40 and 70; 10 starts, the second 40 is flat
  EXPECT_EQ(events[0].progress, 40u);
  // 60 bytes left at 40 per (ticks[1] - start) ms.
  const uint64_t first = 60ull * (ticks[1] - outside_.start_tick) / 40 / 1000;
  // With 1000 ms up to that sample, 60 times 1000 over 40 is 1500 ms, so 1 s; with 500 ms it is
  // 750 ms, which rounds down to 0 and is raised to 1.
  EXPECT_EQ(events[0].left_time, std::max<uint64_t>(first, 1));
  // Only the progress is compared here, as the second estimate is averaged with the first.
  EXPECT_EQ(events[1].progress, 70u);
}

// The handler of a finished transfer runs inside the event pass, which the
// procedure's own events wait for: it must hand over, not wait.
TEST_F(RemoteStorageTest, WorkAfterTheProcedureNeverBlocksTheEventPass) {
  FakeSaveWork work;
  work.clock = [this] { return outside_.now.load(); };
  outside_.start_tick = outside_.now.load();
  work.samples = {Sample(10, 100), Sample(20, 100), Sample(30, 100),
                  Sample(40, 100), Sample(50, 100)};
  StorageHold storage(Make());
  Inside(storage).space_work_ = &work;
  Inside(storage).is_syncing_ = true;
  storage->StartFireProgressProc();
  // Waits for a first report, so the end of the transfer arrives while the procedure is at work
  // and not before it started.
  ASSERT_TRUE(PumpUntil([&] { return !log_.Events().empty(); }));

  struct EndOfTransfer : IVelkEvent {
    VelkRemoteStorage* storage = nullptr;
    bool handled = false;
    // Atomic because the work handed over may run on the procedure's thread while the test thread
    // waits for it.
    std::atomic<bool> final_done{false};
    bool idle_when_final = false;
    void OnVelkEvent(int32_t, EventBase*) override {
      handled = true;
      // The flag is cleared before the handover; otherwise the procedure would go on sampling and
      // the work waiting for it would never run.
      Inside(storage).is_syncing_ = false;
      storage->RunWhenProgressProcIdle([this] {
        idle_when_final = Inside(storage).progress_proc_idle_;
        storage->FireSyncProgress(100, 0);
        final_done = true;
      });
    }
  } end;
  end.storage = storage.storage;
  // An id used only for this test, so no other handler answers the event.
  constexpr int32_t kEndEvent = 299999;
  CallbackMgr::Instance().AddCallback(kEndEvent, &end);
  struct Marker : VelkEvent<kEndEvent> {};
  CallbackMgr::Instance().FireEvent(kEndEvent, new Marker());
  ASSERT_TRUE(PumpUntil([&] { return end.final_done.load(); }));
  // The handler is a local object, so it has to be unregistered before it goes out of scope.
  CallbackMgr::Instance().RemoveCallback(kEndEvent, &end);
  Inside(storage).space_work_ = nullptr;
  EXPECT_TRUE(end.handled);
  EXPECT_TRUE(end.idle_when_final);
  // The final report is itself an event and needs another pass before the log shows it.
  ASSERT_TRUE(PumpUntil([&] {
    return !log_.Events().empty() && log_.Events().back().progress == 100;
  }));
  const std::vector<SeenEvent> events = log_.Events();
  EXPECT_EQ(events.back().left_time, 0u);
  // No earlier event may show 100, and the final one must be last: a late report of the procedure
  // would make a finished bar jump back.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_LT(events[i].progress, 100u);
  }
}

// The procedure must not depend on the syncing flag alone: without a work it has nothing to sample
// and ends although the flag is still set.
TEST_F(RemoteStorageTest, ProgressProcedureWithoutAWorkEndsAtOnce) {
  StorageHold storage(Make());
  Inside(storage).is_syncing_ = true;
  storage->StartFireProgressProc();
  ASSERT_TRUE(
      PumpUntil([&] { return Inside(storage).progress_proc_idle_.load(); }));
  bool ran = false;
  // As the procedure is idle already, the work runs inside this call; the plain bool is read right
  // after it, with no pumping.
  storage->RunWhenProgressProcIdle([&] { ran = true; });
  EXPECT_TRUE(ran);
  Inside(storage).is_syncing_ = false;
}

// ---- Synchronisation

TEST(RemoteStorageMergeTest, GameExitMergeTable) {
  // The statuses 1203, 1205, 1206 and 1208 share one set of rows, as do 1204 with 1207 and 1201
  // with 1202. A pair fails either because its last status is unknown to the merge, as 1209, or
  // because the finding has no row for it, as 1203 with 1200.
  struct Case {
    int32_t last, now;
    int32_t merged;  // -1: no row
  } kCases[] = {
      {1210, 0, 1210},    {0, 1210, 1210},    {1203, 1201, 1201},
      {0, 1202, 1202},    {0, 0, 0},          {1203, 0, 1203},
      {1205, 1203, 1203}, {1206, 1202, 1201}, {1208, 0, 1203},
      {1204, 0, 1202},    {1207, 1202, 1202}, {1204, 1203, 1201},
      {1200, 1203, 1201}, {1200, 1202, 1202}, {1200, 0, 0},
      {1201, 1203, 1201}, {1201, 0, 1202},    {1202, 1203, 1201},
      {1202, 1202, 1202}, {1209, 0, -1},      {1211, 1203, -1},
      {1203, 1200, -1},
  };
  for (const Case& c : kCases) {
    int32_t merged = -1;
    const bool has_row =
        VelkRemoteStorage::MergeGameExitStatus(c.last, c.now, &merged);
    EXPECT_EQ(has_row, c.merged >= 0) << c.last << " " << c.now;
    if (has_row) {
      EXPECT_EQ(merged, c.merged) << c.last << " " << c.now;
    }
  }
}

// A start status the merge has no row for still ends the exit check with
// one status: the exit check's own finding (an empty save folder: 0).
TEST_F(RemoteStorageTest, ExitCheckWithoutAMergeRowReportsItsOwnFinding) {
  // The folder exists but is empty, which makes the exit check find 0.
  std::filesystem::create_directories(SaveFolder());
  for (int32_t last : {1209, 1211}) {
    ResultLog log;
    FakeSaveWork work;
    StorageHold storage(Make());
    // A work that is already held sends BeginSynchronize straight to the comparison, without a
    // query.
    Inside(storage).space_work_ = &work;
    Inside(storage).last_status_ = last;
    storage->BeginSynchronize(false);
    ASSERT_TRUE(PumpUntil([&] { return !log.Results().empty(); })) << last;
    // Settling after the first result gives a wrong second one the chance to show up before the
    // count is taken.
    Settle();
    Inside(storage).space_work_ = nullptr;
    const std::vector<SeenEvent> results = log.Results();
    ASSERT_EQ(results.size(), 1u) << last;
    EXPECT_EQ(results[0].id, kRemoteStorageBeginSyncResult);
    EXPECT_EQ(results[0].sync_result, 0) << last;
  }
}

// A cancelled download leaves 1207 and a cancelled upload 1208. Without a direction only the crash
// status 1211 changes, to 1203, while 1202 stays as it was.
TEST_F(RemoteStorageTest, CancelKeepsTheCancelledDirection) {
  struct Case {
    int32_t direction;
    int32_t last_before;
    int32_t last_after;
  } kCases[] = {{2, 0, 1207}, {1, 0, 1208}, {0, 1211, 1203}, {0, 1202, 1202}};
  for (const Case& c : kCases) {
    FakeSaveWork work;
    StorageHold storage(Make());
    Inside(storage).space_work_ = &work;
    Inside(storage).sync_direction_ = c.direction;
    Inside(storage).last_status_ = c.last_before;
    Inside(storage).is_syncing_ = true;
    storage->CancelSync();
    EXPECT_EQ(Inside(storage).last_status_, c.last_after);
    EXPECT_TRUE(Inside(storage).cancelled_);
    EXPECT_FALSE(Inside(storage).is_syncing_);
    EXPECT_EQ(work.cancels.load(), 1);
    Inside(storage).space_work_ = nullptr;
  }
  Settle();
  // Cancelling only records the state; no result event may come from any of the four cases.
  EXPECT_TRUE(log_.Results().empty());
}

TEST_F(RemoteStorageTest, ExitCheckWithAMissingFixedFolderReportsNothingToDo) {
  VelkRemoteStorage* raw = VelkRemoteStorage::Create(outside_.Make());
  // Held before Initial is called, so that a failed assertion still releases the storage. Make is
  // not used because this storage needs a fixed path.
  StorageHold storage(raw);
  const StorageGameInfo info =
      MakeInfo(kGame, kUser, SaveFolder(), 10, dir_.path() + "/gone", true);
  ASSERT_TRUE(storage->Initial(&info));
  storage->BeginSynchronize(false);
  ASSERT_TRUE(PumpUntil([&] { return log_.Results().size() == 1; }));
  EXPECT_EQ(log_.Results()[0].sync_result, 0);
}

// A check whose query never went out gets no query result, so the failure has to come from
// BeginSynchronize itself, and only once.
TEST_F(RemoteStorageTest, QueryThatCannotBePostedFailsTheCheck) {
  StorageHold storage(Make());  // no user-space helper in this outside
  storage->BeginSynchronize(true);
  ASSERT_TRUE(PumpUntil([&] { return log_.Results().size() == 1; }));
  EXPECT_EQ(log_.Results()[0].sync_result, kRemoteStorageSyncError);
  Settle();
  EXPECT_EQ(log_.Results().size(), 1u);
}

// An upload without changed files still reports a full run: progress 0, then 100, then success.
TEST_F(RemoteStorageTest, ServerUploadWithNothingToUploadSucceedsAtOnce) {
  StorageHold storage(Make(VelkRemoteStorage::kStorageServerGameId));
  storage->SynSvrFromClient();
  ASSERT_TRUE(PumpUntil([&] { return !log_.Results().empty(); }));
  Settle();
  std::vector<uint32_t> progress;
  std::vector<int32_t> uploads;
  for (const SeenEvent& e : log_.Events()) {
    if (e.id == kRemoteStorageSyncProgress) progress.push_back(e.progress);
    if (e.id == kRemoteStorageUploadResult) uploads.push_back(e.sync_result);
  }
  EXPECT_EQ(progress, (std::vector<uint32_t>{0, 100}));
  EXPECT_EQ(uploads, std::vector<int32_t>{0});
  EXPECT_EQ(Inside(storage).task_queue_id_, 0u);  // no request posted
}

// A stop while a request is out: its reply only ends the check, with its
// one failure, and the flag is spent.
TEST_F(RemoteStorageTest, StopFlagEndsTheRunningCheckWithOneFailure) {
  StorageHold storage(Make(VelkRemoteStorage::kStorageServerGameId));
  // The flag is set after this call on purpose: starting the run resets the flag, so a stop set
  // earlier would be lost.
  storage->BeginServerSynchronize();
  storage->SetStopFlag(true);
  ASSERT_TRUE(PumpUntil([&] { return !log_.Results().empty(); }));
  Settle();
  const std::vector<SeenEvent> results = log_.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, kRemoteStorageBeginSyncResult);
  EXPECT_EQ(results[0].sync_result, kRemoteStorageSyncError);
  EXPECT_FALSE(Inside(storage).stop_requested_);
}

// A stop seen before the next request of an upload: nothing goes out and
// the upload ends with its one failure.
TEST_F(RemoteStorageTest, StopFlagBeforeTheNextRequestEndsTheUpload) {
  StorageHold storage(Make(VelkRemoteStorage::kStorageServerGameId));
  // No upload is really started; the operation number alone makes the failure come out as an
  // upload result.
  Inside(storage).sync_operation_ = 3;
  storage->SetConnState(kRemoteStorageOpUploadFile);
  storage->SetStopFlag(true);
  storage->SendRequestFromList();
  Settle();
  const std::vector<SeenEvent> results = log_.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, kRemoteStorageUploadResult);
  EXPECT_EQ(results[0].sync_result, kRemoteStorageUploadFailed);
  EXPECT_EQ(Inside(storage).task_queue_id_, 0u);
  EXPECT_FALSE(Inside(storage).stop_requested_);
}

// No request belongs to state 9. The run must end with one failure, here of the download because
// the operation is 2, and not fall silent.
TEST_F(RemoteStorageTest, InvalidRequestStateEndsTheDownloadWithOneFailure) {
  StorageHold storage(Make(VelkRemoteStorage::kStorageServerGameId));
  Inside(storage).sync_operation_ = 2;
  storage->SetConnState(9);
  storage->SendRequestFromList();
  Settle();
  const std::vector<SeenEvent> results = log_.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, kRemoteStorageDownloadResult);
  EXPECT_EQ(results[0].sync_result, kRemoteStorageDownloadFailed);
  EXPECT_EQ(Inside(storage).task_queue_id_, 0u);
}

// 210024 of one storage reaches that storage alone, and only for its game.
TEST_F(RemoteStorageTest, SyncOperationReachesOnlyItsStorage) {
  // Both storages have the same game, so only the serial can tell them apart. The last case has
  // the right serial but game 42, and neither storage may act on it.
  StorageHold a(Make(VelkRemoteStorage::kStorageServerGameId));
  StorageHold b(Make(VelkRemoteStorage::kStorageServerGameId));
  struct Case {
    VelkRemoteStorage* poster;
    uint64_t game;
    bool a_handles;
    bool b_handles;
  } kCases[] = {
      {a.storage, VelkRemoteStorage::kStorageServerGameId, true, false},
      {b.storage, VelkRemoteStorage::kStorageServerGameId, false, true},
      {a.storage, 42, false, false},
  };
  for (const Case& c : kCases) {
    for (VelkRemoteStorage* s : {a.storage, b.storage}) {
      // Set again for every case, because the storage that handles the reply clears the mark; a
      // mark still standing means the reply was ignored.
      Inside(s).list_is_compare_ = true;
      Inside(s).request_state_ = 1;
    }
    auto* event = new RemoteStorageSyncOperation();
    event->game_id = VelkGameID(c.game);
    event->operation = kRemoteStorageOpList;
    event->storage = c.poster->serial();
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
    Settle();
    // Dispatch clears the comparison mark before the handler runs.
    EXPECT_EQ(!Inside(a.storage).list_is_compare_, c.a_handles);
    EXPECT_EQ(!Inside(b.storage).list_is_compare_, c.b_handles);
  }
}

// A storage released while its request is queued is freed once the request
// has run, and answers nothing after its release.
TEST_F(RemoteStorageTest, ReleaseWhileARequestIsQueuedIsSafe) {
  // The gate task occupies the queue until the test opens it, so the storage's request is certain
  // to be still waiting when the storage is released.
  VelkRemoteStorage* storage = Make(VelkRemoteStorage::kStorageServerGameId);
  FakeSaveWork work;  // released by the storage's destructor
  Inside(storage).space_work_ = &work;
  std::mutex gate_lock;
  std::condition_variable gate_cv;
  bool open = false;
  uint32_t queue = AsyncPostQueuedTask(
      [&] {
        std::unique_lock<std::mutex> hold(gate_lock);
        gate_cv.wait(hold, [&] { return open; });
      },
      nullptr, 0);
  // Puts the storage's requests on the blocked queue, where the next one lines up behind the gate.
  Inside(storage).task_queue_id_ = queue;
  storage->BeginServerSynchronize();
  storage->Release();
  Settle();
  EXPECT_FALSE(work.released);  // the queued request still holds it
  {
    // Changed under the lock, so the waiting task cannot miss the change between testing the
    // condition and going to sleep.
    std::lock_guard<std::mutex> hold(gate_lock);
    open = true;
  }
  gate_cv.notify_all();
  // The fake's release marks the destructor: it runs only after the queued request has let go of
  // the storage.
  ASSERT_TRUE(PumpUntil([&] { return work.released.load(); }));
  Settle();
  // The request did run, but after the release its outcome must not reach any listener.
  EXPECT_TRUE(log_.Results().empty());
}

// Checks the state before Initial. The idle flag starts as true, so work waiting for the progress
// procedure can run even if none was ever started, and both versions start as the text "0", not as
// empty strings.
TEST_F(RemoteStorageTest, CreatedByTheStorageHelper) {
  StorageXkqHelper helper;
  VelkRemoteStorage* storage = helper.CreateRemoteStorage();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->GetComponentVersion(), 0u);
  EXPECT_FALSE(Inside(storage).is_init_ok_);
  EXPECT_TRUE(Inside(storage).first_time_);
  EXPECT_TRUE(Inside(storage).progress_proc_idle_);
  EXPECT_EQ(Inside(storage).download_version_, "0");
  EXPECT_EQ(Inside(storage).m_strUploadVersion, "0");
  storage->Release();
  Settle();
}

}  // namespace
}  // namespace velk
