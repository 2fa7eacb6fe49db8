/*
 * Wraps the system's socket calls so that callers get plain values and an optional error number
 * instead of reading errno themselves. Addresses and ports pass through in network order,
 * unconverted in both directions. The bound sockets are built by one shared helper on top of the
 * plain creation calls, and the waits on one or several sockets translate poll's answer. No state
 * is kept between calls: a socket belongs to the caller once it is returned, and a helper that
 * fails after creating one closes it first.
 */
#include "platform/socket_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace velk::platform {
namespace {

// Reads errno, so it must directly follow the call that produced `s`.
SocketHandle Checked(int s, int* error) {
  if (s < 0) {
    if (error != nullptr) *error = errno;
    return kInvalidSocket;
  }
  return s;
}

// Takes both values in network order and stores them without swapping; a host-order port would
// reach the wrong one.
sockaddr_in Ipv4(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = port;
  sa.sin_addr.s_addr = address;
  return sa;
}

// Looks at errno when `rc` is negative, so nothing that may change errno can run between the poll
// and this call.
SocketWaitResult FromPoll(int rc) {
  if (rc > 0) return SocketWaitResult::kReady;
  if (rc == 0) return SocketWaitResult::kTimedOut;
  return errno == EINTR ? SocketWaitResult::kInterrupted
                        : SocketWaitResult::kFailed;
}

// Binds `s` (and starts listening when `listen`); closes it on failure.
SocketHandle BindIpv4(SocketHandle s, uint32_t address, uint16_t port,
                      bool listen, uint16_t* bound_port, int* error) {
  // A failed creation passes straight through; its error was already stored by the creating call.
  if (s == kInvalidSocket) return s;
  sockaddr_in sa = Ipv4(address, port);
  socklen_t len = sizeof(sa);
  // The order matters: listen needs the bound address, and getsockname then overwrites `sa` with
  // the real one. With port 0 asked for, that is how the port the system picked becomes known.
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      (listen && ::listen(s, 16) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // Saved before the close, which may change errno.
    if (error != nullptr) *error = errno;
    CloseSocket(s);
    return kInvalidSocket;
  }
  if (bound_port != nullptr) *bound_port = sa.sin_port;
  return s;
}

}  // namespace

SocketHandle CreateUdpSocket(int* error) {
  return Checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP),
                 error);
}

SocketHandle CreateLocalSocket(bool stream, int* error) {
  return Checked(
      ::socket(AF_UNIX, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0),
      error);
}

bool SetSocketNonBlocking(SocketHandle socket, bool on, int* error) {
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  // Changes one bit of the flags just read, so the socket's other status flags survive.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(socket, F_SETFL, flags) < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

bool GetSocketKind(SocketHandle socket, SocketKind* kind, int* error) {
  int type = 0;
  socklen_t len = sizeof(type);
  if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  switch (type) {
    case SOCK_STREAM:
      *kind = SocketKind::kStream;
      break;
    case SOCK_DGRAM:
      *kind = SocketKind::kDatagram;
      break;
    case SOCK_SEQPACKET:
      *kind = SocketKind::kSeqPacket;
      break;
    default:
      *kind = SocketKind::kUnknown;
  }
  return true;
}

// Returns the error as its value, not through a pointer. On a non-blocking socket EINPROGRESS
// means the connect is still running: wait for writability, then ask PendingSocketError how it
// ended.
int ConnectIpv4(SocketHandle socket, uint32_t address, uint16_t port) {
  sockaddr_in sa = Ipv4(address, port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
    return 0;
  }
  return errno;
}

SocketWaitResult WaitSocket(SocketHandle socket, SocketWaitFor what,
                            int timeout_ms) {
  pollfd pfd{};
  pfd.fd = socket;
  // poll reports errors and hang-ups without being asked, so neither needs a bit here.
  pfd.events = what == SocketWaitFor::kRead ? POLLIN : POLLOUT;
  return FromPoll(::poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms));
}

