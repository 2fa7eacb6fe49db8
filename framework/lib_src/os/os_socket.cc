/*
 * Puts the platform layer's sockets behind plain int results, where 0 from a receive or send means
 * nothing moved yet and negative values mean failure. Receive and send first wait up to the
 * timeout, unless it is 0, and then try once. os_socket_send_all repeats that wait and try until
 * all bytes are out. Connecting starts the attempt and leaves the waiting to os_wait_connect.
 */
#include "framework/lib_src/os/os_socket.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "framework/lib_src/os/os_inet.h"
#include "platform/net.h"
#include "platform/socket_io.h"

namespace {

namespace pf = velk::platform;

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The receive and send pauses apply when a socket was reported ready but the call would still
// block. They keep a caller that retries at once from spinning.
constexpr int kRecvRetrySleepMs = 100;
constexpr int kSendRetrySleepMs = 200;
constexpr int kSendAllBlockedSleepMs = 20;
constexpr int kSendAllUnlimitedRoundMs = 500;

}  // namespace

int os_socket_startup(int /*major*/, int /*minor*/) { return 0; }

int os_socket_cleanup() { return 0; }

int os_socket_tcp() { return pf::CreateTcpSocket(nullptr); }

int os_socket_udp() { return pf::CreateUdpSocket(nullptr); }

int os_socket_unix(int type) {
  if (type != OS_SOCK_STREAM && type != OS_SOCK_DGRAM) return -1;
  return pf::CreateLocalSocket(type == OS_SOCK_STREAM, nullptr);
}

int os_socket_close(int socket) {
  if (socket < 0) return -1;
  pf::CloseSocket(socket);
  return 0;
}

int os_socket_set_nonblock(int socket, int on) {
  return pf::SetSocketNonBlocking(socket, on != 0, nullptr) ? 0 : -1;
}

int os_socket_set_sndbuf(int socket, int bytes) {
  return pf::SetSocketBufferSize(socket, pf::SocketBuffer::kSend, bytes,
                                 nullptr)
             ? 0
             : -1;
}

int os_socket_get_type(int socket, int* type) {
  pf::SocketKind kind = pf::SocketKind::kUnknown;
  if (type == nullptr || !pf::GetSocketKind(socket, &kind, nullptr)) return -1;
  switch (kind) {
    case pf::SocketKind::kStream:
      *type = OS_SOCK_STREAM;
      break;
    case pf::SocketKind::kDatagram:
      *type = OS_SOCK_DGRAM;
      break;
    case pf::SocketKind::kSeqPacket:
      *type = 5;
      break;
    default:
      *type = 0;
  }
  return 0;
}

// Writable only means that the connection attempt has ended, so the pending error decides between
// 0 and -1. A timeout gives 1, which os_socket_connect turns into -1.
int os_wait_connect(int socket, int timeout_ms) {
  switch (pf::WaitSocket(socket, pf::SocketWaitFor::kWrite, timeout_ms)) {
    case pf::SocketWaitResult::kReady:
      return pf::PendingSocketError(socket) == 0 ? 0 : -1;
    case pf::SocketWaitResult::kTimedOut:
      return 1;
    default:
      return -1;
  }
}

int os_socket_connect(int socket, const os_sockaddr_in* address, int length,
                      int timeout_ms) {
  if (address == nullptr || length < static_cast<int>(sizeof(*address)) ||
      address->sin_family != OS_AF_INET) {
    return -1;
  }
  int rc = pf::ConnectIpv4(socket, address->sin_addr, address->sin_port);
  // EISCONN means an earlier attempt already got through, so it counts as success.
  if (rc == 0 || rc == EISCONN) return 0;
  // On a non-blocking socket these codes say that the attempt is still running, not that it
  // failed.
  if (rc == EINPROGRESS || rc == EALREADY || pf::IsWouldBlock(rc)) {
    return os_wait_connect(socket, timeout_ms) == 0 ? 0 : -1;
  }
  return -1;
}

