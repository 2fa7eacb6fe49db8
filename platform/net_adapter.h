// The network adapters of this machine: the hardware address that
// identifiers are built from, and the IPv4 adapters with their mask and
// gateway that the NAT type check tests from.
#ifndef VELK_PLATFORM_NET_ADAPTER_H_
#define VELK_PLATFORM_NET_ADAPTER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

// The hardware address of the first adapter the system lists, loopback left
// out as the adapter list it stands in for leaves it out. False when the list
// cannot be read or holds no such adapter.
bool FirstAdapterHardwareAddress(std::vector<uint8_t>* out);

// One IPv4 address of an adapter. Texts are dotted; `gateway` is empty when
// no route leaves through the adapter via a gateway.
struct NetworkAdapter {
  std::string name;
  std::string address;
  std::string mask;
  std::string gateway;
  bool loopback = false;
};

// Every IPv4 address of every adapter that is up, in the system's order,
// loopback included (marked). The number of entries; 0 with an empty list
// when the adapters cannot be read.
int ListNetworkAdapters(std::vector<NetworkAdapter>* out);

// The first gateway of each interface in the text of the kernel's IPv4 route
// table (/proc/net/route: a heading line, then one route per line), taken
// from the routes that are up and go through a gateway, the lowest metric
// first. Gateways in network order. Lines that do not parse are skipped.
std::map<std::string, uint32_t> GatewaysFromRouteTable(std::string_view text);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_NET_ADAPTER_H_
