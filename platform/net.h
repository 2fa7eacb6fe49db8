// TCP sockets and IPv4 name resolution, the socket services the service layer
// and the peer-to-peer code ask for. Errors come back as errno values.
#ifndef VELK_PLATFORM_NET_H_
#define VELK_PLATFORM_NET_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// A new IPv4 TCP socket; kInvalidSocket with `*error` set on failure.
SocketHandle CreateTcpSocket(int* error);

// Switches the socket to non-blocking mode; false with `*error` on failure.
bool SetNonBlocking(SocketHandle socket, int* error);

void CloseSocket(SocketHandle socket);

enum class SocketBuffer { kSend, kReceive };

// Sets or reads the size of one of the socket's buffers.
bool SetSocketBufferSize(SocketHandle socket, SocketBuffer which, int size,
                         int* error);
bool GetSocketBufferSize(SocketHandle socket, SocketBuffer which, int* size,
                         int* error);

// Parses a dotted IPv4 address into network byte order.
bool ParseDottedIpv4(const std::string& text, uint32_t* address);

// Resolves a host name to its IPv4 addresses (network byte order), in the
// resolver's order. False with `*error` (a resolver code) when the lookup
// itself fails; true with an empty list when the name has no IPv4 address.
//
// With `stop`, the lookup runs on a thread of its own and the call gives it
// up within 20 ms of `*stop` turning true (false, EAI_CANCELED): a resolver
// that never answers holds up no quit. A lookup given up runs on to its end
// on its thread, which owns all it touches, and the shared object of this
// code then stays loaded to the end of the process, so that no thread runs
// in an unloaded library. While 16 such lookups still run, a call with `stop`
// starts none (false, EAI_AGAIN).
bool ResolveIpv4(const std::string& host, std::vector<uint32_t>* addresses,
                 int* error, const std::atomic<bool>* stop = nullptr);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_NET_H_
