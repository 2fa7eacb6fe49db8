// The direct mode's two calls of the NAT channel service: the relay of a
// peer-to-peer channel ("ChannelRelayServer.GetChannelRelay"), which becomes
// the channel's NetRelayChlInfo, and the client configuration
// ("ChannelRelayServer.GetClientConfig"): the two NAT online servers and the
// mode's settings.
#ifndef VELK_P2P_DIRECT_NAT_CHANNEL_CLIENT_H_
#define VELK_P2P_DIRECT_NAT_CHANNEL_CLIENT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "velk/share/proto/cs/nat_channel_message.pb.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace velk::p2p {

// What a channel asks its relay for: id 0 for a channel being created.
struct ChannelRelayAsk {
  uint64_t channel_id = 0;
  std::string user_data;
  uint64_t velk_id = 0;
  int timeout_seconds = 5;
};

// Fields 2 to 7, `channel_id` 0 included; node, game and zone are the ids
// the service layer holds. No stamp.
ChannelRelayRequest MakeChannelRelayRequest(const ChannelRelayAsk& ask);

// The channel information of a relay answer: the answer's channel id only
// when the channel asked with 0, `uniq_type` 0 and the guid as `uniq`. Null
// for a failed `result` or a port that cannot be a UDP port.
std::optional<NetRelayChlInfo> ChannelInfoFromRelay(
    const ChannelRelayAsk& ask, const ChannelRelayResponse& answer);

// The whole call on the caller's thread (a worker of the direct mode); null
// when the call, the parse or the answer failed, each logged.
std::optional<NetRelayChlInfo> RequestChannelRelay(const ChannelRelayAsk& ask);

// A NAT online server; not usable without a host or with a port outside 1
// to 65535.
struct OnlineServer {
  std::string domain;
  uint16_t port = 0;
  bool usable = false;
};

struct ClientConfig {
  OnlineServer first;
  OnlineServer second;
  // The known settings the answer carried, by name.
  std::map<std::string, uint32_t> settings;
};

ClientConfig ClientConfigFromAnswer(const ClientConfigResponse& answer);

// "ChannelRelayServer.GetClientConfig" for `velk_id` (the service layer's
// velk id when 0) with a time-out of 5 seconds; null when it failed.
std::optional<ClientConfig> RequestClientConfig(uint64_t velk_id);

// An IPv4 address of these messages (its first part in the most significant
// byte) in dotted form.
std::string Ipv4Text(uint32_t address);

}  // namespace velk::p2p

#endif  // VELK_P2P_DIRECT_NAT_CHANNEL_CLIENT_H_
