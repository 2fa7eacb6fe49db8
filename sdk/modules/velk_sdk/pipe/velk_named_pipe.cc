#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/wake_event.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_sdk/pipe/pipe_borrowing_output.h"
#include "sdk/modules/velk_sdk/pipe/pipe_field_landing.h"
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {

namespace {

// A poll's timeout for the rest of the wait, rounded up to whole ms.
int TimeoutMs(std::chrono::steady_clock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// What is left of a wait until `deadline`, at most; zero or less once it
// passed. The steady clock's coarse twin is a word the kernel moves each
// tick, read for a fraction of the counter read and its conversion that
// every wait would pay; it lags the steady clock by up to a tick, so two
// ticks are taken off what it leaves. A deadline nearer than that, or a
// system without the coarse clock, is judged by the steady clock itself.
std::chrono::steady_clock::duration LeftAtMost(
    std::chrono::steady_clock::time_point deadline) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  static const nanoseconds margin = [] {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0) {
      return nanoseconds::max();
    }
    const nanoseconds tick =
        seconds(resolution.tv_sec) + nanoseconds(resolution.tv_nsec);
    return tick > nanoseconds::zero() && tick <= std::chrono::milliseconds(100)
               ? 2 * tick
               : nanoseconds::max();
  }();
  timespec coarse{};
  if (margin != nanoseconds::max() &&
      clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0) {
    const std::chrono::steady_clock::time_point earliest_now(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            seconds(coarse.tv_sec) + nanoseconds(coarse.tv_nsec) + margin));
    if (earliest_now < deadline) return deadline - earliest_now;
  }
  const std::chrono::steady_clock::time_point now =
      std::chrono::steady_clock::now();
  return now < deadline ? deadline - now
                        : std::chrono::steady_clock::duration::zero();
}

}  // namespace

