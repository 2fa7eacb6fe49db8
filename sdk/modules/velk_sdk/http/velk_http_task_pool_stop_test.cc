// A download on the process-wide task pool ends once the pool's Finalize
// starts, so the pool joins its worker instead of detaching it inside
// libcurl. The case finalizes the process-wide pool and needs a process of
// its own; it is skipped when the pool is already stopped.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/pool_stop_test_support.h"
#include "sdk/modules/velk_sdk/http/trusted_test_backend_test_support.h"
#include "sdk/modules/velk_sdk/http/velk_http_download.h"

namespace velk {
namespace {

class ResultListener : public IDLEvent {
 public:
  void OnStep(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void OnResult(uint32_t, int32_t result, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    results.push_back(result);
    changed.notify_all();
  }
  std::vector<int32_t> Results() {
    std::lock_guard<std::mutex> hold(lock);
    return results;
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int32_t> results;
};

TEST(HttpTaskPoolStopTest, StalledDownloadEndsWithinFinalize) {
  if (testing_pool::PoolAlreadyStopped()) {
    GTEST_SKIP() << "needs a process of its own";
  }
  std::string error;
  TrustedTestBackend started = StartTrustedTestBackend(&error);
  ASSERT_TRUE(started.backend) << error;
  const std::string save = ::testing::TempDir() + "velk_pool_stop_" +
                           std::to_string(getpid()) + ".bin";
  // A job a failed check gave up on still reports once it ends: the listener
  // stays for the process.
  static ResultListener* const kept = new ResultListener;
  ResultListener& listener = *kept;
  {
    VelkHttpDownload download(&listener);
    uint32_t id =
        download.AddTask((started.base + "/stall").c_str(), save.c_str());
    ASSERT_TRUE(download.StartTask(id));
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.backend->Requests().empty() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(started.backend->Requests().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_FALSE(testing_pool::FinalizeDetached())
        << "the download outlived Finalize";
    {
      // A worker left behind reports once its attempts ran out.
      std::unique_lock<std::mutex> hold(listener.lock);
      listener.changed.wait_for(hold, std::chrono::seconds(30),
                                [&] { return !listener.results.empty(); });
    }
    ASSERT_EQ(listener.Results().size(), 1u);
    EXPECT_EQ(listener.Results()[0], CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(started.backend->Requests().size(), 1u);  // no further attempt
  }
  std::remove(save.c_str());
}

}  // namespace
}  // namespace velk
