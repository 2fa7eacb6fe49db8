#include "platform/net_adapter.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

namespace velk::platform {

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
    if (length > sizeof(link->sll_addr)) length = sizeof(link->sll_addr);
    out->assign(link->sll_addr, link->sll_addr + length);
    found = true;
    break;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace velk::platform