// Locks: `pkgs_lock_` guards the received list and the spare messages (taken
// by the read thread and the game thread; `waiting_` counts the packages and
// bytes that wait, in the slot and in the list, for the looks that take no
// lock); `listener_lock_` guards the listeners. Neither is held while outside
// code runs. A package that comes while nothing waits goes to the slot
// `ready_` instead of the list, and ReadData takes it without the lock.
class VelkNamedPipe::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  Pimpl(uint32_t pipe_id, uint32_t role)
      : pipe_id_(pipe_id),
        is_host_(role == 2),
        channel_(std::make_shared<PipeChannel>(pipe_id, role == 2)) {}

  ~Pimpl() {
    Finalize();
    delete given_back_.exchange(nullptr, std::memory_order_acquire);
    delete ready_.exchange(nullptr, std::memory_order_acquire);
  }

  bool Initialize() {
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkNamedPipe]Initialize {{(pipe_id_) = {}}}{{(is_host_) = "
                  "{}}}",
                  pipe_id_, is_host_);
    if (pipe_id_ == 0) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]Initialize, pipe_id_ is invalid");
      return false;
    }
    // The channel's threads end in Finalize, which the destructor runs, so
    // they never outlive this object.
    return channel_->Open(
        {[this](const uint8_t* body, size_t size) { OnBody(body, size); },
         [this] { NotifyPipeConnected(); },
         [this](platform::PipeLanding* landing) {
           return landing_.Prepare(landing);
         },
         [this](std::span<const uint8_t> head, std::span<const uint8_t> landed,
                std::span<const uint8_t> rest) {
           OnParts(head, landed, rest);
         }});
  }

  int32_t AddPipeListener(std::weak_ptr<IVelkPipeListener> listener) {
    std::lock_guard<std::mutex> lock(listener_lock_);
    pipe_listeners_.push_back(std::move(listener));
    return 0;
  }

  bool SendPackage(const VelkGameMessage* message) {
    if (message == nullptr) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]SendPackage, input param is invalid");
      return false;
    }
    size_t size = message->ByteSizeLong();
    if (size == 0) {
      VELK_PIPE_LOG(pipe_log::kError, "[VelkNamedPipe]SendPackage, empty size");
      return false;
    }
    if (size > kMaxPipeBodySize) {
      // It would not fit a send buffer nor the peer's read buffer.
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]SendPackage, package too large "
                    "{{(pipe_id_) = {}}}{{(size) = {}}}",
                    pipe_id_, size);
      return false;
    }
    uint8_t* buffer = channel_->TakeBuffer();
    if (buffer == nullptr) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]SendPackage, create buf memory failed");
      return false;
    }
    VelkPipePackageHeader{static_cast<uint32_t>(size), 0}.WriteTo(buffer);
    // Large fields stay in the message: written at once, the package is
    // copied only by the kernel; the channel completes the buffer from them
    // before it lets the package wait, while the message still lives. A
    // message too small to hold one is serialized the direct way.
    PipeBorrowingOutput output(buffer, VelkPipePackageHeader::kSize,
                               kPipeBufferSize);
    uint8_t* const body = buffer + VelkPipePackageHeader::kSize;
    const bool whole = size < PipeBorrowingOutput::kMinBorrowed;
    // ByteSizeLong above left the sizes cached for either serialize; the
    // library's own array serialize would work them out again.
    const bool serialized =
        whole ? message->SerializeWithCachedSizesToArray(body) == body + size
              : output.Serialize(*message, size);
    // A message that lacks a required field would not parse at the peer,
    // however large. The bytes in one place tell which sub-messages to ask.
    if (!serialized || !(whole ? GameMessageInitialized(*message, body, size)
                               : message->IsInitialized())) {
      channel_->ReturnBuffer(buffer);
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]SendPackage, serialize failed "
                    "{{(pipe_id_) = {}}}",
                    pipe_id_);
      return false;
    }
    bool queue_full = false;
    if (!channel_->SendData(buffer, size + VelkPipePackageHeader::kSize,
                            &queue_full, output.borrowed())) {
      channel_->ReturnBuffer(buffer);
      // A full queue logged its own line for the whole run of refusals.
      if (!queue_full) {
        VELK_PIPE_LOG(pipe_log::kError,
                      "[VelkNamedPipe]SendPackage, send pipe data failed");
      }
      return false;
    }
    return true;
  }

  std::unique_ptr<VelkGameMessage> ReadData() {
    // A package in the slot is the oldest that waits: the reader fills the
    // slot only while nothing waits, and a package is counted out only after
    // it left the slot. Taken by exchange, so that callers on two threads
    // still take it once.
    if (VelkGameMessage* first =
            ready_.exchange(nullptr, std::memory_order_acq_rel)) {
      const size_t size = ready_size_;
      CountOut(size);
      return std::unique_ptr<VelkGameMessage>(first);
    }
    std::lock_guard<std::mutex> lock(pkgs_lock_);
    if (pkgs_.empty()) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]ReadData, pkgs_ is empty");
      return nullptr;
    }
    std::unique_ptr<VelkGameMessage> message = std::move(pkgs_.front().message);
    const size_t size = pkgs_.front().size;
    pkgs_.pop_front();
    CountOut(size);
    return message;
  }

  void Recycle(std::unique_ptr<VelkGameMessage> message) {
    if (!message) return;
    // A large field's string goes to the reader to land the next large
    // package in; the message keeps the room of its other fields for the
    // next parse, which clears it first.
    landing_.Reclaim(message.get());
    // Into the hand-back slot, which the reader empties without a lock; one
    // given back before and not taken yet joins the spares.
    std::unique_ptr<VelkGameMessage> older(
        given_back_.exchange(message.release(), std::memory_order_acq_rel));
    if (!older) return;
    std::lock_guard<std::mutex> lock(pkgs_lock_);
    if (spare_.size() + (spare_in_hand_ ? 1 : 0) + 1 < kMaxSpareMessages) {
      spare_.push_back(std::move(older));
    }
  }

  bool HasReceivedData() {
    return Count(waiting_.load(std::memory_order_acquire)) != 0;
  }

  // The waiting thread reads the pipe itself (the read thread leaves it
  // alone meanwhile), waiting in the read, so the record that ends the wait
  // wakes this thread alone and straight out of its read, as a blocking read
  // would. It never spins: a spinning thread on a busy machine has used its
  // share and waits for its core when the record comes. While another
  // thread reads it polls beside it, and where there is nothing to read it
  // sleeps until the read thread delivers.
  bool WaitForReceivedData(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    channel_->BeginOwnerReads();
    bool owner_reads = true;
    bool received = false;
    for (;;) {
      if (HasReceivedData()) {
        received = true;
        break;
      }
      const Clock::duration left = LeftAtMost(deadline);
      if (left <= Clock::duration::zero()) break;
      int timeout_ms = TimeoutMs(left);
      platform::PipeIo io = platform::PipeIo::kOk;
      if (!owner_reads ||
          !channel_->TryReadAsOwnerWaiting(timeout_ms, has_received_, &io)) {
        // Paired with OnBody's delivery: either this look sees the package
        // or the read thread sees this thread asleep and wakes it.
        waiter_asleep_.store(true, std::memory_order_seq_cst);
        if (Count(waiting_.load(std::memory_order_seq_cst)) != 0) {
          waiter_asleep_.store(false, std::memory_order_relaxed);
          received = true;
          break;
        }
        io = owner_reads ? channel_->WaitReadable(delivered_, timeout_ms)
             : delivered_.Wait(timeout_ms) ? platform::PipeIo::kOk
                                           : platform::PipeIo::kTimedOut;
        waiter_asleep_.store(false, std::memory_order_relaxed);
        if (delivery_signalled_.load(std::memory_order_acquire)) {
          delivered_.Reset();
          delivery_signalled_.store(false, std::memory_order_release);
        }
        if (owner_reads && io == platform::PipeIo::kOk) {
          io = channel_->ReadAsOwner();
        }
      }
      // Finalize began: nothing comes any more.
      if (io == platform::PipeIo::kWoken) break;
      if (owner_reads && io != platform::PipeIo::kOk &&
          io != platform::PipeIo::kTimedOut) {
        // No connection to read (not yet, broken, stopping): the read
        // thread takes over and tells.
        channel_->EndOwnerReads();
        owner_reads = false;
      }
    }
    if (owner_reads) channel_->EndOwnerReads();
    return received;
  }

  bool IsConnected() { return channel_->IsConnected(); }
  bool WaitAllDataSendCompleted() {
    return channel_->WaitAllDataSendCompleted(1000);
  }
  void Finalize() { channel_->Finalize(); }
  PipeMode mode() const { return channel_->mode(); }
  uint64_t received_dropped() const {
    std::lock_guard<std::mutex> lock(pkgs_lock_);
    return received_dropped_;
  }
  uint64_t sends_dropped() const { return channel_->packages_dropped(); }
  void set_limits_for_testing(size_t waiting_packages, size_t waiting_bytes,
                              size_t queued_sends) {
    max_waiting_packages_.store(waiting_packages, std::memory_order_relaxed);
    max_waiting_bytes_.store(waiting_bytes, std::memory_order_relaxed);
    channel_->set_queue_limit_for_testing(queued_sends);
  }
  size_t buffers_in_use() const { return channel_->buffers_in_use(); }
  void set_connect_timeout_ms(int ms) { channel_->set_connect_timeout_ms(ms); }

 private:
  // On the read thread, or on a waiting thread that reads for itself.
  void OnBody(const uint8_t* body, size_t size) {
    Deliver(size, [&](VelkGameMessage* message, std::string* error) {
      if (!ParseGameMessageFromArray(body, size, message, error)) return false;
      landing_.Learn(body, size);
      return true;
    });
  }

  // As OnBody, for a body read partly into the landing's room.
  void OnParts(std::span<const uint8_t> head, std::span<const uint8_t> landed,
               std::span<const uint8_t> rest) {
    Deliver(head.size() + landed.size() + rest.size(),
            [&](VelkGameMessage* message, std::string* error) {
              return landing_.Parse(head, landed, rest, message, error);
            });
  }

  // Parses a body of `size` bytes by `parse` into a spare or new message
  // and lists it for ReadData. Called by one thread at a time (the channel's
  // reader), which alone adds to the list and owns `parse_into_`.
  template <class Parse>
  void Deliver(size_t size, const Parse& parse) {
    // Checked before parsing: a flood of notices costs the parse no more.
    // Without the lock first: only this thread adds, so room seen is room
    // there; a list that looks full is looked at again under the lock,
    // where the drop is counted.
    if (!HasRoom(size)) {
      std::lock_guard<std::mutex> lock(pkgs_lock_);
      if (!HasRoomForLocked(size)) return;
    }
    // The message taken when the last package was listed, so that a steady
    // stream takes the lock once a package.
    std::unique_ptr<VelkGameMessage> message = std::move(parse_into_);
    if (!message) {
      message.reset(given_back_.exchange(nullptr, std::memory_order_acq_rel));
    }
    if (!message) {
      std::lock_guard<std::mutex> lock(pkgs_lock_);
      message = TakeSpareLocked();
    }
    // A fresh message's large fields would come from pages the allocator
    // may just have given back to the system: faulting them in again costs
    // more than the copy itself.
    if (!message) message = std::make_unique<VelkGameMessage>();
    std::string error;
    if (!parse(message.get(), &error)) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]ThreadProcRead, parse protocol failed "
                    "{{(pipe_id_) = {}}}{{(pkg_size) = {}}} {}",
                    pipe_id_, size, error);
      return;
    }
    // Counted in after it is where ReadData looks, so that a thread that
    // sees the count finds the package.
    if (Count(waiting_.load(std::memory_order_acquire)) == 0) {
      // Nothing waits, so the slot is empty (ReadData counts a package out
      // after it emptied the slot) and no older package is in the list.
      ready_size_ = size;
      ready_.store(message.release(), std::memory_order_release);
      waiting_.fetch_add(Entry(size), std::memory_order_seq_cst);
    } else {
      std::lock_guard<std::mutex> lock(pkgs_lock_);
      pkgs_.push_back({std::move(message), size});
      waiting_.fetch_add(Entry(size), std::memory_order_seq_cst);
      parse_into_ = TakeSpareLocked();
      spare_in_hand_ = parse_into_ != nullptr;
    }
    frame_work::Mark(frame_work::kPipePackages);
    // The waiter's flag is set before the event and cleared after its reset,
    // so a set event always has the flag that tells the waiter to clear it.
    if (waiter_asleep_.load(std::memory_order_seq_cst) &&
        !delivery_signalled_.load(std::memory_order_acquire)) {
      delivered_.Set();
      delivery_signalled_.store(true, std::memory_order_release);
    }
  }

  // A given-back message for the reader, or null; with `pkgs_lock_` held.
  std::unique_ptr<VelkGameMessage> TakeSpareLocked() {
    if (spare_.empty()) return nullptr;
    std::unique_ptr<VelkGameMessage> message = std::move(spare_.back());
    spare_.pop_back();
    return message;
  }

  // The list's room for a body of `size` bytes, without the lock.
  bool HasRoom(size_t size) const {
    const uint64_t waiting = waiting_.load(std::memory_order_acquire);
    return Count(waiting) <
               max_waiting_packages_.load(std::memory_order_relaxed) &&
           Bytes(waiting) + size <=
               max_waiting_bytes_.load(std::memory_order_relaxed);
  }

  // `waiting_`: the packages that wait above kCountShift, their body bytes
  // below it, so that one locked instruction counts a package in or out.
  static constexpr int kCountShift = 40;
  static constexpr uint64_t Entry(size_t size) {
    return (uint64_t{1} << kCountShift) + size;
  }
  static size_t Count(uint64_t waiting) {
    return static_cast<size_t>(waiting >> kCountShift);
  }
  static size_t Bytes(uint64_t waiting) {
    return static_cast<size_t>(waiting & ((uint64_t{1} << kCountShift) - 1));
  }

  // On the owner's thread, once a package of `size` body bytes is taken off
  // the slot or the list.
  void CountOut(size_t size) {
    // Paired with HasRoomForLocked's look after it set the flag: either
    // this look sees the flag, or that look sees the list empty.
    const uint64_t left =
        waiting_.fetch_sub(Entry(size), std::memory_order_seq_cst) -
        Entry(size);
    if (Count(left) == 0 && drop_logged_.load(std::memory_order_seq_cst)) {
      drop_logged_.store(false, std::memory_order_relaxed);
    }
  }

  // In Deliver, with `pkgs_lock_` held. A game that stops pumping,
  // or a peer that floods it, must not grow the list without end; what
  // already waits is kept.
  bool HasRoomForLocked(size_t size) {
    if (HasRoom(size)) return true;
    ++received_dropped_;
    if (!drop_logged_.load(std::memory_order_relaxed)) {
      drop_logged_.store(true, std::memory_order_seq_cst);
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkNamedPipe]ThreadProcRead, received list full, "
                    "packages dropped {{(pipe_id_) = {}}}{{(waiting) = "
                    "{}}}{{(dropped) = {}}}",
                    pipe_id_, Count(waiting_.load(std::memory_order_relaxed)),
                    received_dropped_);
      // Read empty meanwhile by a ReadData that looked at the flag before it
      // was set: this run of drops is over, and the next is logged again.
      if (Count(waiting_.load(std::memory_order_seq_cst)) == 0) {
        drop_logged_.store(false, std::memory_order_relaxed);
      }
    }
    return false;
  }

  void NotifyPipeConnected() {
    // Listeners run without the lock: they send through the manager, whose
    // lock the game thread may hold while it waits for this pipe's.
    std::vector<std::shared_ptr<IVelkPipeListener>> live;
    {
      std::lock_guard<std::mutex> lock(listener_lock_);
      for (auto it = pipe_listeners_.begin(); it != pipe_listeners_.end();) {
        if (auto listener = it->lock()) {
          live.push_back(std::move(listener));
          ++it;
        } else {
          it = pipe_listeners_.erase(it);
        }
      }
    }
    for (const auto& listener : live) listener->OnPipeConnected(pipe_id_);
  }

  const uint32_t pipe_id_;
  const bool is_host_;
  std::shared_ptr<PipeChannel> channel_;
  PipeFieldLanding landing_{&VelkGameMessage::descriptor};
  struct Received {
    std::unique_ptr<VelkGameMessage> message;
    size_t size;  // of its body on the wire
  };

  mutable std::mutex pkgs_lock_;
  std::deque<Received> pkgs_;
  // Messages given back by Recycle, for the read thread to parse into (the
  // parse clears them first).
  std::vector<std::unique_ptr<VelkGameMessage>> spare_;
  // The next package's message, owned by the reader (see Deliver); it came
  // from `spare_` when `spare_in_hand_`, which counts it among the spares.
  std::unique_ptr<VelkGameMessage> parse_into_;
  bool spare_in_hand_ = false;
  // The message given back last, when the reader has not taken it yet: a
  // package that arrives after its answer's message came back is parsed
  // into it without the lock. Counted among the spares.
  std::atomic<VelkGameMessage*> given_back_{nullptr};
  // The oldest package when it came while nothing waited, and its body's
  // size on the wire: filled by the reader, emptied by ReadData.
  std::atomic<VelkGameMessage*> ready_{nullptr};
  size_t ready_size_ = 0;
  // The packages waiting (in `ready_` and `pkgs_`) and their body bytes, as
  // Entry sums them: raised by the reader alone, lowered by ReadData alone.
  std::atomic<uint64_t> waiting_{0};
  // Atomic for Deliver's look without the lock.
  std::atomic<size_t> max_waiting_packages_{kMaxWaitingPackages};
  std::atomic<size_t> max_waiting_bytes_{kMaxWaitingBytes};
  uint64_t received_dropped_ = 0;
  // The current run of drops was logged (set by the reader under the lock);
  // cleared by ReadData once nothing waits.
  std::atomic<bool> drop_logged_{false};
  // WaitForReceivedData's thread is about to sleep or sleeps; the read
  // thread then sets `delivered_` once per sleep, marking it signalled.
  std::atomic<bool> waiter_asleep_{false};
  std::atomic<bool> delivery_signalled_{false};
  platform::WakeEvent delivered_;
  // HasReceivedData for the channel's waiting read, made once rather than
  // with every wait.
  const std::function<bool()> has_received_ = [this] {
    return HasReceivedData();
  };
  std::mutex listener_lock_;
  std::vector<std::weak_ptr<IVelkPipeListener>> pipe_listeners_;
};

