#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "platform/crash_signals.h"
#include "sdk/modules/velk_sdk/pipe/pipe_frame_reader.h"
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

using platform::PipeIo;
using platform::PipeSocket;

constexpr int kPipeKernelBuffer = 1024000;
// In sliced mode one record may carry many frames; the socket buffers bound
// how many.
constexpr size_t kSlicedRecordLimit = 4 * 1024 * 1024;
// A paired guest opens the host pipe just before the guest pipe, so its
// first connection is already queued when the second one wins.
constexpr int kPairedAcceptMs = 5000;
// How often a read thread that leaves the pipe to its owner looks again, in
// ms.
constexpr int kOwnerReadsLookMs = 1;

std::atomic<bool> fail_write_thread_starts{false};

bool BorrowedFits(std::span<const PipeBorrowed> borrowed, size_t length) {
  if (borrowed.size() > PipeChannel::kMaxBorrowedPieces) return false;
  size_t cursor = VelkPipePackageHeader::kSize;
  for (const PipeBorrowed& piece : borrowed) {
    if (piece.data == nullptr || piece.offset < cursor ||
        piece.offset > length || piece.size > length - piece.offset) {
      return false;
    }
    cursor = piece.offset + piece.size;
  }
  return true;
}

// A sliced record of `size` bytes at `bytes`, read at a frame's start, that
// is one whole frame: its body is all the record holds after the header.
bool IsOneWholeFrame(const uint8_t* bytes, size_t size) {
  if (size < VelkPipePackageHeader::kSize) return false;
  const VelkPipePackageHeader header = VelkPipePackageHeader::ReadFrom(bytes);
  return header.reserved == 0 && header.size <= kMaxPipeBodySize &&
         header.size == size - VelkPipePackageHeader::kSize;
}

// Connects a guest of `pipe_id`: sliced, else duplex, else paired. The mode
// made, or kNone with `*failed` the socket whose connect failed.
PipeMode ConnectGuest(uint32_t pipe_id, PipeSocket* main, PipeSocket* second,
                      PipeSocket** failed) {
  *failed = main;
  if (main->Connect(PipeChannel::SlicedName(pipe_id), kPipeKernelBuffer)) {
    return PipeMode::kSliced;
  }
  if (main->last_error() != EPERM &&
      main->Connect(PipeChannel::DuplexName(pipe_id), kPipeKernelBuffer)) {
    return PipeMode::kDuplex;
  }
  if (main->last_error() != EPERM &&
      main->Connect(PipeChannel::HostName(pipe_id), kPipeKernelBuffer)) {
    if (second->Connect(PipeChannel::GuestName(pipe_id), kPipeKernelBuffer)) {
      main->ShutdownWrite();
      second->ShutdownRead();
      return PipeMode::kPaired;
    }
    *failed = second;
  }
  return PipeMode::kNone;
}

// The connection ConnectGuestAhead made, until a channel takes it.
struct GuestAhead {
  uint32_t pipe_id = 0;
  PipeMode mode = PipeMode::kNone;
  PipeSocket main;
  PipeSocket second;
};

struct GuestAheadSlot {
  std::mutex mutex;
  GuestAhead ahead;  // under `mutex`
};

// Leaked: a connection left at exit is the process's to close.
GuestAheadSlot& TheGuestAhead() {
  static GuestAheadSlot* slot = new GuestAheadSlot;
  return *slot;
}

}  // namespace

bool PipeChannel::ConnectGuestAhead(uint32_t pipe_id) {
  if (pipe_id == 0) return false;
  GuestAhead ahead;
  ahead.pipe_id = pipe_id;
  PipeSocket* failed = nullptr;
  ahead.mode = ConnectGuest(pipe_id, &ahead.main, &ahead.second, &failed);
  if (ahead.mode == PipeMode::kNone) return false;
  GuestAheadSlot& slot = TheGuestAhead();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.ahead = std::move(ahead);
  return true;
}

void PipeChannel::DropGuestAhead() {
  GuestAhead dropped;
  GuestAheadSlot& slot = TheGuestAhead();
  std::lock_guard<std::mutex> lock(slot.mutex);
  std::swap(dropped, slot.ahead);
}

void PipeChannel::FailWriteThreadStartsForTesting(bool fail) {
  fail_write_thread_starts = fail;
}

std::string PipeChannel::SlicedName(uint32_t pipe_id) {
  return "velk_pipe_" + std::to_string(pipe_id);
}
std::string PipeChannel::DuplexName(uint32_t pipe_id) {
  return "velk_named_pipe_" + std::to_string(pipe_id);
}
std::string PipeChannel::HostName(uint32_t pipe_id) {
  return "velk_named_pipe_host_" + std::to_string(pipe_id);
}
std::string PipeChannel::GuestName(uint32_t pipe_id) {
  return "velk_named_pipe_guest_" + std::to_string(pipe_id);
}

PipeChannel::PipeChannel(uint32_t pipe_id, bool is_host)
    : pipe_id_(pipe_id), is_host_(is_host), buffer_pool_(kPipeBufferSize) {}

PipeChannel::~PipeChannel() { Finalize(); }

bool PipeChannel::Open(Sinks sinks) {
  sinks_ = std::move(sinks);
  if (!quit_event_.valid()) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]Initialize, create event failed, pipe_id_ = "
                  "[{}]",
                  pipe_id_);
    return false;
  }
  return is_host_ ? OpenHost() : OpenGuest();
}

