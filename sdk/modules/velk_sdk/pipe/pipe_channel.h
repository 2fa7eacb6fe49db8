// The transport of one named pipe: the pipe set of a pipe id, the connection
// mode fixed when the guest arrives, and the read and write threads that move
// package bodies. It knows nothing of what a body holds; VelkNamedPipe puts
// game messages on top of it.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_CHANNEL_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_CHANNEL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/wake_event.h"
#include "sdk/common/fixed_mpool.h"
#include "sdk/modules/velk_sdk/pipe/pipe_frame_reader.h"

namespace velk {

enum class PipeMode {
  kNone,    // not connected yet
  kSliced,  // one duplex pipe, every package behind its header
  kDuplex,  // one duplex pipe, one package per record
  kPaired,  // two one-way pipes, one package per record
};

// Bytes [offset, offset + size) of a package that stay where the sender
// keeps them, at `data`, instead of being copied into its send buffer, whose
// room for them is left unwritten.
struct PipeBorrowed {
  size_t offset;
  const uint8_t* data;
  size_t size;
};

// Threads: Open, SendData, WaitAllDataSendCompleted and Finalize run on the
// owner's thread (SendData on any thread); the read thread delivers bodies
// (the owner's thread too while it reads for itself) and, on the host, the
// connection. One writer at a time, claimed under the queue mutex: a sender
// that finds nobody writing writes what is queued and then its own package
// while the pipe has room; what cannot go out now waits, copied, for the next
// send, and the write thread takes it only once the pipe drained with nobody
// writing, when the senders have stopped. So a steady stream is written by
// its senders alone, in the order taken. The write thread starts with the
// first package that has to wait behind another writer or outlast its send,
// so a quiet game never runs it. Lock order: pipe lock (connection state), then
// queue mutex (send queue); reader mutex, then owner mutex; the pool lock is
// taken alone.
class PipeChannel : public std::enable_shared_from_this<PipeChannel> {
 public:
  struct Sinks {
    // On the read thread (or in ReadAsOwner), for each package body in
    // arrival order, one call at a time; `body` is valid only during the
    // call.
    std::function<void(const uint8_t* body, size_t size)> on_body;
    // Once, when the connection comes up, with no lock of the channel held.
    std::function<void()> on_connected;
    // Optional, with `on_parts`: asked on the reading thread before each
    // read whether part of the next body should be read elsewhere; true
    // with `landing` filled (its split counted from the body's start), so
    // that a large field is read straight into its place.
    std::function<bool(platform::PipeLanding* landing)> landing;
    // In place of `on_body` for a body whose bytes went partly to the
    // landing's room: the body is `head`, then `landed` (at the room's
    // start), then `rest`, each valid only during the call.
    std::function<void(std::span<const uint8_t> head,
                       std::span<const uint8_t> landed,
                       std::span<const uint8_t> rest)>
        on_parts;
  };

  // The four names of a pipe id, in the order a guest tries them.
  static std::string SlicedName(uint32_t pipe_id);
  static std::string DuplexName(uint32_t pipe_id);
  static std::string HostName(uint32_t pipe_id);
  static std::string GuestName(uint32_t pipe_id);

  // Makes the guest connection of `pipe_id` now, for the guest channel of
  // that id that opens next in this process to take in place of its own
  // connect: a platform that answers a connection at once then has its
  // answer under way while the game's start-up does what comes before the
  // channel. False when no host is there (the channel's own connect then
  // tries again and says why). One connection waits at a time; a later call
  // replaces it. DropGuestAhead closes one that no channel took.
  static bool ConnectGuestAhead(uint32_t pipe_id);
  static void DropGuestAhead();

  PipeChannel(uint32_t pipe_id, bool is_host);
  ~PipeChannel();
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  // Host: creates the pipe set and starts waiting for the guest. Guest:
  // connects (sliced, else duplex, else paired). Then starts the read
  // thread.
  bool Open(Sinks sinks);

  // A send buffer of kPipeBufferSize bytes from the pool (any thread); null
  // when memory cannot be had.
  uint8_t* TakeBuffer();
  void ReturnBuffer(uint8_t* buffer);
  // Buffers taken and not yet returned.
  size_t buffers_in_use() const;

