// Socket helpers that the HTTP tunnel and the peer-to-peer code share, and the
// decimal text of 64-bit ids.
#ifndef VELK_SHARE_SERVICE_SOCKET_UTILS_H_
#define VELK_SHARE_SERVICE_SOCKET_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

namespace velk::service {

using Socket = platform::SocketHandle;

// A new non-blocking IPv4 TCP socket in `*out`; false (nothing created) with
// a null target or when the system refuses.
bool CreateNonBlockTcpSocket(Socket* out);

// IPv4 addresses of `domain` in network byte order. A dotted address is
// answered without a lookup. True also when the name has no IPv4 address.
bool GetIpFromDomain(const std::string& domain, std::vector<uint32_t>* out);

// Enlarges both buffers of the socket to 256 KiB and logs the outcome.
void SetSocketBufferSizes(Socket socket);

std::string UInt64ToString(uint64_t value);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SOCKET_UTILS_H_
