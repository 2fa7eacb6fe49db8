// Host-to-host datagrams as the relay socket hands them to a direct
// connection: the parser's payload always lies inside the datagram, and a
// connection offered any parsed package survives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "p2p/relay/nat_p2p_connection.h"
#include "p2p/relay/velk_config.h"
#include "relay_client_comm.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::service;
  const uint32_t length = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
  velk::RelayClientP2P message;
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  if (!ParseP2PPackage(data, length, &message, &payload, &payload_length)) {
    return 0;
  }
  if (payload < data || payload + payload_length > data + size) std::abort();
  uint8_t sum = 0;
  for (uint32_t i = 0; i < payload_length; ++i) sum ^= payload[i];
  volatile uint8_t touched = sum;
  (void)touched;

  static VelkConfig config("");
  static RecordingRelayServerMgr server;
  NatP2PConnectionEnv env;
  env.config = &config;
  // No socket: every send fails, so nothing leaves the process.
  NatP2PConnection connection(velk::platform::kInvalidSocket, &server, nullptr,
                              env);
  P2PStartRecord record;
  record.token = message.token();
  connection.Start(record);
  connection.HandlePackageRecveied(0x0100007F, 0x3930, message, payload,
                                   payload_length);
  server.calls.clear();
  return 0;
}
