// The download manager's per-frame cost with a full queue, and how long a
// downloader's report takes to reach a listener on the host thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"

namespace velk::downloader {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class CountingListener : public IDownload_mgr_event {
 public:
  void OnDownloadProgress(uint32_t, uint64_t, uint64_t, uint64_t,
                          uint32_t) override {
    arrived.store(Clock::now().time_since_epoch().count(),
                  std::memory_order_release);
  }
  std::atomic<int64_t> arrived{0};
};

// A manager on a clock of the benchmark's, over the sandbox library beside
// this program's build folder, its tasks held until stopped.
struct Bench {
  Bench() {
    std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
    setenv("VELK_TEST_BIN_DIR", bin.c_str(), 0);
    library = std::make_unique<sandbox::FetchwellSandbox>();
    library->Set("hold", 1);
    Download_mgr::Pimpl::Outside outside;
    outside.tick = [this] { return now; };
    outside.module = Fetchwell_module::LibraryOutside();
    std::string folder = sandbox::FetchwellSandbox::InstallFolder();
    outside.module.platform_install_path = [folder] {
      return Utf8ToWide(folder);
    };
    outside.next_task_id = &ids;
    pimpl = std::make_shared<Download_mgr::Pimpl>(std::move(outside));
    pimpl->init();
    pimpl->add_listener(listener);
    dir = fs::temp_directory_path() /
          ("velk_download_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  ~Bench() {
    pimpl.reset();
    fs::remove_all(dir);
  }

  uint32_t now = 1000;
  std::atomic<uint32_t> ids{0};
  std::unique_ptr<sandbox::FetchwellSandbox> library;
  std::shared_ptr<CountingListener> listener =
      std::make_shared<CountingListener>();
  std::shared_ptr<Download_mgr::Pimpl> pimpl;
  fs::path dir;
};

// state.range(0): 1 when every call is an accepted update (30 ms apart), 0
// when the calls come faster than that.
void BM_UpdateWith500QueuedTasks(benchmark::State& state) {
  Bench bench;
  std::string path = (bench.dir / "f").string();
  for (int i = 0; i < 500; ++i) {
    bench.pimpl->download("http://files.velk.test/f", path.c_str(), 1,
                          static_cast<uint32_t>(i % kDownloadQueueCount), 0);
  }
  // Fill every queue's running places first.
  for (int i = 0; i < 10; ++i) {
    bench.now += 30;
    bench.pimpl->update();
  }
  const uint32_t step = state.range(0) != 0 ? 30 : 1;
  for (auto _ : state) {
    bench.now += step;
    bench.pimpl->update();
  }
}
BENCHMARK(BM_UpdateWith500QueuedTasks)->Arg(1)->Arg(0);

void BM_ReportToListenerLatency(benchmark::State& state) {
  Bench bench;
  std::string path = (bench.dir / "f").string();
  bench.pimpl->download("http://files.velk.test/f", path.c_str(), 1, 1, 0);
  bench.now += 30;
  bench.pimpl->update();
  // The held task's own first report comes before the measured ones.
  while (bench.listener->arrived.load() == 0) bench.pimpl->update();
  std::atomic<int> go{0};
  std::atomic<int64_t> posted{0};
  std::atomic<bool> done{false};
  // The library's thread: one report per round.
  std::thread library([&] {
    int seen = 0;
    while (!done.load()) {
      int round = go.load(std::memory_order_acquire);
      if (round == seen) continue;
      seen = round;
      posted.store(Clock::now().time_since_epoch().count(),
                   std::memory_order_release);
      bench.pimpl->PostProgress(500, kTaskKindLibrary, 1, 100, 1);
    }
  });
  int round = 0;
  for (auto _ : state) {
    int64_t before = bench.listener->arrived.load();
    go.store(++round, std::memory_order_release);
    // The host thread's frame loop, as fast as it goes.
    while (bench.listener->arrived.load(std::memory_order_acquire) == before) {
      bench.pimpl->update();
    }
    int64_t ns = bench.listener->arrived.load() - posted.load();
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  done = true;
  library.join();
}
BENCHMARK(BM_ReportToListenerLatency)->UseManualTime();

}  // namespace
}  // namespace velk::downloader

BENCHMARK_MAIN();