bool PipeChannel::OpenHost() {
  struct Entry {
    PipeSocket* socket;
    std::string name;
  } entries[] = {
      {&listen_sliced_, SlicedName(pipe_id_)},
      {&listen_duplex_, DuplexName(pipe_id_)},
      {&listen_host_, HostName(pipe_id_)},
      {&listen_guest_, GuestName(pipe_id_)},
  };
  for (Entry& entry : entries) {
    if (!entry.socket->Listen(entry.name, kPipeKernelBuffer)) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]Initialize, create named pipe failed[{}], "
                    "pipe_id_ = [{}]",
                    entry.socket->last_error(), pipe_id_);
      VELK_PIPE_LOG(pipe_log::kError, "[VelkNamedPipe]Initialize, {}",
                    entry.socket->error());
      for (Entry& created : entries) created.socket->Close();
      return false;
    }
  }
  StartReadThread();
  return true;
}

bool PipeChannel::OpenGuest() {
  PipeMode mode = PipeMode::kNone;
  PipeSocket* failed = &main_;
  {
    GuestAheadSlot& slot = TheGuestAhead();
    std::lock_guard<std::mutex> lock(slot.mutex);
    GuestAhead& ahead = slot.ahead;
    if (ahead.mode != PipeMode::kNone && ahead.pipe_id == pipe_id_) {
      mode = ahead.mode;
      main_ = std::move(ahead.main);
      second_ = std::move(ahead.second);
      ahead = GuestAhead{};
    }
  }
  if (mode == PipeMode::kNone) {
    mode = ConnectGuest(pipe_id_, &main_, &second_, &failed);
  }
  if (mode == PipeMode::kNone) {
    // A host of another user is refused, not passed over for the next name.
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]Initialize, create file failed[{}], "
                  "pipe_id_ = [{}]",
                  failed->last_error(), pipe_id_);
    VELK_PIPE_LOG(pipe_log::kError, "[VelkNamedPipe]Initialize, {}",
                  failed->error());
    main_.Close();
    second_.Close();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(pipe_lock_);
    mode_ = mode;
    read_socket_ = &main_;
    write_socket_ = mode == PipeMode::kPaired ? &second_ : &main_;
    is_connected_ = true;
  }
  {
    // The connection is there before the read thread runs: made now, the
    // reader lets the owner's first wait read the platform's first package
    // itself instead of sleeping until the new thread has started, found the
    // owner's reads over and handed the package across.
    std::lock_guard<std::mutex> lock(reader_mutex_);
    reader_.emplace(this, mode);
    std::lock_guard<std::mutex> owner_lock(owner_mutex_);
    reader_live_ = true;
  }
  if (sinks_.on_connected) sinks_.on_connected();
  // A guest's owner waits for the host's first package right after this:
  // counted as an owner's read that has just ended, the read thread's first
  // look leaves the pipe to that wait for a look's time. Read by the new
  // thread instead, the package came to the owner only once that thread
  // had parsed it and woken the owner from its sleep.
  owner_reads_.fetch_add(kOwnerReadBegun, std::memory_order_seq_cst);
  StartReadThread();
  return true;
}

void PipeChannel::StartReadThread() {
  // Each thread keeps the channel alive for as long as it runs.
  auto self = shared_from_this();
  // A crash on a pipe thread is reported from a stack of its own.
  read_thread_ = std::thread([self] {
    platform::EnsureAltSignalStack();
    self->ThreadProcRead();
  });
}

bool PipeChannel::StartWriteThreadLocked() {
  if (write_thread_started_) return true;
  try {
    if (fail_write_thread_starts) {
      throw std::system_error(
          std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    auto self = shared_from_this();
    write_thread_ = std::thread([self] {
      platform::EnsureAltSignalStack();
      self->ThreadProcWrite();
    });
  } catch (const std::exception& error) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]SendData, write thread not started "
                  "{{(pipe_id_) = {}}}: {}",
                  pipe_id_, error.what());
    return false;
  }
  write_thread_started_ = true;
  return true;
}

