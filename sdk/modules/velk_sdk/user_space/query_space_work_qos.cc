/*
 * Flattens one query's outcome and filter into a QoS record of thirteen integers and five texts.
 * ID and type lists are widened to 64-bit values and go through one joiner, which keeps each list
 * text within its limit.
 */
#include "sdk/modules/velk_sdk/user_space/query_space_work_qos.h"

#include <cinttypes>
#include <cstdio>

namespace velk {

std::string JoinForQos(const std::vector<uint64_t>& values,
                       const char* format) {
  std::string text;
  for (uint64_t value : values) {
    // Room for any 64-bit value in hex (16 digits) or decimal (20 digits) with its terminator.
    char element[32];
    std::snprintf(element, sizeof(element), format, value);
    const size_t length = text.size() + std::char_traits<char>::length(element);
    // Checked before appending, so no value is cut in half. With 16-digit values, seven and their
    // separators take 119 characters; an eighth would make 135, so the list ends there and is 118
    // long once the last "#" is gone.
    if (length > 127) break;
    text += element;
    // At exactly 127 there is no room left for a separator.
    if (length == 127) break;
    text += '#';
  }
  if (!text.empty() && text.back() == '#') text.pop_back();
  return text;
}

namespace {

std::string JoinIds(const VelkArray<VelkID>& ids) {
  std::vector<uint64_t> values;
  for (uint32_t i = 0; i < ids.size(); ++i) values.push_back(ids.Item(i).id);
  return JoinForQos(values, "%" PRIx64);
}

std::string JoinTypes(const VelkArray<EnumVelkSpaceWorkType>& types) {
  std::vector<uint64_t> values;
  for (uint32_t i = 0; i < types.size(); ++i) {
    // Going through uint32_t keeps a negative type at eight hex digits instead of sixteen.
    values.push_back(static_cast<uint32_t>(types.Item(i)));
  }
  return JoinForQos(values, "%" PRIx64);
}

}  // namespace
qos::QosRecord QuerySpaceWorkQos::ToRecord() const {
  qos::QosRecord record;
  record.qos_id = kQuerySpaceWorkQosId;
  record.int_values = {success ? 1 : 2,
                       result,
                       invoke_result,
                       retcode,
                       static_cast<int32_t>(elapsed_ms),
                       static_cast<int32_t>(offset),
                       static_cast<int32_t>(max_works),
                       static_cast<int32_t>(kind),
                       static_cast<int32_t>(required_tags),
                       static_cast<int32_t>(excluded_tags),
                       static_cast<int32_t>(required_metadata),
                       static_cast<int32_t>(excluded_metadata),
                       match_all ? 1 : 2};
  record.str_values = {JoinIds(filter.creator_list),
                       JoinIds(filter.subscriber_list),
                       JoinIds(filter.collector_list), JoinTypes(filter.type),
                       search_text.substr(0, 128)};
  return record;
}

}  // namespace velk
