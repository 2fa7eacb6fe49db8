// Packages from one process to another: Ringway's channel against a plain
// single-producer ring in shared memory and an AF_UNIX socket pair, for
// 64-byte, 1 KB and 64 KB bodies. Each iteration sends one package; a child
// process receives them all, and the time includes draining the last ones.
// The two baselines call the system directly: they stand for what the bus is
// measured against, not for code of ours. And 64-byte packages through the
// channel beside the shared-memory ring, interleaved, one child draining
// both.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "platform/file_system.h"

namespace {

constexpr int32_t kQueue = 1 << 20;

struct Folder {
  Folder() {
    char pattern[] = "/tmp/ringway_bench_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
    setenv("RINGWAY_BASE_PATH", path.c_str(), 1);
  }
  ~Folder() { velk::platform::RemoveTree(path, true, true, nullptr); }
  std::string path;
};

// How many packages the sender sent, in memory the child shares: the child
// reads it only when it finds nothing to take. A word in shared memory costs
// such a poll one load; a pipe would cost it a system call, and a receiver
// slowed by one behind a fast sender fills the queue, so the sender's time
// would become the receiver's.
struct Tally {
  std::atomic<uint64_t> sent{UINT64_MAX};
  // How many the child has taken, stored whenever it finds nothing to take:
  // a sender that waits for it knows the child has caught up.
  alignas(64) std::atomic<uint64_t> taken{0};
};

Tally* NewTally() {
  void* memory = mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) Tally();
}

// Tells the child how many packages to expect, then waits for it.
void Finish(Tally* tally, pid_t child, uint64_t count) {
  tally->sent.store(count, std::memory_order_release);
  int status = 0;
  waitpid(child, &status, 0);
  munmap(tally, sizeof(Tally));
}

// The child's side: takes packages with `take` (true when it got one) until
// it has as many as the sender reports once it is done.
template <typename Take>
void ReceiveAll(Tally* tally, Take take) {
  uint64_t got = 0;
  for (;;) {
    if (take()) {
      ++got;
      continue;
    }
    if (tally->taken.load(std::memory_order_relaxed) != got) {
      tally->taken.store(got, std::memory_order_release);
    }
    if (got >= tally->sent.load(std::memory_order_acquire)) return;
  }
}

void BM_RingwayChannel(benchmark::State& state) {
  Folder folder;
  if (ringway_init(0) != 0) return state.SkipWithError("init");
  size_t size = static_cast<size_t>(state.range(0));
  static int key = 7000;
  ++key;
  RingwayChannel* sender = nullptr;
  if (ringway_channel_open(&sender, 1, 2, key, kQueue) != 0) {
    return state.SkipWithError("open");
  }
  Tally* tally = NewTally();
  if (tally == nullptr) return state.SkipWithError("mmap");
  pid_t child = fork();
  if (child == 0) {
    RingwayChannel* receiver = nullptr;
    if (ringway_channel_open(&receiver, 2, 1, key, kQueue) != 0) _exit(1);
    std::vector<char> buffer(size + 16);
    ReceiveAll(tally, [&] {
      int32_t length = static_cast<int32_t>(buffer.size());
      return ringway_channel_recv(receiver, buffer.data(), &length, 0) == 0;
    });
    _exit(0);
  }
  std::string body(size, 'x');
  uint64_t sent = 0;
  for (auto _ : state) {
    while (ringway_channel_send(sender, body.data(), static_cast<int32_t>(size),
                                0) != 0) {
      sched_yield();
    }
    ++sent;
  }
  Finish(tally, child, sent);
  ringway_channel_close(&sender);
  state.SetBytesProcessed(static_cast<int64_t>(sent * size));
}

struct SpscRing {
  std::atomic<uint64_t> head;
  std::atomic<uint64_t> tail;
  char data[kQueue];
};

