// Test support: a burst of UDP datagrams at a loopback socket that nobody
// reads while it comes, and what the kernel kept of it.
#ifndef VELK_PLATFORM_UDP_BURST_TEST_SUPPORT_H_
#define VELK_PLATFORM_UDP_BURST_TEST_SUPPORT_H_

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket_io.h"

namespace velk::platform::testing {

// The system's cap on a socket's receive buffer in bytes; 0 when unknown.
inline long ReceiveBufferCap() {
  long cap = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
    if (std::fscanf(f, "%ld", &cap) != 1) cap = 0;
    std::fclose(f);
  }
  return cap;
}

// The kernel's count of datagrams dropped at the receive buffer of the
// loopback UDP socket on `port` (host order): the last column of its line
// in /proc/net/udp; -1 when there is none.
inline long ReceiveBufferDrops(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local;
    words >> slot >> local;
    const size_t colon = local.find(':');
    if (colon == std::string::npos ||
        std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) {
      continue;
    }
    std::string word, last;
    while (words >> word) last = word;
    return std::strtol(last.c_str(), nullptr, 10);
  }
  return -1;
}

struct BurstOutcome {
  bool sent = false;  // every datagram left the sender
  long dropped = -1;  // the kernel's drops at the receiver, -1 unknown
  int received = 0;   // what the receiver read after the burst
};

// Sends `count` datagrams of `size` bytes to a fresh loopback socket that
// `prepare` sets up first, and reads them only once all are sent.
inline BurstOutcome SendBurst(
    int count, size_t size, const std::function<void(SocketHandle)>& prepare) {
  BurstOutcome outcome;
  const uint32_t loopback = htonl(0x7F000001);
  uint16_t port = 0;
  SocketHandle receiver = BindUdp(loopback, 0, &port, nullptr);
  if (receiver == kInvalidSocket) return outcome;
  prepare(receiver);
  SetSocketNonBlocking(receiver, true, nullptr);
  SocketHandle sender = CreateUdpSocket(nullptr);
  if (sender != kInvalidSocket) {
    std::vector<uint8_t> datagram(size, 0x5A);
    outcome.sent = true;
    for (int i = 0; i < count && outcome.sent; ++i) {
      outcome.sent = SendToIpv4(sender, datagram.data(), datagram.size(),
                                loopback, port, nullptr) >= 0;
    }
    outcome.dropped = ReceiveBufferDrops(ntohs(port));
    uint8_t buffer[2048];
    while (ReceiveFromIpv4(receiver, buffer, sizeof buffer, nullptr, nullptr,
                           nullptr) > 0) {
      ++outcome.received;
    }
    CloseSocket(sender);
  }
  CloseSocket(receiver);
  return outcome;
}

}  // namespace velk::platform::testing

#endif  // VELK_PLATFORM_UDP_BURST_TEST_SUPPORT_H_