bool PipeChannel::WaitForGuest() {
  PipeSocket* listeners[] = {&listen_sliced_, &listen_duplex_, &listen_guest_};
  const PipeMode modes[] = {PipeMode::kSliced, PipeMode::kDuplex,
                            PipeMode::kPaired};
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(connect_timeout_ms_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    size_t ready = 0;
    PipeIo waited = PipeSocket::WaitForAnyGuest(
        listeners, quit_event_, left > 0 ? static_cast<int>(left) : 0, &ready);
    if (waited == PipeIo::kWoken) return false;
    if (waited == PipeIo::kTimedOut) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]ThreadProcRead, connected timeout");
      return false;
    }
    if (waited != PipeIo::kOk) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]ThreadProcRead, connected failed {} {}",
                    listen_guest_.last_error(), listen_duplex_.last_error());
      return false;
    }
    PipeMode mode = modes[ready];
    PipeIo accepted = listeners[ready]->Accept(&main_, quit_event_, 0);
    if (accepted == PipeIo::kOk && mode == PipeMode::kPaired) {
      accepted = listen_host_.Accept(&second_, quit_event_, kPairedAcceptMs);
      if (accepted != PipeIo::kOk) main_.Close();
    }
    if (accepted == PipeIo::kWoken) return false;
    if (accepted != PipeIo::kOk) {
      // A stranger (or a half-made paired guest) is dropped; the real guest
      // may still come.
      const PipeSocket* failed =
          !listeners[ready]->error().empty() ? listeners[ready] : &listen_host_;
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]ThreadProcRead, guest dropped, pipe_id_ = "
                    "[{}]: {}",
                    pipe_id_, failed->error());
      continue;
    }
    // The winner keeps its listener, and with it the name, until Finalize,
    // but lets no second guest in.
    listeners[ready]->StopAccepting();
    if (mode == PipeMode::kPaired) listen_host_.StopAccepting();
    if (mode == PipeMode::kSliced) {
      VELK_PIPE_LOG(
          pipe_log::kNotice,
          "[VelkNamedPipe]ThreadProcRead, connected sliced {{(pipe_id_) "
          "= {}}}",
          pipe_id_);
      listen_duplex_.Close();
      listen_host_.Close();
      listen_guest_.Close();
    } else if (mode == PipeMode::kDuplex) {
      VELK_PIPE_LOG(
          pipe_log::kNotice,
          "[VelkNamedPipe]ThreadProcRead, connected duplex {{(pipe_id_) "
          "= {}}}",
          pipe_id_);
      listen_sliced_.Close();
      listen_host_.Close();
      listen_guest_.Close();
    } else {
      VELK_PIPE_LOG(
          pipe_log::kNotice,
          "[VelkNamedPipe]ThreadProcRead, connected {{(pipe_id_) = {}}}",
          pipe_id_);
      listen_sliced_.Close();
      listen_duplex_.Close();
      main_.ShutdownWrite();
      second_.ShutdownRead();
    }
    {
      std::lock_guard<std::mutex> lock(pipe_lock_);
      if (is_stopping_) return false;
      mode_ = mode;
      read_socket_ = &main_;
      write_socket_ = mode == PipeMode::kPaired ? &second_ : &main_;
      is_connected_ = true;
    }
    if (sinks_.on_connected) sinks_.on_connected();
    return true;
  }
}

PipeChannel::Reader::Reader(PipeChannel* channel, PipeMode mode)
    : sliced(mode == PipeMode::kSliced),
      limit(sliced ? kSlicedRecordLimit : kMaxPipeBodySize),
      frames(kMaxPipeBodySize),
      handler{[channel](const uint8_t* body, size_t size) {
                // Logged once the body is queued, so whoever sees the line
                // can pump it.
                channel->sinks_.on_body(body, size);
                VELK_PIPE_LOG(
                    pipe_log::kTrace,
                    "[VelkNamedPipe]ThreadProcRead, sequence read {}:{}",
                    channel->pipe_id_, ++channel->read_count_);
              },
              [channel](PipeFrameReader::Skip why, uint32_t size) {
                if (why == PipeFrameReader::Skip::kUnrecognizedHeader) {
                  VELK_PIPE_LOG(pipe_log::kError,
                                "[VelkNamedPipe]ThreadProcRead, unrecognized "
                                "header {{(pipe_id_) = {}}}{{(size) = {}}}",
                                channel->pipe_id_, size);
                } else {
                  VELK_PIPE_LOG(pipe_log::kError,
                                "[VelkNamedPipe]ThreadProcRead, head error "
                                "{{(pipe_id_) = {}}}{{(size) = {}}}",
                                channel->pipe_id_, size);
                }
              }} {}

PipeIo PipeChannel::ReadOneLocked() {
  size_t size = 0;
  platform::PipeLanding room;
  const platform::PipeLanding* landing = LandingLocked(&room);
  PipeIo io = read_socket_->TryReceive(&reader_->record, reader_->limit, &size,
                                       landing);
  DeliverLocked(io, size, landing);
  return io;
}

const platform::PipeLanding* PipeChannel::LandingLocked(
    platform::PipeLanding* landing) {
  if (!sinks_.landing || !sinks_.on_parts) return nullptr;
  // A sliced record lands only when it starts a frame; it is taken as one
  // whole frame once its header says so.
  if (reader_->sliced && !reader_->frames.at_frame_start()) return nullptr;
  if (!sinks_.landing(landing)) return nullptr;
  if (reader_->sliced) landing->split += VelkPipePackageHeader::kSize;
  return landing;
}

