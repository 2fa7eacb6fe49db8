/*
 * Runs the stream-file operations against a local object store and checks both the events they
 * fire and the objects they leave. The fixture starts the store, gives the helper a storage id and
 * a folder of its own, and collects events in events_. Tests place objects straight into the
 * store, call the helper, wait for the number of events they expect, and only then look at the
 * results, since the work is done in queued tasks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/storage/object_store_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing_store::StoreEvents;

// The store, the folder and the helper are set up anew for each test, so no objects or records
// pass from one test to the next.
class StreamFileOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.Start(&error)) << error;
    sw_ = testing_store::NextStorageId();
    // The process id and the test's name are part of the folder's name, so runs side by side do
    // not share a folder.
    udp_ = fs::temp_directory_path() /
           ("velk_streams_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(udp_);
    CommonInfo::Instance().SetWStringValue(common_info_key::kUserDataPath,
                                           Utf8ToWide(udp_.string()));
    // In state 1 the operations are allowed; state 2 makes them answer offline.
    VelkSDKGlobal::Instance().SetPlatformSystemState(1);
    MakeHelper();
  }
  // Replaces the helper by a fresh one over the same storage id and folder. The id is set before
  // InitStoragePath.
  void MakeHelper() {
    helper_ = std::make_unique<StorageXkqHelper>();
    helper_->SetStorageID(testing_store::kGame, sw_);
    helper_->InitStoragePath();
  }
  // The helper goes before its folder, because its end may still write there.
  void TearDown() override {
    helper_.reset();
    std::error_code ignored;
    fs::remove_all(udp_, ignored);
  }

  // Writes past the SDK, so the name must already have its stored form: a backslash is given as
  // "%5C".
  void Put(const std::string& name, const std::string& bytes) {
    rig_.store().PutObject(sw_, "/StreamFile/" + name, bytes);
  }
  bool Exists(const std::string& name) {
    std::string bytes;
    return rig_.store().Object(sw_, "/StreamFile/" + name, &bytes);
  }
  // Each successful call hands the test one use of the file, which it must give back with Release.
  IVelkStreamFile* Open(const char* name, int32_t open_type = 1) {
    VelkStreamFileOption option;
    option.open_type = open_type;
    VelkResult result = kFailure;
    IVelkStreamFile* file = helper_->OpenStreamFile(name, option, &result);
    EXPECT_EQ(result, kSuccess) << name;
    return file;
  }

  testing_store::ObjectStoreRig rig_;
  uint64_t sw_ = 0;
  fs::path udp_;
  std::unique_ptr<StorageXkqHelper> helper_;
  StoreEvents events_;
};

TEST_F(StreamFileOperationsTest, NamesBecomeEncodedObjectsOnePerName) {
  IVelkStreamFile* file = Open("saves/save1.dat");
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->GetFilename().c_str(), "saves%5Csave1.dat");
  // Slash and backslash name the same file, so the second open returns the first object. It adds a
  // use, which is why there are two releases below.
  EXPECT_EQ(Open("saves\\save1.dat"), file);  // the same open file
  ASSERT_EQ(file->AsyncWrite("abc", 3, VelkString()), kSuccess);
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_TRUE(Exists("saves%5Csave1.dat"));
  file->Release();
  file->Release();
}

TEST_F(StreamFileOperationsTest, ListingPagesMatchingNames) {
  for (const char* name :
       {"a.sav", "b.sav", "c.sav", "save1.sav", "save1.sav.bak",
        "velk_streamfile_tmp_t.sav", "dir/d.sav", "note.txt"}) {
    Put(name, std::string(3, 'x'));
  }
  // The total stays 5 whichever page is asked for, even when start 7 lies past the end and the
  // page is empty. "save1.sav.bak" fails because the whole name must match, and the name with the
  // temporary marker is skipped although it ends in ".sav".
  struct Case {
    const char* pattern;
    uint32_t start;
    uint32_t num;
    std::vector<std::string> names;
    uint32_t all;
  } const kCases[] = {
      {"*.sav",
       0,
       UINT32_MAX,
       {"a.sav", "b.sav", "c.sav", "save1.sav", "dir/d.sav"},
       5},
      {"*.sav", 2, 2, {"c.sav", "save1.sav"}, 5},
      {"*.sav", 2, UINT32_MAX, {"c.sav", "save1.sav", "dir/d.sav"}, 5},
      {"*.sav", 7, 2, {}, 5},
      {"sav?e1.sav", 0, 10, {"save1.sav"}, 1},  // read as an expression
      {"[", 0, 10, {}, 0},                      // no expression at all
  };
  for (const Case& c : kCases) {
    // Events add up over the loop; without this, entries[0] would be the answer to the first case
    // each time.
    events_.entries.clear();
    VelkListStreamFileOption option;
    option.start_index = c.start;
    option.num_files = c.num;
    ASSERT_EQ(helper_->AsyncListStreamFiles(c.pattern, option, "u"), kSuccess);
    ASSERT_TRUE(events_.WaitFor(1)) << c.pattern;
    const auto& e = events_.entries[0];
    EXPECT_EQ(e.result, kSuccess) << c.pattern;
    std::vector<std::string> names;
    for (const auto& [name, size] : e.files) {
      names.push_back(name);
      EXPECT_EQ(size, 3u) << name;
    }
    EXPECT_EQ(names, c.names) << c.pattern << " from " << c.start;
    EXPECT_EQ(e.all, c.all) << c.pattern;
    EXPECT_EQ(e.start_index, c.start);
    EXPECT_EQ(e.user_data, "u");
  }
}

// The game's name "b\c" is stored as "b%5Cc". Opening "b\c" again must lead to that same object,
// so both ways have to encode alike.
TEST_F(StreamFileOperationsTest, RenamedFileOpensAgainUnderTheGivenName) {
  Put("a", "bytes");
  ASSERT_EQ(helper_->AsyncRenameStreamFile("a", "b\\c", "r"), kSuccess);
  ASSERT_TRUE(events_.WaitFor(1));
  const auto& e = events_.entries[0];
  EXPECT_EQ(e.result, kSuccess);
  EXPECT_EQ(e.filename, "a");
  EXPECT_EQ(e.other_name, "b\\c");
  EXPECT_FALSE(Exists("a"));
  EXPECT_TRUE(Exists("b%5Cc"));

  IVelkStreamFile* moved = Open("b\\c", 0);
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(moved->AsyncRead(0, 5, VelkString()), kSuccess);
  ASSERT_TRUE(events_.WaitFor(2));
  EXPECT_EQ(events_.entries[1].result, kSuccess);
  EXPECT_EQ(events_.entries[1].data.substr(0, 5), "bytes");
  moved->Release();
}

// The call itself succeeds, since "a" opens; the refusal only shows in the event.
TEST_F(StreamFileOperationsTest, RenameOntoATakenNameFails) {
  Put("a", "1");
  Put("b", "2");
  ASSERT_EQ(helper_->AsyncRenameStreamFile("a", "b", "r"), kSuccess);
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_EQ(events_.entries[0].result, kFailure);
  EXPECT_TRUE(Exists("a"));
}

TEST_F(StreamFileOperationsTest, DeleteForgetsTheOpenFileAndItsDescription) {
  Put("gone", "1");
  StorageFileDescription description;
  description.file_name = u"gone";
  description.size = u"1";
  description.is_stream_file = true;
  helper_->SetFileDescription(description);
  // Held until after the comparison below. Were it released earlier, a new object could get the
  // same address and the test would prove nothing.
  IVelkStreamFile* held = Open("gone", 0);
  ASSERT_EQ(helper_->AsyncDeleteStreamFile("gone", "d"), kSuccess);
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_EQ(events_.entries[0].result, kSuccess);
  EXPECT_EQ(events_.entries[0].filename, "gone");
  EXPECT_FALSE(Exists("gone"));
  StorageFileDescription left;
  EXPECT_FALSE(helper_->GetFileDescription(&left, u"gone"));
  // The name is no longer registered: a new open is a new file.
  IVelkStreamFile* fresh = Open("gone", 0);
  EXPECT_NE(fresh, held);
  fresh->Release();
  held->Release();
}

// A game may let go of the helper while a rename or delete it asked for
// still runs: the task's file, released last, must not reach a freed helper
// (a sanitizer build catches that use).
TEST_F(StreamFileOperationsTest, QueuedOperationsOutliveTheHelper) {
  struct Case {
    const char* name;
    std::function<VelkResult(StorageXkqHelper&)> start;
  } const kCases[] = {
      {"r",
       [](StorageXkqHelper& h) {
         return h.AsyncRenameStreamFile("r", "r2", "u");
       }},
      {"d",
       [](StorageXkqHelper& h) { return h.AsyncDeleteStreamFile("d", "u"); }},
  };
  for (const Case& c : kCases) {
    MakeHelper();
    Put(c.name, "1");
    events_.entries.clear();
    // Requests of the setup or the case before would end the wait below too early.
    rig_.store().ClearRequests();
    sandbox::ObjectStoreFailures stall;
    stall.stall = 1;
    rig_.store().SetFailures(stall);
    ASSERT_EQ(c.start(*helper_), kSuccess) << c.name;
    // Waits until the store has received the request, so the helper is let go while its task is
    // truly in the middle of the operation.
    ASSERT_TRUE(testing_storage::PumpEventsUntil(
        [&] { return !rig_.store().Requests().empty(); }, 2000))
        << c.name;
    helper_.reset();
    rig_.store().ReleaseStalls();
    ASSERT_TRUE(events_.WaitFor(1)) << c.name;
    // The store answered the held request 503.
    EXPECT_EQ(events_.entries[0].result, kFailure) << c.name;
    EXPECT_TRUE(Exists(c.name)) << c.name;
  }
}

TEST_F(StreamFileOperationsTest, OfflineRefusesEveryOperation) {
  // The state belongs to the whole process, so the test sets it back at its end.
  VelkSDKGlobal::Instance().SetPlatformSystemState(2);
  VelkResult result = kSuccess;
  EXPECT_EQ(helper_->OpenStreamFile("a", {}, &result), nullptr);
  EXPECT_EQ(result, 8);
  EXPECT_EQ(helper_->AsyncListStreamFiles("*", {}, ""), 8);
  EXPECT_EQ(helper_->AsyncRenameStreamFile("a", "b", ""), 8);
  EXPECT_EQ(helper_->AsyncDeleteStreamFile("a", ""), 8);
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
}

}  // namespace
}  // namespace velk