// Results: the byte count, 0 for nothing yet, -1 when the wait fails, -2 for bad arguments or a
// hard error, and -3 when the peer has closed.
int os_socket_recv(int socket, void* buffer, int size, int timeout_ms) {
  if (buffer == nullptr || size <= 0) return -2;
  if (timeout_ms != 0) {
    switch (pf::WaitSocket(socket, pf::SocketWaitFor::kRead, timeout_ms)) {
      case pf::SocketWaitResult::kReady:
        break;
      // An interrupted wait looks like a timeout to the caller, who can just call again.
      case pf::SocketWaitResult::kInterrupted:
      case pf::SocketWaitResult::kTimedOut:
        return 0;
      case pf::SocketWaitResult::kFailed:
        return -1;
    }
  }
  int error = 0;
  long n = pf::ReceiveOnce(socket, buffer, static_cast<size_t>(size), &error);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return -3;
  if (pf::IsWouldBlock(error)) {
    // With a timeout set, this pause comes on top of the wait, so the call can last about 100 ms
    // longer than timeout_ms.
    if (timeout_ms != 0) SleepMs(kRecvRetrySleepMs);
    return 0;
  }
  return -2;
}

int os_socket_send(int socket, const void* data, int length, int timeout_ms) {
  if (data == nullptr || length <= 0) return -2;
  if (timeout_ms != 0) {
    switch (pf::WaitSocket(socket, pf::SocketWaitFor::kWrite, timeout_ms)) {
      case pf::SocketWaitResult::kReady:
        break;
      case pf::SocketWaitResult::kTimedOut:
        return 0;
      // An interrupted wait ends here with -1, whereas os_socket_recv answers 0 for it.
      default:
        return -1;
    }
  }
  int error = 0;
  long n = pf::SendOnce(socket, data, static_cast<size_t>(length), &error);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return -3;
  if (pf::IsWouldBlock(error)) {
    if (timeout_ms != 0) SleepMs(kSendRetrySleepMs);
    return 0;
  }
  return -2;
}

int os_socket_send_all(int socket, const void* data, int length,
                       int timeout_ms) {
  // A timeout of 0 means a single attempt, which may send only part of the data.
  if (timeout_ms == 0) return os_socket_send(socket, data, length, 0);
  if (data == nullptr || length <= 0) return -2;
  const auto* bytes = static_cast<const char*>(data);
  int sent = 0;
  // The timeout limits each wait for room, not the whole call, so a slow reader that keeps making
  // room can stretch it. A negative timeout waits in rounds of 500 ms with no limit on their
  // number.
  const int round_ms = timeout_ms < 0 ? kSendAllUnlimitedRoundMs : timeout_ms;
  while (sent < length) {
    pf::SocketWaitResult waited =
        pf::WaitSocket(socket, pf::SocketWaitFor::kWrite, round_ms);
    if (waited == pf::SocketWaitResult::kFailed) return -1;
    if (waited != pf::SocketWaitResult::kReady) {
      // An interrupted wait starts again with a full round, even when a timeout is set.
      if (timeout_ms < 0 || waited == pf::SocketWaitResult::kInterrupted) {
        continue;
      }
      // Time is up: the result is the count so far, possibly 0, so callers must compare it with
      // length.
      break;
    }
    int error = 0;
    long n = pf::SendOnce(socket, bytes + sent,
                          static_cast<size_t>(length - sent), &error);
    if (n > 0) {
      sent += static_cast<int>(n);
    } else if (n == 0) {
      // If the first bytes have already gone out, their count is returned instead of -3.
      return sent > 0 ? sent : -3;
    } else if (pf::IsWouldBlock(error) || error == EINTR) {
      SleepMs(kSendAllBlockedSleepMs);
    } else {
      // A hard error hides how much was sent before it, as does the failed wait above, so the
      // caller cannot resume from the result.
      return -2;
    }
  }
  return sent;
}

int os_socket_wait_readable(const int* sockets, int count, int timeout_ms,
                            int* ready) {
  if (sockets == nullptr || ready == nullptr || count <= 0) return -1;
  std::unique_ptr<bool[]> flags(new bool[count]);
  pf::SocketWaitResult waited =
      pf::WaitAnyReadable(sockets, count, timeout_ms, flags.get());
  int n = 0;
  for (int i = 0; i < count; ++i) {
    // Each entry is stored as exactly 0 or 1, so their sum is the number of readable sockets.
    ready[i] = flags[i] ? 1 : 0;
    n += ready[i];
  }
  // The failure is looked at only after the loop, so ready has been overwritten even when the
  // result is -1.
  if (waited == pf::SocketWaitResult::kFailed) return -1;
  return n;
}