void PipeChannel::DeliverLocked(PipeIo io, size_t size,
                                const platform::PipeLanding* landing) {
  Reader& reader = *reader_;
  if (io == PipeIo::kOk && landing != nullptr && reader.record.landed() > 0) {
    const uint8_t* bytes = reader.record.data();
    const size_t split = landing->split;
    const std::span<const uint8_t> landed(landing->room.data(),
                                          reader.record.landed());
    const std::span<const uint8_t> rest(bytes + split,
                                        reader.record.size() - split);
    if (!reader.sliced) {
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[VelkNamedPipe]ThreadProcRead {{(pipe_id_) = "
                    "{}}}{{(pkg_size) = {}}}",
                    pipe_id_, size);
      sinks_.on_parts({bytes, split}, landed, rest);
      return;
    }
    if (IsOneWholeFrame(bytes, size)) {
      sinks_.on_parts({bytes + VelkPipePackageHeader::kSize,
                       split - VelkPipePackageHeader::kSize},
                      landed, rest);
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[VelkNamedPipe]ThreadProcRead, sequence read {}:{}",
                    pipe_id_, ++read_count_);
      return;
    }
    // Not one whole frame: the record is read as frames, as any other.
    reader.record.TakeBackLanded(*landing);
  }
  if (io == PipeIo::kOk) {
    if (reader.sliced && reader.frames.at_frame_start() &&
        IsOneWholeFrame(reader.record.data(), reader.record.size())) {
      // The usual record, one whole frame, is its body: the frame reader
      // would find the same and pass it on through two more calls.
      sinks_.on_body(reader.record.data() + VelkPipePackageHeader::kSize,
                     reader.record.size() - VelkPipePackageHeader::kSize);
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[VelkNamedPipe]ThreadProcRead, sequence read {}:{}",
                    pipe_id_, ++read_count_);
    } else if (reader.sliced) {
      reader.frames.Feed(reader.record.data(), reader.record.size(),
                         reader.handler);
    } else {
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[VelkNamedPipe]ThreadProcRead {{(pipe_id_) = "
                    "{}}}{{(pkg_size) = {}}}",
                    pipe_id_, size);
      // One record is one package: parsing its tail again as a further
      // package would deliver fields twice.
      sinks_.on_body(reader.record.data(), reader.record.size());
    }
  } else if (io == PipeIo::kTooLarge) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]ThreadProcRead, head error {{(pipe_id_) = "
                  "{}}}{{(size) = {}}}",
                  pipe_id_, size);
    // A lost sliced record takes the frame boundaries with it.
    if (reader.sliced) reader.frames = PipeFrameReader(kMaxPipeBodySize);
  }
}

void PipeChannel::ThreadProcRead() {
  if (is_host_ && !WaitForGuest()) return;
  {
    std::lock_guard<std::mutex> lock(reader_mutex_);
    // A guest made it with its connection.
    if (!reader_) reader_.emplace(this, mode());
    std::lock_guard<std::mutex> owner_lock(owner_mutex_);
    reader_live_ = true;
  }
  PipeIo io = PipeIo::kOk;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(pipe_lock_);
      // Drained or finishing: the thread ends without a word.
      if (is_stopping_) {
        io = PipeIo::kOk;
        break;
      }
    }
    // While the owner's thread reads for itself, and for a moment after,
    // so that its next wait finds the pipe still its own, this thread
    // leaves the pipe alone; it looks again each millisecond rather than
    // be woken, which would cost the owner a system call every wait. Between
    // looks it sleeps in a poll of the quit event: one system call a look,
    // where a timed wait on the condition took two, as its mutex came back
    // marked contended and the unlock after it called the kernel to wake
    // nobody; on a core the game shares, each look takes the game's time.
    bool stopping = false;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(owner_mutex_);
        stopping = stop_reading_;
        if (stopping || !OwnerReads()) break;
      }
      if (quit_event_.Wait(kOwnerReadsLookMs)) {
        // Finalize began; it ends the reads, then tells, and this thread
        // ends only then, as an owner's read that finds the reader gone
        // first would take it for a broken pipe.
        std::unique_lock<std::mutex> lock(owner_mutex_);
        owner_cv_.wait(lock, [this] { return stop_reading_; });
      }
    }
    if (stopping) {
      io = PipeIo::kWoken;
      break;
    }
    // A poll, not a read that waits, so that an owner's read can take over.
    io = read_socket_->WaitReadable(quit_event_, nullptr, -1);
    if (io == PipeIo::kWoken || io == PipeIo::kError) break;
    std::lock_guard<std::mutex> lock(reader_mutex_);
    if (stop_reading_) {
      io = PipeIo::kWoken;
      break;
    }
    // The owner reads what woke both threads.
    if ((owner_reads_.load(std::memory_order_seq_cst) & kOwnerReadsUnderWay) !=
        0) {
      continue;
    }
    // A hung-up pipe may still hold records: they are read to its end.
    io = ReadOneLocked();
    // Finalize ends the connection's reads before it can say so here: an
    // end of the stream then is that, not a broken pipe.
    if (io == PipeIo::kClosed && quit_event_.IsSet()) io = PipeIo::kWoken;
    if (io != PipeIo::kOk && io != PipeIo::kTooLarge &&
        io != PipeIo::kTimedOut) {
      break;
    }
  }
  if (io == PipeIo::kClosed) {
    VELK_PIPE_LOG(pipe_log::kNotice,
                  "[VelkNamedPipe]ThreadProcRead, pipe broken {{(pipe_id_) = "
                  "{}}}",
                  pipe_id_);
  } else if (io == PipeIo::kWoken) {
    // Our own shut-down woke the wait: nothing failed.
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkNamedPipe]ThreadProcRead, stop requested "
                  "{{(pipe_id_) = {}}}",
                  pipe_id_);
  } else if (io != PipeIo::kOk) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]ThreadProcRead, read failed {{(pipe_id_) = "
                  "{}}}{{(last_error) = {}}}",
                  pipe_id_, read_socket_->last_error());
  }
  {
    std::lock_guard<std::mutex> lock(reader_mutex_);
    reader_gone_ = true;
    std::lock_guard<std::mutex> owner_lock(owner_mutex_);
    reader_live_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(pipe_lock_);
    is_connected_ = false;
  }
  VELK_PIPE_LOG(pipe_log::kNotice,
                "[VelkNamedPipe]ThreadProcRead, exit current thread "
                "{{(pipe_id_) = {}}}",
                pipe_id_);
}

