// One event fired and delivered through the callback manager and the logger
// inside a shared library, as a game's SDK runs (its thread-local state
// reached through the dynamic loader), against the plain locked queue of
// events in the program itself, interleaved; also at each text-file
// threshold a game may set (0 echoes each line to stderr: run it with stderr
// away from a terminal). Goal: <= 2x the plain queue at every one.
#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>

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
        !find(&loaded->free_path, "VelkBenchLibraryFreePath")) {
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
