// A ping server's answer as the ping client reads it: any datagram from the
// one server asked leaves the step testing or completed with that server
// counted once, never failed, and never an ISP bit from a rejected answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/relay/nat_ping_server.h"
#include "p2p/relay/relay_mgr.h"
#include "platform/socket_io.h"

namespace platform = velk::platform;
using velk::service::INatPingServer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kLoopback = 0x0100007F;  // network order
  static uint16_t server_port = 0;
  static const platform::SocketHandle server =
      platform::BindUdp(kLoopback, 0, &server_port, nullptr);
  // An empty datagram from the server ends the step on purpose.
  if (server == platform::kInvalidSocket || size == 0 || size > 8192) return 0;

  velk::service::RelayMgr::Options options;
  options.factory = velk::service::UnavailableRelayComponents();
  auto relay = velk::service::RelayMgr::Create(options);
  velk::service::PingClientEnv env;
  env.now_ms = [] { return uint64_t{1000}; };
  env.ping_max_count = [] { return 5u; };
  env.quota = [] { return 3u; };
  env.timeout_ms = [] { return 3000u; };
  env.user_id = [] { return uint64_t{1}; };
  env.game_id = [] { return uint64_t{2}; };
  env.report = [](uint32_t, uint32_t) {};
  velk::service::NatPingServer client(relay.get(), env);
  velk::service::PingServerInfo info;
  info.node_id = 1;
  info.ip = __builtin_bswap32(kLoopback);
  info.port = static_cast<uint16_t>((server_port >> 8) | (server_port << 8));
  if (!client.Start({info})) std::abort();

  uint8_t request[512];
  uint32_t client_ip = 0;
  uint16_t client_port = 0;
  int error = 0;
  platform::WaitSocket(server, platform::SocketWaitFor::kRead, 1000);
  if (platform::ReceiveFromIpv4(server, request, sizeof request, &client_ip,
                                &client_port, &error) <= 0) {
    std::abort();
  }
  platform::SendToIpv4(server, data, size, client_ip, client_port, &error);
  platform::WaitSocket(client.socket(), platform::SocketWaitFor::kRead, 1000);
  client.OnReadable(client.socket());
  const int state = client.state();
  if (state == INatPingServer::kStateFailed) std::abort();
  if (state == INatPingServer::kStateCompleted) {
    if (client.response_count() != 1) std::abort();
  } else if (client.response_count() != 0 || client.isp_bits() != 0) {
    std::abort();
  }
  client.CloseSocket();
  return 0;
}