bool PipeChannel::OwnerReads() {
  const uint64_t reads = owner_reads_.load(std::memory_order_seq_cst);
  if ((reads & kOwnerReadsUnderWay) != 0) return true;
  // A read that began since the last look has ended less than a look ago:
  // the owner's next wait may come any moment.
  const uint64_t begun = reads >> 32;
  if (begun == owner_reads_seen_) return false;
  owner_reads_seen_ = begun;
  return true;
}

void PipeChannel::BeginOwnerReads() {
  owner_reads_.fetch_add(kOwnerReadBegun + 1, std::memory_order_seq_cst);
}

void PipeChannel::EndOwnerReads() {
  owner_reads_.fetch_sub(1, std::memory_order_seq_cst);
}

PipeIo PipeChannel::ReadAsOwner() {
  // A thread that holds the reader now takes the record that woke this one;
  // waiting for it could outlast this thread's deadline.
  std::unique_lock<std::mutex> lock(reader_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return PipeIo::kOk;
  if (stop_reading_) return PipeIo::kWoken;
  if (!reader_ || reader_gone_) return PipeIo::kClosed;
  PipeIo io = ReadOneLocked();
  // Nothing waiting is no failure: the read thread took the record before
  // this thread's reads began, or another wake-up came first.
  if (io == PipeIo::kTooLarge || io == PipeIo::kTimedOut) return PipeIo::kOk;
  // The read thread tells of a broken pipe once the owner's reads end.
  return io;
}

bool PipeChannel::TryReadAsOwnerWaiting(int timeout_ms,
                                        const std::function<bool()>& delivered,
                                        PipeIo* io) {
  std::unique_lock<std::mutex> lock(reader_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (!reader_ || reader_gone_ || stop_reading_) {
    *io = stop_reading_ ? PipeIo::kWoken : PipeIo::kClosed;
    return true;
  }
  // Bodies are delivered only under the reader mutex: one the read thread
  // delivered before this thread took it shows now, and no other comes while
  // this thread waits in its read.
  if (delivered()) {
    *io = PipeIo::kOk;
    return true;
  }
  size_t size = 0;
  platform::PipeLanding room;
  const platform::PipeLanding* landing = LandingLocked(&room);
  *io = read_socket_->ReceiveWaiting(&reader_->record, reader_->limit,
                                     quit_event_, timeout_ms, &size, landing);
  DeliverLocked(*io, size, landing);
  if (*io == PipeIo::kTooLarge) *io = PipeIo::kOk;
  return true;
}

PipeChannel::Queued PipeChannel::Completed(const Queued& queued) {
  for (const PipeBorrowed& piece : queued.borrowed) {
    std::memcpy(queued.buffer + piece.offset, piece.data, piece.size);
  }
  return {queued.buffer, queued.length, {}};
}

PipeIo PipeChannel::Write(PipeSocket* out, PipeMode mode, const Queued& queued,
                          bool wait) {
  // Only a sliced connection carries the header.
  const size_t start =
      mode == PipeMode::kSliced ? 0 : VelkPipePackageHeader::kSize;
  const size_t length = queued.length - start;
  PipeIo io = PipeIo::kOk;
  if (queued.borrowed.empty()) {
    // The usual package, whole in its buffer: no list of pieces to fill.
    const uint8_t* data = queued.buffer + start;
    io = wait ? out->Send(data, length, quit_event_)
              : out->TrySend(data, length);
  } else {
    PipeSocket::Piece pieces[2 * kMaxBorrowedPieces + 1];
    size_t count = 0;
    size_t cursor = start;
    for (const PipeBorrowed& piece : queued.borrowed) {
      if (piece.offset > cursor) {
        pieces[count++] = {queued.buffer + cursor, piece.offset - cursor};
      }
      pieces[count++] = {piece.data, piece.size};
      cursor = piece.offset + piece.size;
    }
    if (queued.length > cursor) {
      pieces[count++] = {queued.buffer + cursor, queued.length - cursor};
    }
    std::span<const PipeSocket::Piece> record(pieces, count);
    io = wait ? out->Send(record, quit_event_) : out->TrySend(record);
  }
  if (io == PipeIo::kTimedOut && !wait) return io;
  // One line a package taken off, written or not, as the peer counts them.
  if (mode == PipeMode::kSliced) {
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkNamedPipe]ThreadProcWrite, sequence send {}:{}",
                  pipe_id_, ++send_count_);
  } else {
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkNamedPipe]ThreadProcWrite {{(pipe_id_) = "
                  "{}}}{{(data_size) = {}}}",
                  pipe_id_, length);
  }
  return io;
}

void PipeChannel::LogWriteFailure(PipeIo io, const PipeSocket* out) {
  if (io == PipeIo::kClosed) {
    VELK_PIPE_LOG(pipe_log::kNotice,
                  "[VelkNamedPipe]ThreadProcWrite, pipe broken "
                  "{{(pipe_id_) = {}}}",
                  pipe_id_);
  } else if (io == PipeIo::kWoken) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]ThreadProcWrite, write failed "
                  "{{(pipe_id_) = {}}}",
                  pipe_id_);
  } else {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]ThreadProcWrite, read failed "
                  "{{(pipe_id_) = {}}}{{(last_error) = {}}}",
                  pipe_id_, out->last_error());
  }
}

