/*
 * Finds the request's type in a constant table, builds a record from the type and the values that
 * the table row lists, and passes it to the reporter given at construction. Both the table and the
 * reporter are only read after that.
 */
#include "sdk/common/qos/velk_sdk_qos_friends.h"

#include <initializer_list>

#include "sdk/common/qos/qos.h"

namespace velk {
namespace {

struct FriendsReport {
  uint32_t type;
  int32_t qos_id;
  std::initializer_list<int> values;  // by number, 1 to 6
};

// Type 2 with {1, 3, 4} sends 2, values[0], values[2], values[3], in that order. The lists do not
// own their numbers; those live as long as this table does.
const FriendsReport kReports[] = {
    {1, kQosFriendsId, {1, 2, 4, 5}},    {2, kQosFriendsId, {1, 3, 4}},
    {3, kQosFriendsId, {1, 3, 4, 5, 6}}, {4, kQosFriendsId, {1, 3, 4, 5, 6}},
    {5, kQosFriendsId, {1, 3, 4, 5, 6}}, {6, kQosFriendsId, {1, 2, 3}},
    {1000, kQosWindowsId, {1, 2}},       {1001, kQosWindowsId, {1, 2, 3, 4}},
};

}  // namespace

VelkSDKQOSFriends* VelkSDKQOSFriends::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkSDKQOSFriends* const instance =
      new VelkSDKQOSFriends([](const qos::QosRecord& record) {
        return qos::Qos::GetInstance()->Report(record);
      });
  return instance;
}

VelkSDKQOSFriends::VelkSDKQOSFriends(ReportFn report)
    : report_(std::move(report)) {}

bool VelkSDKQOSFriends::HandleRequest(const QosFriendsRequest* request) const {
  // Calling an empty std::function would throw, so a handler without a reporter answers false.
  if (request == nullptr || !report_) return false;
  for (const FriendsReport& entry : kReports) {
    if (entry.type != request->type) continue;
    qos::QosRecord record;
    record.qos_id = entry.qos_id;
    record.int_values.push_back(static_cast<int32_t>(request->type));
    for (int number : entry.values) {
      // The table counts from 1; a number outside 1 to 6 would read past the array.
      record.int_values.push_back(
          static_cast<int32_t>(request->values[number - 1]));
    }
    return report_(record);
  }
  return false;
}

}  // namespace velk
