/// \file
/// The record of a peer-to-peer session's state. Both SDK libraries and the
/// game declare it alike: members in this order, all zero when constructed.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_result.h"

namespace velk {

/// One session's state (IVelkNetwork::GetSessionState).
struct VelkNetworkSessionState {
  bool is_connection_active = false;    ///< packages flow
  bool is_connecting = false;           ///< the session is being set up
  bool is_using_relay = false;          ///< over the relay path
  VelkResult session_error = kSuccess;  ///< why the session failed, or 0
  uint32_t bytes_in_send_buffer = 0;    ///< bytes waiting to be sent
  uint32_t packets_in_send_buffer = 0;  ///< packages waiting to be sent
  uint32_t remote_ip = 0;               ///< the peer's IPv4 address
  uint16_t remote_port = 0;             ///< the peer's port
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_TYPES_H_
