/*
 * Moves the caller's integers, in their given order, into a QoS record under a fixed id.
 */
#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"

namespace velk {

qos::QosRecord StatsQos(std::vector<int32_t> values) {
  constexpr int32_t kQosStats = 17625;
  qos::QosRecord record;
  record.qos_id = kQosStats;
  record.int_values = std::move(values);
  return record;
}

}  // namespace velk
