// The relay tuning as it reaches a client: the input splits at NUL bytes into
// a developer's "relay.ini", the cluster's "key=value" lines and its P2P
// forbid rules (one a line). The record reads the file, takes the lines and
// the rules, and answers the questions the relay code asks of it.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_file.h"
#include "p2p/relay/velk_config.h"
#include "relay_service_comm.pb.h"

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const std::string_view ini = input.substr(0, first);
  std::string_view rest = first == std::string_view::npos
                              ? std::string_view()
                              : input.substr(first + 1);
  const size_t second = rest.find('\0');
  const std::string_view entries = rest.substr(0, second);
  const std::string_view rules = second == std::string_view::npos
                                     ? std::string_view()
                                     : rest.substr(second + 1);
  {
    std::ofstream out(velk::fuzz::ScratchPath("relay.ini"),
                      std::ios::binary | std::ios::trunc);
    out.write(ini.data(), static_cast<std::streamsize>(ini.size()));
  }
  velk::service::VelkConfig config(velk::fuzz::ScratchPath(""));
  config.UpdateConfig(Lines(entries));
  config.UpdateP2PForbidRules(Lines(rules));
  for (uint32_t delay : {0u, 80u, 4000000000u}) {
    for (uint32_t loss : {0u, 5u, 100u, 255u}) {
      config.LossAdjustedDelay(delay, loss);
    }
  }
  velk::RelayClientAddr local;
  local.set_client_isp(1);
  local.set_client_province(2);
  velk::RelayClientAddr peer;
  peer.set_client_isp(3);
  peer.set_client_province(2);
  config.IsP2PForbidden(local, peer);
  config.IsP2PForbidden(peer, peer);
  return 0;
}