  // Packages, and their bytes, that may be taken and not yet written (those
  // waiting and the one being written from the queue) while the pipe is
  // full; each holds a pool buffer, so this bounds the pool too.
  static constexpr size_t kMaxQueuedPackages = 512;
  static constexpr size_t kMaxQueuedBytes = 16u << 20;

  // Takes a buffer holding header and body (`length` counts both), writing
  // it at once when it can: first what waits from earlier sends, then this
  // package, as far as the pipe has room. On true the buffer belongs to the
  // channel; on false it stays the caller's. False when not connected (or
  // draining, or finalized) and for invalid input. When the package has to
  // wait with kMaxQueuedPackages, or packages of kMaxQueuedBytes with this
  // one, already taken and unwritten, it is refused and counted,
  // `*queue_full` (when given) is set, and only the first refusal until
  // everything taken is written is logged; what waits is kept.
  // `borrowed` (ascending, apart, inside the body, at most
  // kMaxBorrowedPieces) need only live for the call: a package written at
  // once is gathered from them by the kernel, one that has to wait is first
  // completed in its buffer.
  bool SendData(uint8_t* buffer, size_t length, bool* queue_full = nullptr,
                std::span<const PipeBorrowed> borrowed = {});
  static constexpr size_t kMaxBorrowedPieces = 16;
  // Packages refused because the queue was full, since the channel was made.
  uint64_t packages_dropped() const;
  // Lowers the queue bound; for tests.
  void set_queue_limit_for_testing(size_t limit) { queue_limit_ = limit; }
  void set_queue_byte_limit_for_testing(size_t bytes) {
    queue_byte_limit_ = bytes;
  }

  bool IsConnected() const;
  PipeMode mode() const;

  // Reads by the owner's thread, for a thread that waits for packages: from
  // BeginOwnerReads until one to two milliseconds after EndOwnerReads (until
  // a look of the read thread, one each millisecond, finds no owner's read
  // begun since its last) the read thread leaves the pipe to ReadAsOwner, so
  // the record a waiter waits for wakes the waiter itself rather than a
  // second thread that then has to wake it, and waits one after another keep
  // the pipe. Calls nest; on the owner's thread, never beside Finalize.
  void BeginOwnerReads();
  void EndOwnerReads();
  // Waits without reading until a record can be read or `ready` is set
  // (kOk), or `timeout_ms` passed (kTimedOut); kClosed at once when there is
  // no connection to watch (not yet, hung up, stopping), kWoken once
  // Finalize began.
  platform::PipeIo WaitReadable(const platform::WakeEvent& ready,
                                int timeout_ms) const;
  // Reads the record that waits, if any, and delivers its bodies through
  // `on_body` on this thread: kOk (also when nothing waited, or when another
  // thread reads now and takes it), kWoken once Finalize began, else
  // kClosed: no connection yet, or a broken pipe, which the read thread
  // tells once the owner's reads end.
  platform::PipeIo ReadAsOwner();
  // As ReadAsOwner, but waits for the record in the read itself, at most
  // `timeout_ms` (as PipeSocket::ReceiveWaiting: possibly ending early), so
  // the record wakes this thread straight out of its read and no poll comes
  // first. `delivered` is asked once the reader is this thread's: when it
  // answers true (a body the read thread delivered just before waits) no
  // read is made. `*io`: kOk when a record was read (it may have held no
  // whole body) or `delivered` answered true, kTimedOut, kWoken once
  // Finalize began, else kClosed (no connection yet, or a broken pipe, which
  // the read thread tells once the owner's reads end). False, with nothing
  // done, while another thread reads: the caller then waits by
  // WaitReadable. Finalize ends such a read at once.
  bool TryReadAsOwnerWaiting(int timeout_ms,
                             const std::function<bool()>& delivered,
                             platform::PipeIo* io);

  // Stops taking packages, lets the write thread write what is queued and
  // waits for it at most `timeout_ms`. True when every package this channel
  // ever took was written; false when one was dropped (a failed write, or
  // Finalize before it went) or is still queued.
  bool WaitAllDataSendCompleted(int timeout_ms);

  // Ends the threads and closes the pipes; the second call does nothing.
  void Finalize();

