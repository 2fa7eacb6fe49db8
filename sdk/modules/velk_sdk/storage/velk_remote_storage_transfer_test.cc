/*
 * Runs UploadInSlices and DownloadInRanges against the test backend and checks the result codes,
 * the requests that were sent and the bytes that arrive. The fixture gives a test its own local
 * folder, and its Registered helper makes the CreateFile call that has to come before an upload to
 * the backend. One upload test replaces the backend with a lambda that picks the next offset
 * itself, so slices can be asked for again or out of order. Failures come from the backend's
 * switches and failure counts, or from the fields of the job.
 */
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "sdk/common/qos/sha1_digest.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_server_test_support.h"

namespace velk::remote_storage {
namespace {

namespace fs = std::filesystem;

// The i / 511 term keeps slices from looking alike. 512000 is a multiple of 256, so i * 7 alone
// would give every slice the same bytes, and a slice sent from the wrong offset would go
// unnoticed. With the term, byte 0 is 0 while byte 512000 is 1001 & 0xFF = 233.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 511) & 0xFF);
  }
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TransferTest : public remote_storage_test::StorageServiceTest {
 protected:
  void SetUp() override {
    remote_storage_test::StorageServiceTest::SetUp();
    // The process id and the test name keep tests that run in parallel processes out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("remote_storage_transfer_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    remote_storage_test::StorageServiceTest::TearDown();
    // The error_code overload keeps a folder that cannot be removed from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Registers `path` for `bytes` as CreateFile would and answers the upload
  // job of the local copy.
  SliceUpload Registered(const std::string& bytes,
                         const std::string& path = "/f/1_f") {
    const fs::path local = dir_ / "save.bin";
    // The temporary stream is closed at the end of this statement, so the SHA-1 below reads the
    // whole file. The name is fixed: a second call in the same test overwrites the first job's
    // local copy.
    std::ofstream(local, std::ios::binary) << bytes;
    SliceUpload job;
    job.local_path = Utf8ToWide(local.string());
    job.user_id = kPlayer;
    job.game_id = kGame;
    // The folders have to exist on the service before CreateFile names a path inside them.
    CreateFolders();
    FileCreateRequest create;
    StampFor(kPlayer, kGame, create.mutable_stamp());
    create.set_path(path);
    std::string sha;
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function and this one
    // returns the job.
    EXPECT_TRUE(LocalFileSha1(job.local_path, &sha));
    create.set_sha(sha);
    create.set_file_size(bytes.size());
    FileCreateResponse created;
    EXPECT_TRUE(ServiceCall()("StorageServer.CreateFile", create, &created,
                              nullptr, nullptr));
    EXPECT_EQ(created.retcode(), 0) << created.retmsg();
    // The upload is tied to this registration by the key, server name and port that CreateFile
    // answered, so they are carried over into the job.
    job.check_key = created.check_key();
    job.server_name = created.server_name();
    job.server_port = created.server_port();
    return job;
  }
  void CreateFolders() {
    // The parent comes before its child. Only the exchange is asserted, not the reply's retcode,
    // so a test may call Registered twice although the folders are there the second time.
    for (const char* path : {"/", "/f/"}) {
      DirCreateRequest dir;
      StampFor(kPlayer, kGame, dir.mutable_stamp());
      dir.set_path(path);
      DirCreateResponse made;
      ASSERT_TRUE(ServiceCall()("StorageServer.CreateDir", dir, &made, nullptr,
                                nullptr));
    }
  }
  fs::path dir_;
};

TEST_F(TransferTest,
       UploadSendsSlicesWithTheirDigestsAndTheServiceHoldsTheFile) {
  // 1,024,017 bytes make two full slices and a last one of 17 bytes, which gives the three
  // requests expected below.
  const std::string bytes = Pattern(2 * kSliceBytes + 17);
  SliceUpload job = Registered(bytes);
  UploadFileResponse reply;
  uint64_t size = 0;
  ASSERT_EQ(UploadInSlices(job, ServiceTransferCall(), &reply, &size), 0);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(reply.flag(), 1);
  auto sent = testing::SentRequests<UploadFileRequest>(
      *backend_, "StorageServer.UploadFile");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].offset(), 0u);
  EXPECT_EQ(sent[1].offset(), kSliceBytes);
  EXPECT_EQ(sent[2].data_len(), 17u);
  EXPECT_EQ(sent[2].file_size(), bytes.size());
  EXPECT_EQ(sent[0].stamp().credential().userid(), kPlayer);
  EXPECT_EQ(sent[0].stamp().credential().gameid(), kGame);
  EXPECT_FALSE(sent[0].stamp().credential().has_encrypted_game_ticket());
  const auto files = backend_->StorageServerFiles(kGame, kPlayer);
  // The backend lists the file without the leading slash of the registered path "/f/1_f".
  ASSERT_TRUE(files.contains("f/1_f"));
  EXPECT_TRUE(files.at("f/1_f").complete);
  EXPECT_EQ(files.at("f/1_f").data, bytes);
}

