// The event path as a game meets it: the callback manager and the process
// logger inside a shared library, reached through its exported functions, so
// that its thread-local state is reached as in the SDK's library (through the
// dynamic loader's TLS lookup) and not as in a program linked statically.
#define VELK_BENCH_LIBRARY_API __attribute__((visibility("default")))

#include <stdlib.h>

#include "bench/game_logger.h"
#include "bench/plain_event_queue.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/logger.h"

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

// The logger as a game's set-up starts it: in the folder VELK_LOG_DIR names,
// under the executable's name, with the text threshold velk.cfg would set.
VELK_BENCH_LIBRARY_API bool VelkBenchLibraryStartLoggerAsGame(
    const char* folder, int threshold) {
  setenv("VELK_LOG_DIR", folder, 1);
  velk::testing::RemoveFolderAtExit(folder);
  g3log::logger* logger = g3log::logger::Instance();
  if (!logger->Init("event_path_library_bench")) return false;
  return logger->SetLevel(threshold);
}

// A service thread's half of an answer, and the game thread's pass.
VELK_BENCH_LIBRARY_API void VelkBenchLibraryFire(void* opaque) {
  static_cast<Path*>(opaque)->mgr.FireEvent(kEventId, new LibraryEvent);
}

VELK_BENCH_LIBRARY_API void VelkBenchLibraryDeliver(void* opaque) {
  static_cast<Path*>(opaque)->mgr.PeekEvents();
}

VELK_BENCH_LIBRARY_API int64_t VelkBenchLibraryDelivered(void* opaque) {
  return static_cast<Path*>(opaque)->handler.count;
}

VELK_BENCH_LIBRARY_API void VelkBenchLibraryFreePath(void* opaque) {
  delete static_cast<Path*>(opaque);
}

}  // extern "C"
