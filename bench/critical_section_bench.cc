// The lock of every shared object taken and given while free, as the event
// path takes it twice per event, against the thread library's mutex doing
// the same (interleaved ratio). Goal: <= 1x; the lock is re-entrant, and its
// holder check costs a register read and a compare.
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/interleaved_ratio.h"
#include "platform/critical_section.h"

namespace velk {
namespace {

void BM_FreeLockAgainstMutex(benchmark::State& state) {
  platform::CriticalSection lock;
  std::mutex mutex;
  int ours_count = 0;
  int anchor_count = 0;
  auto ours = [&] {
    lock.Enter();
    ++ours_count;
    lock.Leave();
    return true;
  };
  auto anchor = [&] {
    mutex.lock();
    ++anchor_count;
    mutex.unlock();
    return true;
  };
  bench::MeasureAgainstAnchor(state, 200, ours, anchor);
  benchmark::DoNotOptimize(ours_count);
  benchmark::DoNotOptimize(anchor_count);
}
BENCHMARK(BM_FreeLockAgainstMutex);

}  // namespace
}  // namespace velk