// Reading SO_ERROR also clears it, so a second call does not see the same error again. A failure
// of the query itself comes back the same way as a pending error.
int PendingSocketError(SocketHandle socket) {
  int pending = 0;
  socklen_t len = sizeof(pending);
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    return errno;
  }
  return pending;
}

SocketWaitResult WaitAnyReadable(const SocketHandle* sockets, int count,
                                 int timeout_ms, bool* readable) {
  // A negative count becomes an empty list; poll then only sleeps for the time-out.
  std::vector<pollfd> fds(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) {
    fds[i].fd = sockets[i];
    fds[i].events = POLLIN;
  }
  int rc = ::poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms);
  for (int i = 0; i < count; ++i) {
    // Errors and hang-ups count as readable, so the next receive on that socket reports them.
    // After a time-out or a failed poll each flag is set to false.
    readable[i] = rc > 0 && (fds[i].revents & (POLLIN | POLLERR | POLLHUP));
  }
  return FromPoll(rc);
}

// On a stream, 0 for a non-empty buffer means the peer has finished sending; on a datagram socket
// it is an empty datagram. `*error` is written only for a negative answer.
long ReceiveOnce(SocketHandle socket, void* buffer, size_t size, int* error) {
  ssize_t n = ::recv(socket, buffer, size, 0);
  if (n < 0 && error != nullptr) *error = errno;
  return n;
}

long SendOnce(SocketHandle socket, const void* data, size_t size, int* error) {
  // May take fewer bytes than given on a stream, so the caller must send the rest. With
  // MSG_NOSIGNAL a closed peer gives EPIPE, not a signal that would end the process.
  ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
  if (n < 0 && error != nullptr) *error = errno;
  return n;
}

// POSIX lets the two values differ, so both are tested.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

SocketHandle BindUdp(uint32_t address, uint16_t port, uint16_t* bound_port,
                     int* error) {
  return BindIpv4(CreateUdpSocket(error), address, port, false, bound_port,
                  error);
}

SocketHandle ListenTcp(uint32_t address, uint16_t port, uint16_t* bound_port,
                       int* error) {
  return BindIpv4(CreateTcpSocket(error), address, port, true, bound_port,
                  error);
}

SocketHandle AcceptOnce(SocketHandle listener, int* error) {
  // Close-on-exec is set in the same step as the accept, leaving no moment in which a child
  // process could inherit the descriptor. On Linux the new socket does not take over the
  // listener's non-blocking mode.
  return Checked(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), error);
}

long ReceiveFromIpv4(SocketHandle socket, void* buffer, size_t size,
                     uint32_t* address, uint16_t* port, int* error) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  ssize_t n = ::recvfrom(socket, buffer, size, 0,
                         reinterpret_cast<sockaddr*>(&sa), &len);
  // On failure `*address` and `*port` keep their old values.
  if (n < 0) {
    if (error != nullptr) *error = errno;
    return n;
  }
  if (address != nullptr) *address = sa.sin_addr.s_addr;
  if (port != nullptr) *port = sa.sin_port;
  return n;
}

bool EnableArrivalStamps(SocketHandle socket, int* error) {
  const int on = 1;
  // SO_TIMESTAMP stamps in wall-clock time with microseconds, which is why the reader compares
  // against CLOCK_REALTIME.
  if (::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0) {
    return true;
  }
  if (error != nullptr) *error = errno;
  return false;
}

