// A pocket hash lookup over a full index: every one of the index's hash nodes
// is registered under a key of its own, then keys are looked up and their
// chains walked to the end, as an object lookup does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "framework/lib_src/hoardr/pocket_index.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"
#include "platform/file_system.h"

namespace {

std::string Key(int i) {
  return "pocket-data://1/log:main/ring/" + std::to_string(i);
}

void BM_PocketHashLookupFullIndex(benchmark::State& state) {
  char folder[] = "/tmp/pocket_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("POCKET_DATA_PATH", folder, 1);
  void* base = pocket_index_mount();
  if (base == nullptr) {
    state.SkipWithError("index cannot be mounted");
    return;
  }
  int nodes = pocket_base_get()->nodes;
  std::vector<std::string> keys;
  keys.reserve(nodes);
  for (int i = 0; i < nodes; ++i) {
    keys.push_back(Key(i));
    pocket_offset_hash_add(base, kPocketIndexHash, i, keys.back().c_str(), 0);
  }
  size_t next = 0;
  for (auto _ : state) {
    const std::string& key = keys[next];
    next = (next + 7919) % keys.size();
    int steps = 0;
    for (int node =
             pocket_offset_hash_find(base, kPocketIndexHash, key.c_str(), 0);
         node >= 0;
         node = pocket_offset_hash_next(base, kPocketIndexHash, node)) {
      ++steps;
    }
    benchmark::DoNotOptimize(steps);
  }
  pocket_index_unmount(base);
  velk::platform::RemoveTree(folder, true, true, nullptr);
}
BENCHMARK(BM_PocketHashLookupFullIndex);

}  // namespace

BENCHMARK_MAIN();
