#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/child_test_support.h"
#include "platform/paths.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk/storage/storage_test_support.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

using testing_storage::EventLog;
using testing_storage::ReadAll;
using testing_storage::StorageTest;
using testing_storage::WriteAll;
namespace fs = std::filesystem;

// The internal helper's own operations follow those of the public one.
TEST(StorageHelperSlotsTest, InterfaceOrderIsTheBinaryInterface) {
  using X = IStorageXkqHelper;
  // A slot is a method's place in the table of virtual methods. A virtual method added before
  // these would shift them, and a caller built for the former order would then reach the wrong
  // method.
  struct Case {
    const char* name;
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
  } kCases[] = {
      {"CreateRemoteStorage", VirtualSlotOf(&X::CreateRemoteStorage), 22},
      {"SetCloudStorageEnabledForPlayer",
       VirtualSlotOf(&X::SetCloudStorageEnabledForPlayer), 23},
      {"SetCloudStorageEnabledForApp",
       VirtualSlotOf(&X::SetCloudStorageEnabledForApp), 24},
      {"SyncCloudStorageEnabledInfoToGame",
       VirtualSlotOf(&X::SyncCloudStorageEnabledInfoToGame), 25},
      {"SetStorageID", VirtualSlotOf(&X::SetStorageID), 26},
      {"GetStorageID", VirtualSlotOf(&X::GetStorageID), 27},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

TEST(StorageHelperInstanceTest, ConcurrentFirstCallsBuildOneHelper) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not move and each thread writes only its
  // own element. No lock is needed.
  std::vector<StorageXkqHelper*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back(
        [&seen, i] { seen[i] = &StorageXkqHelper::Instance(); });
  }
  // All threads must have ended before their results are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<StorageXkqHelper*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(StorageHelperInstance(), seen[0]);
}

using StorageHelperTest = StorageTest;

TEST_F(StorageHelperTest, RootFollowsTheStorageId) {
  std::u16string root;
  helper_->GetStorageRootPath(&root);
  EXPECT_EQ(platform::WidePathToNative(root), Root().string() + "/");
  EXPECT_TRUE(fs::is_directory(Root()));

  // With a storage id the root moves to a folder of that id. Asking for the root also creates the
  // folder, as both directory checks show.
  helper_->SetStorageID(kGameId, 12345);
  helper_->GetStorageRootPath(&root);
  fs::path spaced = Root() / "user_space" / "12345" / "formal" / "content";
  EXPECT_EQ(platform::WidePathToNative(root), spaced.string() + "/");
  EXPECT_TRUE(fs::is_directory(spaced));
  std::u16string file;
  helper_->GetFileFullPath(u"saves\\a.sav", &file);
  EXPECT_EQ(platform::WidePathToNative(file),
            (spaced / "files" / "saves" / "a.sav").string());
}

// An id of 0 means that none is set, so storing 0 changes nothing: after 9, 7 and 0 the answer is
// 7. Ids are kept per game, and game 6 still has none.
TEST_F(StorageHelperTest, StorageIdZeroKeepsTheOldOne) {
  EXPECT_EQ(helper_->GetStorageID(5), 0u);
  helper_->SetStorageID(5, 0);
  EXPECT_EQ(helper_->GetStorageID(5), 0u);
  helper_->SetStorageID(5, 9);
  helper_->SetStorageID(5, 7);
  helper_->SetStorageID(5, 0);
  EXPECT_EQ(helper_->GetStorageID(5), 7u);
  EXPECT_EQ(helper_->GetStorageID(6), 0u);
}

// The two switches are independent of each other and kept per game. Turning the running game's off
// leaves the next game's on.
TEST_F(StorageHelperTest, SwitchesAreOnUntilThePlatformSaysOtherwise) {
  EXPECT_TRUE(helper_->IsCloudStorageEnabledForApp());
  EXPECT_TRUE(helper_->IsCloudStorageEnabledForPlayer());
  helper_->SetCloudStorageEnabledForApp(kGameId, false);
  EXPECT_FALSE(helper_->IsCloudStorageEnabledForApp());
  EXPECT_TRUE(helper_->IsCloudStorageEnabledForPlayer());
  helper_->SetCloudStorageEnabledForPlayer(kGameId, false);
  EXPECT_FALSE(helper_->IsCloudStorageEnabledForPlayer());
  EXPECT_TRUE(helper_->IsCloudStorageEnabledForAppOf(kGameId + 1));
}

TEST_F(StorageHelperTest, Command137ChangesOnlyTheRunningGamesSwitches) {
  using velk_game_protocol::VelkGameMessage;
  // Only the first case may turn anything off: the command, the sub-message and the game id all
  // have to fit.
  struct Case {
    const char* name;
    int cmd;
    bool with_info;
    uint64_t game_id;
    bool app;
    bool player;
  } kCases[] = {
      {"this game", 137, true, kGameId, false, true},
      {"another game", 137, true, kGameId + 1, true, true},
      {"no sub-message", 137, false, kGameId, true, true},
      {"another command", 136, true, kGameId, true, true},
  };
  for (const Case& c : kCases) {
    // A new helper for each case, so a switch turned off by one does not carry over to the next.
    StorageXkqHelper helper;
    VelkGameMessage message;
    message.set_cmd(static_cast<velk_game_protocol::VelkCommands>(c.cmd));
    if (c.with_info) {
      auto* info = message.mutable_cloud_storage_enable_info();
      info->set_game_id(c.game_id);
      // A value of 0 turns a switch off, while the 2 given for the player leaves that one on.
      info->set_enable_storage_for_app(0);
      info->set_enable_storage_for_player(2);
    }
    helper.ReceivePackageFromPlatform(&message);
    EXPECT_EQ(helper.IsCloudStorageEnabledForApp(), c.app) << c.name;
    EXPECT_EQ(helper.IsCloudStorageEnabledForPlayer(), c.player) << c.name;
  }
  // A null package is ignored and the switches stay as they were.
  helper_->ReceivePackageFromPlatform(nullptr);
  EXPECT_TRUE(helper_->IsCloudStorageEnabledForApp());
}