PipeIo PipeChannel::WriteQueued(PipeSocket* out, PipeMode mode, bool wait,
                                size_t* taken_off) {
  *taken_off = 0;
  for (;;) {
    Queued head{};
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      // After Finalize's stop nothing is written; Finalize drops the queue.
      if (quit_requested_) return PipeIo::kWoken;
      if (send_queue_.empty()) return PipeIo::kOk;
      head = send_queue_.front();
    }
    PipeIo io = out != nullptr ? Write(out, mode, head, wait) : PipeIo::kClosed;
    if (io == PipeIo::kTimedOut && !wait) return io;
    if (io != PipeIo::kOk && out != nullptr) LogWriteFailure(io, out);
    std::vector<Queued> lost;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      send_queue_.pop_front();
      waiting_bytes_ -= head.length;
      if (io != PipeIo::kOk) write_failed_ = true;
      // Nothing more goes through a broken pipe; what waits is lost with it,
      // as WaitAllDataSendCompleted tells.
      if (io == PipeIo::kClosed) {
        lost.assign(send_queue_.begin(), send_queue_.end());
        send_queue_.clear();
        waiting_bytes_ = 0;
      }
      if (send_queue_.empty()) queue_full_logged_ = false;
    }
    ReturnBuffer(head.buffer);
    for (const Queued& queued : lost) ReturnBuffer(queued.buffer);
    *taken_off += 1 + lost.size();
    if (io == PipeIo::kWoken) return io;
  }
}

void PipeChannel::ThreadProcWrite() {
  // Rounds in a row in which the pipe said it had room and yet nothing went.
  // Once is a sender that filled the pipe between the look and the write;
  // a pipe that keeps saying so would spin this thread, which then waits for
  // room in the send instead, holding the writer.
  int fruitless = 0;
  constexpr int kFruitlessRounds = 3;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      write_thread_parked_ = true;
      queue_cv_.wait(lock, [this] {
        return quit_requested_ ||
               (!writer_busy_ && (!send_queue_.empty() || flush_requested_));
      });
      write_thread_parked_ = false;
      if (quit_requested_) break;
      // A flush with nothing left: every package taken is written.
      if (send_queue_.empty()) break;
    }
    PipeSocket* out = nullptr;
    PipeMode mode = PipeMode::kNone;
    {
      std::lock_guard<std::mutex> lock(pipe_lock_);
      out = write_socket_;
      mode = mode_;
    }
    // Room is awaited with the writer free, so a sender that sends meanwhile
    // still writes its package itself instead of copying it for this thread.
    // The pipe tells of room only once most of it drained: while senders
    // keep it full, this thread sleeps.
    const bool stalled = fruitless >= kFruitlessRounds;
    PipeIo waited = out != nullptr && !stalled ? out->WaitWritable(quit_event_)
                                               : PipeIo::kOk;
    if (waited == PipeIo::kWoken) break;
    // A hang-up is found by the write below, which drops what waits.
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (quit_requested_) break;
      if (writer_busy_ || send_queue_.empty()) continue;
      writer_busy_ = true;
    }
    size_t taken_off = 0;
    PipeIo io = WriteQueued(out, mode, stalled, &taken_off);
    fruitless = io == PipeIo::kTimedOut && taken_off == 0 ? fruitless + 1 : 0;
    bool flushing = false;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      writer_busy_ = false;
      flushing = flush_requested_;
    }
    idle_cv_.notify_all();
    if (flushing) drained_cv_.notify_all();
    if (io == PipeIo::kWoken) break;
  }
  {
    std::lock_guard<std::mutex> lock(pipe_lock_);
    is_connected_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    drained_ = true;
  }
  drained_cv_.notify_all();
  VELK_PIPE_LOG(pipe_log::kNotice, "[VelkNamedPipe]ThreadProcWrite quit");
}

bool PipeChannel::QueueHasRoomLocked(size_t length) const {
  return send_queue_.size() < queue_limit_ &&
         waiting_bytes_ + length <= queue_byte_limit_;
}

bool PipeChannel::QueueFullLocked(size_t length, bool* queue_full) {
  if (QueueHasRoomLocked(length)) return false;
  // A peer that stopped reading must not make the game hold every package
  // it sends from now on.
  ++packages_dropped_;
  if (queue_full != nullptr) *queue_full = true;
  if (!queue_full_logged_) {
    queue_full_logged_ = true;
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]SendData, send queue full, packages "
                  "dropped {{(pipe_id_) = {}}}{{(queued) = {}}}{{(bytes) "
                  "= {}}}{{(dropped) = {}}}",
                  pipe_id_, send_queue_.size(), waiting_bytes_,
                  packages_dropped_);
  }
  return true;
}

