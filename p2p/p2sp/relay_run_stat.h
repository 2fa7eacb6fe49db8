// The per-session counters of both paths: "ori" counts the direct path, "new"
// the relay path. Counters wrap at 32 bits.
#ifndef VELK_P2P_P2SP_RELAY_RUN_STAT_H_
#define VELK_P2P_P2SP_RELAY_RUN_STAT_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace velk::service {

struct RelayRunStat {
  uint32_t ori_erro_count = 0;
  uint32_t ori_send_bytes = 0;
  uint32_t ori_send_count = 0;
  uint32_t ori_recv_bytes = 0;
  uint32_t ori_recv_count = 0;
  uint32_t new_err_no = 0;  // the last relay exception kind
  uint32_t new_erro_count = 0;
  uint32_t new_send_bytes = 0;
  uint32_t new_send_count = 0;
  uint32_t new_recv_bytes = 0;
  uint32_t new_recv_count = 0;

  // The relay QoS report's short form: counts before bytes, the direct half,
  // ";", the relay half ("0-0-0-0-0;0-0-0-0-0-0" when zero).
  std::string ToQosText() const;
  // The labelled form for the log, in field order.
  std::string ToText() const;
};

// A package count and its byte total, moved together: a copy never pairs a
// count with the bytes of another moment. Counted on every package a session
// sends or receives, so the thread that counts first (a path's worker, the
// game's thread) keeps a half of its own that it moves with a plain load and
// store, no locked instruction; any other thread adds to the shared half.
// Readers (a copy of the statistics, the relay's QoS report) want totals,
// not an order with other memory: they add the two halves.
class PackageCounter {
 public:
  void Add(uint32_t bytes) {
    const uint64_t me = ThisThreadTag();
    uint64_t owner = owner_.load(std::memory_order_relaxed);
    if (owner == 0 &&
        owner_.compare_exchange_strong(owner, me, std::memory_order_relaxed)) {
      owner = me;
    }
    if (owner == me) {
      // Only this thread writes `owned_`.
      owned_.store(Plus(owned_.load(std::memory_order_relaxed), 1, bytes),
                   std::memory_order_relaxed);
      return;
    }
    const uint64_t before =
        shared_.fetch_add(kOnePackage + bytes, std::memory_order_relaxed);
    // The byte half wrapped and carried into the count: take the carry back
    // (a reader in between sees one package more).
    if (static_cast<uint32_t>(before) + uint64_t{bytes} > UINT32_MAX) {
      shared_.fetch_sub(kOnePackage, std::memory_order_relaxed);
    }
  }
  // The count in the high half, the bytes in the low one; each wraps at 32
  // bits on its own.
  uint64_t Load() const {
    const uint64_t shared = shared_.load(std::memory_order_relaxed);
    return Plus(owned_.load(std::memory_order_relaxed),
                static_cast<uint32_t>(shared >> 32),
                static_cast<uint32_t>(shared));
  }

 private:
  static constexpr uint64_t kOnePackage = uint64_t{1} << 32;

  static uint64_t Plus(uint64_t pair, uint32_t count, uint32_t bytes) {
    const uint32_t high = static_cast<uint32_t>(pair >> 32) + count;
    const uint32_t low = static_cast<uint32_t>(pair) + bytes;
    return uint64_t{high} << 32 | low;
  }
  // Never 0, and never the same for two threads of the process (a thread
  // that ends leaves its halves to the shared ones).
  static uint64_t ThisThreadTag() {
    static constinit thread_local uint64_t tag = 0;
    if (tag == 0) [[unlikely]]
      tag = NewThreadTag();
    return tag;
  }
  static uint64_t NewThreadTag();

  std::atomic<uint64_t> owner_{0};  // the tag of the thread with `owned_`
  std::atomic<uint64_t> owned_{0};
  std::atomic<uint64_t> shared_{0};
};

// The counters of RelayRunStat, counted by several threads at once without
// a lock (the paths' threads and the game's).
struct RelayRunCounters {
  std::atomic<uint32_t> ori_erro_count{0};
  PackageCounter ori_send;
  PackageCounter ori_recv;
  std::atomic<uint32_t> new_err_no{0};
  std::atomic<uint32_t> new_erro_count{0};
  PackageCounter new_send;
  PackageCounter new_recv;

  RelayRunStat Load() const;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_RUN_STAT_H_