  // How long a host waits for its guest (300,000 ms unless a test says so).
  void set_connect_timeout_ms(int timeout_ms) {
    connect_timeout_ms_ = timeout_ms;
  }

  // Makes every later start of a write thread fail, as on a system that has
  // no thread to give; for tests of what senders do then.
  static void FailWriteThreadStartsForTesting(bool fail);

 private:
  struct Queued {
    uint8_t* buffer;
    size_t length;
    // Only while the sender's own call writes it.
    std::span<const PipeBorrowed> borrowed;
  };
  // Copies what `queued` borrows into its buffer, so it may wait.
  static Queued Completed(const Queued& queued);

  bool OpenHost();
  bool OpenGuest();
  void StartReadThread();
  // With the queue mutex held, so senders that queue at once start one
  // thread; true when it runs. A failure is logged.
  bool StartWriteThreadLocked();
  bool WaitForGuest();
  void ThreadProcRead();
  // The owner's thread reads, or began a read since the last look; for the
  // read thread alone.
  bool OwnerReads();
  // One record off the pipe, if one waits, its bodies delivered; with
  // `reader_mutex_` held.
  platform::PipeIo ReadOneLocked();
  // Where the sink wants the next record's body to land, in `*landing`;
  // null when nowhere. With `reader_mutex_` held.
  const platform::PipeLanding* LandingLocked(platform::PipeLanding* landing);
  // What ReadOneLocked does with the outcome `io` of reading one record of
  // `size` bytes into the reader's record (with `landing`, when not null).
  void DeliverLocked(platform::PipeIo io, size_t size,
                     const platform::PipeLanding* landing);
  void ThreadProcWrite();
  // One package to `out`, without its header unless sliced; `wait` waits for
  // room, else a full pipe answers kTimedOut and nothing was written.
  platform::PipeIo Write(platform::PipeSocket* out, PipeMode mode,
                         const Queued& queued, bool wait);
  void LogWriteFailure(platform::PipeIo io, const platform::PipeSocket* out);
  // With the writer claimed: writes the queue from its front until it is
  // empty (kOk), the pipe is full (kTimedOut, only without `wait`) or the
  // channel stops (kWoken). A package is taken off once written or lost; a
  // broken pipe loses all that waits. `*taken_off` counts them.
  platform::PipeIo WriteQueued(platform::PipeSocket* out, PipeMode mode,
                               bool wait, size_t* taken_off);
  // The sender's part, `writer_busy_` claimed for it: what waits (nothing
  // when `queue_empty`, as seen when it claimed), then its own package, which
  // waits copied when there is no room, then what others queued behind it
  // meanwhile. False when the package had to wait and the queue was full.
  // Without a write thread to hand what is left over to, the sender waits
  // for room itself.
  bool WriteAsSender(platform::PipeSocket* out, PipeMode mode,
                     const Queued& own, bool queue_empty, bool* queue_full);
  // With the queue mutex held: whether a package of `length` bytes may join
  // the queue; QueueFullLocked answers the other way and counts and logs the
  // refusal.
  bool QueueHasRoomLocked(size_t length) const;
  bool QueueFullLocked(size_t length, bool* queue_full);
  bool JoinOrDetach(std::thread* thread, const char* name);

  const uint32_t pipe_id_;
  const bool is_host_;
  int connect_timeout_ms_ = 300000;
  Sinks sinks_;

  platform::WakeEvent quit_event_;

  // Guards the fields below it up to the queue mutex; the flag is written
  // under it and read without it, by senders.
  mutable std::mutex pipe_lock_;
  std::atomic<bool> is_connected_{false};
  bool is_stopping_ = false;
  PipeMode mode_ = PipeMode::kNone;
  platform::PipeSocket* read_socket_ = nullptr;
  platform::PipeSocket* write_socket_ = nullptr;
  // Host listeners, in the order their guests win.
  platform::PipeSocket listen_sliced_;
  platform::PipeSocket listen_duplex_;
  platform::PipeSocket listen_guest_;
  platform::PipeSocket listen_host_;
  // The connection: `main_` in sliced and duplex mode; in paired mode
  // `main_` carries what this side reads and `second_` what it writes.
  platform::PipeSocket main_;
  platform::PipeSocket second_;