VelkNamedPipe::VelkNamedPipe(uint32_t pipe_id, uint32_t role)
    : pimpl_(std::make_shared<Pimpl>(pipe_id, role)) {}

VelkNamedPipe::~VelkNamedPipe() = default;

bool VelkNamedPipe::Initialize() { return pimpl_ && pimpl_->Initialize(); }

int32_t VelkNamedPipe::AddPipeListener(
    std::shared_ptr<IVelkPipeListener> listener) {
  // The listener (the pipe manager) owns its pipes: a strong reference back
  // would keep both alive for good.
  std::weak_ptr<IVelkPipeListener> weak = listener;
  listener.reset();
  return pimpl_ ? pimpl_->AddPipeListener(std::move(weak)) : 0;
}

bool VelkNamedPipe::SendPackage(const VelkGameMessage* message) {
  return pimpl_ && pimpl_->SendPackage(message);
}

std::unique_ptr<VelkGameMessage> VelkNamedPipe::ReadData() {
  return pimpl_ ? pimpl_->ReadData() : nullptr;
}

void VelkNamedPipe::Recycle(std::unique_ptr<VelkGameMessage> message) {
  if (pimpl_) pimpl_->Recycle(std::move(message));
}

bool VelkNamedPipe::HasReceivedData() {
  return pimpl_ && pimpl_->HasReceivedData();
}

