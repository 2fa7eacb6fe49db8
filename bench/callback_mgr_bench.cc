// Event delivery cost of the callback manager: firing and one delivery pass
// with a queue of a given depth over 50 ids, and a pass with nothing queued.
// The HeapEvents rows make and delete their events through the heap, beside
// the reused blocks every event class has: what the block cache saves.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "sdk/common/callback_mgr.h"

namespace velk {
namespace {

constexpr int32_t kIds = 50;
constexpr int32_t kFirstId = 2001;

struct BenchEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {};
struct HeapEvent : VelkEvent<kVelkEventStatsPlayerStatsReceived> {
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }
};

class CountingHandler : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase*) override { ++count; }
  int64_t count = 0;
};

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

}  // namespace
}  // namespace velk