TEST_F(StorageHelperTest, SyncWithoutTheGamesPipeFails) {
  EXPECT_FALSE(helper_->SyncCloudStorageEnabledInfoToGame(kGameId));
}

TEST_F(StorageHelperTest, FilesAreListedCountedAndDescribed) {
  Save("saves/slot1.sav", "hello");
  Save("top.sav", std::string(300, 'x'));
  // The array is not empty beforehand: ListFiles adds to what is there, so two old names and two
  // files make four.
  VelkArray<VelkString> names;
  names.push_back("kept one");
  names.push_back("kept two");
  ASSERT_TRUE(helper_->ListFiles(&names));
  ASSERT_EQ(names.size(), 4u);
  EXPECT_STREQ(names.Item(0).c_str(), "kept one");
  EXPECT_STREQ(names.Item(1).c_str(), "kept two");
  EXPECT_STREQ(names.Item(2).c_str(), "saves\\slot1.sav");
  EXPECT_STREQ(names.Item(3).c_str(), "top.sav");
  EXPECT_EQ(helper_->GetFileCount(), 2u);

  VelkString name;
  uint64_t size = 0;
  EXPECT_EQ(helper_->GetFileNameAndSize(1, &name, &size), kSuccess);
  EXPECT_STREQ(name.c_str(), "top.sav");
  EXPECT_EQ(size, 300u);
  // Two files have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(helper_->GetFileNameAndSize(2, &name, &size),
            kErrorFileQueryIndexOutofRange);
  EXPECT_EQ(helper_->GetFileNameAndSize(0, nullptr, &size), kErrorInvalidParam);
  EXPECT_EQ(helper_->GetFileNameAndSize(0, &name, nullptr), kErrorInvalidParam);

  EXPECT_TRUE(helper_->IsFileExist("saves\\slot1.sav"));
  // The name is brought into its normal form first; a leading or doubled slash still finds the
  // same file.
  EXPECT_TRUE(helper_->IsFileExist("/saves//slot1.sav"));
  EXPECT_FALSE(helper_->IsFileExist("missing.sav"));
  EXPECT_FALSE(helper_->IsFileExist(""));
  // A write leaves changes the cloud has not taken.
  EXPECT_FALSE(helper_->IsFileSyncedToCloud("top.sav"));

  // Starts at 99 so that the 0 below is seen to be written by the call. A fresh save has no
  // timestamp in its record yet.
  uint64_t stamp = 99;
  EXPECT_EQ(helper_->GetFileTimestamp("top.sav", &stamp), kSuccess);
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(helper_->GetFileTimestamp("missing.sav", &stamp), kFailure);
  EXPECT_EQ(helper_->GetFileTimestamp("top.sav", nullptr), kFailure);
}

// The listing goes by the records and not by the disk: "zero.sav" has no file and is still listed.
// A stream file's record is left out, and so is one whose remove field is "1", while "0" counts as
// present.
TEST_F(StorageHelperTest, StreamAndRemovedRecordsAreNotListed) {
  Save("a.sav", "a");
  StorageFileDescription stream;
  stream.file_name = u"stream";
  stream.is_stream_file = true;
  helper_->SetFileDescription(stream);
  StorageFileDescription removed;
  removed.file_name = u"gone.sav";
  removed.remove = u"1";
  helper_->SetFileDescription(removed);
  StorageFileDescription present;
  present.file_name = u"zero.sav";
  present.remove = u"0";
  helper_->SetFileDescription(present);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.sav", "zero.sav"}));
}

// The listing by index is kept beside the records: after each change the
// names by index are those ListFiles shows, in the same order.
TEST_F(StorageHelperTest, ListingByIndexFollowsEveryChange) {
  // Collects the names index by index, checks that the index just past the last is refused, and
  // compares the whole with ListFiles. It is called after each change, so an index list that falls
  // behind is noticed at that step.
  auto by_index = [&] {
    std::vector<std::string> names;
    const uint32_t count = helper_->GetFileCount();
    for (uint32_t i = 0; i < count; ++i) {
      VelkString name;
      uint64_t size = 0;
      EXPECT_EQ(helper_->GetFileNameAndSize(i, &name, &size), kSuccess) << i;
      names.push_back(name.c_str());
    }
    VelkString name;
    uint64_t size = 0;
    EXPECT_EQ(helper_->GetFileNameAndSize(count, &name, &size),
              kErrorFileQueryIndexOutofRange);
    EXPECT_EQ(names, Listed());
    return names;
  };
  // Returns a copy of the record. A change to it takes effect only through SetFileDescription.
  auto record = [&](const char16_t* name) {
    StorageFileDescription description;
    EXPECT_TRUE(helper_->GetFileDescription(&description, name));
    return description;
  };
  using Names = std::vector<std::string>;
  Save("m.sav", "m");
  Save("b.sav", "bb");
  Save("x.sav", "xxx");
  EXPECT_EQ(by_index(), (Names{"b.sav", "m.sav", "x.sav"}));
  // A name that sorts first moves each of the others up by one index.
  Save("a.sav", "a");  // before every other name
  EXPECT_EQ(by_index(), (Names{"a.sav", "b.sav", "m.sav", "x.sav"}));
  // Marking the record as removed takes it out of the index, and clearing the mark must put it
  // back in its sorted place rather than at the end.
  StorageFileDescription marked = record(u"m.sav");
  marked.remove = u"1";
  helper_->SetFileDescription(marked);
  EXPECT_EQ(by_index(), (Names{"a.sav", "b.sav", "x.sav"}));
  marked.remove = u"0";
  helper_->SetFileDescription(marked);
  EXPECT_EQ(by_index(), (Names{"a.sav", "b.sav", "m.sav", "x.sav"}));
  StorageFileDescription streamed = record(u"b.sav");
  streamed.is_stream_file = true;
  helper_->SetFileDescription(streamed);
  EXPECT_EQ(by_index(), (Names{"a.sav", "m.sav", "x.sav"}));
  // A record rewritten in place keeps its place.
  StorageFileDescription touched = record(u"m.sav");
  touched.timestamp = u"1700000001";
  helper_->SetFileDescription(touched);
  EXPECT_EQ(by_index(), (Names{"a.sav", "m.sav", "x.sav"}));
  EXPECT_EQ(helper_->RemoveFile("a.sav"), kSuccess);
  EXPECT_EQ(by_index(), (Names{"m.sav", "x.sav"}));
  // A start-up reads the document and drops the records of missing files.
  fs::remove(Files() / "x.sav");
  // Runs start-up again on the helper in use. The index has to be rebuilt along with the records,
  // or it would still hold "x.sav".
  helper_->InitStoragePath();
  EXPECT_EQ(by_index(), (Names{"m.sav"}));
  VelkString name;
  uint64_t size = 0;
  ASSERT_EQ(helper_->GetFileNameAndSize(0, &name, &size), kSuccess);
  EXPECT_EQ(size, 1u);
}

