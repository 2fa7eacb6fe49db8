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

// A package count and its byte total, moved together by one atomic step:
// a copy never pairs a count with the bytes of another moment.
class PackageCounter {
 public:
  void Add(uint32_t bytes) {
    const uint64_t before =
        value_.fetch_add(kOnePackage + bytes, std::memory_order_relaxed);
    // The byte half wrapped and carried into the count: take the carry back
    // (a reader in between sees one package more).
    if (static_cast<uint32_t>(before) + uint64_t{bytes} > UINT32_MAX) {
      value_.fetch_sub(kOnePackage, std::memory_order_relaxed);
    }
  }
  // The count in the high half, the bytes in the low one.
  uint64_t Load() const { return value_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint64_t kOnePackage = uint64_t{1} << 32;
  std::atomic<uint64_t> value_{0};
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
