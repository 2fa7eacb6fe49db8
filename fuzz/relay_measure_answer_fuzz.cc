// A relay node's echo as the relay server measurement reads it: any datagram
// from the one candidate asked leaves the measurement testing with at most
// one round trip kept, and that one no longer than the time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/relay/nat_relay_server_measure.h"
#include "p2p/relay/relay_mgr.h"
#include "platform/socket_io.h"

namespace platform = velk::platform;
using velk::service::INatRelayServerMeasure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kLoopback = 0x0100007F;  // network order
  static uint16_t node_port = 0;
  static const platform::SocketHandle node =
      platform::BindUdp(kLoopback, 0, &node_port, nullptr);
  // An empty datagram ends a measurement on purpose.
  if (node == platform::kInvalidSocket || size == 0 || size > 8192) return 0;

  velk::service::RelayMgr::Options options;
  options.factory = velk::service::UnavailableRelayComponents();
  auto relay = velk::service::RelayMgr::Create(options);
  velk::service::MeasureEnv env;
  env.now_ms = [] { return uint64_t{5000}; };
  env.ping_max_count = [] { return 2u; };
  env.quota = [] { return 3u; };
  env.timeout_ms = [] { return 3500u; };
  env.top_count = [] { return 3u; };
  env.user_id = [] { return uint64_t{1}; };
  env.game_id = [] { return uint64_t{2}; };
  env.score = [](const velk::service::NodeMeasureData&) { return 0u; };
  env.report_top3 = [](const auto&) {};
  velk::service::NatRelayServerMeasure measure(relay.get(), env);
  velk::service::RelayNodeInfo info;
  info.node_id = 1;
  info.ip = __builtin_bswap32(kLoopback);
  info.port = 9000;
  info.ping_port = static_cast<uint16_t>((node_port >> 8) | (node_port << 8));
  if (!measure.Start({info})) std::abort();

  uint8_t request[512];
  uint32_t client_ip = 0;
  uint16_t client_port = 0;
  int error = 0;
  platform::WaitSocket(node, platform::SocketWaitFor::kRead, 1000);
  if (platform::ReceiveFromIpv4(node, request, sizeof request, &client_ip,
                                &client_port, &error) <= 0) {
    std::abort();
  }
  platform::SendToIpv4(node, data, size, client_ip, client_port, &error);
  platform::WaitSocket(measure.socket(), platform::SocketWaitFor::kRead, 1000);
  measure.OnReadable(measure.socket());
  if (measure.state() != INatRelayServerMeasure::kStateTesting) std::abort();
  size_t kept = 0;
  for (const auto& [id, times] : measure.samples()) {
    if (id != 1) std::abort();
    for (uint64_t t : times) {
      if (t > 3500) std::abort();
    }
    kept += times.size();
  }
  if (kept > 1) std::abort();
  measure.CloseSocket();
  return 0;
}