TEST_F(TransferTest, EverySliceTheServiceAsksForCarriesThoseBytesAndTheirMd5) {
  // 1,536,100 bytes: three full slices and a last one of 100 bytes at offset 1,536,000.
  const std::string bytes = Pattern(3 * kSliceBytes + 100);
  const fs::path local = dir_ / "asked.bin";
  std::ofstream(local, std::ios::binary) << bytes;
  // No registration is needed here, as the lambda below answers the requests in place of the
  // backend.
  SliceUpload job;
  job.local_path = Utf8ToWide(local.string());
  // The offsets the service asks for after each slice, the last one ending
  // the file: in order, the same slice again, back, past a slice, and the
  // last slice again, when nothing was read ahead.
  struct Case {
    const char* name;
    std::vector<uint64_t> asked;
  } cases[] = {
      {"in order", {kSliceBytes, 2 * kSliceBytes, 3 * kSliceBytes}},
      {"again", {0, kSliceBytes, kSliceBytes, 3 * kSliceBytes}},
      {"back", {2 * kSliceBytes, kSliceBytes, 3 * kSliceBytes}},
      {"past", {3 * kSliceBytes, 0, 3 * kSliceBytes}},
      {"the last again", {3 * kSliceBytes, 3 * kSliceBytes}},
  };
  for (const Case& c : cases) {
    std::vector<UploadFileRequest> sent;
    StorageCall service =
        [&](const std::string&, const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, int*, int*) {
          // The request is copied, since it is compared only after the upload has returned. The
          // casts hold because UploadInSlices passes no other message types than the upload's.
          sent.push_back(static_cast<const UploadFileRequest&>(request));
          auto* answer = static_cast<UploadFileResponse*>(response);
          answer->set_retcode(0);
          // Answer n asks for asked[n - 1], and the first answer after the list is used up sets
          // flag 1. "again" has four offsets, so its fifth request ends the upload.
          const bool last = sent.size() > c.asked.size();
          answer->set_flag(last ? 1 : 0);
          if (!last) answer->set_next_offset(c.asked[sent.size() - 1]);
          return true;
        };
    UploadFileResponse reply;
    uint64_t size = 0;
    ASSERT_EQ(UploadInSlices(job, service, &reply, &size), 0) << c.name;
    ASSERT_EQ(sent.size(), c.asked.size() + 1) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      // The first slice starts at 0 unasked; each later one must start where the previous answer
      // pointed.
      const uint64_t offset = i == 0 ? 0 : c.asked[i - 1];
      // substr stops at the end of the file, so offset 1,536,000 yields the 100 bytes that are
      // left.
      const std::string expected = bytes.substr(offset, kSliceBytes);
      uint8_t md5[16];
      Md5Digest(expected.data(), expected.size(), md5);
      EXPECT_EQ(sent[i].offset(), offset) << c.name << " " << i;
      EXPECT_EQ(sent[i].data_len(), expected.size()) << c.name << " " << i;
      // Compared inside EXPECT_TRUE so that a mismatch does not print two 512,000-byte strings.
      EXPECT_TRUE(sent[i].data() == expected) << c.name << " " << i;
      EXPECT_EQ(sent[i].md5(), std::string(reinterpret_cast<char*>(md5), 16))
          << c.name << " " << i;
    }
  }
}