bool VelkNamedPipe::WaitForReceivedData(
    std::chrono::steady_clock::time_point deadline) {
  return pimpl_ && pimpl_->WaitForReceivedData(deadline);
}

bool VelkNamedPipe::IsConnected() { return pimpl_ && pimpl_->IsConnected(); }

bool VelkNamedPipe::WaitAllDataSendCompleted() {
  return pimpl_ && pimpl_->WaitAllDataSendCompleted();
}

void VelkNamedPipe::Finalize() { ForwardOr(pimpl_, &Pimpl::Finalize); }

PipeMode VelkNamedPipe::mode() const {
  return pimpl_ ? pimpl_->mode() : PipeMode::kNone;
}

uint64_t VelkNamedPipe::received_dropped() const {
  return ForwardOr(pimpl_, &Pimpl::received_dropped);
}

uint64_t VelkNamedPipe::sends_dropped() const {
  return ForwardOr(pimpl_, &Pimpl::sends_dropped);
}

void VelkNamedPipe::set_limits_for_testing(size_t waiting_packages,
                                           size_t waiting_bytes,
                                           size_t queued_sends) {
  if (pimpl_) {
    pimpl_->set_limits_for_testing(waiting_packages, waiting_bytes,
                                   queued_sends);
  }
}

size_t VelkNamedPipe::buffers_in_use() const {
  return ForwardOr(pimpl_, &Pimpl::buffers_in_use);
}

void VelkNamedPipe::set_connect_timeout_ms(int timeout_ms) {
  ForwardOr(pimpl_, &Pimpl::set_connect_timeout_ms, timeout_ms);
}

}  // namespace velk
