// The remote storage in the storage-server mode against the sandbox's
// "StorageServer": two machines of one player, the quota, the stop flag and
// names that must not leave their folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/log_test_support.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_save_work_test_support.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_server_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_transfer.h"

namespace velk::remote_storage_test {
namespace {

namespace rs = remote_storage;
using testing_remote_storage::Inside;

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xFF);
  }
  return bytes;
}

class StorageServerModeTest : public StorageServiceTest {
 protected:
  std::map<SaveStorageRig*, size_t> taken_;

  std::unique_ptr<SaveStorageRig> Machine() {
    auto rig = std::make_unique<SaveStorageRig>();
    taken_.erase(rig.get());  // a new machine at an old one's address
    rig->Start(kGame);
    return rig;
  }
  // A changed save of the game: its file and its "modify" mark.
  static void ChangeSave(SaveStorageRig& rig, const std::u16string& name,
                         const std::string& bytes) {
    std::string path = WideToUtf8(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    WriteBytes(rig.legacy() + "/files/" + path, bytes);
    StorageFileDescriptionMap map;
    map[name].modify = u"1";
    map[name].size = Utf8ToWide(std::to_string(bytes.size()));
    ASSERT_TRUE(SaveDescriptionConf(
        Utf8ToWide(rig.legacy() + "/files_description.conf"), map));
  }
  // Pumps until a result of `id` arrives after those already taken; its
  // code, or -1 after 30 s.
  int32_t AwaitResult(SaveStorageRig& rig, int32_t id) {
    size_t& taken = taken_[&rig];
    for (int i = 0; i < 15000; ++i) {
      testing_remote_storage::PumpFrame();
      const auto results = rig.log().Results();
      for (size_t n = taken; n < results.size(); ++n) {
        if (results[n].id == id) {
          taken = n + 1;
          return results[n].code;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  // A machine whose check found `name` changed and due for upload.
  std::unique_ptr<SaveStorageRig> CheckedForUpload(const std::u16string& name,
                                                   const std::string& bytes) {
    auto rig = Machine();
    ChangeSave(*rig, name, bytes);
    rig->storage()->BeginServerSynchronize();
    EXPECT_EQ(AwaitResult(*rig, kRemoteStorageBeginSyncResult),
              kRemoteStorageNeedUpload);
    return rig;
  }
};

TEST_F(StorageServerModeTest, OneMachineUploadsAndAnotherDownloadsTheSame) {
  const std::string slot = Pattern(512001, 1);
  const std::string nested = Pattern(70, 2);
  std::string a_description;
  {
    auto a = Machine();
    ChangeSave(*a, u"slot1.sav", slot);
    ChangeSave(*a, u"dir\\b#1.sav", nested);

    a->storage()->BeginServerSynchronize();
    EXPECT_EQ(AwaitResult(*a, kRemoteStorageBeginSyncResult),
              kRemoteStorageNeedUpload);
    a->storage()->SynSvrFromClient();
    ASSERT_EQ(AwaitResult(*a, kRemoteStorageUploadResult), kRemoteStorageOk);
    a_description = testing::ReadFile(a->legacy() + "/files_description.conf");
  }
  const auto files = backend_->StorageServerFiles(kGame, kPlayer);
  ASSERT_TRUE(files.contains("slot1.sav/1_slot1.sav"));
  EXPECT_EQ(files.at("slot1.sav/1_slot1.sav").data, slot);
  ASSERT_TRUE(files.contains("dir#b#$1.sav/1_dir#b#$1.sav"));
  ASSERT_TRUE(
      files.contains("velk_storage_sign_folder/1_files_description.conf"));
  EXPECT_TRUE(
      files.at("velk_storage_sign_folder/1_files_description.conf").complete);
  // The uploaded description marks both files in step, version 1.
  StorageFileDescriptionMap uploaded;
  ASSERT_TRUE(ParseDescriptionConf(a_description, &uploaded));
  EXPECT_EQ(uploaded[u"slot1.sav"].modify, u"0");
  EXPECT_EQ(uploaded[u"slot1.sav"].version, u"1");
  EXPECT_EQ(uploaded[u"slot1.sav"].size, u"512001");
  EXPECT_EQ(uploaded[u"dir\\b#1.sav"].version, u"1");

  auto b = Machine();
  b->storage()->BeginServerSynchronize();
  EXPECT_EQ(AwaitResult(*b, kRemoteStorageBeginSyncResult),
            kRemoteStorageNeedDownload);
  b->storage()->SynClientFromSvr();
  ASSERT_EQ(AwaitResult(*b, kRemoteStorageDownloadResult), kRemoteStorageOk);
  EXPECT_EQ(testing::ReadFile(b->legacy() + "/files/slot1.sav"), slot);
  EXPECT_EQ(testing::ReadFile(b->legacy() + "/files/dir/b#1.sav"), nested);
  EXPECT_EQ(testing::ReadFile(b->legacy() + "/files_description.conf"),
            a_description);
  // The first file came in two ranges.
  size_t ranges = 0;
  for (const auto& r : testing::SentRequests<DownLoadFileRequest>(
           *backend_, "StorageServer.DownLoadFile")) {
    ranges += r.path() == "/slot1.sav/1_slot1.sav";
  }
  EXPECT_EQ(ranges, 2u);

  // In step now: a second check finds nothing to do.
  b->storage()->BeginServerSynchronize();
  EXPECT_EQ(AwaitResult(*b, kRemoteStorageBeginSyncResult), kRemoteStorageOk);
}

TEST_F(StorageServerModeTest, NoQuotaLeftRefusesTheUpload) {
  auto a = CheckedForUpload(u"slot1.sav", Pattern(100, 3));
  Inside(a->storage()).game_info_.total_quota = 0;
  a->storage()->SynSvrFromClient();
  EXPECT_EQ(AwaitResult(*a, kRemoteStorageUploadResult),
            kRemoteStorageUploadTooBig);
  EXPECT_EQ(CallsOf("StorageServer.UploadFile"), 0u);
}

TEST_F(StorageServerModeTest, StopFlagEndsTheUploadWithOneResult) {
  auto a = CheckedForUpload(u"slot1.sav", Pattern(100, 4));
  a->storage()->SynSvrFromClient();
  a->storage()->SetStopFlag(true);
  EXPECT_EQ(AwaitResult(*a, kRemoteStorageUploadResult),
            kRemoteStorageUploadFailed);
  testing_remote_storage::Settle();
  size_t uploads = 0;
  for (const auto& e : a->log().Results()) {
    uploads += e.id == kRemoteStorageUploadResult;
  }
  EXPECT_EQ(uploads, 1u);
  EXPECT_FALSE(Inside(a->storage()).stop_requested_);
  EXPECT_FALSE(
      backend_->StorageServerFiles(kGame, kPlayer)
          .contains("velk_storage_sign_folder/1_files_description.conf"));
}

TEST_F(StorageServerModeTest, TwoNamesOfOneServerNameEndTheUploadUnsent) {
  auto a = Machine();
  ChangeSave(*a, u"x\\y.sav", Pattern(10, 5));
  ChangeSave(*a, u"x#y.sav", Pattern(10, 6));
  a->storage()->BeginServerSynchronize();
  ASSERT_EQ(AwaitResult(*a, kRemoteStorageBeginSyncResult),
            kRemoteStorageNeedUpload);
  a->storage()->SynSvrFromClient();
  EXPECT_EQ(AwaitResult(*a, kRemoteStorageUploadResult),
            kRemoteStorageUploadFailed);
  EXPECT_EQ(CallsOf("StorageServer.CreateFile"), 0u);
}

TEST_F(StorageServerModeTest, ServerNamesOutsideTheFolderEndTheDownload) {
  // The server's description names a file two folders up.
  const std::string description =
      "[..\\..\\escape.sav]\nsize=3\nversion=1\nmd5=x\n";
  backend_->SeedStorageServerFile(
      kGame, kPlayer, "velk_storage_sign_folder/1_files_description.conf",
      description);
  backend_->SeedStorageServerFile(
      kGame, kPlayer, "files_description.conf/1_files_description.conf",
      description);
  backend_->SeedStorageServerFile(kGame, kPlayer,
                                  "..#..#escape.sav/1_..#..#escape.sav", "bad");
  auto b = Machine();
  b->storage()->SynClientFromSvr();
  // As a status check's comparison would have queued it.
  Inside(b->storage()).compare_download_files_ = {u"..\\..\\escape.sav"};
  EXPECT_EQ(AwaitResult(*b, kRemoteStorageDownloadResult),
            kRemoteStorageDownloadFailed);
  EXPECT_FALSE(fs::exists(fs::path(b->legacy()) / ".." / "escape.sav"));
  EXPECT_FALSE(fs::exists(fs::path(b->legacy()).parent_path() / "escape.sav"));
  EXPECT_EQ(CallsOf("StorageServer.DownLoadFile"), 1u);  // the description
}

// The service's retcodes along the upload: which the flow goes on from and
// which end it. Each case is a player of its own with an empty store.
TEST_F(StorageServerModeTest, UploadFlowAnswersTheServiceRetcodes) {
  struct Case {
    const char* method;
    std::vector<int32_t> retcodes;
    int32_t result;
  } kCases[] = {
      // The file's folder answered "exists" but was not made: CreateFile
      // finds it missing, makes it and registers the file again.
      {"CreateDir", {0, -45018}, kRemoteStorageOk},
      {"CreateDir", {0, -45043}, kRemoteStorageOk},
      {"CreateFile", {-45077}, kRemoteStorageOk},
      {"CreateFile", {-45078, -45078}, kRemoteStorageOk},
      {"CreateDir", {-45001}, kRemoteStorageUploadFailed},
      {"CreateFile", {-1}, kRemoteStorageUploadFailed},
      {"QueryVersion", {1}, kRemoteStorageUploadFailed},
  };
  uint64_t player = 100;
  for (const Case& c : kCases) {
    ++player;
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(player, kGame)));
    backend_->ScriptStorageServerRetcodes(c.method, c.retcodes);
    SaveStorageRig rig;
    taken_.erase(&rig);
    rig.Start(kGame, nullptr, "", player);
    ChangeSave(rig, u"slot1.sav", Pattern(10, static_cast<int>(player)));
    rig.storage()->BeginServerSynchronize();
    ASSERT_EQ(AwaitResult(rig, kRemoteStorageBeginSyncResult),
              kRemoteStorageNeedUpload);
    rig.storage()->SynSvrFromClient();
    EXPECT_EQ(AwaitResult(rig, kRemoteStorageUploadResult), c.result)
        << c.method << " " << c.retcodes.back();
    backend_->ScriptStorageServerRetcodes(c.method, {});
  }
}

// The listing's retcodes along the download.
TEST_F(StorageServerModeTest, DownloadFlowAnswersTheListingRetcodes) {
  const std::string description = "[a.sav]\nsize=0\nversion=1\nmd5=\n";
  backend_->SeedStorageServerFile(
      kGame, kPlayer, "files_description.conf/1_files_description.conf",
      description);
  struct Case {
    std::vector<int32_t> retcodes;
    int32_t result;
    bool gets_description;
  } kCases[] = {
      // No label folder: the description's own folder is listed instead.
      {{}, kRemoteStorageOk, true},
      {{-45077}, kRemoteStorageOk, true},
      // Nothing on the server at all.
      {{-45078, -45078}, kRemoteStorageOk, false},
      {{-2}, kRemoteStorageDownloadFailed, false},
  };
  for (const Case& c : kCases) {
    backend_->ScriptStorageServerRetcodes("List", c.retcodes);
    auto b = Machine();
    b->storage()->SynClientFromSvr();
    const int32_t last = c.retcodes.empty() ? 0 : c.retcodes.back();
    EXPECT_EQ(AwaitResult(*b, kRemoteStorageDownloadResult), c.result) << last;
    EXPECT_EQ(fs::exists(b->legacy() + "/files_description.conf"),
              c.gets_description)
        << last;
  }
}

// A file whose size reads but whose content does not: its digest fails, and
// so does the request, before anything reaches the service.
TEST_F(StorageServerModeTest, AFailedDigestFailsItsRequest) {
  const char* kUnreadable = "/sys/bus/pci/rescan";
  if (std::FILE* f = std::fopen(kUnreadable, "rb")) {
    std::fclose(f);
    GTEST_SKIP() << kUnreadable << " is readable here";
  }
  if (!fs::is_regular_file(kUnreadable)) GTEST_SKIP() << "no " << kUnreadable;
  rs::SliceUpload job;
  job.local_path = Utf8ToWide(kUnreadable);
  UploadFileResponse reply;
  uint64_t size = 0;
  EXPECT_EQ(rs::UploadInSlices(job, rs::ServiceTransferCall(), &reply, &size),
            28);

  auto a = Machine();
  VelkRemoteStorage& s = *a->storage();
  fs::create_directories(WideToUtf8(Inside(s).copy_dir_) + "/files");
  fs::create_symlink(kUnreadable,
                     WideToUtf8(Inside(s).copy_dir_) + "/files/x.sav");
  Inside(s).cur_upload_file_ = u"x.sav";
  Inside(s).m_strUploadVersion = "3";
  Inside(s).sync_operation_ = 3;
  s.DoFileCreate();
  EXPECT_EQ(AwaitResult(*a, kRemoteStorageUploadResult),
            kRemoteStorageUploadFailed);
  EXPECT_EQ(CallsOf("StorageServer.CreateFile"), 0u);
  EXPECT_EQ(CallsOf("StorageServer.UploadFile"), 0u);
}

TEST_F(StorageServerModeTest, CopyFilesRefusesOutsideNamesBeforeCopyingAny) {
  auto a = Machine();
  WriteBytes(a->legacy() + "/files/ok.sav", "ok");
  WriteBytes(a->legacy() + "/escape.sav", "secret");
  VelkRemoteStorage& s = *a->storage();
  const std::u16string target = Utf8ToWide(a->root() + "/target");
  Inside(s).changed_files_ = {u"ok.sav", u"..\\escape.sav"};
  EXPECT_FALSE(s.CopyFiles(target, Utf8ToWide(a->legacy()), false));
  EXPECT_FALSE(fs::exists(a->root() + "/target"));

  // A missing source stops the copy; the files before it stay copied.
  Inside(s).changed_files_ = {u"ok.sav", u"missing.sav", u"ok.sav"};
  EXPECT_FALSE(s.CopyFiles(target, Utf8ToWide(a->legacy()), false));
  EXPECT_EQ(testing::ReadFile(a->root() + "/target/files/ok.sav"), "ok");
}

}  // namespace
}  // namespace velk::remote_storage_test
