/// \file
/// The record of a peer-to-peer session's state. Both SDK libraries and the
/// game declare it alike: members in this order, all zero when constructed.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_result.h"

namespace velk {

struct VelkNetworkSessionState {
  bool is_connection_active = false;
  bool is_connecting = false;
  bool is_using_relay = false;
  VelkResult session_error = kSuccess;
  uint32_t bytes_in_send_buffer = 0;
  uint32_t packets_in_send_buffer = 0;
  uint32_t remote_ip = 0;
  uint16_t remote_port = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_TYPES_H_