TEST_F(TransferTest, ServiceThatNeverFinishesEndsAtTheSliceLimit) {
  backend_->SetStorageServerSwitches({.never_complete = true});
  // One full slice is all the file needs, so the limit is 1 + kExtraSlices = 21 requests.
  SliceUpload job = Registered(Pattern(kSliceBytes));
  UploadFileResponse reply;
  uint64_t size = 0;
  EXPECT_EQ(UploadInSlices(job, ServiceTransferCall(), &reply, &size), 30);
  auto sent = testing::SentRequests<UploadFileRequest>(
      *backend_, "StorageServer.UploadFile");
  ASSERT_EQ(sent.size(), 21u);
  EXPECT_EQ(sent[0].data_len(), kSliceBytes);
  // The service asks for the end of the file: nothing is left to send.
  EXPECT_EQ(sent[1].offset(), kSliceBytes);
  EXPECT_EQ(sent[1].data_len(), 0u);
}

TEST_F(TransferTest, TwoFailedAttemptsThenSuccessGoOnAndThreeEndWith29) {
  SliceUpload job = Registered(Pattern(1000));
  // One attempt of the transfer uses up three backend failures. Six therefore fail two attempts
  // and the third succeeds, while the nine set further down fail all three.
  backend_->FailNextOf("StorageServer.UploadFile",
                       sandbox::BackendFailure::kStatus502, 2 * 3);
  UploadFileResponse reply;
  uint64_t size = 0;
  EXPECT_EQ(UploadInSlices(job, ServiceTransferCall(), &reply, &size), 0);
  EXPECT_EQ(reply.flag(), 1);

  // A new path gives this upload a registration of its own, apart from the file that was just
  // completed.
  SliceUpload again = Registered(Pattern(1000) + "x", "/f/2_f");
  backend_->FailNextOf("StorageServer.UploadFile",
                       sandbox::BackendFailure::kStatus502, 3 * 3);
  EXPECT_EQ(UploadInSlices(again, ServiceTransferCall(), &reply, &size), 29);
}

TEST_F(TransferTest, RefusalsBeforeAnyCall) {
  SliceUpload job = Registered(Pattern(1000));
  // Registered has already talked to the backend, but not through UploadFile, so this count must
  // stay the same across the refusals.
  const size_t before = CallsOf("StorageServer.UploadFile");
  UploadFileResponse reply;
  uint64_t size = 0;
  struct Case {
    const char* what;
    SliceUpload job;
    int32_t result;
  };
  SliceUpload no_quota = job;
  // The quota fields count only with quota_known set. The missing and empty cases leave it false,
  // so their zero quotas do not turn the result into 19.
  no_quota.quota_known = true;
  no_quota.total_quota = 100000;
  no_quota.available_quota = 0;
  // The file's size, not its name's length, meets the quota.
  SliceUpload too_large = job;
  too_large.quota_known = true;
  // The file has 1,000 bytes, one more than the whole quota.
  too_large.total_quota = 999;
  too_large.available_quota = 999;
  SliceUpload missing = job;
  missing.local_path = Utf8ToWide((dir_ / "none.bin").string());
  const fs::path empty_file = dir_ / "empty.bin";
  std::ofstream(empty_file).close();
  SliceUpload empty = job;
  empty.local_path = Utf8ToWide(empty_file.string());
  for (const Case& c :
       {Case{"no quota left", no_quota, 19},
        Case{"larger than the quota", too_large, 19},
        Case{"missing", missing, 23}, Case{"empty", empty, 26}}) {
    EXPECT_EQ(UploadInSlices(c.job, ServiceTransferCall(), &reply, &size),
              c.result)
        << c.what;
  }
  EXPECT_EQ(CallsOf("StorageServer.UploadFile"), before);
  // The boundary of both checks: a file exactly as large as the total quota passes, and an
  // available quota of 1 is enough because it is compared with zero, not with the file's size.
  SliceUpload fits = job;
  fits.quota_known = true;
  fits.total_quota = 1000;
  fits.available_quota = 1;
  EXPECT_EQ(UploadInSlices(fits, ServiceTransferCall(), &reply, &size), 0);
}

