// A pocket hash lookup over a full index: every one of the index's hash nodes
// is registered under a key of its own, then keys are looked up and their
// chains walked to the end, as an object lookup does. And a reader's whole
// open of a 64 KiB object (handle, bind, find, attach, read, detach, close)
// beside open + mmap + read of a 64 KiB file, interleaved: once while the
// writer holds the object in the same process, and once when it does not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "framework/lib_src/hoardr/pocket_handle.h"
#include "framework/lib_src/hoardr/pocket_index.h"
#include "framework/lib_src/hoardr/pocket_object.h"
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

constexpr int32_t kObjectSize = 64 << 10;
constexpr char kObjectUri[] = "pocket-data://1/log:main/ring/0";

// Sums the area a word per page and a word at its end, so every page of
// the mapping is touched as a reader scanning it would.
uint64_t Touch(const char* area, size_t size) {
  uint64_t sum = 0;
  for (size_t at = 0; at < size; at += 4096) {
    uint32_t word;
    std::memcpy(&word, area + at, sizeof(word));
    sum += word;
  }
  return sum + static_cast<unsigned char>(area[size - 1]);
}

// A handle bound to the object's URI and size; null when any step fails.
PocketHandle* BoundHandle() {
  PocketHandle* handle = nullptr;
  if (pocket_qform_open_i(&handle) != 0) return nullptr;
  if (pocket_qform_bind_data(handle, kObjectUri) != 0 ||
      pocket_qform_bind_size_i(handle, kObjectSize) != 0) {
    pocket_qform_close_i(&handle);
    return nullptr;
  }
  return handle;
}

// The object made once by a writer; every measured open finds it. While the
// writer keeps its attach, a reader of the same process shares the writer's
// view; without it, every open maps the segment and its detach unmaps it, as
// a reader in a process of its own does.
void OpenRead64KiBAgainstPlainFile(benchmark::State& state,
                                   bool writer_stays_attached) {
  char folder[] = "/tmp/pocket_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("POCKET_DATA_PATH", folder, 1);
  pocket_base_defaults(pocket_base_get());
  PocketHandle* writer = BoundHandle();
  void* made = writer ? pocket_qform_ptr(writer, POCKET_O_CREAT) : nullptr;
  void* ring =
      made && made != pocket_bad_address() ? pocket_head_at(made) : nullptr;
  if (ring == nullptr) {
    state.SkipWithError("the object cannot be made");
    return;
  }
  std::memset(ring, 'p', kObjectSize);
  if (!writer_stays_attached) {
    pocket_head_dt(ring);
    ring = nullptr;
  }

  std::string plain = std::string(folder) + "/plain.bin";
  {
    int fd = open(plain.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::string bytes(kObjectSize, 'p');
    bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                                  static_cast<ssize_t>(bytes.size());
    if (fd >= 0) close(fd);
    if (!written) {
      state.SkipWithError("no plain file");
      return;
    }
  }
  uint64_t sink = 0;
  velk::bench::MeasureAgainstAnchor(
      state, 50,
      [&] {
        PocketHandle* handle = BoundHandle();
        if (handle == nullptr) return false;
        void* row = pocket_qform_ptr(handle, 0);
        char* user = row != nullptr && row != pocket_bad_address()
                         ? static_cast<char*>(pocket_head_at(row))
                         : nullptr;
        if (user != nullptr) {
          sink += Touch(user, kObjectSize);
          pocket_head_dt(user);
        }
        pocket_qform_close_i(&handle);
        return user != nullptr;
      },
      [&] {
        int fd = open(plain.c_str(), O_RDWR);
        if (fd < 0) return false;
        void* view = mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE,
                          MAP_SHARED, fd, 0);
        close(fd);
        if (view == MAP_FAILED) return false;
        sink += Touch(static_cast<char*>(view), kObjectSize);
        munmap(view, kObjectSize);
        return true;
      });
  benchmark::DoNotOptimize(sink);
  if (ring != nullptr) pocket_head_dt(ring);
  pocket_qform_close_i(&writer);
  velk::platform::RemoveTree(folder, true, true, nullptr);
}

void BM_PocketOpenRead64KiBRatio(benchmark::State& state) {
  OpenRead64KiBAgainstPlainFile(state, true);
}
BENCHMARK(BM_PocketOpenRead64KiBRatio)->Iterations(60)->UseRealTime();

void BM_PocketFirstAttachOpenRead64KiBRatio(benchmark::State& state) {
  OpenRead64KiBAgainstPlainFile(state, false);
}
BENCHMARK(BM_PocketFirstAttachOpenRead64KiBRatio)
    ->Iterations(60)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