  // What reading the connection needs, made once the connection is there (by
  // a guest's open, by a host's read thread); used by whichever thread holds
  // `reader_mutex_`.
  struct Reader {
    Reader(PipeChannel* channel, PipeMode mode);
    bool sliced;
    size_t limit;  // of one record
    platform::PipeRecord record;
    PipeFrameReader frames;
    PipeFrameReader::Handler handler;
  };
  // Guards the reader and the fields below it up to the owner mutex; taken
  // alone, before a sink's own locks or before the owner mutex.
  mutable std::mutex reader_mutex_;
  std::optional<Reader> reader_;
  // Written under both mutexes, so either one suffices to read it.
  bool stop_reading_ = false;
  bool reader_gone_ = false;  // the read thread ended

  // The read thread's wait while the owner reads, apart from the reader,
  // which an owner's read holds for a whole record: the read thread's look
  // each millisecond would otherwise wait for that read, and the owner pay a
  // wake-up to end it. Taken alone or after `reader_mutex_`.
  mutable std::mutex owner_mutex_;
  // Tells a read thread that saw Finalize begin that the reads are stopped.
  std::condition_variable owner_cv_;
  // The owner's reads under way (the low 32 bits) and how many began (the
  // high 32, wrapping). One word, so an owner's wait begins and ends its
  // reads with one locked instruction each, reads no clock and never waits
  // on the read thread's look, which holds `owner_mutex_`.
  static constexpr uint64_t kOwnerReadsUnderWay = 0xffffffffu;
  static constexpr uint64_t kOwnerReadBegun = uint64_t{1} << 32;
  std::atomic<uint64_t> owner_reads_{0};
  // The begun count at the read thread's last look; the read thread's.
  uint64_t owner_reads_seen_ = 0;
  // The reader is made and the read thread has not ended; written under
  // both mutexes, for WaitReadable, which takes only this one.
  bool reader_live_ = false;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  // Taken and not yet written, in order; the front stays until it is
  // written. Never borrows: a package that waits is complete in its buffer.
  std::deque<Queued> send_queue_;
  bool flush_requested_ = false;
  bool quit_requested_ = false;
  bool drained_ = false;
  bool write_failed_ = false;  // a taken package was dropped unwritten
  size_t queue_limit_ = kMaxQueuedPackages;
  size_t queue_byte_limit_ = kMaxQueuedBytes;
  // The bytes of `send_queue_`.
  size_t waiting_bytes_ = 0;
  uint64_t packages_dropped_ = 0;
  // The current run of refusals was logged; cleared once everything taken
  // is written.
  bool queue_full_logged_ = false;
  // The writer is claimed, by the write thread or by a sender; whoever finds
  // it claimed queues behind, which keeps the order. `idle_cv_` tells when it
  // ends.
  bool writer_busy_ = false;
  // The write thread waits on `queue_cv_` (not for room): a sender that
  // leaves packages waiting wakes it only then, so a steady stream costs no
  // wake-up a send.
  bool write_thread_parked_ = false;
  // Set once, when `write_thread_` is made; packages are queued only while
  // it is set (or while Finalize is dropping what is left).
  bool write_thread_started_ = false;
  std::condition_variable idle_cv_;
  std::condition_variable drained_cv_;

  // The pool has no lock of its own, and buffers are taken by any sending
  // thread and returned by the write thread.
  mutable std::mutex pool_lock_;
  fixed_mpool buffer_pool_;
  // The buffer returned last, kept out of the pool for the next send, which
  // takes it without the pool lock: a steady stream of packages that go out
  // at once reuses one buffer. Counted in the pool as in use; it goes back
  // with the pool's blocks.
  std::atomic<uint8_t*> kept_buffer_{nullptr};

  std::mutex finalize_lock_;
  bool is_finalized_ = false;
  std::thread read_thread_;
  // Made by a sender under the queue mutex, never once `quit_requested_` is
  // set, so Finalize reads it unlocked after setting that.
  std::thread write_thread_;

  // Running counts of sliced frames, only for the trace.
  uint32_t read_count_ = 0;
  uint32_t send_count_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_CHANNEL_H_
