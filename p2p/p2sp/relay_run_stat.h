// The per-session counters of both paths: "ori" counts the direct path, "new"
// the relay path. Counters wrap at 32 bits.
#ifndef VELK_P2P_P2SP_RELAY_RUN_STAT_H_
#define VELK_P2P_P2SP_RELAY_RUN_STAT_H_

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

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_RUN_STAT_H_
