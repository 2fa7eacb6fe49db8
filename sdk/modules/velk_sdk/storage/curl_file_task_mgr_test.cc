/*
 * Drives the file transfer manager against a local HTTPS test backend and checks what it reports
 * and what ends up on disk. A test builds a parameter block with the fixture, hands it to the
 * manager and then blocks until the listener has collected the expected number of reports, which
 * arrive on the manager's worker thread. Expected bodies are rebuilt from the backend's own byte
 * pattern, so no sample files are needed. The upload side is covered only through its answer
 * parser, which needs no network.
 */
#include "sdk/modules/velk_sdk/storage/curl_file_task_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "sdk/common/md5.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Collects finished reports from the worker thread for the test thread. The manager holds its
// listener only weakly, so the test has to keep the shared pointer alive for as long as it expects
// reports.
class Reports : public common::CurlFileTaskListener {
 public:
  struct Report {
    uint32_t id;
    CurlFileTaskInfo info;
    CurlFileTaskResult result;
  };
  void OnTaskFinished(uint32_t id, const CurlFileTaskInfo& info,
                      const CurlFileTaskResult& result) override {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.push_back({id, info, result});
    changed_.notify_all();
  }
  void OnTaskProgress(uint32_t, uint64_t, uint64_t,
                      const std::string&) override {}

  // The predicate looks at the whole list, so reports that came before the call count too and an
  // early notification is not lost. After 10 s without enough reports it returns false.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10),
                             [&] { return reports_.size() >= count; });
  }
  // Returns a copy, so the caller can walk it without the lock while the worker may still append.
  std::vector<Report> Taken() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pins down how the type of "code" matters: null counts as 0, true as 1, while a string or an
// array is a bad response even if it holds a zero. The last row overflows: 1e12 does not fit in 32
// bits and is expected as INT32_MAX, 2147483647.
TEST(CurlFileTaskUploadAnswer, CodeDecidesTheStatus) {
  struct Case {
    const char* body;
    int32_t status;
    int32_t server_code;
  } const kCases[] = {
      {"{\"code\":0}", kCurlFileTaskSuccess, 0},
      {"{\"code\":-5}", kCurlFileTaskServerError, -5},
      {"{\"code\":true}", kCurlFileTaskServerError, 1},
      {"{\"code\":null}", kCurlFileTaskSuccess, 0},
      {"{\"code\":\"0\"}", kCurlFileTaskBadResponse, 0},
      {"{\"code\":[0]}", kCurlFileTaskBadResponse, 0},
      {"{}", kCurlFileTaskBadResponse, 0},
      {"[]", kCurlFileTaskBadResponse, 0},
      {"not json", kCurlFileTaskBadResponse, 0},
      {"{\"code\":1e12}", kCurlFileTaskServerError, INT32_MAX},
  };
  for (const Case& c : kCases) {
    int32_t server_code = 0;
    EXPECT_EQ(ParseUploadAnswer(c.body, &server_code), c.status) << c.body;
    EXPECT_EQ(server_code, c.server_code) << c.body;
  }
}

class CurlFileTaskMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = testing::StartServiceBackend(&error);
    ASSERT_NE(backend_, nullptr) << error;
    // Process id and test name together keep test processes that run side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("velk_file_tasks_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and the error_code overload keeps a failed removal
    // from throwing out of it.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  CurlFileTaskParam Download(const std::string& path, const fs::path& local) {
    CurlFileTaskParam p;
    p.remote_url =
        "https://localhost:" + std::to_string(backend_->port()) + path;
    p.local_disk = Utf8ToWide(local.string());
    p.listener = reports_;
    return p;
  }
  static std::string Pattern(size_t n) {
    // Byte i comes from the same PatternByte function that the backend class offers, so this
    // string is the expected body of "/bytes/n".
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<char>(sandbox::SandboxBackend::PatternByte(i));
    }
    return out;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
  fs::path dir_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