// The size is the file's; a listed name that is now a folder, or gone from
// the disk, has none.
TEST_F(StorageHelperTest, SizeNeedsARegularFile) {
  Save("a.sav", "a");
  Save("b.sav", "b");
  fs::remove(Files() / "a.sav");
  fs::create_directories(Files() / "a.sav");
  fs::remove(Files() / "b.sav");
  VelkString name;
  // A value no file here has, so the last check shows that a failing call leaves the size
  // untouched.
  uint64_t size = 7;
  EXPECT_EQ(helper_->GetFileNameAndSize(0, &name, &size), kFailure);
  EXPECT_EQ(helper_->GetFileNameAndSize(1, &name, &size), kFailure);
  EXPECT_EQ(size, 7u);
}

TEST_F(StorageHelperTest, TimestampAndSyncStateComeFromTheRecord) {
  Save("a.sav", "a");
  StorageFileDescription record;
  ASSERT_TRUE(helper_->GetFileDescription(&record, u"a.sav"));
  // The record holds the timestamp as text, and GetFileTimestamp turns it into a number. A modify
  // field of "0" is what makes the file count as synced.
  record.timestamp = u"1700000123";
  record.modify = u"0";
  helper_->SetFileDescription(record);
  uint64_t stamp = 0;
  EXPECT_EQ(helper_->GetFileTimestamp("a.sav", &stamp), kSuccess);
  EXPECT_EQ(stamp, 1700000123u);
  EXPECT_TRUE(helper_->IsFileSyncedToCloud("a.sav"));
}

TEST_F(StorageHelperTest, SyncOptionIsSavedAndCreateResetsIt) {
  Save("a.sav", "a");
  EXPECT_EQ(helper_->SetSyncFileOption("a.sav", VelkSyncFileOption{true}),
            kSuccess);
  // The option is in the document as soon as the call returns; no later save is needed.
  EXPECT_NE(ReadAll(Document()).find("\"NoUpload\":\"1\""), std::string::npos);
  EXPECT_EQ(helper_->SetSyncFileOption("missing.sav", VelkSyncFileOption{}),
            kFailure);
  // Creating a file that already exists starts it with a fresh option, so the earlier "1" becomes
  // "0".
  IVelkFile* file = helper_->CreateFile("a.sav");
  ASSERT_NE(file, nullptr);
  StorageFileDescription record;
  ASSERT_TRUE(helper_->GetFileDescription(&record, u"a.sav"));
  EXPECT_EQ(record.no_upload, u"0");
  file->Release();
}

// RemoveFile deletes only when both the record and the file exist. With one of them missing it
// answers not found and leaves the other as it is.
TEST_F(StorageHelperTest, RemoveNeedsARecordAndTheFile) {
  Save("a.sav", "a");
  Save("b.sav", "b");
  WriteAll(Files() / "loose.sav", "not described");
  // No record: nothing is touched.
  EXPECT_EQ(helper_->RemoveFile("loose.sav"), kErrorFileNotFound);
  EXPECT_TRUE(fs::exists(Files() / "loose.sav"));
  // Deleted outside the SDK: the record stays.
  fs::remove(Files() / "b.sav");
  EXPECT_EQ(helper_->RemoveFile("b.sav"), kErrorFileNotFound);
  StorageFileDescription record;
  EXPECT_TRUE(helper_->GetFileDescription(&record, u"b.sav"));

  // The leading slash is dropped, so this is the save "a.sav". Its file, its record and its entry
  // in the document must all be gone afterwards.
  EXPECT_EQ(helper_->RemoveFile("/a.sav"), kSuccess);
  EXPECT_FALSE(fs::exists(Files() / "a.sav"));
  EXPECT_FALSE(helper_->GetFileDescription(&record, u"a.sav"));
  EXPECT_EQ(ReadAll(Document()).find("a.sav"), std::string::npos);
}

