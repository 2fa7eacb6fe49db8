// The socket calls of the in-house OS layer and of the loopback stand-ins:
// datagram and local sockets, connects that may be pending, single sends and
// receives, and waits with a time-out. Errors come back as errno values.
#ifndef VELK_PLATFORM_SOCKET_IO_H_
#define VELK_PLATFORM_SOCKET_IO_H_

#include <cstddef>
#include <cstdint>

#include "platform/net.h"

namespace velk::platform {

// A new IPv4 datagram socket; kInvalidSocket with `*error` on failure.
SocketHandle CreateUdpSocket(int* error);

// A new local (AF_UNIX) socket, stream or datagram.
SocketHandle CreateLocalSocket(bool stream, int* error);

enum class SocketKind { kUnknown, kStream, kDatagram, kSeqPacket };

// Switches non-blocking mode on or off.
bool SetSocketNonBlocking(SocketHandle socket, bool on, int* error);

// The type of an open socket; false with `*error` when it is not one.
bool GetSocketKind(SocketHandle socket, SocketKind* kind, int* error);

// Starts a connect to an IPv4 address (both values in network order).
// Answers 0 when connected at once, otherwise the errno (EINPROGRESS,
// EALREADY, EISCONN, ...).
int ConnectIpv4(SocketHandle socket, uint32_t address, uint16_t port);

enum class SocketWaitFor { kRead, kWrite };
enum class SocketWaitResult { kReady, kTimedOut, kInterrupted, kFailed };

// Waits until the socket is readable or writable; -1 waits without limit.
// A socket that reports an error or a hang-up counts as ready, so the next
// call on it shows what happened.
SocketWaitResult WaitSocket(SocketHandle socket, SocketWaitFor what,
                            int timeout_ms);

// The pending error of the socket (SO_ERROR), 0 when there is none.
int PendingSocketError(SocketHandle socket);

// Waits until one of `count` sockets is readable; `readable[i]` tells which.
SocketWaitResult WaitAnyReadable(const SocketHandle* sockets, int count,
                                 int timeout_ms, bool* readable);

// One receive or send. Answers the byte count, or -1 with `*error` set
// (EAGAIN when the call would block). Sends never raise SIGPIPE.
long ReceiveOnce(SocketHandle socket, void* buffer, size_t size, int* error);
long SendOnce(SocketHandle socket, const void* data, size_t size, int* error);

bool IsWouldBlock(int error);

// A datagram socket bound to `address`:`port` (network order; port 0 picks
// one), with the port it got in `*bound_port`.
SocketHandle BindUdp(uint32_t address, uint16_t port, uint16_t* bound_port,
                     int* error);

// A stream socket listening on `address`:`port` (network order; port 0
// picks one), and one accepted connection of it.
SocketHandle ListenTcp(uint32_t address, uint16_t port, uint16_t* bound_port,
                       int* error);
SocketHandle AcceptOnce(SocketHandle listener, int* error);

// One datagram with its sender, or -1 with `*error`.
long ReceiveFromIpv4(SocketHandle socket, void* buffer, size_t size,
                     uint32_t* address, uint16_t* port, int* error);
long SendToIpv4(SocketHandle socket, const void* data, size_t size,
                uint32_t address, uint16_t port, int* error);
// Has the system stamp each datagram's arrival on `socket`, for
// ReceiveFromIpv4Waited; false with `*error` when it cannot.
bool EnableArrivalStamps(SocketHandle socket, int* error);
// One datagram with its sender, as ReceiveFromIpv4, and in `*waited_us` how
// long it waited in the socket's queue (0 without a stamp, as on a socket
// whose stamps are not enabled); -1 with `*error`.
long ReceiveFromIpv4Waited(SocketHandle socket, void* buffer, size_t size,
                           uint32_t* address, uint16_t* port,
                           uint64_t* waited_us, int* error);

// One datagram of a batched receive: room for it, and what came.
struct ReceivedDatagramIpv4 {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t size = 0;         // the bytes received
  bool truncated = false;  // it was longer than `capacity` and was cut
  uint32_t address = 0;    // the sender (network order)
  uint16_t port = 0;
};

// One datagram of a batched send and where it goes (network order).
struct OutgoingDatagramIpv4 {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t address = 0;
  uint16_t port = 0;
};

// The datagrams waiting on a socket, up to `count`, in one call that does
// not wait: how many came, or -1 with `*error` (EAGAIN when none waits).
int ReceiveBatchIpv4(SocketHandle socket, ReceivedDatagramIpv4* datagrams,
                     int count, int* error);
// Sends `count` datagrams in order, in as few calls as the system allows; a
// datagram that cannot leave is passed over, as one send of it would fail
// alone. How many left; `*error` (may be null) gets the last failure's errno.
int SendBatchIpv4(SocketHandle socket, const OutgoingDatagramIpv4* datagrams,
                  int count, int* error);

// Binds an open socket to `address`:`port` (network order); the socket stays
// open on failure. False with `*error` (EADDRINUSE when the port is taken).
bool BindSocketIpv4(SocketHandle socket, uint32_t address, uint16_t port,
                    int* error);
bool IsAddressInUse(int error);

// The local address and port a socket is bound or connected to (network
// order); false with `*error`.
bool LocalAddressIpv4(SocketHandle socket, uint32_t* address, uint16_t* port,
                      int* error);
// The address and port of a connected socket's peer (network order).
bool PeerAddressIpv4(SocketHandle socket, uint32_t* address, uint16_t* port,
                     int* error);
// Sends small writes of a stream socket at once (TCP_NODELAY).
bool SetTcpNoDelay(SocketHandle socket, int* error);

// One socket of a wait over many: what to watch, and what the wait saw.
// `failed` is an error or hang-up condition (a refused non-blocking connect);
// a failed socket is not also reported writable.
struct PollEntry {
  SocketHandle socket = kInvalidSocket;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
  bool failed = false;
};

// Waits up to `timeout_ms` for any entry (poll, so descriptors of any value
// are watched). The number of entries with something to report, 0 on time-out,
// or -1 with `*error` (EINTR when a signal broke the wait).
int PollSockets(PollEntry* entries, size_t count, int timeout_ms, int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SOCKET_IO_H_
