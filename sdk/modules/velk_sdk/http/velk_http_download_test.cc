// Download tasks against the sandbox backend on loopback, watched through a
// recording listener.
#include "sdk/modules/velk_sdk/http/velk_http_download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_sdk/http/trusted_test_backend_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxBackend;

struct Outcome {
  int32_t result = 0;
  uint32_t file_size = 0;
};

struct Step {
  uint32_t downloaded;
  uint32_t total;
};

// Called on the tasks' workers.
class RecordingListener final : public IDLEvent {
 public:
  // The speed is not recorded, since it depends on timing and no test could expect a fixed value.
  void OnStep(uint32_t task_id, uint32_t downloaded, uint32_t total,
              uint32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    steps_[task_id].push_back({downloaded, total});
    changed_.notify_all();
  }
  void OnResult(uint32_t task_id, int32_t result, uint32_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Results are collected in a list and not overwritten, so that a job reporting twice shows up
    // in ResultCount.
    results_[task_id].push_back({result, size});
    changed_.notify_all();
  }

  // The first result of the task; nothing after `seconds`.
  std::optional<Outcome> WaitResult(uint32_t task_id, int seconds = 10) {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is tested under the lock, also before the first wait, so a result that came in
    // earlier is found at once. Looking up an unknown id just adds an empty list.
    if (!changed_.wait_for(hold, std::chrono::seconds(seconds),
                           [&] { return !results_[task_id].empty(); })) {
      return std::nullopt;
    }
    return results_[task_id].front();
  }
  // True once a step has reported at least this many bytes, false after 10 seconds. Tests use it
  // to be sure that a transfer is under way before they act on it.
  bool WaitDownloaded(uint32_t task_id, uint32_t bytes) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const Step& step : steps_[task_id]) {
        if (step.downloaded >= bytes) return true;
      }
      return false;
    });
  }
  size_t ResultCount(uint32_t task_id) {
    std::lock_guard<std::mutex> hold(lock_);
    return results_[task_id].size();
  }
  std::vector<Step> Steps(uint32_t task_id) {
    std::lock_guard<std::mutex> hold(lock_);
    return steps_[task_id];
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint32_t, std::vector<Step>> steps_;
  std::map<uint32_t, std::vector<Outcome>> results_;
};

// A job ends on its pool worker, maybe after its test gave up waiting for it
// (a failed check) and ended: each test's listener stays for the process, as
// the download manager's own does, so such a job never reports into freed
// memory.
RecordingListener& KeptListener() {
  static auto* kept = new std::vector<std::unique_ptr<RecordingListener>>;
  // The vector holds pointers and not the listeners themselves, so a reference returned earlier
  // stays valid when the vector grows.
  kept->push_back(std::make_unique<RecordingListener>());
  return *kept->back();
}

// Lets the test run a job by hand, as the pool would.
class HandRunTask : public VelkHttpTask {
 public:
  using VelkHttpTask::Execute;
  using VelkHttpTask::VelkHttpTask;
};

// The body expected from the backend's generated files: byte i is PatternByte(i).
std::string Pattern(uint64_t size) {
  std::string out(size, '\0');
  for (uint64_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>(SandboxBackend::PatternByte(i));
  }
  return out;
}

// A file that cannot be opened reads as an empty text, so comparing it with a pattern that has
// bytes fails.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VelkHttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    TrustedTestBackend started = StartTrustedTestBackend(&error);
    ASSERT_TRUE(started.backend) << error;
    backend_ = std::move(started.backend);
    base_ = started.base;
    // The process id keeps test runs that go on at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) /
           ("velk_http_download_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string SavePath(const std::string& name) const {
    // The "nested" folder is not created by SetUp, so a download succeeds only if the task makes
    // the missing folder itself.
    return (dir_ / "nested" / name).string();
  }

  // A listener of its own for each test. Ids start at 1 in each VelkHttpDownload, so a shared one
  // would mix the results of different tests.
  RecordingListener& listener_ = KeptListener();
  std::unique_ptr<SandboxBackend> backend_;
  std::string base_;
  fs::path dir_;
};

TEST_F(VelkHttpDownloadTest, IdsCountFromOneAndWrapBeforeTheLastWord) {
  VelkHttpDownload download(&listener_);
  EXPECT_EQ(download.AddTask("http://a/1", "x"), 1u);
  EXPECT_EQ(download.AddTask("http://a/2", "x"), 2u);
  EXPECT_EQ(download.AddTask("http://a/3", "x"), 3u);
  // The wrap is checked on the function alone, since reaching it through AddTask would take more
  // than four billion tasks.
  EXPECT_EQ(VelkHttpDownload::NextTaskIdAfter(0xFFFFFFFDu), 0xFFFFFFFEu);
  EXPECT_EQ(VelkHttpDownload::NextTaskIdAfter(0xFFFFFFFEu), 1u);
}

