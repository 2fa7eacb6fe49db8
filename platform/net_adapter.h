// The network adapters of this machine, as far as identifiers built from
// their hardware addresses need them.
#ifndef VELK_PLATFORM_NET_ADAPTER_H_
#define VELK_PLATFORM_NET_ADAPTER_H_

#include <cstdint>
#include <vector>

namespace velk::platform {

// The hardware address of the first adapter the system lists, loopback left
// out as the adapter list it stands in for leaves it out. False when the list
// cannot be read or holds no such adapter.
bool FirstAdapterHardwareAddress(std::vector<uint8_t>* out);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_NET_ADAPTER_H_