TEST_F(TransferTest, DownloadAsksForRangesUntilTheExpectedSize) {
  const std::string bytes = Pattern(kSliceBytes + 1);
  backend_->SeedStorageServerFile(kGame, kPlayer, "f/3_f", bytes);
  // Neither "copy" nor "files" exists yet, so the download has to make the folders itself.
  const fs::path local = dir_ / "copy" / "files" / "f";
  RangedDownload job{Utf8ToWide(local.string()), "/f/3_f", bytes.size(),
                     kPlayer, kGame};
  DownLoadFileResponse reply;
  ASSERT_EQ(DownloadInRanges(job, ServiceTransferCall(), &reply), 0);
  EXPECT_EQ(ReadFile(local), bytes);
  auto sent = testing::SentRequests<DownLoadFileRequest>(
      *backend_, "StorageServer.DownLoadFile");
  ASSERT_EQ(sent.size(), 2u);
  // Range ends are inclusive, so 0-511999 is 512,000 bytes. The second range keeps its full width
  // although a single byte is left to fetch.
  EXPECT_EQ(sent[0].range(), "bytes=0-511999");
  EXPECT_EQ(sent[1].range(), "bytes=512000-1023999");
  EXPECT_EQ(sent[0].path(), "/f/3_f");
}

TEST_F(TransferTest, DownloadEndsWithAFailureRatherThanAskingForever) {
  backend_->SeedStorageServerFile(kGame, kPlayer, "f/3_f", Pattern(100));
  const fs::path local = dir_ / "f";
  DownLoadFileResponse reply;
  struct Case {
    const char* what;
    uint64_t expected;
    std::string path;
    int32_t result;
  } kCases[] = {
      // The service holds 100 bytes: the second block adds nothing.
      {"too few bytes on the server", 600000, "/f/3_f", 12},
      {"more bytes than expected", 50, "/f/3_f", 12},
      {"no such file", 100, "/f/9_f", 12},
  };
  for (const Case& c : kCases) {
    RangedDownload job{Utf8ToWide(local.string()), c.path, c.expected, kPlayer,
                       kGame};
    EXPECT_EQ(DownloadInRanges(job, ServiceTransferCall(), &reply), c.result)
        << c.what;
  }
  // The backend holds all 100 expected bytes but sends blocks without data. Such a block counts as
  // no progress and ends the download at once.
  backend_->SetStorageServerSwitches({.empty_blocks = true});
  RangedDownload job{Utf8ToWide(local.string()), "/f/3_f", 100, kPlayer, kGame};
  EXPECT_EQ(DownloadInRanges(job, ServiceTransferCall(), &reply), 12);
  backend_->SetStorageServerSwitches({});

  // Nine failures are three for each of the three attempts. They are used up by the first call, so
  // the second one succeeds.
  backend_->FailNextOf("StorageServer.DownLoadFile",
                       sandbox::BackendFailure::kStatus502, 3 * 3);
  EXPECT_EQ(DownloadInRanges(job, ServiceTransferCall(), &reply), 11);
  EXPECT_EQ(DownloadInRanges(job, ServiceTransferCall(), &reply), 0);
  // An exact match shows that the file was truncated first and that nothing from the earlier runs
  // is left in it.
  EXPECT_EQ(ReadFile(local), Pattern(100));

  // Nothing expected: an empty file and no call.
  const size_t before = testing::SentRequests<DownLoadFileRequest>(
                            *backend_, "StorageServer.DownLoadFile")
                            .size();
  job.expected_size = 0;
  EXPECT_EQ(DownloadInRanges(job, ServiceTransferCall(), &reply), 0);
  EXPECT_EQ(fs::file_size(local), 0u);
  EXPECT_EQ(testing::SentRequests<DownLoadFileRequest>(
                *backend_, "StorageServer.DownLoadFile")
                .size(),
            before);
}

}  // namespace
}  // namespace velk::remote_storage
