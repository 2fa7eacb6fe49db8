// The relay worker against its anchors, interleaved, with the logger
// running:
// - an operation item from PushOperation to its ProcessIt on the logged-in
//   relay-server connection, woken by the loopback datagram, against a queue
//   whose worker waits on a condition variable (goal: at most 2 times);
// - the CPU the idle worker loop costs (its 20 ms waits on one socket, the
//   mediator's ticks) against a bare loop of 20 ms polls on one socket (goal:
//   at most 1.5 times).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "platform/socket_io.h"
#include "sdk/common/logger.h"

namespace {

using velk::service::ComponentScript;
using velk::service::Outcome;
using velk::service::RelayMgr;
using velk::service::ScriptedRelayComponents;

// The process logger in a folder of its own for one benchmark.
class LoggerRunning {
 public:
  LoggerRunning() {
    folder_ = std::filesystem::temp_directory_path() /
              ("velk_relay_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    g3log::logger::Instance()->InitInFolder(folder_.string(), "bench");
  }
  ~LoggerRunning() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path folder_;
};

bool WaitFor(const std::function<bool()>& done) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A relay manager logged in to a scripted relay server, over loopback.
struct LoggedInRelay {
  LoggedInRelay() {
    ComponentScript& script = components->script;
    script.open_sockets = true;
    script.first_answer = velk::service::ClusterAnswer(4, {7});
    script.probed_isp = 4;
    script.activated_ids = {7};
    components->on_server = [this](velk::service::scripted::Server* s) {
      s->on_send = [this](const velk::service::PendingPackage&) {
        processed.fetch_add(1, std::memory_order_release);
      };
    };
    RelayMgr::Options options;
    options.factory = components;
    options.debug_folder = [] { return std::string(); };
    relay = RelayMgr::Create(options);
  }
  bool Start() {
    if (!relay->StartWorker()) return false;
    if (!WaitFor([&] { return components->log.Count("server start 7") == 1; }))
      return false;
    // A tick later it logs in: from then on an item reaches it through a
    // wake-up (before, at its next tick).
    const char byte = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const uint64_t before = processed;
      relay->SendPackageToUser(7, 8, &byte, 1, true, 0, 1);
      if (!WaitFor([&] { return processed > before; })) return false;
      if (relay->wake_datagrams_sent() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~LoggedInRelay() { relay->Stop(); }

  std::shared_ptr<ScriptedRelayComponents> components =
      std::make_shared<ScriptedRelayComponents>();
  std::shared_ptr<RelayMgr> relay;
  std::atomic<uint64_t> processed{0};
};

// The anchor: a worker that waits on a condition variable for its queue.
class ConditionQueue {
 public:
  ConditionQueue() : worker_([this] { Work(); }) {}
  ~ConditionQueue() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  void Push(std::unique_ptr<std::string> item) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
  }
  std::atomic<uint64_t> processed{0};

 private:
  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::deque<std::unique_ptr<std::string>> taken;
      taken.swap(queue_);
      hold.unlock();
      for (auto& item : taken) {
        benchmark::DoNotOptimize(item->size());
        processed.fetch_add(1, std::memory_order_release);
      }
      taken.clear();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<std::string>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

void WaitPast(const std::atomic<uint64_t>& counter, uint64_t before) {
  while (counter.load(std::memory_order_acquire) <= before) {
    std::this_thread::yield();
  }
}

void BM_PushToProcessItThroughTheWakeDatagram(benchmark::State& state) {
  LoggerRunning logger;
  LoggedInRelay relay;
  if (!relay.Start()) {
    state.SkipWithError("the relay worker did not log in");
    return;
  }
  ConditionQueue anchor;
  const std::string data(64, 'd');
  velk::bench::MeasureAgainstAnchor(
      state, 20,
      [&] {
        const uint64_t before = relay.processed;
        if (!relay.relay->SendPackageToUser(7, 8, data.data(),
                                            static_cast<uint32_t>(data.size()),
                                            true, 0, 1)) {
          return false;
        }
        WaitPast(relay.processed, before);
        return true;
      },
      [&] {
        const uint64_t before = anchor.processed;
        anchor.Push(std::make_unique<std::string>(data));
        WaitPast(anchor.processed, before);
        return true;
      });
}
BENCHMARK(BM_PushToProcessItThroughTheWakeDatagram)->UseRealTime();

uint64_t ProcessCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (static_cast<uint64_t>(usage.ru_utime.tv_sec) +
          static_cast<uint64_t>(usage.ru_stime.tv_sec)) *
             1000000000ull +
         (static_cast<uint64_t>(usage.ru_utime.tv_usec) +
          static_cast<uint64_t>(usage.ru_stime.tv_usec)) *
             1000ull;
}

// CPU nanoseconds per second of the process while `window` runs, once the
// log writer has ended the quiet looks that follow the start's lines (an
// idle loop logs nothing; they would count the start, not the loop).
uint64_t CpuOver(std::chrono::milliseconds window) {
  std::this_thread::sleep_for(g3log::kWriterQuietLook *
                              (g3log::kWriterQuietLooks + 4));
  const uint64_t cpu = ProcessCpuNs();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>((ProcessCpuNs() - cpu) / took.count());
}

void BM_IdleLoopCpu(benchmark::State& state) {
  LoggerRunning logger;
  const auto window = std::chrono::milliseconds(400);
  std::vector<double> ours;
  std::vector<double> anchor;
  bool ours_first = true;
  for (auto _ : state) {
    auto measure_ours = [&] {
      // One registered socket, no traffic: every pass waits its 20 ms.
      auto components = std::make_shared<ScriptedRelayComponents>();
      components->script.open_sockets = true;
      components->script.cluster = Outcome::kSilent;
      RelayMgr::Options options;
      options.factory = components;
      options.debug_folder = [] { return std::string(); };
      std::shared_ptr<RelayMgr> relay = RelayMgr::Create(options);
      relay->StartWorker();
      ours.push_back(static_cast<double>(CpuOver(window)));
      relay->Stop();
    };
    auto measure_anchor = [&] {
      uint16_t port = 0;
      velk::platform::SocketHandle s = velk::platform::BindUdp(
          velk::service::scripted::Loopback(), 0, &port, nullptr);
      std::atomic<bool> stop{false};
      std::thread loop([&] {
        while (!stop) {
          pollfd fd{s, POLLIN, 0};
          ::poll(&fd, 1, 20);
        }
      });
      anchor.push_back(static_cast<double>(CpuOver(window)));
      stop = true;
      loop.join();
      velk::platform::CloseSocket(s);
    };
    if (ours_first) {
      measure_ours();
      measure_anchor();
    } else {
      measure_anchor();
      measure_ours();
    }
    ours_first = !ours_first;
  }
  const double o = velk::bench::Median(ours);
  const double a = velk::bench::Median(anchor);
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["ours_cpu_us_per_s"] = o / 1000;
  state.counters["anchor_cpu_us_per_s"] = a / 1000;
}
BENCHMARK(BM_IdleLoopCpu)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
