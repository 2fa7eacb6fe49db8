// Turns small records of social and window events (invitations, player
// queries, store and cross windows, cross-channel start-up) into QoS
// records. Keeps no state: callers on any thread fill a request on their
// stack and hand it over.
#ifndef VELK_SDK_COMMON_QOS_VELK_SDK_QOS_FRIENDS_H_
#define VELK_SDK_COMMON_QOS_VELK_SDK_QOS_FRIENDS_H_

#include <cstdint>
#include <functional>

#include "sdk/common/qos/qos_record.h"

namespace velk {

// Values are numbered 1 to 6 (value N is values[N - 1]); a 64-bit id takes
// two consecutive values, low word first.
struct QosFriendsRequest {
  uint32_t type = 0;
  uint32_t values[6] = {};
};

inline constexpr int32_t kQosFriendsId = 16666;
inline constexpr int32_t kQosWindowsId = 19999;

class VelkSDKQOSFriends {
 public:
  using ReportFn = std::function<bool(const qos::QosRecord& record)>;

  // Reports through the process's QoS facade.
  static VelkSDKQOSFriends* Instance();

  explicit VelkSDKQOSFriends(ReportFn report);

  // Reports the values of a known type; the reporter's answer. False, with
  // nothing reported, for an unknown type or a null request.
  bool HandleRequest(const QosFriendsRequest* request) const;

 private:
  ReportFn report_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_QOS_VELK_SDK_QOS_FRIENDS_H_
