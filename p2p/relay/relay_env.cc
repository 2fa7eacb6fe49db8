/*
 * Binds the relay components' shared environment to the process's own clock, ids and
 * configuration, keeping the caller's QoS context as a plain pointer.
 */
#include "p2p/relay/relay_env.h"

#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/velk_config.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {

RelayEnv RelayEnv::Process(RelayQosContext* qos) {
  RelayEnv env;
  env.now_ms = NowMs;
  env.user_id = GetNatVelkId;
  env.game_id = GetServiceGameId;
  env.config = &VelkConfig::Instance();
  env.qos = qos;
  return env;
}

}  // namespace velk::service
