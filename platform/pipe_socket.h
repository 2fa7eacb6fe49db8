// Named pipes on this machine: a pipe NAME is an AF_UNIX SOCK_SEQPACKET socket
// bound at $VELK_PIPE_DIR/NAME, one write being one record as on a
// message-type pipe. Every wait also watches a WakeEvent so that a pipe's
// threads can always be ended.
#ifndef VELK_PLATFORM_PIPE_SOCKET_H_
#define VELK_PLATFORM_PIPE_SOCKET_H_

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/wake_event.h"

namespace velk::platform {

// $VELK_PIPE_DIR; else $XDG_RUNTIME_DIR/velk/pipe; else /tmp/velk-$UID/pipe.
std::string PipeDir();

// Creates the pipe folder (mode 0700) when it is missing and refuses one that
// another user owns or that others may enter: a peer who could plant a socket
// there could pose as the platform client.
bool EnsurePipeDir(std::string* error);

// The full path of pipe `name` in PipeDir().
std::string PipePath(const std::string& name);

// True while a host accepts connections on pipe `name`, read from the
// kernel's socket tables so the host meets no probing guest. A host that died
// leaves its file behind, so the file alone does not tell a host is there.
bool IsPipeListening(const std::string& name);

enum class PipeIo {
  kOk,
  kClosed,    // the peer closed its end (a broken pipe)
  kWoken,     // the wake event was set
  kTimedOut,  // a wait with a limit ran out
  kTooLarge,  // a record longer than the caller allows; it was discarded
  kError,     // anything else; see error()
};

// Where a reader wants part of the next record put instead of its record
// buffer: the record's bytes from `split` on fill `room` first, and only what
// does not fit goes on in the record buffer, at `split`. So a reader that
// knows where a large field starts reads it straight into the place that
// will hold it.
struct PipeLanding {
  size_t split = 0;
  std::span<uint8_t> room;
};

// A reader's buffer for one record at a time. It keeps room for the largest
// record its reader takes, so that a record costs one read of the socket and
// no look at its length first; the room is reserved, never filled, so only
// the pages that records reach become resident.
class PipeRecord {
 public:
  const uint8_t* data() const { return data_.get(); }
  // The bytes in this buffer; a read with a landing put landed() more in its
  // room, between the first `split` bytes here and the rest.
  size_t size() const { return size_; }
  size_t landed() const { return landed_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

  // Copies what the last read put in `landing` (the one it was read with)
  // back between the bytes here, so the buffer holds the whole record.
  void TakeBackLanded(const PipeLanding& landing);

 private:
  friend class PipeSocket;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t landed_ = 0;
};

// One end of a pipe: a listening endpoint on the host, or a connection.
// Not thread-safe by itself: one reader thread and one writer thread may use
// a connection at once (the kernel serialises the two directions).
class PipeSocket {
 public:
  PipeSocket() = default;
  ~PipeSocket();
  PipeSocket(const PipeSocket&) = delete;
  PipeSocket& operator=(const PipeSocket&) = delete;
  PipeSocket(PipeSocket&& other) noexcept;
  PipeSocket& operator=(PipeSocket&& other) noexcept;

  // Host: binds pipe `name` and listens for one guest. The name's file
  // appears only once the host accepts, so a guest that finds it is not
  // refused (save in a folder too deep for a second name beside it, where
  // the host binds the name itself). Fails when a live host holds the name
  // already (one instance per name: EADDRINUSE, as also for a folder in the
  // way); a socket file left by a host that died is replaced, and of hosts
  // that start at once on one name one alone listens. Other failures:
  // EACCES (the pipe folder refused), ENAMETOOLONG, or the system's error.
  // `buffer_bytes` sizes each accepted connection's send and receive buffers.
  bool Listen(const std::string& name, int buffer_bytes);

  // Host: waits until one of `listeners` has a guest waiting. Sets `*ready`
  // to the index of the first such listener in the given order.
  static PipeIo WaitForAnyGuest(std::span<PipeSocket* const> listeners,
                                const WakeEvent& wake, int timeout_ms,
                                size_t* ready);

  // Host: takes the waiting guest of this listener as `connection`, waiting
  // at most `timeout_ms`. A guest that runs under another user is dropped and
  // the call fails with an error that says so.
  PipeIo Accept(PipeSocket* connection, const WakeEvent& wake, int timeout_ms);

  // Host: refuses further guests while keeping the name, as a pipe of one
  // instance that is in use.
  void StopAccepting();

  // Guest: connects to pipe `name` and checks that its host runs under this
  // user. Fails at once when no host listens there.
  bool Connect(const std::string& name, int buffer_bytes);

  // One-way use of a duplex connection.
  void ShutdownRead();
  void ShutdownWrite();

  // Writes one record, waiting for room as long as it takes.
  PipeIo Send(const uint8_t* data, size_t size, const WakeEvent& wake);

  // Writes one record only if there is room for it now: kTimedOut (as a
  // wait of no time) when there is not, and nothing was written.
  PipeIo TrySend(const uint8_t* data, size_t size);

  // As Send and TrySend, one record made of `pieces` in order, gathered by
  // the kernel, so a caller whose record lies in several places copies
  // nothing. At most kMaxPieces pieces (more answer kError).
  static constexpr size_t kMaxPieces = 64;
  using Piece = std::span<const uint8_t>;
  PipeIo Send(std::span<const Piece> pieces, const WakeEvent& wake);
  PipeIo TrySend(std::span<const Piece> pieces);

