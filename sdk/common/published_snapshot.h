// A value that changes seldom and is read on hot paths from any thread: each
// change publishes a new immutable copy, and a reading thread keeps the copy
// it took until the next change, so a read costs no lock and no copy.
#ifndef VELK_SDK_COMMON_PUBLISHED_SNAPSHOT_H_
#define VELK_SDK_COMMON_PUBLISHED_SNAPSHOT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace velk {

namespace published_snapshot_internal {
// Generations over every snapshot of the process: a thread that kept one
// snapshot's copy never takes it for another's.
inline std::atomic<uint64_t> next_generation{1};
}  // namespace published_snapshot_internal

// Publish and Read from any thread. A thread that reads two snapshots of one
// type by turns takes the lock on each switch; still correct, only slower.
template <class T>
class PublishedSnapshot {
 public:
  PublishedSnapshot() : PublishedSnapshot(std::make_shared<const T>()) {}
  explicit PublishedSnapshot(std::shared_ptr<const T> value)
      : value_(std::move(value)), generation_(NextGeneration()) {}
  PublishedSnapshot(const PublishedSnapshot&) = delete;
  PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

  // Later reads on every thread see `value` (not null). The copy replaced
  // goes once the last thread that kept it reads again.
  void Publish(std::shared_ptr<const T> value) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      value_.swap(value);
      generation_.store(NextGeneration(), std::memory_order_release);
    }
    // `value` now holds the old copy, released outside the lock.
  }

  // The current copy as this thread last took it. The reference holds until
  // this thread's next Read of a snapshot of T.
  const T& Read() const {
    thread_local Kept kept;
    if (kept.generation != generation_.load(std::memory_order_acquire))
        [[unlikely]] {
      TakeCurrent(&kept);
    }
    return *kept.value;
  }

 private:
  struct Kept {
    uint64_t generation = 0;
    std::shared_ptr<const T> value;
  };

  // Out of line: a read on a per-packet path keeps no registers for the
  // lock and the copy it needs only after a publish.
  __attribute__((noinline)) void TakeCurrent(Kept* kept) const {
    std::lock_guard<std::mutex> hold(lock_);
    kept->value = value_;
    kept->generation = generation_.load(std::memory_order_relaxed);
  }

  static uint64_t NextGeneration() {
    return published_snapshot_internal::next_generation.fetch_add(
        1, std::memory_order_relaxed);
  }

  mutable std::mutex lock_;  // guards `value_`
  std::shared_ptr<const T> value_;
  // Which copy `value_` holds; set under the lock.
  std::atomic<uint64_t> generation_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_PUBLISHED_SNAPSHOT_H_
