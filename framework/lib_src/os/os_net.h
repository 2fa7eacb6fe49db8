// Network address texts ("proto://host:port?key=value&...") and connections
// opened from them, for the in-house libraries.
#ifndef VELK_FRAMEWORK_OS_OS_NET_H_
#define VELK_FRAMEWORK_OS_OS_NET_H_

#include <cstdint>

#include "framework/lib_src/os/os_socket.h"

inline constexpr int OS_NET_PROTO_LEN = 16;
inline constexpr int OS_NET_HOST_LEN = 128;
inline constexpr int OS_NET_KEY_LEN = 32;
inline constexpr int OS_NET_VALUE_LEN = 256;
inline constexpr int OS_NET_MAX_PARAMS = 16;

enum os_net_proto_id {
  OS_NET_PROTO_TCP = 1,
  OS_NET_PROTO_UDP = 2,
  OS_NET_PROTO_UNIX = 3,
  OS_NET_PROTO_PIPE = 4,
  OS_NET_PROTO_FILE = 5,
  OS_NET_PROTO_SHM = 6,
  OS_NET_PROTO_THTTP = 7,
};

struct os_net_param {
  char key[OS_NET_KEY_LEN];
  char value[OS_NET_VALUE_LEN];
};

struct os_net_address {
  char proto[OS_NET_PROTO_LEN];
  char host[OS_NET_HOST_LEN];
  int32_t param_count;
  os_net_param params[OS_NET_MAX_PARAMS];
};

struct os_net_proto {
  const char* name;
  int id;
};

// 0, or -1 when a part breaks its field's limit. A list of more than 16
// parameters is refused rather than cut.
int os_net_parse_address(const char* text, os_net_address* out);

// "host[:port]" into a socket address; a host of digits and dots must be a
// valid dotted address (no name look-up then). 0 or -1.
int os_net_str2inet(const char* host, os_sockaddr_in* out);

// The row of the protocol table with exactly that name, or null.
const os_net_proto* os_net_find_proto(const char* name);

// A socket that fits the protocol (tcp, thttp: stream; udp: datagram; unix:
// local stream), or -1.
int os_net_socket(const os_net_address* address, const os_net_proto* proto);

// A connected, non-blocking socket for "tcp" and "udp" texts, or -1.
int os_net_open(const char* text, int timeout_ms);
int os_net_close(int socket);

int os_net_recv(int socket, void* buffer, int size, int timeout_ms);
int os_net_send(int socket, const void* data, int length, int timeout_ms);
int os_net_send_all(int socket, const void* data, int length, int timeout_ms);
int os_net_set_nonblock(int socket, int on);

#endif  // VELK_FRAMEWORK_OS_OS_NET_H_