  // Waits without writing until the connection has room again (kOk: the
  // kernel keeps a record back until most of its buffer drained, so a
  // TrySend now takes one), `wake` is set (kWoken) or the connection hung up
  // (kClosed). For a thread that writes only when the connection's sender
  // does not: it holds nothing while it waits.
  PipeIo WaitWritable(const WakeEvent& wake) const;

  // Reads one record into `record`. A record longer than `max_size` is
  // discarded, with its length in `*record_size`.
  PipeIo Receive(PipeRecord* record, size_t max_size, const WakeEvent& wake,
                 size_t* record_size);

  // As Receive, but waits in the read itself, one system call a record
  // where Receive makes two. It is woken early only by InterruptReceive
  // (then kWoken when `wake` is set, else kClosed); `wake` alone does not
  // end the wait. For a connection's one reader thread.
  PipeIo ReceiveWaiting(PipeRecord* record, size_t max_size,
                        const WakeEvent& wake, size_t* record_size);
  // The same, waiting at most `timeout_ms` (-1: no limit, 0: no wait):
  // kTimedOut when no record came. The socket keeps one limit for its
  // waiting reads, the time asked rounded down to a power of two of
  // milliseconds, and sets it anew only when a wait asks for less than it
  // or for more than twice it: waits of about the same length cost no call
  // to set it, and may end up to half their time early, never late. A
  // caller with a deadline waits again for what is left.
  // With `landing` (may be null), part of the record goes there, as
  // PipeLanding says; `*record_size` counts the whole record.
  PipeIo ReceiveWaiting(PipeRecord* record, size_t max_size,
                        const WakeEvent& wake, int timeout_ms,
                        size_t* record_size,
                        const PipeLanding* landing = nullptr);

  // As Receive, but never waits: kTimedOut when no record is waiting.
  // `landing` as for ReceiveWaiting.
  PipeIo TryReceive(PipeRecord* record, size_t max_size, size_t* record_size,
                    const PipeLanding* landing = nullptr);

  // Waits without reading until a record waits to be read or `ready` is set
  // (kOk), `wake` is set (kWoken), the connection hung up or was interrupted
  // (kClosed, also while records are left to read) or `timeout_ms` passed
  // (kTimedOut). Any thread may wait
  // here beside the connection's reader: each record wakes both, and the
  // reader still takes it. `ready` may be null; -1 waits without limit.
  PipeIo WaitReadable(const WakeEvent& wake, const WakeEvent* ready,
                      int timeout_ms) const;

  // Ends a ReceiveWaiting under way, and every later one, at once; the
  // connection takes no more records.
  void InterruptReceive();

  // Closes the socket; a listener also removes its socket file when the file
  // is still the one it bound.
  void Close();

  bool valid() const { return fd_ >= 0; }
  // The process id of the connection's other end as the kernel recorded it
  // at connect time; 0 when it cannot be had. A peer cannot choose it.
  uint32_t PeerPid() const;
  // The errno of the last failure (0 when none).
  int last_error() const { return last_error_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what, int err);
  // What a send or sendmsg that answered `sent` (errno kept when negative,
  // and not EINTR) for a record of `size` bytes means.
  PipeIo SendOutcome(ssize_t sent, size_t size);
  enum class Placed { kListening, kFailed, kNotHere };
  // The ways of Listen, for `path` on the fresh socket, under the folder's
  // lock; kFailed keeps the error. ListenStaged listens under a
  // name of its own and then links the file to `path`, so a guest that finds
  // the file meets a host that accepts; kNotHere when the folder or the
  // kernel does not allow it, and then ListenInPlace binds `path` itself.
  Placed ListenStaged(const std::string& path);
  Placed ListenInPlace(const std::string& path, const sockaddr_un& address);
  // Closes what is open and makes a fresh socket for the pipe file `path`,
  // whose address it fills; false (with the error kept) when either cannot
  // be had.
  bool OpenSocket(const std::string& path, sockaddr_un* address);
  bool CheckPeer();
  enum class ReadWait { kInPoll, kInRead, kNever };
  // The receives' loop; `wake` is watched only kInPoll; `timeout_ms` (-1:
  // no limit) bounds a wait kInPoll, and one kInRead under the limit
  // LimitWaitingReads set.
  PipeIo ReadRecord(PipeRecord* record, size_t max_size, const WakeEvent* wake,
                    ReadWait how, int timeout_ms, size_t* record_size,
                    const PipeLanding* landing = nullptr);
  // Clears O_NONBLOCK for reads that wait in the system call; false when the
  // socket refuses.
  bool MakeReadsWait();
  // Gives waiting reads the socket's limit for a wait of `timeout_ms` (-1:
  // none); false when the socket refuses.
  bool LimitWaitingReads(int timeout_ms);

  int fd_ = -1;
  int buffer_bytes_ = 0;
  bool blocking_reads_ = false;  // O_NONBLOCK cleared for ReceiveWaiting
  int read_limit_ms_ = 0;        // SO_RCVTIMEO; 0 when none
  std::string bound_path_;       // set on a listener
  dev_t bound_dev_ = 0;
  ino_t bound_ino_ = 0;
  int last_error_ = 0;
  std::string error_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PIPE_SOCKET_H_