TEST_F(CurlFileTaskMgrTest, DescriptionsWithoutUrlOrPathAreRefused) {
  CurlFileTaskMgr mgr;
  struct Case {
    const char* url;
    const char16_t* local;
    int32_t error;
  } const kCases[] = {{"", u"", 3}, {"", u"/tmp/x", 3}, {"https://h/", u"", 4}};
  // The first row lacks both values and still expects 3, which fixes the order of the checks: URL
  // before local path. `error` starts at 1, so a refusal that left it alone would show.
  for (const Case& c : kCases) {
    CurlFileTaskParam p;
    p.remote_url = c.url;
    p.local_disk = c.local;
    int32_t error = 1;
    EXPECT_EQ(mgr.NewTask(p, &error), 0u);
    EXPECT_EQ(error, c.error) << c.url;
  }
  // A refused description must not start a worker.
  EXPECT_FALSE(mgr.HasWorker());
}

TEST_F(CurlFileTaskMgrTest, DownloadLandsInANewFolderAfterTheMd5Check) {
  CurlFileTaskMgr mgr;
  const fs::path local = dir_ / "deep" / "er" / "file";
  CurlFileTaskParam p = Download("/bytes/5000", local);
  // The temporary string lives until the end of this statement, long enough for the hash. The
  // returned digest is heap memory that the caller frees.
  char* md5 = Md5OfBuffer(Pattern(5000).data(), 5000);
  std::string upper = md5;
  free(md5);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  p.md5 = upper;  // any case
  p.need_md5 = true;
  p.need_size = true;
  p.task_tag = "tag";
  // Ids count from 1 in the order of the calls on a fresh manager. Passing null for the error is
  // allowed.
  EXPECT_EQ(mgr.NewTask(p, nullptr), 1u);
  EXPECT_EQ(mgr.NewTask(Download("/blank", dir_ / "empty"), nullptr), 2u);
  ASSERT_TRUE(reports_->WaitFor(2));
  // Both tasks can run at once and finish in either order, so the reports are told apart by id and
  // not by position.
  for (const auto& r : reports_->Taken()) {
    EXPECT_EQ(r.result.status, kCurlFileTaskSuccess) << r.id;
    EXPECT_EQ(r.result.http_code, 200) << r.id;
    if (r.id == 1) {
      EXPECT_EQ(r.info.size, 5000u);
      EXPECT_EQ(r.info.task_tag, "tag");
      EXPECT_EQ(r.info.md5.size(), 32u);
      EXPECT_TRUE(
          std::equal(r.info.md5.begin(), r.info.md5.end(), upper.begin(),
                     [](char a, char b) { return std::toupper(a) == b; }));
    }
  }
  EXPECT_EQ(ReadAll(local), Pattern(5000));
  // An empty body still has to create its file.
  EXPECT_TRUE(fs::exists(dir_ / "empty"));
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
}

// Covers a refusal by the server and a body that arrives but fails the MD5 check; the 200 in the
// second row shows that the transfer itself went through. The check is expected although
// `need_md5` stays false, since `md5` alone asks for it.
TEST_F(CurlFileTaskMgrTest, FailedDownloadsLeaveTheFileAsItWas) {
  struct Case {
    const char* path;
    const char* md5;
    int32_t status;
    int32_t http;
  } const kCases[] = {
      {"/status/404", "", kCurlFileTaskFailed, 404},
      {"/bytes/64", "00000000000000000000000000000000",
       kCurlFileTaskMd5Mismatch, 200},
  };
  for (const Case& c : kCases) {
    CurlFileTaskMgr mgr;
    // A fresh listener for each case, so that WaitFor(1) cannot be satisfied by the report of the
    // case before.
    auto reports = std::make_shared<Reports>();
    const fs::path local = dir_ / "kept";
    { std::ofstream(local, std::ios::binary) << "previous"; }
    CurlFileTaskParam p = Download(c.path, local);
    p.md5 = c.md5;
    p.listener = reports;
    ASSERT_NE(mgr.NewTask(p, nullptr), 0u);
    ASSERT_TRUE(reports->WaitFor(1)) << c.path;
    const auto r = reports->Taken()[0];
    EXPECT_EQ(r.result.status, c.status) << c.path;
    EXPECT_EQ(r.result.http_code, c.http) << c.path;
    EXPECT_EQ(ReadAll(local), "previous") << c.path;
  }
}

