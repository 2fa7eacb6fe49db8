// Small functions and records shared by the relay engine and the direct path:
// the relay clock, the length prefix of the direct path's channel packages,
// identifiers, address texts, the relay and ping server records and two
// socket helpers.
#ifndef VELK_P2P_P2SP_RELAY_UTILS_H_
#define VELK_P2P_P2SP_RELAY_UTILS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/net.h"

namespace velk::service {

// The relay clock: monotonic milliseconds that never go back. Every relay
// timer, every operation item's creation time and the worker's tick read it.
// Any thread.
uint64_t NowMs();
// A stand-in for the relay clock (a test's stepped one); null means NowMs
// wherever a holder says so.
using RelayClock = std::function<uint64_t()>;

// The total length of a channel package (first byte 0xAA for the variable
// form, 0x99 for the fixed one, then the length as a 32-bit big-endian
// number that counts these 5 bytes too): 0 for a null pointer or fewer than 5
// bytes, -1 for another first byte, a length below 5 (no package is shorter
// than its own prefix) or above 2^31 - 1 (which an int32 cannot carry). The
// length is not checked against `available`: the caller waits for the rest.
int32_t NatTlvGetMsgLength(const uint8_t* bytes, uint32_t available);

// A 128-bit identifier laid out as the system's GUID.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// Fills `out` (null: nothing) with a new random (version 4) identifier from
// the kernel's generator. The C run-time generator is never touched, so a
// game's rand() sequence stays its own. All zero when no random bits can be
// had (logged).
void CreateUuid(Guid* out);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, 36 characters.
std::string UuidToText(const Guid& guid);

// Dotted text of an IPv4 address in network order / in host order.
std::string IpToText(uint32_t network_order_ip);
std::string HostIpToText(uint32_t host_order_ip);

// One relay server as the relay cluster announces it.
struct RelayNodeInfo {
  uint32_t node_id = 0;
  uint32_t node_flag = 0;
  // Host order; all ones when the node came without a server entry.
  uint32_t ip = 0;
  uint16_t port = 0;
  uint16_t ping_port = 0;
  uint32_t isp = 0;
  // "node_id=1, node_flag=0, ping_port=9001, ip=10.0.0.1, port=9000, isp=4"
  std::string ToString() const;
};

// One ping server.
struct PingServerInfo {
  uint32_t node_id = 0;
  uint32_t ip = 0;    // host order
  uint32_t port = 0;  // fits 16 bits
  uint32_t isp = 0;
  // "node_id=1, ip=10.0.0.1, port=8000, isp=4"
  std::string ToString() const;
};

// One server the measurement pings.
struct RelayMeasureTarget {
  uint32_t node_id = 0;
  uint32_t ip = 0;    // network order
  uint16_t port = 0;  // network order
  // "node_id=1, ip:port=10.0.0.1:9001"
  std::string ToString() const;
};

// Binds `socket` to 127.0.0.1 on a random port in 1025..65530 drawn from the
// kernel's generator, trying another while the port is in use, at most 200
// times. True with the port (network order) in `*port` when given; false on
// another bind error (logged) or after 200 busy ports. Worker thread.
bool BindRandomPort(platform::SocketHandle socket, uint16_t* port);
// The same with the ports drawn by `draw` (host order), for tests.
bool BindRandomPortWith(platform::SocketHandle socket, uint16_t* port,
                        const std::function<uint16_t()>& draw);

// Sets the send buffer to `send_size` bytes and the receive buffer to 4 MiB
// (or the system's cap), logging the sizes before and after; failures of the
// options are ignored.
void AdjustSocketBuff(platform::SocketHandle socket, int32_t send_size);

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_UTILS_H_
