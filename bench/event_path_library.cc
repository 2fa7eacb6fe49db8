// The event path as a game meets it: the callback manager and the process
// logger inside a shared library, reached through its exported functions, so
// that its thread-local state is reached as in the SDK's library (through the
// dynamic loader's TLS lookup) and not as in a program linked statically.
#define VELK_BENCH_LIBRARY_API __attribute__((visibility("default")))

#include "bench/game_logger.h"
#include "bench/plain_event_queue.h"
#include "sdk/common/callback_mgr.h"

namespace {

struct LibraryEvent
    : velk::VelkEvent<velk::kVelkEventStatsPlayerStatsReceived> {};

using velk::bench::CountingHandler;

constexpr int32_t kEventId = 2001;

struct Path {
  velk::CallbackMgr mgr;
  CountingHandler handler;
};

}  // namespace

extern "C" {

VELK_BENCH_LIBRARY_API bool VelkBenchLibraryStartLogger() {
  return velk::bench::StartGameLogger();
}

VELK_BENCH_LIBRARY_API void VelkBenchLibrarySetThreshold(int threshold) {
  g3log::logger::Instance()->SetLevel(threshold);
}

VELK_BENCH_LIBRARY_API int VelkBenchLibraryThreshold() {
  int level = 0;
  g3log::logger::Instance()->GetLevel(&level);
  return level;
}

VELK_BENCH_LIBRARY_API void* VelkBenchLibraryMakePath() {
  auto* path = new Path;
  path->mgr.AddCallback(kEventId, &path->handler);
  return path;
}

VELK_BENCH_LIBRARY_API void VelkBenchLibraryFireAndDeliver(void* opaque) {
  auto* path = static_cast<Path*>(opaque);
  path->mgr.FireEvent(kEventId, new LibraryEvent);
  path->mgr.PeekEvents();
}

VELK_BENCH_LIBRARY_API int64_t VelkBenchLibraryDelivered(void* opaque) {
  return static_cast<Path*>(opaque)->handler.count;
}

VELK_BENCH_LIBRARY_API void VelkBenchLibraryFreePath(void* opaque) {
  delete static_cast<Path*>(opaque);
}

}  // extern "C"