long ReceiveFromIpv4Waited(SocketHandle socket, void* buffer, size_t size,
                           uint32_t* address, uint16_t* port,
                           uint64_t* waited_us, int* error) {
  sockaddr_in sa{};
  iovec part{buffer, size};
  // Room for exactly one timeval message, aligned for the header that the CMSG macros read in
  // place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
  msghdr message{};
  message.msg_name = &sa;
  message.msg_namelen = sizeof sa;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket, &message, 0);
  if (n < 0) {
    if (error != nullptr) *error = errno;
    return n;
  }
  if (address != nullptr) *address = sa.sin_addr.s_addr;
  if (port != nullptr) *port = sa.sin_port;
  // A caller that wants no waiting time skips the walk over the control messages.
  if (waited_us == nullptr) return n;
  *waited_us = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMP) continue;
    timeval stamp{};
    // Copied out because the payload is not guaranteed to be aligned for a timeval.
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The microsecond part may be negative and borrows from the seconds: a stamp of 10 s 900000 us
    // read at 11 s 200000 us gives 1000000 - 700000 = 300000 us.
    const int64_t waited =
        (static_cast<int64_t>(now.tv_sec) - stamp.tv_sec) * 1000000 +
        (now.tv_nsec / 1000 - stamp.tv_usec);
    // A clock set back meanwhile is no wait at all.
    *waited_us = waited > 0 ? static_cast<uint64_t>(waited) : 0;
  }
  return n;
}