TEST_F(VelkHttpDownloadTest, UnknownIdsAreRefused) {
  VelkHttpDownload download(&listener_);
  uint32_t id = download.AddTask("http://a/1", "x");
  EXPECT_FALSE(download.StartTask(id + 1));
  EXPECT_FALSE(download.StopTask(id + 1));
  EXPECT_FALSE(download.DelTask(id + 1));
  // 0 is never handed out, because counting starts at 1 and goes back to 1.
  EXPECT_FALSE(download.StartTask(0));
  EXPECT_TRUE(download.DelTask(id));
  EXPECT_FALSE(download.StartTask(id));
}

// Only "http:" is put in front, without slashes, and a different scheme such as ftp gets it too.
// The comparison ignores case, so "HTTPS:" is left alone. A null address becomes an empty text
// with nothing in front.
TEST_F(VelkHttpDownloadTest, UrlWithoutHttpSchemeGetsOneInFront) {
  struct Case {
    const char* given;
    const char* stored;
  } kCases[] = {
      {"files.velk.test/a.bin", "http:files.velk.test/a.bin"},
      {"HTTPS://files.velk.test/a", "HTTPS://files.velk.test/a"},
      {"http://files.velk.test/a", "http://files.velk.test/a"},
      {"ftp://files.velk.test/a", "http:ftp://files.velk.test/a"},
  };
  for (const Case& c : kCases) {
    VelkHttpTask task(1, c.given, "x", &listener_);
    EXPECT_EQ(task.url(), c.stored);
  }
  VelkHttpTask no_url(1, nullptr, nullptr, &listener_);
  EXPECT_EQ(no_url.url(), "");
}

// StartTask refuses a task that was stopped before it ran, but answers true for one that is
// waiting, running or finished. True therefore does not mean that a new job began, which is why
// the results are counted at the end.
TEST_F(VelkHttpDownloadTest, StartAnswersByState) {
  VelkHttpDownload download(&listener_);
  uint32_t stopped = download.AddTask((base_ + "/bytes/10").c_str(),
                                      SavePath("stopped").c_str());
  ASSERT_TRUE(download.StopTask(stopped));
  EXPECT_FALSE(download.StartTask(stopped));

  uint32_t done =
      download.AddTask((base_ + "/bytes/10").c_str(), SavePath("done").c_str());
  ASSERT_TRUE(download.StartTask(done));
  EXPECT_TRUE(download.StartTask(done));  // no second job
  ASSERT_TRUE(listener_.WaitResult(done).has_value());
  // Already finished: the answer is still true, and the count of 1 below shows that nothing ran
  // again.
  EXPECT_TRUE(download.StartTask(done));

  uint32_t running = download.AddTask((base_ + "/stall?bytes=10").c_str(),
                                      SavePath("running").c_str());
  ASSERT_TRUE(download.StartTask(running));
  // The stalled reply sends 10 bytes and then no more, so once they have arrived the job is
  // certainly running and stays so until it is stopped.
  ASSERT_TRUE(listener_.WaitDownloaded(running, 10));
  EXPECT_TRUE(download.StartTask(running));
  EXPECT_TRUE(download.DelTask(running));
  // The deleted task still reports, and the count below is read only after that.
  ASSERT_TRUE(listener_.WaitResult(running).has_value());

  EXPECT_EQ(listener_.ResultCount(done), 1u);
  EXPECT_EQ(listener_.ResultCount(running), 1u);
  EXPECT_EQ(listener_.ResultCount(stopped), 0u);
}

TEST_F(VelkHttpDownloadTest, RetryAfterADroppedBodyLeavesOnlyTheSecondBody) {
  // 3 MiB and 5 bytes, 3145733 in all, so the size is no round multiple that would hide a lost
  // tail.
  const uint64_t size = 3 * 1024 * 1024 + 5;
  VelkHttpDownload download(&listener_);
  std::string url = base_ + "/flaky/" + std::to_string(size) +
                    "?key=" + std::to_string(getpid());
  uint32_t id = download.AddTask(url.c_str(), SavePath("flaky.bin").c_str());
  ASSERT_TRUE(download.StartTask(id));
  auto outcome = listener_.WaitResult(id);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result, 0);
  EXPECT_EQ(outcome->file_size, size);
  // The dropped attempt and one retry.
  EXPECT_EQ(backend_->Requests().size(), 2u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 3 MB. Bytes left
  // over from the first attempt would make the file differ.
  EXPECT_TRUE(ReadFile(SavePath("flaky.bin")) == Pattern(size));
}

TEST_F(VelkHttpDownloadTest, StepsCountUpToTheWholeFile) {
  const uint32_t size = 300000;
  VelkHttpDownload download(&listener_);
  uint32_t id =
      download.AddTask((base_ + "/bytes/" + std::to_string(size)).c_str(),
                       SavePath("steps.bin").c_str());
  ASSERT_TRUE(download.StartTask(id));
  auto outcome = listener_.WaitResult(id);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result, 0);
  std::vector<Step> steps = listener_.Steps(id);
  ASSERT_FALSE(steps.empty());
  for (size_t i = 1; i < steps.size(); ++i) {
    // Equal neighbours are allowed, since a step may be reported without new bytes.
    EXPECT_GE(steps[i].downloaded, steps[i - 1].downloaded);
  }
  // The last step has to show the complete size, so a listener that draws progress ends at the
  // full amount.
  EXPECT_EQ(steps.back().downloaded, size);
  EXPECT_EQ(steps.back().total, size);
  EXPECT_EQ(ReadFile(SavePath("steps.bin")), Pattern(size));
}

