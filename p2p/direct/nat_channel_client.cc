// The NAT channel service's two calls; see nat_channel_client.h.
#include "p2p/direct/nat_channel_client.h"

#include <cstdlib>
#include <string_view>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/invoke_buffer.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::p2p {
namespace {

using ull = unsigned long long;

constexpr char kGetChannelRelay[] = "ChannelRelayServer.GetChannelRelay";
constexpr char kGetClientConfig[] = "ChannelRelayServer.GetClientConfig";
constexpr int kClientConfigTimeoutSeconds = 5;

constexpr std::string_view kKnownSettings[] = {
    "online_login_retry_base_interval_sec",
    "online_login_retry_max_interval_sec",
    "online_login_retry_step_sec",
    "online_login_retry_max_count",
    "online_disconnect_relogin_round",
    "online_heartbeat_interval_sec",
    "channel_ping_interval_sec",
    "channel_req_addr_timeout_sec",
    "channel_nego_timeout_sec",
    "channel_nego_retry_interval_sec",
    "channel_nego_retry_count",
    "channel_user_pkg_cache_sec",
    "base_relay_mode",
    "target_relay_mode",
    "relay_match_ratio",
    "relay_mode_update_interval",
};

// A port of these messages counts whole: one above 65535 is not a port,
// rather than the port its low 16 bits would name.
std::optional<uint16_t> UdpPort(uint32_t port) {
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "name = value": the name ends one character before the equals sign, so
// only an entry with a blank there names a setting.
void ReadSetting(std::string_view entry, std::map<std::string, uint32_t>* out) {
  size_t equals = entry.find('=');
  if (equals == std::string_view::npos || equals == 0 ||
      equals + 1 == entry.size()) {
    return;
  }
  std::string_view name = Trim(entry.substr(0, equals - 1));
  std::string value(Trim(entry.substr(equals + 1)));
  if (value.empty() ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
  if (number > UINT32_MAX) return;
  for (std::string_view known : kKnownSettings) {
    if (name == known)
      (*out)[std::string(known)] = static_cast<uint32_t>(number);
  }
}

OnlineServer ServerOf(const ClientConfigResponse_OnlineServerInfo& info) {
  OnlineServer server;
  server.domain = info.online_server_domain();
  std::optional<uint16_t> port = UdpPort(info.online_server_port());
  server.port = port.value_or(0);
  server.usable = !server.domain.empty() && port.has_value();
  return server;
}

}  // namespace

std::string Ipv4Text(uint32_t address) {
  return std::to_string(address >> 24) + "." +
         std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string(address & 0xFF);
}

ChannelRelayRequest MakeChannelRelayRequest(const ChannelRelayAsk& ask) {
  ChannelRelayRequest request;
  request.set_channel_id(ask.channel_id);
  request.set_user_data(ask.user_data);
  request.set_velk_id(ask.velk_id);
  request.set_node_id(service::GetServiceNodeId());
  request.set_game_id(service::GetServiceGameId());
  request.set_zone_id(service::GetServiceZoneId());
  return request;
}

std::optional<NetRelayChlInfo> ChannelInfoFromRelay(
    const ChannelRelayAsk& ask, const ChannelRelayResponse& answer) {
  if (answer.result() != 0) {
    VELK_LOGF_ERROR("[NatChannelClient]GetChannelRelay, result = [%u]",
                    answer.result());
    return std::nullopt;
  }
  if (!UdpPort(answer.relay_port())) {
    VELK_LOGF_ERROR(
        "[NatChannelClient]GetChannelRelay, relay port [%u] is not usable",
        answer.relay_port());
    return std::nullopt;
  }
  NetRelayChlInfo info;
  info.set_channel_id(ask.channel_id != 0 ? ask.channel_id
                                          : answer.channel_id());
  info.set_relay_ip(answer.relay_ip());
  info.set_relay_port(answer.relay_port());
  info.set_relay_isp(answer.relay_isp());
  info.set_uniq_type(0);
  info.set_uniq(answer.guid());
  info.set_user_data(answer.user_data());
  VELK_LOGF_TRACE(
      "[NatChannelClient]GetChannelRelay, channel_id = [%llu], relay = "
      "[%s:%u], client_ip = [%s]",
      static_cast<ull>(info.channel_id()), Ipv4Text(info.relay_ip()).c_str(),
      info.relay_port(), Ipv4Text(answer.client_ip()).c_str());
  return info;
}

std::optional<NetRelayChlInfo> RequestChannelRelay(const ChannelRelayAsk& ask) {
  std::string reply;
  int status = 0;
  int code = 0;
  if (!service::InvokeBuffer(
          kGetChannelRelay,
          MakeChannelRelayRequest(ask).SerializePartialAsString(), &reply,
          &status, &code, ask.timeout_seconds, nullptr, 0)) {
    VELK_LOGF_ERROR(
        "[NatChannelClient]GetChannelRelay, call failed, status = [%d], code "
        "= [%d]",
        status, code);
    return std::nullopt;
  }
  ChannelRelayResponse answer;
  if (!answer.ParseFromString(reply)) {
    VELK_LOG_ERROR("[NatChannelClient]GetChannelRelay, reply does not parse");
    return std::nullopt;
  }
  return ChannelInfoFromRelay(ask, answer);
}

ClientConfig ClientConfigFromAnswer(const ClientConfigResponse& answer) {
  ClientConfig config;
  config.first = ServerOf(answer.first_online_svr());
  config.second = ServerOf(answer.second_online_svr());
  for (const std::string& entry : answer.other_configs()) {
    ReadSetting(entry, &config.settings);
  }
  return config;
}

std::optional<ClientConfig> RequestClientConfig(uint64_t velk_id) {
  ClientConfigRequest request;
  request.set_velk_id(velk_id != 0 ? velk_id : service::GetServiceVelkId());
  request.set_game_id(service::GetServiceGameId());
  std::string reply;
  int status = 0;
  int code = 0;
  if (!service::InvokeBuffer(
          kGetClientConfig, request.SerializePartialAsString(), &reply, &status,
          &code, kClientConfigTimeoutSeconds, nullptr, 0)) {
    VELK_LOGF_ERROR(
        "[NatChannelClient]GetClientConfig, call failed, status = [%d], code "
        "= [%d]",
        status, code);
    return std::nullopt;
  }
  ClientConfigResponse answer;
  if (!answer.ParseFromString(reply) || answer.result() != 0) {
    VELK_LOGF_ERROR(
        "[NatChannelClient]GetClientConfig, reply does not parse or failed, "
        "result = [%u]",
        answer.result());
    return std::nullopt;
  }
  return ClientConfigFromAnswer(answer);
}

}  // namespace velk::p2p
