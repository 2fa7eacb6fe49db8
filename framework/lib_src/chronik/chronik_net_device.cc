// The network device: each message is sent whole to one TCP or UDP peer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/lib_src/chronik/chronik_device.h"
#include "framework/lib_src/os/os_net.h"
#include "framework/lib_src/os/os_socket.h"

namespace {

constexpr int32_t kDefaultGather = 10240000;

// Stores the socket and its type on success only; on -1 both keep their earlier values.
int Connect(ChronikNetState* state) {
  const CHRONIKDevNet* settings = state->settings;
  if (settings->Url[0] == '\0') return -1;
  char url[sizeof(settings->Url) + 1];
  // The precision bounds the read to the field, so a Url that fills it without a terminator still
  // ends up terminated in the copy.
  std::snprintf(url, sizeof(url), "%.*s",
                static_cast<int>(sizeof(settings->Url)), settings->Url);
  int socket = os_net_open(url, settings->ConnTimeout);
  if (socket < 0) return -1;
  os_net_set_nonblock(socket, 1);
  int type = 0;
  os_socket_get_type(socket, &type);
  if (settings->SendBuff >= 1) os_socket_set_sndbuf(socket, settings->SendBuff);
  state->socket = socket;
  state->socket_type = type;
  return 0;
}

void CloseSocket(ChronikNetState* state) {
  if (state->socket >= 0) os_net_close(state->socket);
  state->socket = -1;
}

}  // namespace

int chronik_net_init(ChronikNetState* state, CHRONIKDevNet* settings) {
  *state = ChronikNetState{};
  state->settings = settings;
  // The default is written back into the caller's settings, not just into the state.
  if (settings->BuffSize < 1) settings->BuffSize = kDefaultGather;
  state->gather = static_cast<char*>(chronik_calloc(settings->BuffSize, 1));
  if (state->gather == nullptr) return -1;
  state->gather_size = settings->BuffSize;
  if (Connect(state) != 0) {
    std::printf("connect net url %.128s fail\n", settings->Url);
    std::fflush(stdout);
    chronik_net_fini(state);
    return CHRONIK_ERR_NET_CONNECT;
  }
  return 0;
}

int chronik_net_write(ChronikNetState* state, const ChronikBuf* bufs,
                      int count) {
  const CHRONIKDevNet* settings = state->settings;
  state->last_sent = 0;
  // A MaxRetry of 0 sets no limit. Otherwise reconnects counts the attempts since init, whether or
  // not they succeeded.
  if (state->socket < 0 && settings->AutoReconnect &&
      (settings->MaxRetry == 0 || state->reconnects < settings->MaxRetry)) {
    ++state->reconnects;
    Connect(state);
  }
  if (state->socket < 0) return -1;
  const void* data = nullptr;
  size_t length = 0;
  if (count == 1) {
    data = bufs[0].data;
    length = bufs[0].len;
  } else {
    size_t room = static_cast<size_t>(state->gather_size);
    for (int i = 0; i < count && length < room; ++i) {
      // Parts are joined so that one send carries the message, and what exceeds the gather buffer
      // is cut: with room for 10 bytes, parts of 6 and 8 give 6 + 4.
      size_t part = bufs[i].len < room - length ? bufs[i].len : room - length;
      std::memcpy(state->gather + length, bufs[i].data, part);
      length += part;
    }
    data = state->gather;
  }
  if (length > INT32_MAX) return -1;
  int sent = os_net_send_all(state->socket, data, static_cast<int>(length),
                             settings->SendTimeout);
  if (sent == static_cast<int>(length)) {
    state->last_sent = 1;
    return sent;
  }
  // A stream may have taken part of the message, and the next one would then follow a fragment, so
  // the connection is dropped. A datagram socket has no such carry-over and stays open.
  if (state->socket_type == OS_SOCK_STREAM) CloseSocket(state);
  return -1;
}

// May be called again after a failed init: the pointer and the socket are reset once released.
void chronik_net_fini(ChronikNetState* state) {
  std::free(state->gather);
  state->gather = nullptr;
  CloseSocket(state);
}
