// A client configuration answer as the backend sends it: the servers and the
// "key=value" settings, applied to a configuration of its own.
#include <cstddef>
#include <cstdint>

#include "p2p/direct/nat_client_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::ClientConfigResponse reply;
  if (!reply.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  velk::service::NatClientConfigStore::Options options;
  options.relay_mode = [](uint32_t, uint32_t, uint32_t) {};
  velk::service::NatClientConfigStore store(options);
  store.ParseClientConfig(reply);
  const velk::service::NatClientConfig config = store.Current();
  if (config.online_server_count > 2) __builtin_trap();
  return 0;
}
