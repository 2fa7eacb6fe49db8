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

}  // namespace velk::service
