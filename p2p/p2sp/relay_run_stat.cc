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
  return fmt::format(
      "ori_erro_count={}-ori_send_bytes={}-ori_send_count={}-ori_recv_bytes={}"
      "-ori_recv_count={};new_err_no    ={}-new_erro_count={}-new_send_bytes={}"
      "-new_send_count={}-new_recv_bytes={}-new_recv_count={}",
      ori_erro_count, ori_send_bytes, ori_send_count, ori_recv_bytes,
      ori_recv_count, new_err_no, new_erro_count, new_send_bytes,
      new_send_count, new_recv_bytes, new_recv_count);
}

RelayRunStat RelayRunCounters::Load() const {
  constexpr std::memory_order kAny = std::memory_order_relaxed;
  auto count = [](uint64_t pair) { return static_cast<uint32_t>(pair >> 32); };
  auto bytes = [](uint64_t pair) { return static_cast<uint32_t>(pair); };
  RelayRunStat stat;
  stat.ori_erro_count = ori_erro_count.load(kAny);
  const uint64_t ori_sent = ori_send.Load();
  stat.ori_send_count = count(ori_sent);
  stat.ori_send_bytes = bytes(ori_sent);
  const uint64_t ori_received = ori_recv.Load();
  stat.ori_recv_count = count(ori_received);
  stat.ori_recv_bytes = bytes(ori_received);
  stat.new_err_no = new_err_no.load(kAny);
  stat.new_erro_count = new_erro_count.load(kAny);
  const uint64_t new_sent = new_send.Load();
  stat.new_send_count = count(new_sent);
  stat.new_send_bytes = bytes(new_sent);
  const uint64_t new_received = new_recv.Load();
  stat.new_recv_count = count(new_received);
  stat.new_recv_bytes = bytes(new_received);
  return stat;
}

}  // namespace velk::service
