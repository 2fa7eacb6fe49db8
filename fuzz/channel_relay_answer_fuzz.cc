// The channel-relay service's two answers as the direct mode reads them: the
// first byte picks "GetChannelRelay" (even) or "GetClientConfig" (odd), the
// rest is the answer's body. Each is parsed as the client parses it and
// handed on as the client hands it: the relay answer becomes the channel's
// information, the configuration answer's entries are read and applied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "p2p/direct/nat_channel_client.h"
#include "p2p/direct/nat_client_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    velk::ChannelRelayResponse answer;
    if (!answer.ParseFromString(body)) return 0;
    for (uint64_t channel : {uint64_t{0}, uint64_t{77}}) {
      velk::p2p::ChannelRelayAsk ask;
      ask.channel_id = channel;
      auto info = velk::p2p::ChannelInfoFromRelay(ask, answer);
      if (info && (info->relay_port() == 0 || info->relay_port() > 65535)) {
        __builtin_trap();
      }
      if (info && channel != 0 && info->channel_id() != channel) {
        __builtin_trap();
      }
    }
    return 0;
  }
  velk::ClientConfigResponse answer;
  if (!answer.ParseFromString(body)) return 0;
  for (const std::string& entry : answer.other_configs()) {
    std::string key, value;
    velk::p2p::ReadConfigEntry(entry, &key, &value);
  }
  velk::p2p::OnlineServerPort(answer.first_online_svr().online_server_port());
  velk::service::NatClientConfigStore::Options options;
  options.relay_mode = [](uint32_t, uint32_t, uint32_t) {};
  velk::service::NatClientConfigStore store(options);
  store.ParseClientConfig(answer);
  if (store.Current().online_server_count > 2) __builtin_trap();
  return 0;
}
