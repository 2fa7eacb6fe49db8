// One event fired and delivered through the callback manager and the logger
// inside a shared library, as a game's SDK runs (its thread-local state
// reached through the dynamic loader), against the plain locked queue of
// events in the program itself, interleaved; also at each text-file
// threshold a game may set (0 echoes each line to stderr: run it with stderr
// away from a terminal). Goal: <= 2x the plain queue at every one. The
// AnswersFromAService rows are a game's answers as they come: a service
// thread fires a burst of them while the game thread delivers, with the
// logger started as a game's set-up starts it (VELK_LOG_DIR, the
// executable's name, velk.cfg's threshold); they come first, as the process
// logger starts once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "bench/plain_event_queue.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/common/velk_event.h"

namespace {

// The library, loaded at run time beside this program as the loader loads
// the SDK's: its thread-local state then lives where a loaded library's does.
struct Library {
  bool (*start_logger)() = nullptr;
  void (*set_threshold)(int) = nullptr;
  int (*threshold)() = nullptr;
  void* (*make_path)() = nullptr;
  void (*fire_and_deliver)(void*) = nullptr;
  int64_t (*delivered)(void*) = nullptr;
  void (*free_path)(void*) = nullptr;
  bool (*start_logger_as_game)(const char*, int) = nullptr;
  void (*fire)(void*) = nullptr;
  void (*deliver)(void*) = nullptr;
};

const Library* LoadLibrary() {
  static const Library* const library = []() -> const Library* {
    std::string error;
    velk::platform::ModuleHandle module =
        velk::platform::LoadModule(velk::platform::ExecutableDir() +
                                       "/libvelk_event_path_bench_library.so",
                                   &error);
    if (module == nullptr) return nullptr;
    auto* loaded = new Library;
    auto find = [&](auto* slot, const char* name) {
      *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(
          velk::platform::GetModuleExport(module, name));
      return *slot != nullptr;
    };
    if (!find(&loaded->start_logger, "VelkBenchLibraryStartLogger") ||
        !find(&loaded->set_threshold, "VelkBenchLibrarySetThreshold") ||
        !find(&loaded->threshold, "VelkBenchLibraryThreshold") ||
        !find(&loaded->make_path, "VelkBenchLibraryMakePath") ||
        !find(&loaded->fire_and_deliver, "VelkBenchLibraryFireAndDeliver") ||
        !find(&loaded->delivered, "VelkBenchLibraryDelivered") ||
        !find(&loaded->free_path, "VelkBenchLibraryFreePath") ||
        !find(&loaded->start_logger_as_game,
              "VelkBenchLibraryStartLoggerAsGame") ||
        !find(&loaded->fire, "VelkBenchLibraryFire") ||
        !find(&loaded->deliver, "VelkBenchLibraryDeliver")) {
      return nullptr;
    }
    return loaded;
  }();
  return library;
}

struct PlainEvent : velk::VelkEvent<velk::kVelkEventStatsPlayerStatsReceived> {
};

using velk::bench::CountingHandler;
using velk::bench::PlainEventQueue;

// The service's thread: fires a burst of events when the game thread asks,
// and says how long its firing took.
class ServiceThread {
 public:
  ServiceThread() : thread_([this] { Run(); }) {}
  ~ServiceThread() {
    asked_.store(-1);
    thread_.join();
  }
  // Waits for the burst fired; the service thread's own time for it.
  double FireBurst(std::function<void()> fire, int burst) {
    fire_ = std::move(fire);
    burst_ = burst;
    const int64_t asked = asked_.fetch_add(1) + 1;
    while (done_.load() != asked) std::this_thread::yield();
    return took_ns_;
  }

 private:
  void Run() {
    int64_t done = 0;
    for (;;) {
      const int64_t asked = asked_.load();
      if (asked < 0) return;
      if (asked == done) {
        std::this_thread::yield();
        continue;
      }
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < burst_; ++i) fire_();
      took_ns_ = std::chrono::duration<double, std::nano>(
                     std::chrono::steady_clock::now() - start)
                     .count();
      done = asked;
      done_.store(done);
    }
  }
  std::function<void()> fire_;
  int burst_ = 0;
  double took_ns_ = 0;
  std::atomic<int64_t> asked_{0};
  std::atomic<int64_t> done_{0};
  std::thread thread_;
};

// A frame's answers: a service thread fires a burst, then the game thread
// delivers it, the way answers that came between two frames reach the
// next one. Each side is timed on its own thread, without the hand-over;
// the figures are per answer.
void BM_AnswersFromAServiceThroughLibrary(benchmark::State& state) {
  constexpr int kBurst = 256;
  const Library* library = LoadLibrary();
  if (library == nullptr) {
    state.SkipWithError("the library did not load");
    return;
  }
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_bench_game_XXXXXX")
            .string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }();
  const int threshold = static_cast<int>(state.range(0));
  if (folder.empty() ||
      !library->start_logger_as_game(folder.c_str(), threshold)) {
    state.SkipWithError("the logger did not start");
    return;
  }
  void* path = library->make_path();
  PlainEventQueue plain;
  CountingHandler anchor_handler;
  ServiceThread service;
  std::vector<double> ours_ns;
  std::vector<double> anchor_ns;
  auto timed_delivery = [](auto&& deliver_one, auto&& delivered, int64_t n) {
    const int64_t target = delivered() + n;
    const auto start = std::chrono::steady_clock::now();
    while (delivered() < target) deliver_one();
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  auto ours = [&] {
    double ns = service.FireBurst([&] { library->fire(path); }, kBurst);
    ns += timed_delivery([&] { library->deliver(path); },
                         [&] { return library->delivered(path); }, kBurst);
    ours_ns.push_back(ns / kBurst);
  };
  auto anchor = [&] {
    double ns = service.FireBurst([&] { plain.Fire(new PlainEvent); }, kBurst);
    ns += timed_delivery([&] { plain.Deliver(&anchor_handler); },
                         [&] { return anchor_handler.count; }, kBurst);
    anchor_ns.push_back(ns / kBurst);
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours();
      anchor();
    } else {
      anchor();
      ours();
    }
    ours_first = !ours_first;
  }
  velk::bench::SetRatioCounters(state, ours_ns, anchor_ns);
  library->free_path(path);
}
BENCHMARK(BM_AnswersFromAServiceThroughLibrary)->DenseRange(0, 6);

void BM_EventDeliveredThroughLibrary(benchmark::State& state) {
  const Library* library = LoadLibrary();
  if (library == nullptr) {
    state.SkipWithError("the library did not load");
    return;
  }
  if (!library->start_logger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const int before = library->threshold();
  library->set_threshold(static_cast<int>(state.range(0)));
  void* path = library->make_path();
  PlainEventQueue plain;
  CountingHandler anchor_handler;
  auto ours = [&] {
    library->fire_and_deliver(path);
    return true;
  };
  auto anchor = [&] {
    plain.Fire(new PlainEvent);
    plain.Deliver(&anchor_handler);
    return true;
  };
  velk::bench::MeasureAgainstAnchor(state, 200, ours, anchor);
  if (library->delivered(path) != anchor_handler.count) {
    state.SkipWithError("an event was not delivered");
  }
  library->free_path(path);
  library->set_threshold(before);
}
BENCHMARK(BM_EventDeliveredThroughLibrary)->DenseRange(0, 6);

}  // namespace

BENCHMARK_MAIN();