void BM_SharedMemorySpsc(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  void* memory = mmap(nullptr, sizeof(SpscRing), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return state.SkipWithError("mmap");
  auto* ring = new (memory) SpscRing();
  Tally* tally = NewTally();
  if (tally == nullptr) return state.SkipWithError("mmap");
  size_t slot = size + 8;
  pid_t child = fork();
  if (child == 0) {
    std::vector<char> buffer(size);
    ReceiveAll(tally, [&] {
      uint64_t head = ring->head.load(std::memory_order_relaxed);
      if (head == ring->tail.load(std::memory_order_acquire)) return false;
      std::memcpy(buffer.data(), ring->data + head % (kQueue / slot) * slot,
                  size);
      ring->head.store(head + 1, std::memory_order_release);
      return true;
    });
    _exit(0);
  }
  std::string body(size, 'x');
  uint64_t slots = kQueue / slot;
  uint64_t sent = 0;
  for (auto _ : state) {
    uint64_t tail = ring->tail.load(std::memory_order_relaxed);
    while (tail - ring->head.load(std::memory_order_acquire) >= slots) {
      sched_yield();
    }
    std::memcpy(ring->data + tail % slots * slot, body.data(), size);
    ring->tail.store(tail + 1, std::memory_order_release);
    ++sent;
  }
  Finish(tally, child, sent);
  munmap(memory, sizeof(SpscRing));
  state.SetBytesProcessed(static_cast<int64_t>(sent * size));
}

void BM_UnixSocketPair(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    return state.SkipWithError("socketpair");
  }
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::vector<char> buffer(1 << 16);
    while (read(pair[1], buffer.data(), buffer.size()) > 0) {
    }
    _exit(0);
  }
  close(pair[1]);
  std::string body(size, 'x');
  uint64_t sent = 0;
  for (auto _ : state) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(pair[0], body.data() + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ++sent;
  }
  close(pair[0]);
  int status = 0;
  waitpid(child, &status, 0);
  state.SetBytesProcessed(static_cast<int64_t>(sent * size));
}

// Batches of 64-byte packages sent through the channel and through the ring
// in turn, while one child takes from both as fast as they come; the time
// is the sender's, which waits whenever its queue is full. Each batch starts
// once the child has taken all before it, so both meet a child right behind
// them.
void BM_RingwayOneWay64Ratio(benchmark::State& state) {
  constexpr size_t kSize = 64;
  Folder folder;
  if (ringway_init(0) != 0) return state.SkipWithError("init");
  static int key = 7500;
  ++key;
  RingwayChannel* sender = nullptr;
  if (ringway_channel_open(&sender, 1, 2, key, kQueue) != 0) {
    return state.SkipWithError("open");
  }
  void* memory = mmap(nullptr, sizeof(SpscRing), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return state.SkipWithError("mmap");
  auto* ring = new (memory) SpscRing();
  const size_t slot = kSize + 8;
  const uint64_t slots = kQueue / slot;
  Tally* tally = NewTally();
  if (tally == nullptr) return state.SkipWithError("mmap");
  pid_t child = fork();
  if (child == 0) {
    RingwayChannel* receiver = nullptr;
    if (ringway_channel_open(&receiver, 2, 1, key, kQueue) != 0) _exit(1);
    char buffer[kSize + 16];
    bool from_ring = false;
    ReceiveAll(tally, [&] {
      from_ring = !from_ring;
      if (from_ring) {
        uint64_t head = ring->head.load(std::memory_order_relaxed);
        if (head == ring->tail.load(std::memory_order_acquire)) return false;
        std::memcpy(buffer, ring->data + head % slots * slot, kSize);
        ring->head.store(head + 1, std::memory_order_release);
        return true;
      }
      int32_t length = static_cast<int32_t>(sizeof(buffer));
      return ringway_channel_recv(receiver, buffer, &length, 0) == 0;
    });
    _exit(0);
  }
  char body[kSize];
  std::memset(body, 'x', sizeof(body));
  uint64_t sent = 0;
  velk::bench::MeasureAgainstAnchorSettled(
      state, 1000,
      [&] {
        while (tally->taken.load(std::memory_order_acquire) != sent) {
          sched_yield();
        }
        return true;
      },
      [&] {
        while (ringway_channel_send(sender, body, kSize, 0) != 0) {
          sched_yield();
        }
        ++sent;
        return true;
      },
      [&] {
        uint64_t tail = ring->tail.load(std::memory_order_relaxed);
        while (tail - ring->head.load(std::memory_order_acquire) >= slots) {
          sched_yield();
        }
        std::memcpy(ring->data + tail % slots * slot, body, kSize);
        ring->tail.store(tail + 1, std::memory_order_release);
        ++sent;
        return true;
      });
  Finish(tally, child, sent);
  ringway_channel_close(&sender);
  munmap(memory, sizeof(SpscRing));
}
BENCHMARK(BM_RingwayOneWay64Ratio)->Iterations(200)->UseRealTime();

BENCHMARK(BM_RingwayChannel)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_SharedMemorySpsc)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_UnixSocketPair)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
