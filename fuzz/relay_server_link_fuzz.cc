// A datagram as the relay server link's receive handler takes it, while
// logging in or, after a login answer, while logged in; from the server or
// from another sender (data packages with their client messages, notices,
// host-to-host packages), and the same bytes as a message a peer's
// transport delivered. The link never crashes, stays in a state of its own,
// and a failed link has closed its sockets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_session_test_support.h"
#include "p2p/relay/velk_config.h"
#include "platform/socket_io.h"
#include "relay_svr_message.pb.h"

namespace platform = velk::platform;
using velk::service::INatRelayServerMgr;
using velk::service::NatRelayServerMgr;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // network order

// A login answer with result 0, so that the link communicates.
int LoginAnswer(uint8_t* out, size_t capacity) {
  velk::RelayUserLoginRsp answer;
  answer.set_result(velk::RELAY_ERR_CS_SUCC);
  answer.mutable_user()->set_user_id(1);
  answer.mutable_user()->set_game_id(2);
  answer.set_guid("");
  answer.set_token(3);
  return velk::service::DoPackPkg<velk::service::RELAY_CMD_USER_LOGIN_RSP>(
      answer, out, static_cast<uint32_t>(capacity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte: bit 0 logs in first, bit 1 sends from another address.
  if (size < 1) return 0;
  static uint16_t node_port = 0;
  static const platform::SocketHandle node = [] {
    const platform::SocketHandle s =
        platform::BindUdp(kLoopback, 0, &node_port, nullptr);
    if (s != platform::kInvalidSocket) {
      platform::SetSocketNonBlocking(s, true, nullptr);
    }
    return s;
  }();
  if (node == platform::kInvalidSocket) return 0;
  static velk::service::VelkConfig config("");
  static velk::service::RelayQosContext qos([] { return uint64_t{5000}; });

  velk::service::RelayMgr::Options options;
  options.factory = velk::service::UnavailableRelayComponents();
  auto relay = velk::service::RelayMgr::Create(options);
  velk::service::RelayServerLinkEnv env;
  env.now_ms = [] { return uint64_t{5000}; };
  env.config = &config;
  env.user_id = [] { return uint64_t{1}; };
  env.game_id = [] { return uint64_t{2}; };
  env.qos = &qos;
  static rtrans::ConnectionMgr connections([] { return uint32_t{5000}; });
  env.make_sessions = [](NatRelayServerMgr* link) {
    return std::make_unique<velk::service::NatRelaySessMgr>(
        link, velk::service::TestRelaySessionEnv([] { return uint64_t{5000}; },
                                                 &config, &qos, &connections));
  };
  NatRelayServerMgr link(relay.get(), env);
  velk::service::RelayNodeInfo info;
  info.node_id = 1;
  info.ip = __builtin_bswap32(kLoopback);
  info.port = static_cast<uint16_t>((node_port >> 8) | (node_port << 8));
  if (!link.Start(info, kLoopback)) std::abort();
  if ((data[0] & 1) != 0) {
    uint8_t answer[256];
    const int n = LoginAnswer(answer, sizeof answer);
    link.HandlePackageRecveied(answer, static_cast<uint32_t>(n), kLoopback,
                               node_port);
    if (link.state() != INatRelayServerMgr::kStateCommunicating) std::abort();
  }
  const uint32_t from = (data[0] & 2) != 0 ? 0x0300007F : kLoopback;
  const size_t length = size - 1;
  link.HandlePackageRecveied(data + 1, static_cast<uint32_t>(length), from,
                             node_port);
  // Bit 2: the same bytes as a whole message a peer's transport delivered,
  // read as an address report (bit 3 clear) or a link change (bit 3 set).
  if ((data[0] & 4) != 0) {
    link.RecvFromPeer(7, 1, data + 1, static_cast<uint32_t>(length), 0,
                      (data[0] & 8) != 0 ? 4 : 3);
  }
  link.OnUpdate(1);
  const int state = link.state();
  if (state != INatRelayServerMgr::kStateLogin &&
      state != INatRelayServerMgr::kStateCommunicating &&
      state != INatRelayServerMgr::kStateFailed) {
    std::abort();
  }
  if (state == INatRelayServerMgr::kStateFailed &&
      link.server_socket() != platform::kInvalidSocket) {
    std::abort();
  }
  link.Stop();
  // The requests the link sent are of no interest.
  uint8_t drain[10240];
  uint32_t ip = 0;
  uint16_t port = 0;
  while (platform::ReceiveFromIpv4(node, drain, sizeof drain, &ip, &port,
                                   nullptr) >= 0) {
  }
  return 0;
}