TEST_F(StorageHelperTest, RemoveDeletesTheBlocksToo) {
  Save("s", "head");
  WriteAll(Files() / "s.parts" / "p0", "0");
  WriteAll(Files() / "s.parts" / "p1", "1");
  StorageFileDescription record;
  ASSERT_TRUE(helper_->GetFileDescription(&record, u"s"));
  // The blocks are files of their own, tied to the save only by these names in its record.
  // RemoveFile has to go through them, or they would stay behind with nothing pointing to them.
  record.file_blocks = {{0, 1, u"s.parts\\p0", 0, false},
                        {1, 2, u"s.parts\\p1", 1, false}};
  helper_->SetFileDescription(record);
  EXPECT_EQ(helper_->RemoveFile("s"), kSuccess);
  EXPECT_FALSE(fs::exists(Files() / "s.parts" / "p0"));
  EXPECT_FALSE(fs::exists(Files() / "s.parts" / "p1"));
}

TEST_F(StorageHelperTest, NamesOutsideTheFilesFolderAreRefused) {
  // This file sits one level above the files folder, where "../outside.sav" and
  // "saves/../../outside.sav" both lead. A name that got through would open, replace or delete it.
  WriteAll(Root() / "outside.sav", "keep me");
  struct Case {
    const char* name;
  } kCases[] = {{"../outside.sav"},
                {"saves/../../outside.sav"},
                {"C:/outside.sav"},
                {".."}};
  for (const Case& c : kCases) {
    // Set to success first, so a call that failed without writing its result would be noticed.
    VelkResult result = kSuccess;
    EXPECT_EQ(helper_->OpenFile(c.name, &result), nullptr) << c.name;
    EXPECT_EQ(result, kErrorOpenFileFailed) << c.name;
    EXPECT_EQ(helper_->CreateFile(c.name, &result), nullptr) << c.name;
    EXPECT_EQ(result, kErrorCreateFileFailed) << c.name;
    EXPECT_EQ(helper_->RemoveFile(c.name), kErrorFileNotFound) << c.name;
    EXPECT_FALSE(helper_->IsFileExist(c.name)) << c.name;
  }
  EXPECT_EQ(ReadAll(Root() / "outside.sav"), "keep me");
  EXPECT_FALSE(fs::exists(udp_ / "outside.sav"));
}

// "./slot.sav" is the file "slot.sav" spelled another way: taken, it would
// be a second file of the list over the same file of the folder.
TEST_F(StorageHelperTest, NamesWithADotPartAreRefusedAndTheFileKept) {
  Save("slot.sav", "kept");
  for (const char* name : {"./slot.sav", "saves/./slot.sav", ".\\slot.sav"}) {
    VelkResult result = kSuccess;
    EXPECT_EQ(helper_->OpenFile(name, &result), nullptr) << name;
    EXPECT_EQ(result, kErrorOpenFileFailed) << name;
    EXPECT_EQ(helper_->CreateFile(name, &result), nullptr) << name;
    EXPECT_EQ(result, kErrorCreateFileFailed) << name;
  }
  // The count shows that no second record was made, and the content shows that CreateFile did not
  // replace the save.
  EXPECT_EQ(helper_->GetFileCount(), 1u);
  EXPECT_EQ(ReadAll(Files() / "slot.sav"), "kept");
}

// A name that names a folder (a trailing separator, ".", or a folder that
// holds other saves) can hold no save: it is refused when it is created,
// rather than written to and lost at the close and then listed as a file
// that never opens. A record an older run left for such a name goes at
// the next start.
TEST_F(StorageHelperTest, NamesOfFoldersAreRefused) {
  Save("saves/slot1.sav", "kept");
  struct Case {
    const char* name;
  } kCases[] = {{"saves"}, {"saves/"}, {"saves\\."}, {"."}, {"new/"}};
  for (const Case& c : kCases) {
    VelkResult result = kSuccess;
    IVelkFile* created = helper_->CreateFile(c.name, &result);
    EXPECT_EQ(created, nullptr) << c.name;
    EXPECT_EQ(result, kErrorCreateFileFailed) << c.name;
    // Runs only if a name was accepted. It then carries the save through to its close, so that the
    // checks on listing and content show the harm too.
    if (created != nullptr) {
      created->Write("lost", 4);
      created->Close();
      created->Release();
    }
    IVelkFile* opened = helper_->OpenFile(c.name, &result);
    EXPECT_EQ(opened, nullptr) << c.name;
    EXPECT_NE(result, kSuccess) << c.name;
    if (opened != nullptr) opened->Release();
    EXPECT_FALSE(helper_->IsFileExist(c.name)) << c.name;
  }
  EXPECT_EQ(Listed(), std::vector<std::string>{"saves\\slot1.sav"});
  EXPECT_EQ(ReadAll(Files() / "saves" / "slot1.sav"), "kept");
  // Refusing "new/" must come before any folder is made for it.
  EXPECT_FALSE(fs::exists(Files() / "new"));

  // A document written by hand, with one record for a folder and one for a real save. Start-up
  // keeps only the second.
  WriteAll(Document(),
           "{\"DescriptionList\":[{\"Filename\":\"saves\"},"
           "{\"Filename\":\"saves\\\\slot1.sav\"}]}");
  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  StorageFileDescription record;
  EXPECT_FALSE(restarted.GetFileDescription(&record, u"saves"));
  EXPECT_TRUE(restarted.GetFileDescription(&record, u"saves\\slot1.sav"));
}

