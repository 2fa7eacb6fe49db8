// What the relay sessions' tests (and the link's fuzzer) share: a session
// environment on the caller's clock, settings and transport connections,
// with counted tokens and a record of the pairs the run-mode switch forgot.
#ifndef VELK_P2P_RELAY_RELAY_SESSION_TEST_SUPPORT_H_
#define VELK_P2P_RELAY_RELAY_SESSION_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "p2p/relay/sess_data.h"
#include "p2p/relay/velk_config.h"

namespace velk::service {

// `forgotten` (when given) collects the pairs of ended sessions.
inline RelaySessionEnv TestRelaySessionEnv(
    std::function<uint64_t()> now_ms, const VelkConfig* config,
    RelayQosContext* qos, rtrans::ConnectionMgr* connections,
    std::vector<std::pair<uint64_t, uint64_t>>* forgotten = nullptr) {
  RelaySessionEnv env;
  env.now_ms = std::move(now_ms);
  env.config = config;
  env.qos = qos;
  env.connections = connections;
  auto next = std::make_shared<uint32_t>(1000);
  env.new_token = [next] { return ++*next; };
  env.own_player_id = [] { return uint64_t{0}; };
  env.forget_pair = [forgotten](uint64_t local_id, uint64_t peer_id) {
    if (forgotten != nullptr) forgotten->emplace_back(local_id, peer_id);
  };
  env.id_timing = [config] {
    return VelkIdTiming{config->velk_id_activate_interval,
                        config->velk_id_activate_count};
  };
  return env;
}

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_SESSION_TEST_SUPPORT_H_