TEST_F(VelkHttpDownloadTest,
       DeleteDuringTheTransferReportsTheAbortAndRemovesTheFile) {
  VelkHttpDownload download(&listener_);
  uint32_t id = download.AddTask((base_ + "/stall?bytes=100").c_str(),
                                 SavePath("deleted.bin").c_str());
  ASSERT_TRUE(download.StartTask(id));
  // Waits for the first 100 bytes so that the deletion hits a transfer in progress and not a job
  // that has yet to begin.
  ASSERT_TRUE(listener_.WaitDownloaded(id, 100));
  ASSERT_TRUE(download.DelTask(id));
  auto outcome = listener_.WaitResult(id);
  ASSERT_TRUE(outcome.has_value());
  // Stopping makes a libcurl callback break off the transfer, and libcurl's own code for that is
  // passed on as the result.
  EXPECT_EQ(outcome->result, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_FALSE(fs::exists(SavePath("deleted.bin")));
  EXPECT_EQ(backend_->Requests().size(), 1u);  // a stopped task is not retried
}

TEST_F(VelkHttpDownloadTest, TaskStoppedBeforeItsJobRanReportsMinusOne) {
  // Built by hand and never given to the pool, so Stop is sure to come before the job. Through
  // StartTask the two would race.
  auto task = std::make_shared<HandRunTask>(
      7, (base_ + "/bytes/10").c_str(), SavePath("never").c_str(), &listener_);
  task->Stop();
  task->Execute();
  auto outcome = listener_.WaitResult(7, 1);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result, -1);
  // The job leaves the state as it found it and sends no request.
  EXPECT_EQ(task->state(), VelkHttpTask::kStopped);
  EXPECT_TRUE(backend_->Requests().empty());
}

// An error status counts as a failed attempt and is retried like a dropped transfer: three
// requests, then libcurl's code for HTTP errors. The error page itself must not end up under the
// save path.
TEST_F(VelkHttpDownloadTest, ErrorStatusFailsEveryAttemptAndSavesNothing) {
  VelkHttpDownload download(&listener_);
  uint32_t id = download.AddTask((base_ + "/status/404").c_str(),
                                 SavePath("missing.html").c_str());
  ASSERT_TRUE(download.StartTask(id));
  auto outcome = listener_.WaitResult(id);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result, CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(backend_->Requests().size(), 3u);
  EXPECT_FALSE(fs::exists(SavePath("missing.html")));
}

TEST_F(VelkHttpDownloadTest, CookiesOfTheTransferAreKeptButNoneIsReadFromDisk) {
  // A cookie file planted in the working folder under the old name.
  fs::path old_cwd = fs::current_path();
  // The cookie file is named by a relative path, so it would be picked up only from the working
  // folder.
  fs::current_path(dir_);
  // One line in the tab-separated cookie file format that libcurl reads. The stream is a
  // temporary, so the file is written and closed before the download starts.
  std::ofstream("_xkq_velk_cook_")
      << "localhost\tFALSE\t/\tFALSE\t0\tplanted\tyes\n";
  VelkHttpDownload download(&listener_);
  // The redirect sets the cookie and leads to /echo; %3D is an encoded equals sign, so the cookie
  // is velk_dl with the value yes.
  std::string url = base_ + "/redirect?to=/echo&cookie=velk_dl%3Dyes";
  uint32_t id = download.AddTask(url.c_str(), SavePath("cookie").c_str());
  ASSERT_TRUE(download.StartTask(id));
  auto outcome = listener_.WaitResult(id);
  // Restored before the first ASSERT that could leave the test, so that TearDown does not remove
  // the folder the process is working in.
  fs::current_path(old_cwd);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result, 0);
  auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0);
  EXPECT_EQ(requests[1].path, "/echo");
  // The exact text also rules out the planted cookie being sent along with the new one.
  EXPECT_EQ(requests[1].Header("Cookie"), "velk_dl=yes");
}

// Three attempts of 5 seconds and two pauses of half a second make about 16 seconds, more than the
// usual wait of 10, so this test allows 40.
TEST_F(VelkHttpDownloadTest, StalledTransferIsEndedByTheLowSpeedLimit) {
  VelkHttpDownload download(&listener_);
  uint32_t id =
      download.AddTask((base_ + "/stall").c_str(), SavePath("stalled").c_str());
  ASSERT_TRUE(download.StartTask(id));
  // Three attempts of about 5 s each, 500 ms apart.
  auto outcome = listener_.WaitResult(id, 40);
  ASSERT_TRUE(outcome.has_value());
  // libcurl reports a transfer ended for being too slow with its timeout code.
  EXPECT_EQ(outcome->result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(backend_->Requests().size(), 3u);
  EXPECT_FALSE(fs::exists(SavePath("stalled")));
}

}  // namespace
}  // namespace velk
