/*
 * Turns a session's live counters into a plain copy and renders that copy as text.
 * RelayRunCounters::Load reads each PackageCounter through Split into the fields of a
 * RelayRunStat, and the two text forms work on that copy alone.
 */
#include "p2p/p2sp/relay_run_stat.h"

#include <fmt/format.h>

namespace velk::service {

std::string RelayRunStat::ToQosText() const {
  return fmt::format("{}-{}-{}-{}-{};{}-{}-{}-{}-{}-{}", ori_erro_count,
                     ori_send_count, ori_send_bytes, ori_recv_count,
                     ori_recv_bytes, new_err_no, new_erro_count, new_send_count,
                     new_send_bytes, new_recv_count, new_recv_bytes);
}

std::string RelayRunStat::ToText() const {
  // The placeholders are positional: here bytes come before counts, the reverse of ToQosText.
  return fmt::format(
      "ori_erro_count={}-ori_send_bytes={}-ori_send_count={}-ori_recv_bytes={}"
      "-ori_recv_count={};new_err_no    ={}-new_erro_count={}-new_send_bytes={}"
      "-new_send_count={}-new_recv_bytes={}-new_recv_count={}",
      ori_erro_count, ori_send_bytes, ori_send_count, ori_recv_bytes,
      ori_recv_count, new_err_no, new_erro_count, new_send_bytes,
      new_send_count, new_recv_bytes, new_recv_count);
}

uint64_t PackageCounter::NewThreadTag() {
  // Starts at 1 because 0 marks a thread without a tag and a counter without an owner.
  static constinit std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

void Split(const PackageCounter& counter, uint32_t* count, uint32_t* bytes) {
  // Loaded once, so both values are of one moment: 0x0000000200000064 gives count 2 and bytes 100.
  const uint64_t pair = counter.Load();
  *count = static_cast<uint32_t>(pair >> 32);
  *bytes = static_cast<uint32_t>(pair);
}

}  // namespace

RelayRunStat RelayRunCounters::Load() const {
  // Each send or receive pair is whole, but the fields are read one after another, not as one
  // snapshot.
  constexpr std::memory_order kAny = std::memory_order_relaxed;
  RelayRunStat stat;
  stat.ori_erro_count = ori_erro_count.load(kAny);
  Split(ori_send, &stat.ori_send_count, &stat.ori_send_bytes);
  Split(ori_recv, &stat.ori_recv_count, &stat.ori_recv_bytes);
  stat.new_err_no = new_err_no.load(kAny);
  stat.new_erro_count = new_erro_count.load(kAny);
  Split(new_send, &stat.new_send_count, &stat.new_send_bytes);
  Split(new_recv, &stat.new_recv_count, &stat.new_recv_bytes);
  return stat;
}

}  // namespace velk::service
