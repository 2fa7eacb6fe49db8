// The statistics operations' backend calls: each runs as one service call
// over the achievement outside and ends with a record under the statistics
// QoS id.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_CALL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_CALL_H_

#include <cstdint>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk {

// One record under the statistics QoS id.
qos::QosRecord StatsQos(std::vector<int32_t> values);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_CALL_H_
