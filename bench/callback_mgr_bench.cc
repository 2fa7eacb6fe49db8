// Event delivery cost of the callback manager: firing and one delivery pass
// with a queue of a given depth over 50 ids, and a pass with nothing queued.
// The HeapEvents rows make and delete their events through the heap, beside
// the reused blocks every event class has: what the block cache saves. The
// EventDelivered row is one event fired and delivered with the process
// logger running as a game has it, against a plain locked queue of events;
// the rows before it the same without a logger and with a hook that only
// stamps each line (the floor of a stamping logger). The EventsOfAFrame row is
// a game's frame: a few events of as many ids, one pass, and a pause for the
// rest of the frame, in which the logger's writer takes the frame's lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "bench/plain_event_queue.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/deferred_line_ring.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/log_stamp_clock.h"

namespace velk {
namespace {

constexpr int32_t kIds = 50;
constexpr int32_t kFirstId = 2001;

struct BenchEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {};
struct HeapEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }
};

using bench::CountingHandler;
using bench::PlainEventQueue;

// Keeps `queued` events waiting over 50 ids; each iteration fires the events
// that one pass delivers (one per id that has any) and runs that pass.
template <class Event>
void FireAndPass(benchmark::State& state) {
  const int64_t queued = state.range(0);
  CallbackMgr mgr;
  CountingHandler handler;
  for (int32_t id = 0; id < kIds; ++id)
    mgr.AddCallback(kFirstId + id, &handler);
  for (int64_t i = 0; i < queued; ++i) {
    mgr.FireEvent(kFirstId + static_cast<int32_t>(i % kIds), new Event);
  }
  const int32_t per_pass =
      static_cast<int32_t>(std::min<int64_t>(queued, kIds));
  for (auto _ : state) {
    for (int32_t id = 0; id < per_pass; ++id) {
      mgr.FireEvent(kFirstId + id, new Event);
    }
    mgr.PeekEvents();
  }
  // Seconds per delivered event, printed with an SI suffix ("40n").
  state.counters["per_event"] = benchmark::Counter(
      per_pass, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(handler.count);
}
void BM_FireAndPass(benchmark::State& state) { FireAndPass<BenchEvent>(state); }
BENCHMARK(BM_FireAndPass)->Arg(1)->Arg(100)->Arg(10000);

void BM_FireAndPassHeapEvents(benchmark::State& state) {
  FireAndPass<HeapEvent>(state);
}
BENCHMARK(BM_FireAndPassHeapEvents)->Arg(1)->Arg(100)->Arg(10000);

void BM_IdlePass(benchmark::State& state) {
  CallbackMgr mgr;
  CountingHandler handler;
  for (int32_t id = 0; id < kIds; ++id)
    mgr.AddCallback(kFirstId + id, &handler);
  for (auto _ : state) mgr.PeekEvents();
}
BENCHMARK(BM_IdlePass);

// One event fired and delivered against the plain queue, interleaved.
void MeasureEventDelivered(benchmark::State& state) {
  CallbackMgr mgr;
  CountingHandler ours_handler;
  CountingHandler anchor_handler;
  mgr.AddCallback(kFirstId, &ours_handler);
  PlainEventQueue plain;
  auto ours = [&] {
    mgr.FireEvent(kFirstId, new BenchEvent);
    mgr.PeekEvents();
    return true;
  };
  auto anchor = [&] {
    plain.Fire(new BenchEvent);
    plain.Deliver(&anchor_handler);
    return true;
  };
  bench::MeasureAgainstAnchor(state, 200, ours, anchor);
  if (ours_handler.count != anchor_handler.count) {
    state.SkipWithError("an event was not delivered");
  }
}

// The same before any logger runs: what the manager's own path costs beside
// the plain queue, so the share of the two trace lines in the row below
// shows as the difference. Registered first, as the logger once started
// stays for the process.
void BM_EventDeliveredBeforeLogger(benchmark::State& state) {
  if (LogHookTakes(kLogTrace)) {
    state.SkipWithError("a logger runs already");
    return;
  }
  MeasureEventDelivered(state);
}
BENCHMARK(BM_EventDeliveredBeforeLogger);

// The floor of any logger that stamps each line: the same with the two trace
// lines handed to a hook that only stamps each statement and keeps it in a
// small ring of this thread, the least a deferred line can cost its caller.
// Where this row stands near 2x, a goal of <= 2x for the row below is out of
// reach of any logger that leaves a stamped line per statement. Registered
// before the logger starts, as it replaces the process logger's hook.
thread_local g3log::DeferredStatement t_kept[64];
thread_local uint32_t t_next_kept = 0;
void KeepStampedStatement(const DeferredLogSite& site, uint64_t a, uint64_t b,
                          uint64_t c) {
  t_kept[t_next_kept++ % 64] = g3log::DeferredStatement{
      &site, g3log::LogStampNow(), 0, {a, b, c}, false, false, 0};
}
void IgnoreLine(int, const char*, int, const char*) {}

void BM_EventDeliveredStampOnlyHook(benchmark::State& state) {
  if (LogHookTakes(kLogTrace)) {
    state.SkipWithError("a logger runs already");
    return;
  }
  SetLogHook(IgnoreLine, kLogTrace, KeepStampedStatement);
  MeasureEventDelivered(state);
  SetLogHook(nullptr);
}
BENCHMARK(BM_EventDeliveredStampOnlyHook);

void BM_EventDelivered(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  MeasureEventDelivered(state);
}
BENCHMARK(BM_EventDelivered);

// The same at each text-file threshold a game may set in velk.cfg (see
// ScopedLogThreshold). Goal: <= 2x the plain queue at every one.
void BM_EventDeliveredAtThreshold(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  bench::ScopedLogThreshold threshold(static_cast<int>(state.range(0)));
  MeasureEventDelivered(state);
}
BENCHMARK(BM_EventDeliveredAtThreshold)->DenseRange(0, 6);

// A frame: kFrameEvents events of as many ids fired, then one pass that
// delivers them all, beside the plain queue's same events; the pause after
// each side stands for the frame's other work. Every frame so meets the
// manager's and the ring's lines gone cold, and a writer that has taken the
// last frame's lines: what a game pays per frame, not a loop's warm cache.
void BM_EventsOfAFrame(benchmark::State& state) {
  constexpr int kFrameEvents = 16;
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  CallbackMgr mgr;
  CountingHandler ours_handler;
  CountingHandler anchor_handler;
  for (int32_t id = kFirstId; id < kFirstId + kFrameEvents; ++id) {
    mgr.AddCallback(id, &ours_handler);
  }
  PlainEventQueue plain;
  auto ours = [&] {
    for (int32_t id = kFirstId; id < kFirstId + kFrameEvents; ++id) {
      mgr.FireEvent(id, new BenchEvent);
    }
    mgr.PeekEvents();
    return true;
  };
  auto anchor = [&] {
    for (int i = 0; i < kFrameEvents; ++i) plain.Fire(new BenchEvent);
    for (int i = 0; i < kFrameEvents; ++i) plain.Deliver(&anchor_handler);
    return true;
  };
  auto rest_of_frame = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    return true;
  };
  bench::MeasureAgainstAnchorSettled(state, 1, rest_of_frame, ours, anchor);
  if (ours_handler.count != anchor_handler.count) {
    state.SkipWithError("an event was not delivered");
  }
}
BENCHMARK(BM_EventsOfAFrame)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace velk
