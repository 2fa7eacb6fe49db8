// "ChannelRelayServer": the relay and the NAT settings it hands out.
// What tests seed and switch; the handlers live in channel_relay_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_CHANNEL_RELAY_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_CHANNEL_RELAY_SERVICE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::sandbox {

// The relay that "ChannelRelayServer.GetChannelRelay" hands out; a port
// above 65535 shows how a client treats one that cannot be a UDP port.
struct RelayAnswer {
  uint32_t result = 0;  // not 0: an answer with that result and nothing else
  uint32_t relay_ip = 0x7F000001;  // 127.0.0.1
  uint32_t relay_port = 40000;
  uint32_t relay_isp = 1;
};

// The NAT online servers and settings of "ChannelRelayServer.GetClientConfig";
// `send_second` false leaves out the required second server.
struct ClientConfigAnswer {
  uint32_t result = 0;  // the answer's result; the rest comes along
  std::string first_domain = "127.0.0.1";
  uint32_t first_port = 40001;
  std::string second_domain = "127.0.0.1";
  uint32_t second_port = 40002;
  bool send_second = true;
  std::vector<std::string> other_configs = {
      "online_heartbeat_interval_sec = 30",
      "channel_req_addr_timeout_sec = 4",
  };
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_CHANNEL_RELAY_SERVICE_H_