TEST_F(StorageHelperTest, DocumentRecordsOutsideTheFolderNeverDeleteAnything) {
  WriteAll(udp_ / "victim.txt", "keep me");
  // One record names a file outside by itself; the other is harmless but lists such a file among
  // its blocks, which RemoveFile would delete with it.
  WriteAll(Document(),
           "{\"DescriptionList\":[{\"Filename\":\"..\\\\..\\\\victim.txt\"},"
           "{\"Filename\":\"ok.sav\",\"FileBlocks\":[{\"Filename\":"
           "\"..\\\\..\\\\victim.txt\"}]}]}");
  WriteAll(Files() / "ok.sav", "x");
  helper_->InitStoragePath();
  EXPECT_EQ(helper_->RemoveFile("../../victim.txt"), kErrorFileNotFound);
  // "ok.sav" is on the disk, so the answer is not due to a missing file: the outside block name
  // rules out the removal as a whole.
  EXPECT_EQ(helper_->RemoveFile("ok.sav"), kErrorFileNotFound);
  EXPECT_EQ(ReadAll(udp_ / "victim.txt"), "keep me");
}

// Both the file and its record are needed, and the result tells which case it is: no file gives
// not found, while a file without a record, or an empty name, gives open failed.
TEST_F(StorageHelperTest, OpenNeedsTheFileAndItsRecord) {
  struct Case {
    const char* name;
    bool on_disk;
    VelkResult result;
  } kCases[] = {
      {"missing.sav", false, kErrorFileNotFound},
      {"loose.sav", true, kErrorOpenFileFailed},
      {"", false, kErrorOpenFileFailed},
  };
  for (const Case& c : kCases) {
    if (c.on_disk) WriteAll(Files() / c.name, "x");
    VelkResult result = kSuccess;
    EXPECT_EQ(helper_->OpenFile(c.name, &result), nullptr) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
  Save("a.sav", "abc");
  IVelkFile* file = helper_->OpenFile("a.sav");
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->GetFilename().c_str(), "a.sav");
  EXPECT_EQ(file->GetSize(), 3u);
  file->Release();
}

TEST_F(StorageHelperTest, ZeroByteWriteCutsTheFileAndMarksIt) {
  Save("a.sav", "0123456789");
  StorageFileDescription record;
  ASSERT_TRUE(helper_->GetFileDescription(&record, u"a.sav"));
  // Set to synced first, so that the check after the write shows the change came from the write of
  // zero bytes.
  record.modify = u"0";
  helper_->SetFileDescription(record);
  IVelkFile* file = helper_->OpenFile("a.sav");
  ASSERT_NE(file, nullptr);
  char head[4];
  // Moves the position to 4. The empty write then cuts the file there, so ten bytes become the
  // four "0123".
  EXPECT_EQ(file->Read(head, 4), 4u);
  VelkResult result = kFailure;
  EXPECT_EQ(file->Write(head, 0, &result), 0u);
  EXPECT_EQ(result, kSuccess);
  EXPECT_EQ(file->GetSize(), 4u);
  EXPECT_FALSE(helper_->IsFileSyncedToCloud("a.sav"));
  file->Release();
  EXPECT_EQ(ReadAll(Files() / "a.sav"), "0123");
}

TEST_F(StorageHelperTest, StartUpDropsRecordsOfMissingFiles) {
  Save("a.sav", "a");
  Save("b.sav", "b");
  fs::remove(Files() / "a.sav");
  // The second helper reads the folder as a new run of the game would, while the fixture's own
  // helper still exists.
  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  StorageFileDescription record;
  EXPECT_FALSE(restarted.GetFileDescription(&record, u"a.sav"));
  EXPECT_TRUE(restarted.GetFileDescription(&record, u"b.sav"));
  // Dropping the record in memory is not enough; the document on the disk must have lost it as
  // well.
  std::string document = ReadAll(Document());
  EXPECT_EQ(document.find("a.sav"), std::string::npos) << document;
  EXPECT_NE(document.find("b.sav"), std::string::npos) << document;
}

// A start-up whose platform names no user data folder: the document's path
// would lie at the top of the disk, so nothing there is looked at. A folder,
// once named, stays for the process, so the check runs in a process of its
// own when another test of this one named it.
TEST(StorageHelperStartUpTest, WithoutTheUserDataFolderTouchesNoDocument) {
  // If an earlier test has set the folder, this program is started again in a child with a filter
  // for this test alone. There the folder is unset and the test takes the path below; its exit
  // code is the answer here.
  if (!CommonInfo::Instance()
           .GetWStringValue(common_info_key::kUserDataPath)
           .empty()) {
    const int code = platform::RunInChild([] {
      execl("/proc/self/exe", "storage_start_up",
            "--gtest_filter=StorageHelperStartUpTest.*", nullptr);
      // Reached only if execl fails, as it does not return otherwise.
      return 127;
    });
    EXPECT_EQ(code, 0);
    return;
  }
  // Started before the helper, so that the lines written during start-up are caught.
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  StorageXkqHelper helper;
  helper.InitStoragePath();
  const std::string text = log.ReadThrough("storage start-up done");
  EXPECT_NE(text.find("the platform named no user data folder"),
            std::string::npos)
      << text;
  EXPECT_EQ(helper.GetFileCount(), 0u);
}

