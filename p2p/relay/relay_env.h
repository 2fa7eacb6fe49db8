// What every relay component reads of the world outside it: the relay clock,
// who this client is, the relay configuration and the QoS context it writes.
// A component's env derives from RelayEnv and adds only its own extras, and
// RelayEnv::Process is the one way the library makes the shared part; tests
// set the members they step.
#ifndef VELK_P2P_RELAY_RELAY_ENV_H_
#define VELK_P2P_RELAY_RELAY_ENV_H_

#include <cstdint>
#include <functional>

#include "p2p/p2sp/relay_utils.h"

namespace velk::service {

class RelayQosContext;
class VelkConfig;

struct RelayEnv {
  // The relay clock (NowMs in the process).
  std::function<uint64_t()> now_ms;
  std::function<uint64_t()> user_id;  // the module's local id
  std::function<uint64_t()> game_id;  // the service layer's game id
  // Timing and statistics settings, read at each use.
  const VelkConfig* config = nullptr;
  RelayQosContext* qos = nullptr;

  // The process's: NowMs, the NAT module's velk id, the service layer's
  // game id, VelkConfig::Instance() and `qos`.
  static RelayEnv Process(RelayQosContext* qos);
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_ENV_H_