// A body is held in memory whole: one larger than the bound ends the
// transfer as it grows past it, and nothing of it reaches the file.
TEST_F(CurlFileTaskMgrTest, ABodyOverTheBoundFailsTheDownload) {
  // The body is 5000 bytes, so 4999 fails by a single byte and 5000 shows that the bound itself is
  // still allowed. The second row lists 1 GiB: a listed size above the bound must not raise it.
  struct Case {
    uint64_t bound;
    uint64_t listed_size;  // only reserves the body
    int32_t status;
  } const kCases[] = {
      {4999, 0, kCurlFileTaskFailed},
      {4999, 1u << 30, kCurlFileTaskFailed},
      {5000, 0, kCurlFileTaskSuccess},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bound);
    CurlFileTaskMgr mgr(std::chrono::seconds(60), c.bound);
    auto reports = std::make_shared<Reports>();
    const fs::path local = dir_ / "bounded";
    { std::ofstream(local, std::ios::binary) << "previous"; }
    CurlFileTaskParam p = Download("/bytes/5000", local);
    p.file_size = c.listed_size;
    p.listener = reports;
    ASSERT_NE(mgr.NewTask(p, nullptr), 0u);
    ASSERT_TRUE(reports->WaitFor(1));
    const auto r = reports->Taken()[0];
    EXPECT_EQ(r.result.status, c.status);
    if (c.status == kCurlFileTaskFailed) {
      EXPECT_EQ(r.result.curl_code, 23);  // the write error
      EXPECT_EQ(ReadAll(local), "previous");
    } else {
      EXPECT_EQ(ReadAll(local), Pattern(5000));
    }
  }
}

TEST_F(CurlFileTaskMgrTest, FourRunAtOnceAndStopAbortsEveryTask) {
  CurlFileTaskMgr mgr;
  // Five tasks are one more than kRunningLimit, so one has to stay queued while the others stall.
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(mgr.NewTask(Download("/stall?bytes=0", dir_ / std::to_string(i)),
                          nullptr),
              0u);
  }
  auto stalls = [&] {
    int n = 0;
    for (const auto& r : backend_->Requests())
      n += r.path.rfind("/stall", 0) == 0;
    return n;
  };
  // Polls for up to about 2 s (400 rounds of 5 ms) until four requests have reached the backend.
  for (int i = 0; i < 400 && stalls() < 4; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Gives a fifth request time to show up. Without this pause the count of 4 could pass merely
  // because the fifth was a little late.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(stalls(), 4);
  EXPECT_TRUE(reports_->Taken().empty());
  mgr.Stop();
  // Five reports, not four: the task that never started is reported as aborted as well.
  ASSERT_TRUE(reports_->WaitFor(5));
  for (const auto& r : reports_->Taken()) {
    EXPECT_EQ(r.result.status, kCurlFileTaskAborted) << r.id;
  }
  EXPECT_FALSE(mgr.HasWorker());
  // A task after Stop would never run: it is refused.
  int32_t error = 1;
  EXPECT_EQ(mgr.NewTask(Download("/bytes/1", dir_ / "late"), &error), 0u);
  // The value set by the caller is still there, which tells this refusal from a missing URL (3) or
  // path (4).
  EXPECT_EQ(error, 1);
  mgr.Stop();  // again: nothing
}

TEST_F(CurlFileTaskMgrTest, IdleWorkerEndsAndANewOneStarts) {
  // A 50 ms idle time lets the worker end within the 2 s of polling below.
  CurlFileTaskMgr mgr(milliseconds(50));
  ASSERT_NE(mgr.NewTask(Download("/bytes/10", dir_ / "a"), nullptr), 0u);
  ASSERT_TRUE(reports_->WaitFor(1));
  for (int i = 0; i < 400 && mgr.HasWorker(); ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_FALSE(mgr.HasWorker());
  ASSERT_NE(mgr.NewTask(Download("/bytes/10", dir_ / "b"), nullptr), 0u);
  ASSERT_TRUE(reports_->WaitFor(2));
  // Index 1 is surely the second task, because the first had been reported before the second was
  // queued.
  EXPECT_EQ(reports_->Taken()[1].result.status, kCurlFileTaskSuccess);
}

}  // namespace
}  // namespace velk
