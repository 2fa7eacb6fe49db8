// The main of a benchmark program with ENet rows: ENet is started before
// the benchmarks run and ended after them.
#ifndef VELK_BENCH_ENET_BENCHMARK_MAIN_H_
#define VELK_BENCH_ENET_BENCHMARK_MAIN_H_

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <cstdio>

namespace velk::bench {

// `program` names the program in the one line of a failed start.
inline int RunBenchmarksWithEnet(int argc, char** argv, const char* program) {
  if (enet_initialize() != 0) {
    std::fprintf(stderr, "%s: enet_initialize failed\n", program);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  enet_deinitialize();
  return 0;
}

}  // namespace velk::bench

#endif  // VELK_BENCH_ENET_BENCHMARK_MAIN_H_