// A game killed while saves were open leaves each one's fresh copy beside
// it. The next start removes those copies, so that they neither fill the
// disk nor count against the quota; a copy a live writer holds stays, and
// so does a save of the game's own whose name has a copy's form.
TEST_F(StorageHelperTest, StartUpRemovesCopiesAKillLeftBehind) {
  Save("saves/slot1.sav", "kept");
  // A real save with a record of its own. Only the record tells it from a leftover copy, so
  // start-up cannot go by the form of the name alone.
  Save(".odd.sav.abc123", "mine");
  int code = platform::RunInChild([&] {
    // The files are left open on purpose: neither Close nor Release runs before the kill, so their
    // copies stay on the disk.
    for (const char* name : {"saves/slot1.sav", "fresh.sav"}) {
      IVelkFile* file = helper_->CreateFile(name);
      if (file == nullptr || file->Write("half", 4) != 4) return 1;
    }
    raise(SIGKILL);
    return 2;
  });
  // A child ended by a signal is reported as 128 plus the signal's number, here 137. The codes 1
  // and 2 would mean that the kill was not reached as planned.
  ASSERT_EQ(code, 128 + SIGKILL);
  // Opened in this process, which lives on, so its copy is in use while the start-up below clears
  // the folder.
  IVelkFile* live = helper_->CreateFile("live.sav");
  ASSERT_NE(live, nullptr);
  ASSERT_EQ(live->Write("live", 4), 4u);

  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  std::multiset<std::string> left;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(Files())) {
    std::string name = entry.path().lexically_relative(Files()).string();
    // The end of a copy's name is not known beforehand, so it is replaced by a fixed text that can
    // be compared.
    if (name.rfind(".live.sav.", 0) == 0) name = ".live.sav.(copy)";
    if (!entry.is_directory()) left.insert(name);
  }
  EXPECT_EQ(left,
            (std::multiset<std::string>{".live.sav.(copy)", ".odd.sav.abc123",
                                        "saves/slot1.sav"}));
  EXPECT_EQ(ReadAll(Files() / "saves" / "slot1.sav"), "kept");
  EXPECT_EQ(ReadAll(Files() / ".odd.sav.abc123"), "mine");
  // The close still works after the other helper's start-up, which shows that the live writer's
  // copy was really left alone.
  live->Close();
  live->Release();
  EXPECT_EQ(ReadAll(Files() / "live.sav"), "live");
}

// Appends to the file name without a separator: "files_description.json" becomes
// "files_description.json.journal" in the same folder.
fs::path JournalOf(const fs::path& document) {
  fs::path journal = document;
  journal += ".journal";
  return journal;
}

// A close appends its record to the journal and puts it on the disk: a game
// killed after twenty closes, with no save of the document after the first,
// finds all twenty at its next start, and that start writes them into the
// document as a document of today's form.
TEST_F(StorageHelperTest, KillAfterClosesLosesNoClosedSave) {
  // Makes the document before the child starts, so that the closes in the child have a document to
  // which the journal belongs.
  Save("first.sav", "1");
  constexpr int kCloses = 20;
  int code = platform::RunInChild([&] {
    for (int i = 0; i < kCloses; ++i) {
      std::string name = "kill" + std::to_string(i) + ".sav";
      IVelkFile* file = helper_->CreateFile(name.c_str());
      if (file == nullptr) return 1;
      // Each early return has a number of its own, so a child that ends before the kill shows
      // which step failed.
      if (file->Write(name.data(), static_cast<uint32_t>(name.size())) !=
          name.size()) {
        return 2;
      }
      file->Close();
      file->Release();
    }
    if (!fs::exists(JournalOf(Document()))) return 4;
    raise(SIGKILL);
    return 3;
  });
  ASSERT_EQ(code, 128 + SIGKILL);
  // The document must not know the killed run's files yet. Otherwise the restart would prove
  // nothing about the journal.
  EXPECT_EQ(ReadAll(Document()).find("kill0.sav"), std::string::npos)
      << "the closes went to the journal";

  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  // Twenty closed saves and "first.sav" make 21.
  EXPECT_EQ(restarted.GetFileCount(), kCloses + 1u);
  for (int i = 0; i < kCloses; ++i) {
    std::string name = "kill" + std::to_string(i) + ".sav";
    StorageFileDescription record;
    ASSERT_TRUE(restarted.GetFileDescription(&record, Utf8ToWide(name)))
        << name;
    // A modify field of "1" marks changes the cloud has not taken, so a save recovered from the
    // journal still counts as not synced.
    EXPECT_EQ(record.modify, u"1") << name;
  }
  // Start-up has moved the journal's records into the document, so the journal is gone.
  EXPECT_FALSE(fs::exists(JournalOf(Document())));
  const std::string document = ReadAll(Document());
  StorageFileDescriptionMap map;
  ASSERT_TRUE(ParseDescriptionJson(document, &map));
  EXPECT_EQ(map.size(), kCloses + 1u);
  // Writing the parsed records again must give the same bytes, which shows that the restart wrote
  // the document in the present form.
  EXPECT_EQ(document, WriteDescriptionJson(map));
}

// Killed at any moment while it saves file after file (in a close's line,
// its file's commit, a fold of the journal): every file whose close had
// returned is described at the next start, and the document that start
// writes reads back whole.
TEST_F(StorageHelperTest, KillAtAnyMomentLosesNoClosedSave) {
  // From a kill hardly after the start to one after many saves, so that different moments of the
  // work are hit.
  const int kKillAfterMs[] = {3, 150, 700, 1500};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(kKillAfterMs[round]);
    // The child reports each finished close through this pipe. What it has written can still be
    // read after the kill.
    int reported[2];
    ASSERT_EQ(pipe(reported), 0);
    // Long names make long journal lines, so the journal is folded into
    // the document now and then before the kill.
    const std::string prefix =
        "r" + std::to_string(round) + "_" + std::string(160, 'n') + "_";
    int code = platform::RunInChild(
        [&] {
          // The kill comes from a second thread, so it falls at whatever point the saving loop has
          // reached.
          std::thread([&] {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(kKillAfterMs[round]));
            raise(SIGKILL);
          }).detach();
          for (uint32_t i = 0;; ++i) {
            std::string name = prefix + std::to_string(i) + ".sav";
            IVelkFile* file = helper_->CreateFile(name.c_str());
            if (file == nullptr) return 1;
            // Each file holds its own name, so the parent can check the content without being told
            // what was written.
            file->Write(name.data(), static_cast<uint32_t>(name.size()));
            file->Close();
            file->Release();
            // Reported only after Close has returned. A save caught in the middle is therefore not
            // counted and may be missing afterwards.
            if (write(reported[1], &i, sizeof(i)) != sizeof(i)) return 2;
          }
        },
        60000);
    ASSERT_EQ(code, 128 + SIGKILL);
    // The parent's own writing end must be closed before the loop below, because read reports the
    // end only when no writer is left.
    close(reported[1]);
    uint32_t closed = 0;
    uint32_t last = 0;
    while (read(reported[0], &last, sizeof(last)) == sizeof(last)) ++closed;
    close(reported[0]);

    StorageXkqHelper restarted;
    restarted.InitStoragePath();
    // The child numbered its files from 0 without gaps, so the number of reports is also the
    // number of files to look for.
    for (uint32_t i = 0; i < closed; ++i) {
      std::string name = prefix + std::to_string(i) + ".sav";
      StorageFileDescription record;
      ASSERT_TRUE(restarted.GetFileDescription(&record, Utf8ToWide(name)))
          << name << " of " << closed;
      EXPECT_EQ(record.modify, u"1") << name;
      EXPECT_EQ(ReadAll(Files() / name), name);
    }
    // A child killed before its first save leaves no document at all.
    StorageFileDescriptionMap map;
    // A child killed before its first close may have made no document. In each other case the
    // document must parse.
    EXPECT_TRUE((closed == 0 && !fs::exists(Document())) ||
                ParseDescriptionJson(ReadAll(Document()), &map));
    EXPECT_FALSE(fs::exists(JournalOf(Document())));
  }
}

