// The NAT channel service's two calls; see nat_channel_client.h.
#include "p2p/direct/nat_channel_client.h"

#include <string_view>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/invoke_buffer.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::p2p {
namespace {

using ull = unsigned long long;

// Both names are passed as they stand to service::InvokeBuffer, and the sandbox tests look up the
// sent bodies by the same strings, so the two places change together.
constexpr char kGetChannelRelay[] = "ChannelRelayServer.GetChannelRelay";
constexpr char kGetClientConfig[] = "ChannelRelayServer.GetClientConfig";
// This bounds the configuration call alone; a relay call takes its time-out from ChannelRelayAsk.
constexpr int kClientConfigTimeoutSeconds = 5;

// Every backend call of the direct mode is tried this many more times.
constexpr int kRetryCount = 2;

// A port of these messages counts whole: one above 65535 is not a port,
// rather than the port its low 16 bits would name.
std::optional<uint16_t> UdpPort(uint32_t port) {
  // Port 0 is refused too, which leaves 0 free for callers to use as "no port". The check has to
  // come before the cast, because narrowing 105536 would give 40000.
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// Drops blanks at both ends without copying: the result points into the caller's text and must not
// outlive it. Text of blanks alone comes back empty, and tabs stay.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string Ipv4Text(uint32_t address) {
  // The shifts work on the number and not on its bytes in memory, so the host's byte order does
  // not matter: 0x0A000001 gives 10.0.0.1.
  return std::to_string(address >> 24) + "." +
         std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string(address & 0xFF);
}

ChannelRelayRequest MakeChannelRelayRequest(const ChannelRelayAsk& ask) {
  ChannelRelayRequest request;
  // Set even when it is 0, because only a field that was set is written to the wire.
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
  // The result is judged before the port, so a refused request is logged with its result code and
  // not as a bad port.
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
  // A channel that asked with 55 stays 55 whatever the answer names; one that asked with 0 takes
  // the id from the answer.
  info.set_channel_id(ask.channel_id != 0 ? ask.channel_id
                                          : answer.channel_id());
  info.set_relay_ip(answer.relay_ip());
  info.set_relay_port(answer.relay_port());
  info.set_relay_isp(answer.relay_isp());
  // Setting the field, although to 0, is what marks it as present in the message.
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

std::optional<NetRelayChlInfo> RequestChannelRelay(const ChannelRelayAsk& ask,
                                                   ChannelRelayCallInfo* info) {
  // Stands in when the caller passes no info, so the code below writes through the pointer without
  // asking. The reset after it keeps a reused struct from showing an earlier call's values.
  ChannelRelayCallInfo ignored;
  if (info == nullptr) info = &ignored;
  *info = ChannelRelayCallInfo();
  std::string reply;
  int code = 0;
  // The partial form serializes without checking for required fields. The last argument counts
  // repeats, so 2 means up to three attempts.
  if (!service::InvokeBuffer(
          kGetChannelRelay,
          MakeChannelRelayRequest(ask).SerializePartialAsString(), &reply,
          &info->http_status, &code, ask.timeout_seconds, nullptr,
          kRetryCount)) {
    VELK_LOGF_ERROR(
        "[NatChannelClient]GetChannelRelay, call failed, status = [%d], code "
        "= [%d]",
        info->http_status, code);
    return std::nullopt;
  }
  ChannelRelayResponse answer;
  if (!answer.ParseFromString(reply)) {
    VELK_LOG_ERROR("[NatChannelClient]GetChannelRelay, reply does not parse");
    return std::nullopt;
  }
  // Copied before the answer is judged, so a caller that gets null because of a result such as
  // 2300001 still learns that number.
  info->result = answer.result();
  return ChannelInfoFromRelay(ask, answer);
}

bool ReadConfigEntry(std::string_view entry, std::string* key,
                     std::string* value) {
  // The first "=" divides the entry and later ones belong to the value: "a==1" gives "a" and "=1".
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos || equals == 0 ||
      equals + 1 == entry.size()) {
    return false;
  }
  *key = std::string(Trim(entry.substr(0, equals)));
  *value = std::string(Trim(entry.substr(equals + 1)));
  return true;
}

// UdpPort never yields 0, so a 0 from here can only mean that the entry has no usable port.
uint16_t OnlineServerPort(uint32_t port) { return UdpPort(port).value_or(0); }

bool InvokeClientConfig(uint64_t velk_id, ClientConfigResponse* answer,
                        int* http_status) {
  ClientConfigRequest request;
  request.set_velk_id(velk_id != 0 ? velk_id : service::GetServiceVelkId());
  request.set_game_id(service::GetServiceGameId());
  std::string reply;
  int status = 0;
  int code = 0;
  const bool called = service::InvokeBuffer(
      kGetClientConfig, request.SerializePartialAsString(), &reply, &status,
      &code, kClientConfigTimeoutSeconds, nullptr, kRetryCount);
  // Stored before the outcome is looked at, so that a failed call reports its status as well.
  if (http_status != nullptr) *http_status = status;
  if (!called) {
    VELK_LOGF_ERROR(
        "[NatChannelClient]GetClientConfig, call failed, status = [%d], code "
        "= [%d]",
        status, code);
    return false;
  }
  // The caller's message is first touched here; a failed call leaves it as it was.
  if (!answer->ParseFromString(reply)) {
    VELK_LOG_ERROR("[NatChannelClient]GetClientConfig, reply does not parse");
    return false;
  }
  return true;
}

}  // namespace velk::p2p
