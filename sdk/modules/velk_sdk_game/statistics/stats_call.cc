#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"

#include "sdk/common/guid_string.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk {

std::string StampNewSession(SessionStamp* stamp) {
  std::string guid;
  GetGuidString(&guid);
  stamp->mutable_session_id()->set_guid(guid);
  return guid;
}

bool InvokeStats(const AchievementOutside& outside, const std::string& method,
                 const google::protobuf::MessageLite& request,
                 google::protobuf::MessageLite* response, int* call_code) {
  int status = 0;
  int error = 0;
  const bool ok = outside.invoke(method, request, response, &status, &error);
  *call_code = error != 0 ? error : status;
  return ok;
}

void ReportStatsQos(const AchievementOutside& outside,
                    std::vector<int32_t> values) {
  constexpr int32_t kQosStats = 17625;
  qos::QosRecord record;
  record.qos_id = kQosStats;
  record.int_values = std::move(values);
  outside.report_qos(record);
}

}  // namespace velk