// A writer killed between the journal's creation and its first line leaves
// it empty: the next start removes it and keeps every record.
TEST_F(StorageHelperTest, EmptyJournalIsRemovedAtTheNextStart) {
  Save("a.sav", "a");
  ASSERT_TRUE(StorageXkqHelper::FoldDescriptionJournal(
      Utf8ToWide(Document().string())));
  WriteAll(JournalOf(Document()), "");

  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  StorageFileDescription record;
  EXPECT_TRUE(restarted.GetFileDescription(&record, u"a.sav"));
  EXPECT_FALSE(fs::exists(JournalOf(Document())));
}

// A journal left by a writer killed between a whole save and the journal's
// removal belongs to the document before that save: it is dropped, not
// replayed over the newer records.
TEST_F(StorageHelperTest, JournalOfAnOlderDocumentIsNotReplayed) {
  Save("a.sav", "a");
  Save("b.sav", "b");
  // Keeps the journal that holds the close of "b.sav", to be put back later as a leftover.
  const std::string stale = ReadAll(JournalOf(Document()));
  ASSERT_NE(stale.find("b.sav"), std::string::npos);
  // Saves the whole document, which removes the journal and leaves "b.sav" with a newer record
  // than the kept journal has.
  ASSERT_EQ(helper_->SetSyncFileOption("b.sav", VelkSyncFileOption{true}),
            kSuccess);
  EXPECT_FALSE(fs::exists(JournalOf(Document())));
  WriteAll(JournalOf(Document()), stale);

  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  StorageFileDescription record;
  ASSERT_TRUE(restarted.GetFileDescription(&record, u"b.sav"));
  // The journal's record was made before the option was set. A "0" here would mean that it had
  // been replayed over the newer one.
  EXPECT_EQ(record.no_upload, u"1");
  EXPECT_FALSE(fs::exists(JournalOf(Document())));
}

// Readers of the document find the closed files in it: a parse folds the
// journal in first, and so does the end of the helper, so that after a
// clean exit the document alone holds every record.
TEST_F(StorageHelperTest, ReadersAndTheHelpersEndFoldTheJournal) {
  struct Case {
    const char* what;
    bool by_parse;
  } kCases[] = {{"parse", true}, {"helper end", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case needs a helper of its own, since the second one ends it.
    helper_ = std::make_unique<StorageXkqHelper>();
    helper_->InitStoragePath();
    Save("a.sav", "a");
    // The two cases use different names, so the second cannot pass because of a record the first
    // left in the document.
    Save(c.by_parse ? "parsed.sav" : "ended.sav", "b");
    // Without a journal at this point there would be nothing to fold, and the checks below would
    // pass for no reason.
    ASSERT_TRUE(fs::exists(JournalOf(Document())));
    StorageFileDescriptionMap map;
    if (c.by_parse) {
      ASSERT_TRUE(StorageXkqHelper::ParseDescriptionJsonFile(
          &map, Utf8ToWide(Document().string())));
      EXPECT_EQ(map.count(u"parsed.sav"), 1u);
    } else {
      helper_.reset();
    }
    EXPECT_FALSE(fs::exists(JournalOf(Document())));
    EXPECT_NE(ReadAll(Document()).find(c.by_parse ? "parsed.sav" : "ended.sav"),
              std::string::npos);
  }
}

TEST_F(StorageHelperTest, UnreadableDocumentIsKeptBesideTheNewOne) {
  Save("a.sav", "a");
  // Cut off in the middle of a record, so it cannot be parsed.
  const std::string broken = "{\"DescriptionList\":[{\"Filename\":\"a.sav\"";
  WriteAll(Document(), broken);
  StorageXkqHelper restarted;
  restarted.InitStoragePath();
  // Start-up goes on with no records rather than with a guess at the broken ones, and the text is
  // kept under the name with ".corrupt" added.
  EXPECT_EQ(restarted.GetFileCount(), 0u);
  fs::path kept = Document();
  kept += ".corrupt";
  EXPECT_EQ(ReadAll(kept), broken);
  IVelkFile* file = restarted.CreateFile("b.sav");
  ASSERT_NE(file, nullptr);
  file->Close();
  file->Release();
  // Checked again after a save, because a new document is written then and must not touch the kept
  // one.
  EXPECT_EQ(ReadAll(kept), broken);
  EXPECT_NE(ReadAll(Document()).find("b.sav"), std::string::npos);
}

TEST_F(StorageHelperTest, SaveLeavesNoTemporaryFileBehind) {
  Save("a.sav", "a");
  Save("b.sav", "b");
  // Looks only at the top of the root, where the document and its journal are written. Any other
  // name there would be a leftover of the saving.
  for (const fs::directory_entry& entry : fs::directory_iterator(Root())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "files" || name == "files_description.json" ||
                name == "files_description.json.journal")
        << name;
  }
}

