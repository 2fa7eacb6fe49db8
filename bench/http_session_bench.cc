// The HTTP sessions and download tasks against the bare libcurl transfers
// they sit on, over loopback to the sandbox backend (plain http, so the
// figures measure our layers rather than TLS): a session's round trip from
// the send to its event, and a 256 MB download's throughput and the
// process's peak memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sandbox/backend/sandbox_backend.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/http/velk_http_download.h"
#include "sdk/modules/velk_sdk/http/velk_http_session_helper.h"

namespace velk {
namespace {

// Runs each SDK layer and a plain libcurl transfer against a sandbox backend that every row starts
// for itself. The session row has to pump callbacks and events on the benchmark thread until its
// listener has counted the response. The download row instead blocks in ResultWaiter until the
// task reports its result. Both file rows write to a temporary path of their own, reuse it in each
// iteration and remove it at the end.
constexpr uint64_t kLargeFile = 256ull * 1024 * 1024;

// Null means the row is already marked as skipped, so the caller only has to return. Otherwise the
// caller holds the server for as long as the row runs.
std::unique_ptr<sandbox::SandboxBackend> StartBackend(benchmark::State& state) {
  auto backend =
      std::make_unique<sandbox::SandboxBackend>(sandbox::BackendOptions());
  std::string error;
  if (!backend->Start(&error)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return backend;
}

std::string BaseOf(const sandbox::SandboxBackend& backend) {
  return "http://127.0.0.1:" + std::to_string(backend.port());
}

void ReportPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the division. It is the highest value of the whole process
  // so far, so in a run of several rows a later one cannot show less than an earlier one.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

class EventCounter : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase*) override { ++count; }
  int count = 0;
};

void BM_SessionRoundTrip(benchmark::State& state) {
  auto backend = StartBackend(state);
  if (!backend) return;
  std::string url = BaseOf(*backend) + "/echo";
  EventCounter counter;
  // Registers the address of a local object, which is why it is removed again before the function
  // ends.
  CallbackMgr::Instance().AddCallback(kVelkEventHttpSessionResponseResult,
                                      &counter);
  IVelkHttpSession* session =
      VelkHttpSessionHelper::Instance().CreateHttpSession();
  for (auto _ : state) {
    // Read before the send, so a response is noticed however early it comes: with 3 counted so
    // far, the wait ends once the count is no longer 3.
    int before = counter.count;
    session->AsyncSendRequest(url.c_str(), "bench");
    // The game's frame loop with frames of 50 us, so the pump neither hides
    // the transfer behind a real frame's 16 ms nor starves the worker that
    // fires the event of the manager's lock.
    while (counter.count == before) {
      Async_task_mgr::Instance().RunMainThreadCallbacks();
      CallbackMgr::Instance().PeekEvents();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  session->Release();
  CallbackMgr::Instance().RemoveCallback(kVelkEventHttpSessionResponseResult,
                                         &counter);
}
BENCHMARK(BM_SessionRoundTrip)->UseRealTime();

// libcurl takes any return other than the number of bytes offered as a write error and aborts the
// transfer, so the full size is reported though nothing is kept.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareCurlGet(benchmark::State& state) {
  auto backend = StartBackend(state);
  if (!backend) return;
  std::string url = BaseOf(*backend) + "/echo";
  for (auto _ : state) {
    // A handle per request, as the session's client makes one.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
  }
}
BENCHMARK(BM_BareCurlGet)->UseRealTime();

// Hands one task's result from OnResult to the thread blocked in Wait. Both fields are touched
// only under the lock.
class ResultWaiter : public IDLEvent {
 public:
  void OnStep(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void OnResult(uint32_t, int32_t result, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    result_ = result;
    done_ = true;
    cv_.notify_all();
  }
  int32_t Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate covers a result that arrives before the wait starts, as well as spurious
    // wake-ups.
    cv_.wait(hold, [this] { return done_; });
    // Cleared so that the next iteration waits for its own result instead of returning the
    // previous one.
    done_ = false;
    return result_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  int32_t result_ = 0;
};

std::string TempFile(const char* name) {
  // The process id in the name keeps two runs at the same time from writing to the same file.
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + std::to_string(getpid())))
      .string();
}

void BM_DownloadTask256MB(benchmark::State& state) {
  auto backend = StartBackend(state);
  if (!backend) return;
  std::string url = BaseOf(*backend) + "/bytes/" + std::to_string(kLargeFile);
  std::string path = TempFile("velk_bench_task_");
  ResultWaiter waiter;
  // Made after `waiter`, so it is destroyed first and the listener it points to outlives it.
  VelkHttpDownload download(&waiter);
  for (auto _ : state) {
    uint32_t id = download.AddTask(url.c_str(), path.c_str());
    download.StartTask(id);
    if (waiter.Wait() != 0) state.SkipWithError("download failed");
    download.DelTask(id);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kLargeFile));
  ReportPeakMemory(state);
  std::filesystem::remove(path);
}
BENCHMARK(BM_DownloadTask256MB)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  // fwrite returns whole items, so multiplying by the size gives bytes. A short write, such as on
  // a full disk, then differs from the amount offered and libcurl stops with an error.
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void BM_BareCurlToFile256MB(benchmark::State& state) {
  auto backend = StartBackend(state);
  if (!backend) return;
  std::string url = BaseOf(*backend) + "/bytes/" + std::to_string(kLargeFile);
  std::string path = TempFile("velk_bench_curl_");
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("transfer failed");
    }
    curl_easy_cleanup(curl);
    // Closing inside the loop counts the flush of the last buffered bytes as part of the transfer.
    std::fclose(file);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kLargeFile));
  ReportPeakMemory(state);
  std::filesystem::remove(path);
}
BENCHMARK(BM_BareCurlToFile256MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
