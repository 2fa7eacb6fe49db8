/*
 * Reads the machine's adapters through getifaddrs and joins them with gateways parsed from the
 * kernel's route table. The IPv4 listing first turns the table into a map keyed by interface name,
 * then looks up each address entry in it by that name. The hardware address search walks a
 * getifaddrs list of its own and looks at link-layer entries instead. Each list obtained this way
 * is released with freeifaddrs before the function returns.
 */
#include "platform/net_adapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace velk::platform {

namespace {

constexpr uint32_t kRouteUp = 0x1;       // RTF_UP
constexpr uint32_t kRouteGateway = 0x2;  // RTF_GATEWAY

std::string Dotted(const sockaddr* address) {
  // A null or non-IPv4 address gives an empty text, so an entry without a netmask is still listed,
  // with an empty mask.
  if (address == nullptr || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return text;
}

std::string DottedNetworkOrder(uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

bool Hex32(std::string_view text, uint32_t* out) {
  // Eight hex digits are exactly 32 bits; the end check below also refuses trailing characters, so
  // "12zz" fails instead of reading as 0x12.
  if (text.empty() || text.size() > 8) return false;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

bool Decimal32(std::string_view text, uint32_t* out) {
  // No length limit is needed here: from_chars reports a number too large for 32 bits as an error,
  // and takes no minus sign for an unsigned type.
  if (text.empty()) return false;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool FirstAdapterHardwareAddress(std::vector<uint8_t>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    size_t length = link->sll_halen;
    // The length byte can state more than the array in sockaddr_ll holds, so it is capped to keep
    // the copy inside the array.
    if (length > sizeof(link->sll_addr)) length = sizeof(link->sll_addr);
    out->assign(link->sll_addr, link->sll_addr + length);
    found = true;
    break;
  }
  freeifaddrs(list);
  return found;
}

std::map<std::string, uint32_t> GatewaysFromRouteTable(std::string_view text) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> best;  // metric, gw
  std::istringstream lines{std::string(text)};
  std::string line;
  bool heading = true;
  while (std::getline(lines, line)) {
    if (heading) {
      heading = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric;
    // Only the first seven columns are read; a line with fewer is skipped, and the mask and later
    // columns are ignored.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >>
          metric)) {
      continue;
    }
    uint32_t gateway_value = 0, flag_value = 0, metric_value = 0;
    if (!Hex32(gateway, &gateway_value) || !Hex32(flags, &flag_value) ||
        !Decimal32(metric, &metric_value)) {
      continue;
    }
    // Both bits must be set: flags 0003 pass, while 0001 is up but has no gateway.
    if ((flag_value & (kRouteUp | kRouteGateway)) !=
            (kRouteUp | kRouteGateway) ||
        gateway_value == 0) {
      continue;
    }
    // The kernel prints the address as the host reads its network-order
    // bytes, so the parsed number already is the network-order value.
    auto found = best.find(iface);
    // The strict comparison keeps the earlier line when metrics are equal; metric 100 after 600
    // replaces it.
    if (found == best.end() || metric_value < found->second.first) {
      best[iface] = {metric_value, gateway_value};
    }
  }
  std::map<std::string, uint32_t> gateways;
  for (const auto& [iface, entry] : best) gateways[iface] = entry.second;
  return gateways;
}

int ListNetworkAdapters(std::vector<NetworkAdapter>* out) {
  out->clear();
  std::map<std::string, uint32_t> gateways;
  {
    std::ifstream route("/proc/net/route");
    std::stringstream text;
    // If the route file cannot be opened the text stays empty, and the adapters are still listed,
    // only without gateways.
    text << route.rdbuf();
    gateways = GatewaysFromRouteTable(text.str());
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface with several IPv4 addresses has an entry for each, and so appears several times
    // in the result.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    NetworkAdapter adapter;
    adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    adapter.address = Dotted(entry->ifa_addr);
    adapter.mask = Dotted(entry->ifa_netmask);
    adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    auto gateway = gateways.find(adapter.name);
    if (gateway != gateways.end()) {
      adapter.gateway = DottedNetworkOrder(gateway->second);
    }
    out->push_back(std::move(adapter));
  }
  freeifaddrs(list);
  return static_cast<int>(out->size());
}

}  // namespace velk::platform
