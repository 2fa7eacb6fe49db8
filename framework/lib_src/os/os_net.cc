/*
 * Splits address texts into protocol, host and parameters, and opens sockets from them.
 * os_net_open runs the whole path: it parses the text, finds the protocol's row, creates a socket,
 * makes it non-blocking, resolves the host and connects. The caller owns a socket only when that
 * succeeds, as a later failure closes it. The receive and send calls hand their arguments to the
 * socket layer unchanged.
 */
#include "framework/lib_src/os/os_net.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/lib_src/os/os_inet.h"
#include "platform/net.h"

namespace {

// Constant rows with static lifetime, so the pointers os_net_find_proto returns stay valid. A row
// here does not promise a socket: pipe, file and shm are found by name and then refused by
// os_net_socket.
constexpr os_net_proto kProtocols[] = {
    {"tcp", OS_NET_PROTO_TCP},     {"udp", OS_NET_PROTO_UDP},
    {"unix", OS_NET_PROTO_UNIX},   {"pipe", OS_NET_PROTO_PIPE},
    {"file", OS_NET_PROTO_FILE},   {"shm", OS_NET_PROTO_SHM},
    {"thttp", OS_NET_PROTO_THTTP},
};

// Copies [begin, begin + length) with its NUL into a field of `capacity`
// bytes; false when it does not fit.
bool CopyField(const char* begin, size_t length, char* field, size_t capacity) {
  // Equality fails too, because the NUL needs a byte: the 16-byte proto field takes at most 15
  // characters.
  if (length >= capacity) return false;
  std::memcpy(field, begin, length);
  field[length] = '\0';
  return true;
}

// Appends to out->params and needs param_count to start at 0, which the caller's memset ensures. A
// parameter is counted only once its key and value both fit.
bool ParseParams(const char* text, os_net_address* out) {
  const char* p = text;
  while (*p != '\0') {
    const char* end = std::strchr(p, '&');
    size_t length =
        end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == 0) break;  // "a=1&&b=2": the empty segment ends the list
    // This comes after the empty-segment test, so sixteen parameters with a trailing "&" pass and
    // only a real seventeenth is refused.
    if (out->param_count == OS_NET_MAX_PARAMS) return false;
    os_net_param& param = out->params[out->param_count];
    // The search stays inside the segment, so "flag&a=1" does not lend its "=" to flag. The first
    // "=" splits: "k=a=b" gives the value "a=b".
    const char* eq = static_cast<const char*>(std::memchr(p, '=', length));
    size_t key_length = eq != nullptr ? static_cast<size_t>(eq - p) : length;
    if (!CopyField(p, key_length, param.key, sizeof(param.key))) return false;
    // Without "=" the value starts at the segment's end, which makes its length 0.
    const char* value = eq != nullptr ? eq + 1 : p + length;
    size_t value_length = static_cast<size_t>(p + length - value);
    if (!CopyField(value, value_length, param.value, sizeof(param.value))) {
      return false;
    }
    ++out->param_count;
    if (end == nullptr) break;
    p = end + 1;
  }
  return true;
}

}  // namespace

int os_net_parse_address(const char* text, os_net_address* out) {
  if (text == nullptr || out == nullptr) return -1;
  // Zeroing gives an empty parameter list and empty texts. After a failure the structure may hold
  // the parts parsed up to then.
  std::memset(out, 0, sizeof(*out));
  const char* rest = text;
  if (const char* sep = std::strstr(text, "://")) {
    size_t length = static_cast<size_t>(sep - text);
    if (length == 0 ||
        !CopyField(text, length, out->proto, sizeof(out->proto))) {
      return -1;
    }
    rest = sep + 3;
  } else {
    std::strcpy(out->proto, "tcp");
  }
  const char* query = std::strchr(rest, '?');
  size_t host_length =
      query != nullptr ? static_cast<size_t>(query - rest) : std::strlen(rest);
  if (!CopyField(rest, host_length, out->host, sizeof(out->host))) return -1;
  if (query != nullptr && !ParseParams(query + 1, out)) return -1;
  return 0;
}