TEST_F(StorageHelperTest, QuotaComparesTheFilesWithTheQuota) {
  // The quota is 1024 bytes here: 1000 bytes leave 24, none leave all 1024, and 2000 give result
  // 1009 with 0 available instead of a negative rest.
  struct Case {
    size_t bytes;
    int result;
    uint64_t available;
  } kCases[] = {{2000, 1009, 0}, {1000, 0, 24}, {0, 0, 1024}};
  for (const Case& c : kCases) {
    fs::remove_all(Files());
    if (c.bytes > 0) {
      // The bytes are split over two files, one of them in a subfolder, so the sum is right only
      // if subfolders are counted.
      Save("big.sav", std::string(c.bytes / 2, 'q'));
      Save("dir/big2.sav", std::string(c.bytes - c.bytes / 2, 'q'));
    }
    EventLog events;
    // The call succeeds even when the files exceed the quota; that outcome is in the event's
    // result.
    ASSERT_EQ(helper_->AsyncQueryQuota(), kSuccess);
    ASSERT_TRUE(events.WaitFor(1));
    const EventLog::Entry& quota = events.entries[0];
    EXPECT_EQ(quota.id, kVelkEventStorageQueryQuotaResult);
    EXPECT_EQ(quota.result, c.result) << c.bytes;
    EXPECT_EQ(quota.total, 1024u);
    EXPECT_EQ(quota.available, c.available) << c.bytes;
  }
}

TEST_F(StorageHelperTest, QuotaOfflineAnswersEightAndFiresNothing) {
  VelkSDKGlobal::Instance().SetPlatformSystemState(2);
  EventLog events;
  EXPECT_EQ(helper_->AsyncQueryQuota(), 8);
  // Gives a wrongly fired event the time to arrive before the log is found empty.
  events.Settle();
  EXPECT_TRUE(events.entries.empty());
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
}

TEST_F(StorageHelperTest, OpenStreamFileRefusesWhatThePlatformDoesNotAllow) {
  // 85 spaces encode to 255 bytes, 86 to 258.
  const std::string longest(85, ' ');
  const std::string too_long(86, ' ');
  // The limit applies to the encoded name: a space becomes "%20", three bytes. Of the four refused
  // cases each differs from an allowed call in one point, so each code can be traced to its cause.
  struct Case {
    const char* name;
    std::string file_name;
    int state;
    bool app;
    bool player;
    int result;
  } kCases[] = {
      {"offline", "a.sav", 2, true, true, 8},
      {"name too long", too_long, 1, true, true, 1020},
      {"app switch off", "a.sav", 1, false, true, 1021},
      {"player switch off", "a.sav", 1, true, false, 1022},
      {"longest name", longest, 1, true, true, 0},
      {"allowed", "saves/a.sav", 1, true, true, 0},
  };
  for (const Case& c : kCases) {
    // New for each case, because the switches set below stay with the helper.
    StorageXkqHelper helper;
    VelkSDKGlobal::Instance().SetPlatformSystemState(c.state);
    helper.SetCloudStorageEnabledForApp(kGameId, c.app);
    helper.SetCloudStorageEnabledForPlayer(kGameId, c.player);
    VelkResult result = kSuccess;
    IVelkStreamFile* file = helper.OpenStreamFile(
        c.file_name.c_str(), VelkStreamFileOption{}, &result);
    // A file is returned exactly when the result is 0, so a caller may test either.
    EXPECT_EQ(file != nullptr, c.result == 0) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    if (file != nullptr) file->Release();
  }
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
}

// The value 7 is accepted but not kept: reading it back gives 0.
TEST_F(StorageHelperTest, OsSwitchesAnswerZero) {
  EXPECT_EQ(helper_->SetVelkFileEnabledOS("a.sav", 7), kSuccess);
  EXPECT_EQ(helper_->GetVelkFileEnabledOS("a.sav"), 0u);
}

TEST_F(StorageHelperTest, CrashMarkerIsWrittenFromASignalHandler) {
  helper_->InitStoragePath();
  // The handler is a plain function and cannot capture the fixture's helper, so it reaches it
  // through this static pointer.
  static StorageXkqHelper* target;
  target = helper_.get();
  int code = platform::RunInChild([] {
    struct sigaction action {};
    action.sa_handler = [](int) {
      // Leaves the child at once without running exit handlers, which a signal handler must not
      // do. Code 0 means the marker was written, 3 that writing it failed, and 4 below that the
      // handler did not end the process.
      _exit(target->SaveGameCrashedIdentifyFile() ? 0 : 3);
    };
    sigaction(SIGSEGV, &action, nullptr);
    raise(SIGSEGV);
    return 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(udp_ / "crash_identify" / "1234_crash_identify.id"),
            "{\"game_id\":\"1234\"}\n");
}

// The marker needs InitStoragePath to have run. Without it the call answers false and does not
// even create the folder.
TEST_F(StorageHelperTest, CrashMarkerBeforeStartUpFails) {
  EXPECT_FALSE(helper_->SaveGameCrashedIdentifyFile());
  EXPECT_FALSE(fs::exists(udp_ / "crash_identify"));
}

}  // namespace
}  // namespace velk