bool PipeChannel::WriteAsSender(PipeSocket* out, PipeMode mode,
                                const Queued& own, bool queue_empty,
                                bool* queue_full) {
  // What waits was taken before this package, so it goes first; nobody else
  // takes from the queue while this sender holds the writer, so a queue
  // seen empty when it claimed has nothing older.
  size_t taken_off = 0;
  PipeIo io =
      queue_empty ? PipeIo::kOk : WriteQueued(out, mode, false, &taken_off);
  bool written = false;
  if (io == PipeIo::kOk) {
    io = Write(out, mode, own, false);
    if (io == PipeIo::kOk) {
      written = true;
    } else if (io != PipeIo::kTimedOut) {
      LogWriteFailure(io, out);
    }
  }
  // No room now: the package waits, complete, since its borrowed bytes live
  // only for this call. Copied outside the lock, which the write thread and
  // other senders take; the queue only grows meanwhile, as this writer alone
  // takes packages off, so a queue full now is full below too.
  std::optional<Queued> waiting;
  if (io == PipeIo::kTimedOut) {
    bool room = false;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      room = QueueHasRoomLocked(own.length);
    }
    if (room) waiting = Completed(own);
  }
  bool accepted = true;
  bool kept = false;
  bool wait_here = false;
  bool wake_writer = false;
  bool flushing = false;
  bool finalizing = false;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    // Packages other senders queued behind this one while it wrote go out
    // now, by this writer, as far as the pipe has room; looked at here so
    // that the usual send, with nothing behind it, takes the lock once.
    if (written && !send_queue_.empty() && !quit_requested_) {
      lock.unlock();
      WriteQueued(out, mode, false, &taken_off);
      lock.lock();
    }
    if (io == PipeIo::kTimedOut) {
      accepted =
          !QueueFullLocked(own.length, queue_full) && waiting.has_value();
      if (accepted) {
        send_queue_.push_back(*waiting);
        waiting_bytes_ += own.length;
        kept = true;
      }
    } else if (!written) {
      // A failed write, or Finalize began: taken, and lost.
      write_failed_ = true;
    }
    if (!send_queue_.empty() && !quit_requested_) {
      // With no thread to hand what waits over to, this sender waits for
      // room itself and keeps the writer meanwhile.
      wait_here = !StartWriteThreadLocked();
      wake_writer = !wait_here && write_thread_parked_;
    }
    if (!wait_here) writer_busy_ = false;
    flushing = flush_requested_;
    finalizing = quit_requested_;
  }
  if (wait_here) {
    WriteQueued(out, mode, true, &taken_off);
    std::lock_guard<std::mutex> lock(queue_mutex_);
    writer_busy_ = false;
    flushing = flush_requested_;
    finalizing = quit_requested_;
  }
  if (accepted && !kept) ReturnBuffer(own.buffer);
  if (wake_writer) queue_cv_.notify_one();
  // Only Finalize waits for the writer to be free, and only once it has
  // stopped the queue: a writer freed before that is seen free by its wait.
  if (finalizing) idle_cv_.notify_all();
  // A drain waits for the writer to be free with nothing queued.
  if (flushing) drained_cv_.notify_all();
  return accepted;
}

uint8_t* PipeChannel::TakeBuffer() {
  if (uint8_t* kept =
          kept_buffer_.exchange(nullptr, std::memory_order_acquire)) {
    return kept;
  }
  std::lock_guard<std::mutex> lock(pool_lock_);
  return static_cast<uint8_t*>(fixed_mpool_alloc(&buffer_pool_));
}

void PipeChannel::ReturnBuffer(uint8_t* buffer) {
  if (buffer == nullptr) return;
  uint8_t* empty = nullptr;
  if (kept_buffer_.compare_exchange_strong(empty, buffer,
                                           std::memory_order_release,
                                           std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard<std::mutex> lock(pool_lock_);
  fixed_mpool_free(&buffer_pool_, buffer);
}

size_t PipeChannel::buffers_in_use() const {
  std::lock_guard<std::mutex> lock(pool_lock_);
  const bool kept = kept_buffer_.load(std::memory_order_acquire) != nullptr;
  return buffer_pool_.chunks_in_use - (kept ? 1 : 0);
}

uint64_t PipeChannel::packages_dropped() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return packages_dropped_;
}

bool PipeChannel::SendData(uint8_t* buffer, size_t length, bool* queue_full,
                           std::span<const PipeBorrowed> borrowed) {
  if (buffer == nullptr || length <= VelkPipePackageHeader::kSize ||
      length > kPipeBufferSize || !BorrowedFits(borrowed, length)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]SendData, input param is invalid");
    return false;
  }
  auto not_available = [this] {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkNamedPipe]SendData, pipe is not available "
                  "{{(pipe_id_) = {}}}",
                  pipe_id_);
    return false;
  };
  // The connection's state is read without the pipe lock: once the flag is
  // seen set, the socket and mode it was set with are there, and they change
  // only in Finalize, after it stopped the queue below.
  if (!is_connected_.load(std::memory_order_acquire)) return not_available();
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkNamedPipe]SendData {{(pipe_id_) = {}}}{{(data_size) = "
                "{}}}",
                pipe_id_, length);
  PipeSocket* out = nullptr;
  PipeMode mode = PipeMode::kNone;
  bool claimed = false;
  bool queue_empty = false;
  bool wake_writer = false;
  {
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    if (quit_requested_) return false;
    // A drain stops taking packages: one that came after it began is refused
    // as the drain's cleared flag would have refused it.
    if (flush_requested_) return not_available();
    out = write_socket_;
    mode = mode_;
    if (out != nullptr && !writer_busy_) {
      // This sender writes, and nothing taken later overtakes it.
      writer_busy_ = true;
      claimed = true;
      queue_empty = send_queue_.empty();
    } else if (!StartWriteThreadLocked()) {
      // Nobody would write it: the buffer stays the caller's.
      return false;
    } else if (QueueFullLocked(length, queue_full)) {
      return false;
    } else {
      // The writer writes it before it lets go, or hands it to the write
      // thread.
      send_queue_.push_back(Completed({buffer, length, borrowed}));
      waiting_bytes_ += length;
      wake_writer = !writer_busy_ && write_thread_parked_;
    }
  }
  if (wake_writer) queue_cv_.notify_one();
  if (!claimed) return true;
  return WriteAsSender(out, mode, {buffer, length, borrowed}, queue_empty,
                       queue_full);
}