int os_net_str2inet(const char* host, os_sockaddr_in* out) {
  if (host == nullptr || out == nullptr) return -1;
  const char* colon = std::strchr(host, ':');
  size_t name_length =
      colon != nullptr ? static_cast<size_t>(colon - host) : std::strlen(host);
  char name[OS_NET_HOST_LEN];
  if (!CopyField(host, name_length, name, sizeof(name))) return -1;
  unsigned long port = 0;
  if (colon != nullptr) {
    char* end = nullptr;
    const char* digits = colon + 1;
    // strtoul would skip blanks and accept a sign, so the first character must be a digit.
    if (*digits < '0' || *digits > '9') return -1;
    port = std::strtoul(digits, &end, 10);
    // A number too large for strtoul comes back as its maximum and fails the 65535 limit as well.
    if (*end != '\0' || port > 65535) return -1;
  }
  uint32_t address = 0;
  // An empty name counts as numeric and then fails in the parser, so ":80" gives -1 without a
  // look-up.
  if (os_is_numeric_host(name)) {
    if (os_inet_aton(name, &address) != 1) return -1;
  } else {
    std::vector<uint32_t> found;
    int error = 0;
    if (!velk::platform::ResolveIpv4(name, &found, &error) || found.empty()) {
      return -1;
    }
    address = found.front();
  }
  std::memset(out, 0, sizeof(*out));
  out->sin_family = OS_AF_INET;
  // Swaps the two bytes: 8000 is 0x1F40 and becomes 0x401F, which a little-endian machine stores
  // as 1F 40, the network order.
  out->sin_port = static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
  out->sin_addr = address;
  return 0;
}

const os_net_proto* os_net_find_proto(const char* name) {
  if (name == nullptr) return nullptr;
  for (const os_net_proto& row : kProtocols) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

int os_net_socket(const os_net_address* address, const os_net_proto* proto) {
  if (address == nullptr || proto == nullptr) return -1;
  switch (proto->id) {
    case OS_NET_PROTO_TCP:
    case OS_NET_PROTO_THTTP:
      return os_socket_tcp();
    case OS_NET_PROTO_UDP:
      return os_socket_udp();
    case OS_NET_PROTO_UNIX:
      return os_socket_unix(OS_SOCK_STREAM);
    default:
      return -1;
  }
}

int os_net_open(const char* text, int timeout_ms) {
  os_net_address address;
  if (os_net_parse_address(text, &address) != 0) return -1;
  const os_net_proto* proto = os_net_find_proto(address.proto);
  if (proto == nullptr) return -1;
  int socket = os_net_socket(&address, proto);
  if (socket < 0) return -1;
  bool connected = false;
  // Non-blocking mode has to come before the connect, so that the connect returns at once and
  // timeout_ms limits the wait. Protocols other than tcp and udp leave connected false, so a thttp
  // or unix socket is closed again below.
  if (os_socket_set_nonblock(socket, 1) == 0 &&
      (proto->id == OS_NET_PROTO_TCP || proto->id == OS_NET_PROTO_UDP)) {
    os_sockaddr_in inet{};
    connected = os_net_str2inet(address.host, &inet) == 0 &&
                os_socket_connect(socket, &inet, sizeof(inet), timeout_ms) == 0;
  }
  if (!connected) {
    os_socket_close(socket);
    return -1;
  }
  return socket;
}

int os_net_close(int socket) { return os_socket_close(socket); }

int os_net_recv(int socket, void* buffer, int size, int timeout_ms) {
  return os_socket_recv(socket, buffer, size, timeout_ms);
}

int os_net_send(int socket, const void* data, int length, int timeout_ms) {
  return os_socket_send(socket, data, length, timeout_ms);
}

int os_net_send_all(int socket, const void* data, int length, int timeout_ms) {
  return os_socket_send_all(socket, data, length, timeout_ms);
}

int os_net_set_nonblock(int socket, int on) {
  return os_socket_set_nonblock(socket, on);
}