long SendToIpv4(SocketHandle socket, const void* data, size_t size,
                uint32_t address, uint16_t port, int* error) {
  sockaddr_in sa = Ipv4(address, port);
  ssize_t n = ::sendto(socket, data, size, MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  if (n < 0 && error != nullptr) *error = errno;
  return n;
}

namespace {

// The most datagrams one system call takes: a batch's headers and addresses
// live on the stack.
constexpr int kBatchLimit = 64;

}  // namespace

// Fills entries from the front and touches `size`, `truncated`, `address` and `port` only in those
// that received something. A request for 100 is cut to 64, so a full batch may leave more in the
// queue and the caller should ask again.
int ReceiveBatchIpv4(SocketHandle socket, ReceivedDatagramIpv4* datagrams,
                     int count, int* error) {
  if (count > kBatchLimit) count = kBatchLimit;
  if (count <= 0) return 0;
  mmsghdr headers[kBatchLimit];
  iovec parts[kBatchLimit];
  sockaddr_in senders[kBatchLimit];
  for (int i = 0; i < count; ++i) {
    parts[i] = {datagrams[i].data, datagrams[i].capacity};
    headers[i] = {};
    headers[i].msg_hdr.msg_name = &senders[i];
    // The system overwrites this length with that of the sender's address, so it is set afresh for
    // each call.
    headers[i].msg_hdr.msg_namelen = sizeof(senders[i]);
    headers[i].msg_hdr.msg_iov = &parts[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in.
  const int n = ::recvmmsg(socket, headers, static_cast<unsigned>(count),
                           MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    // The bytes stored, at most `capacity`; the part of a longer datagram that did not fit is
    // gone.
    datagrams[i].size = headers[i].msg_len;
    datagrams[i].truncated = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    datagrams[i].address = senders[i].sin_addr.s_addr;
    datagrams[i].port = senders[i].sin_port;
  }
  return n;
}

// `at` is the next datagram to try and `sent` counts those that left; they drift apart by one for
// each datagram passed over. With the second of four refused, the first call sends one, the next
// fails at the second, and a third sends the last two: 3 is returned.
int SendBatchIpv4(SocketHandle socket, const OutgoingDatagramIpv4* datagrams,
                  int count, int* error) {
  int sent = 0;
  int at = 0;
  while (at < count) {
    // 130 datagrams go out as 64, 64 and 2 when nothing is refused.
    const int batch = count - at < kBatchLimit ? count - at : kBatchLimit;
    mmsghdr headers[kBatchLimit];
    iovec parts[kBatchLimit];
    sockaddr_in peers[kBatchLimit];
    for (int i = 0; i < batch; ++i) {
      const OutgoingDatagramIpv4& d = datagrams[at + i];
      peers[i] = Ipv4(d.address, d.port);
      // iovec has no const form; a send only reads through this pointer.
      parts[i] = {const_cast<uint8_t*>(d.data), d.size};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &peers[i];
      headers[i].msg_hdr.msg_namelen = sizeof(peers[i]);
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int n =
        ::sendmmsg(socket, headers, static_cast<unsigned>(batch), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
      at += n;
      // A batch may be taken only in part, so the headers are rebuilt from the new `at`, not
      // reused.
      continue;
    }
    // The system stops a batch at the first datagram it cannot send; that
    // one is lost, as it would be on its own, and the rest go on.
    if (error != nullptr) *error = errno;
    // Stepping over the refused datagram is also what ends the loop when each send fails.
    ++at;
  }
  return sent;
}

bool BindSocketIpv4(SocketHandle socket, uint32_t address, uint16_t port,
                    int* error) {
  sockaddr_in sa = Ipv4(address, port);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

bool IsAddressInUse(int error) { return error == EADDRINUSE; }

namespace {

// One body for both ends of a socket; asking for the peer of an unconnected socket fails with
// ENOTCONN. The outputs are written only on success.
bool NameOf(bool peer, SocketHandle socket, uint32_t* address, uint16_t* port,
            int* error) {
  sockaddr_in sa{};
  socklen_t size = sizeof(sa);
  sockaddr* out = reinterpret_cast<sockaddr*>(&sa);
  if ((peer ? ::getpeername(socket, out, &size)
            : ::getsockname(socket, out, &size)) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  if (address != nullptr) *address = sa.sin_addr.s_addr;
  if (port != nullptr) *port = sa.sin_port;
  return true;
}

}  // namespace

bool LocalAddressIpv4(SocketHandle socket, uint32_t* address, uint16_t* port,
                      int* error) {
  return NameOf(false, socket, address, port, error);
}

bool PeerAddressIpv4(SocketHandle socket, uint32_t* address, uint16_t* port,
                     int* error) {
  return NameOf(true, socket, address, port, error);
}

bool SetTcpNoDelay(SocketHandle socket, int* error) {
  const int on = 1;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

int PollSockets(PollEntry* entries, size_t count, int timeout_ms, int* error) {
  // A worker's usual wait fits on the stack: a wait that takes no
  // allocation of its own.
  constexpr size_t kOnStack = 64;
  std::array<pollfd, kOnStack> on_stack;
  std::vector<pollfd> on_heap;
  pollfd* fds = on_stack.data();
  // Up to 64 entries stay in the array; 65 or more move to the heap, and `fds` hides the
  // difference from the code below.
  if (count > kOnStack) {
    on_heap.resize(count);
    fds = on_heap.data();
  }
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = entries[i].socket;
    // With neither wish set the entry is still watched for errors, which poll reports regardless.
    fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) |
                                       (entries[i].want_write ? POLLOUT : 0));
    // Cleared before the wait, so a return of -1 leaves no results of an earlier wait behind.
    entries[i].readable = entries[i].writable = entries[i].failed = false;
  }
  const int rc = ::poll(fds, count, timeout_ms < 0 ? -1 : timeout_ms);
  if (rc < 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  int ready = 0;
  for (size_t i = 0; i < count; ++i) {
    const short got = fds[i].revents;
    PollEntry& entry = entries[i];
    entry.failed = (got & (POLLERR | POLLNVAL)) != 0;
    // A hang-up without an error counts as readable: the read that follows drains what is left and
    // then sees the end of the stream.
    entry.readable = entry.want_read &&
                     ((got & POLLIN) || ((got & POLLHUP) && !entry.failed));
    // A refused connect may raise POLLOUT together with POLLERR; the error wins, so the caller
    // does not take the socket for connected.
    entry.writable = entry.want_write && (got & POLLOUT) && !entry.failed;
    // Counts entries, not conditions: one that is both readable and writable adds one.
    if (entry.readable || entry.writable || entry.failed) ++ready;
  }
  return ready;
}

}  // namespace velk::platform
