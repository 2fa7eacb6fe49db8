// The direct mode's two calls of the NAT channel service: the relay of a
// peer-to-peer channel ("ChannelRelayServer.GetChannelRelay"), which becomes
// the channel's NetRelayChlInfo, and the client configuration
// ("ChannelRelayServer.GetClientConfig"): the two NAT online servers and the
// mode's settings.
#ifndef VELK_P2P_DIRECT_NAT_CHANNEL_CLIENT_H_
#define VELK_P2P_DIRECT_NAT_CHANNEL_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// What a relay call met, for the channel's setup report: the HTTP status
// of the exchange and the answer's `result` (0 when there was no answer).
struct ChannelRelayCallInfo {
  int http_status = 0;
  uint32_t result = 0;
};

// The whole call on the caller's thread (a worker of the direct mode, or the
// task pool), tried three times; null when the call, the parse or the answer
// failed, each logged. `info` may be null.
std::optional<NetRelayChlInfo> RequestChannelRelay(
    const ChannelRelayAsk& ask, ChannelRelayCallInfo* info = nullptr);

// One "key=value" entry of a configuration answer, blanks (' ') around
// either part dropped: false (nothing written) when there is no "=", or it
// stands first or last. The value is not checked here.
bool ReadConfigEntry(std::string_view entry, std::string* key,
                     std::string* value);

// "ChannelRelayServer.GetClientConfig" for `velk_id` (the service layer's
// velk id when 0) with a time-out of 5 seconds, tried three times. True with
// the parsed answer, whatever its `result`; `http_status` may be null.
bool InvokeClientConfig(uint64_t velk_id, ClientConfigResponse* answer,
                        int* http_status);

// A server entry's port: 0 when it cannot be a UDP port (one above 65535
// names no port, rather than the port of its low 16 bits).
uint16_t OnlineServerPort(uint32_t port);

// An IPv4 address of these messages (its first part in the most significant
// byte) in dotted form.
std::string Ipv4Text(uint32_t address);

}  // namespace velk::p2p

#endif  // VELK_P2P_DIRECT_NAT_CHANNEL_CLIENT_H_
