// A 64-bit id travels in a QoS record as two integers, low half first.
#ifndef VELK_SDK_COMMON_QOS_QOS_ID_HALVES_H_
#define VELK_SDK_COMMON_QOS_QOS_ID_HALVES_H_

#include <cstdint>

namespace velk::qos {

inline int32_t Low32(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}
inline int32_t High32(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
}

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_ID_HALVES_H_