bool PipeChannel::IsConnected() const {
  return is_connected_.load(std::memory_order_acquire);
}

PipeMode PipeChannel::mode() const {
  std::lock_guard<std::mutex> lock(pipe_lock_);
  return mode_;
}

PipeIo PipeChannel::WaitReadable(const platform::WakeEvent& ready,
                                 int timeout_ms) const {
  const PipeSocket* socket = nullptr;
  {
    // Not the reader mutex, which an owner's waiting read holds for as long
    // as it waits. Before the read thread has its connection, after it
    // ended, or once the channel stops, there is nothing to watch.
    std::lock_guard<std::mutex> lock(owner_mutex_);
    if (reader_live_ && !stop_reading_) socket = read_socket_;
  }
  if (socket == nullptr) return PipeIo::kClosed;
  return socket->WaitReadable(quit_event_, &ready, timeout_ms);
}

bool PipeChannel::WaitAllDataSendCompleted(int timeout_ms) {
  VELK_PIPE_LOG(pipe_log::kTrace, "[VelkNamedPipe]WaitAllDataSendCompleted");
  {
    std::lock_guard<std::mutex> lock(pipe_lock_);
    is_stopping_ = true;
    is_connected_ = false;
  }
  bool drained = false;
  bool all_written = false;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    flush_requested_ = true;
    queue_cv_.notify_all();
    drained = drained_cv_.wait_for(
        lock, std::chrono::milliseconds(timeout_ms), [this] {
          // A write thread that waits for room with nothing queued has
          // nothing left to write.
          return drained_ || (!writer_busy_ && send_queue_.empty());
        });
    all_written = drained && !write_failed_ && send_queue_.empty();
  }
  VELK_PIPE_LOG(pipe_log::kTrace, "[VelkNamedPipe]WaitAllDataSendCompleted {}",
                drained ? "success" : "failed");
  return all_written;
}

bool PipeChannel::JoinOrDetach(std::thread* thread, const char* name) {
  if (!thread->joinable()) return true;
  if (thread->get_id() == std::this_thread::get_id()) {
    // Finalize reached from the thread itself (a listener's doing): it ends
    // on its own once it returns there.
    VELK_PIPE_LOG(pipe_log::kWarning,
                  "[VelkNamedPipe]Finalize, {} thread detached {{(pipe_id_) = "
                  "{}}}",
                  name, pipe_id_);
    thread->detach();
    return false;
  }
  thread->join();
  return true;
}

void PipeChannel::Finalize() {
  {
    std::lock_guard<std::mutex> lock(finalize_lock_);
    if (is_finalized_) return;
    is_finalized_ = true;
  }
  PipeSocket* reading = nullptr;
  {
    std::lock_guard<std::mutex> lock(pipe_lock_);
    is_stopping_ = true;
    is_connected_ = false;
    reading = read_socket_;
  }
  quit_event_.Set();
  // An owner's read that waits in the system call holds the reader mutex
  // and watches no event: ending the connection's reads ends it at once.
  if (reading != nullptr) reading->InterruptReceive();
  {
    std::lock_guard<std::mutex> lock(reader_mutex_);
    std::lock_guard<std::mutex> owner_lock(owner_mutex_);
    stop_reading_ = true;
  }
  owner_cv_.notify_all();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    quit_requested_ = true;
  }
  queue_cv_.notify_all();
  bool joined = JoinOrDetach(&read_thread_, "read");
  joined = JoinOrDetach(&write_thread_, "write") && joined;
  {
    // A sender still writing directly holds the socket; it never waits.
    std::unique_lock<std::mutex> lock(queue_mutex_);
    idle_cv_.wait(lock, [this] { return !writer_busy_; });
  }
  if (joined) {
    // Closing now, not at destruction, tells the peer at once and frees the
    // names for the next host.
    std::lock_guard<std::mutex> lock(pipe_lock_);
    read_socket_ = nullptr;
    write_socket_ = nullptr;
    for (PipeSocket* socket :
         {&main_, &second_, &listen_sliced_, &listen_duplex_, &listen_host_,
          &listen_guest_}) {
      socket->Close();
    }
  }
  VELK_PIPE_LOG(pipe_log::kInfo, "[VelkNamedPipe]Finalize {{(pipe_id_) = {}}}",
                pipe_id_);
  std::deque<Queued> dropped;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    dropped.swap(send_queue_);
    waiting_bytes_ = 0;
    // Taken and never written: a later drain must not call that success.
    if (!dropped.empty()) write_failed_ = true;
  }
  for (const Queued& queued : dropped) ReturnBuffer(queued.buffer);
}

}  // namespace velk
