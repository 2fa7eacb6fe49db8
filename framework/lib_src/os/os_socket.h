// IPv4 and local sockets with time-outs for the in-house libraries. Every
// call answers 0 or a positive count on success. Receives and sends tell an
// empty round (0) from a closed peer (-3) and a hard error (-2), so pollers
// can keep calling on 0.
#ifndef VELK_FRAMEWORK_OS_OS_SOCKET_H_
#define VELK_FRAMEWORK_OS_OS_SOCKET_H_

#include <cstdint>

inline constexpr int OS_SOCK_STREAM = 1;
inline constexpr int OS_SOCK_DGRAM = 2;

// Family 2, port and address in network order.
struct os_sockaddr_in {
  uint16_t sin_family;
  uint16_t sin_port;
  uint32_t sin_addr;
};

// The socket layer needs no start-up here; the calls keep their results so
// every start-up stays balanced by one clean-up.
int os_socket_startup(int major, int minor);
int os_socket_cleanup();

// -1 on failure. `type` of a local socket: OS_SOCK_STREAM or OS_SOCK_DGRAM.
int os_socket_tcp();
int os_socket_udp();
int os_socket_unix(int type);
int os_socket_close(int socket);

int os_socket_set_nonblock(int socket, int on);
int os_socket_set_sndbuf(int socket, int bytes);
// OS_SOCK_STREAM, OS_SOCK_DGRAM (or 5 for a packet socket) in `*type`.
int os_socket_get_type(int socket, int* type);

// 0 connected, 1 the time ran out, -1 the wait failed or the socket reported
// an error. -1 as the time-out waits without limit.
int os_wait_connect(int socket, int timeout_ms);
int os_socket_connect(int socket, const os_sockaddr_in* address, int length,
                      int timeout_ms);

int os_socket_recv(int socket, void* buffer, int size, int timeout_ms);
int os_socket_send(int socket, const void* data, int length, int timeout_ms);
// Sends until everything is out, the time runs out or an error ends it;
// answers the total sent.
int os_socket_send_all(int socket, const void* data, int length,
                       int timeout_ms);

// Waits up to `timeout_ms` until one of `count` sockets is readable and sets
// `ready[i]` to 1 for each readable one. The count of readable sockets, 0
// when the time ran out, -1 when the wait failed.
int os_socket_wait_readable(const int* sockets, int count, int timeout_ms,
                            int* ready);

#endif  // VELK_FRAMEWORK_OS_OS_SOCKET_H_
