#include "sdk/common/logger.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crash_signals.h"
#include "platform/debug_output.h"
#include "platform/dir_listing.h"
#include "platform/environment.h"
#include "platform/process_barrier.h"
#include "platform/thread_id.h"
#include "platform/tick.h"
#include "sdk/common/deferred_line_ring.h"
#include "sdk/common/deferred_line_text.h"
#include "sdk/common/deferred_printf.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/log_line.h"
#include "sdk/common/log_record.h"
#include "sdk/common/log_stamp_clock.h"
#include "sdk/common/mapped_log_ring.h"
#include "sdk/common/text_file_sink.h"

namespace g3log {
namespace {

// What the writer thread needs. It holds its own reference, so a writer that
// misses the stop deadline can be detached without touching freed memory.
struct WriterQueue {
  std::mutex mutex;  // Guards records, tasks, stop and done.
  std::condition_variable wake;
  std::condition_variable finished;
  std::vector<std::string> records;  // finished lines, in the order logged
  // Work handed to the writer, run after the pass's lines, outside `mutex`.
  std::vector<std::function<void()>> tasks;
  bool stop = false;
  // The writer found a quiet spell: a text line must wake it. Set and
  // cleared under `mutex`.
  std::atomic<bool> writer_idle{false};
  bool done = false;
  std::unique_ptr<g3::TextFileSink> sink;  // Written by the writer only.
  // The writer opens the text file as it starts, off the thread that starts
  // the logger; then the file's path (the fall-back folder's where the own
  // one refuses it) stands here. Set under `mutex`, told on `finished`.
  bool sink_opened = false;
  std::string opened_path;
  // The text file's budget for the whole process: many statements, each
  // within its own budget, must still not fill the disk. The ring has a
  // fixed size and takes every line.
  uint64_t window_start_ms = 0;  // one past the clock; 0: none yet
  uint32_t lines_in_window = 0;
  uint64_t left_out = 0;
  // The lines left out of the text file by the window's budget without the
  // mutex (see `text_full_until`), counted as they are formatted and added
  // to `left_out` at the next admission.
  std::atomic<uint64_t> left_out_unlocked{0};
  // LogStampClock::TicksPerMs, published by whoever formats deferred lines.
  std::atomic<double> stamp_ticks_per_ms{0};

  // What the maker of a deferred line reads besides its lane, on a cache
  // line of its own that the writer seldom writes: each statement of the
  // event path reads it, and a line shared with the writer's state of every
  // pass, or two lines, cost a statement a miss or two wherever another
  // thread (or a busy sibling of its core) had taken them.
  //
  // The writer waits without a time limit; a deferred line must wake it too.
  // Set and cleared under `mutex`; read without it by the makers of deferred
  // lines, after their line's store.
  alignas(64) std::atomic<bool> writer_asleep{false};
  // Those makers order that store before the read with a fence of their
  // own, until the writer finds the process barrier, which it then runs
  // between its store of `writer_asleep` and its look at the lanes, so
  // that the common path of every maker goes without a fence.
  std::atomic<bool> makers_fence{true};
  // While the window's budget is spent: the coarse tick before which its
  // window cannot end (0: not spent), so that makers of lines the text file
  // would take leave them to the ring without the mutex or the formatting.
  std::atomic<uint64_t> text_full_until{0};
  // The same end as a stamp (0: none), so that a maker decides on the stamp
  // it takes anyway instead of a clock read; set only where the window's
  // budget is decided, under `mutex`, from the rate above.
  std::atomic<uint64_t> text_full_until_stamp{0};
  // Ring-only statements stamped on the caller's thread, in a lane per
  // thread, for the writer (or the next line for the ring) to format. Its
  // lanes by thread, which each push reads first, come first, on the line
  // above.
  DeferredLineRing deferred;
  // Set by a maker that finds the ring half full, so the writer formats
  // before the ring fills and the makers must format themselves; cleared by
  // the writer as it takes the lines. Set before `mutex` is taken to notify.
  std::atomic<bool> deferred_wake_asked{false};

  // Lines reach the ring in the order they enter this lock: whoever writes
  // a line there first writes the deferred ones stamped before it. Guards
  // `deferred_batch` and the taking from `deferred`; taken before `mutex`,
  // never the other way round.
  std::mutex ring_order;
  std::vector<DeferredStatement> deferred_batch;
  LogStampClock stamp_clock;       // Guarded by `ring_order` too,
  DeferredLineText deferred_text;  // as are the texts
  static constexpr size_t kDeferredBlockBytes = 64 * 1024;
  std::unique_ptr<char[]> deferred_block{new char[kDeferredBlockBytes]};
  std::vector<size_t> deferred_ends;  // of the lines in the block
  // The messages of the echoed ones among them, a line each, for one write
  // to the debugger output.
  std::string deferred_echo;
  // Set while `deferred_echo` holds messages a maker left for the writer's
  // pass; changed under `ring_order`, read by the writer before it idles.
  std::atomic<bool> echo_kept{false};
  // Echoes reach the debugger output in the order they were kept: whoever
  // writes them takes this lock while it still holds `ring_order` (never
  // the other way round), so the writer writes its batch after letting
  // `ring_order` go and a maker that must format meanwhile does not wait
  // for the output, only one that must write an echo of its own.
  std::mutex echo_order;
  // The writer's: the kept echoes it took under `ring_order`, written once
  // it let that lock go.
  std::string echo_out;
  // Shared with the writer, which may outlive the logger's state when it
  // misses the stop deadline; a closed ring refuses every line.
  MappedLogRing ring;
};

constexpr char kFirstPart[] = "velk";
// The ring file's identifier when Init gets no prefix at all.
constexpr char kDefaultRingWord[] = "sdk";
constexpr auto kWriterStopTimeout = std::chrono::milliseconds(2000);
constexpr auto kBurstPoll = std::chrono::milliseconds(1);
// A poll this short is left out: the wait would cost more than it spares.
constexpr auto kFloodPoll = std::chrono::microseconds(20);

// The writer's poll after a pass that took `taken` deferred lines, `since`
// after the one before: the time the same rate needs to put a quarter of a
// lane's lines into one lane (all of them may be one thread's), at most a
// look. Lines that come a frame's worth at a time wait for the pass a look
// later, with the next frame's, not for a poll that wakes the writer to find
// the frame over.
std::chrono::steady_clock::duration PollAfterTaking(
    size_t taken, std::chrono::steady_clock::duration since) {
  constexpr size_t kBatch = DeferredLineRing::kSlots / 4;
  if (taken == 0 || since <= std::chrono::steady_clock::duration::zero()) {
    return kBurstPoll;
  }
  if (taken >= kBatch) return std::chrono::steady_clock::duration::zero();
  const std::chrono::steady_clock::duration poll =
      since * static_cast<int64_t>(kBatch) / static_cast<int64_t>(taken);
  return std::min<std::chrono::steady_clock::duration>(poll, kWriterQuietLook);
}
// A window's end as a stamp falls this much before the end itself: the
// stamps' rate against the clock is good to far less.
constexpr uint64_t kStampSlackMs = 20;
// The debugger echo fails for texts of more UTF-16 units than this.
constexpr size_t kMaxEchoUnits = 0x4FFF;

size_t Utf16Units(std::string_view utf8);

// True when the debugger echo takes `text`. A UTF-8 byte makes at most one
// UTF-16 unit, so a text of fewer bytes than the limit needs no count: the
// writer echoes every statement's message at threshold 0.
bool EchoTakes(std::string_view text) {
  return text.size() < kMaxEchoUnits || Utf16Units(text) < kMaxEchoUnits;
}

// With `queue->ring_order` held: the message of an echoed statement, for the
// one write after its batch.
void KeepEcho(WriterQueue* queue, std::string_view message) {
  if (!EchoTakes(message)) return;  // as the echo fails
  queue->deferred_echo.append(message).push_back('\n');
}

// Kept echoes past this many bytes are written by the thread that kept
// them, so a writer that falls behind bounds what waits for it.
constexpr size_t kKeptEchoBytes = 256 * 1024;

// With `queue->ring_order` held: the message of a line written whole, kept
// after the echoes before it. Ended as a write of the text alone would end
// it.
void KeepTextEcho(WriterQueue* queue, std::string_view text) {
  if (text.empty() || !EchoTakes(text)) return;  // as the echo fails
  queue->deferred_echo.append(text);
  if (text.back() != '\n') queue->deferred_echo.push_back('\n');
}

// With `queue->ring_order` held: the kept echoes to the debugger output in
// one write, so they come before any line that takes the lock after them.
void WriteKeptEchoes(WriterQueue* queue) {
  if (queue->deferred_echo.empty()) return;
  std::lock_guard<std::mutex> order(queue->echo_order);
  velk::platform::WriteStandardError(queue->deferred_echo);
  queue->deferred_echo.clear();
  queue->echo_kept.store(false);
}

// With `queue->ring_order` held, on a thread other than the writer's: the
// echoes this thread kept stay for the writer's pass while the writer is at
// work (not idle) and they are few; else they are written now. The mark
// goes before the look at the writer's idling, which the writer sets before
// it looks at the mark: one of them sees the other.
void LeaveKeptEchoes(WriterQueue* queue) {
  if (queue->deferred_echo.empty()) return;
  if (queue->deferred_echo.size() < kKeptEchoBytes) {
    queue->echo_kept.store(true);
    if (!queue->writer_idle.load()) return;
  }
  WriteKeptEchoes(queue);
}

// Where the echoes kept by a formatting go.
enum class EchoBy {
  kThisThread,  // written before the lock is let go
  kWriter,      // left for the writer (LeaveKeptEchoes)
};

// The stamp before which the deferred lines are taken now: read before the
// look at the lanes, so that a line the look finds finished but stamped
// later stays for the next taking, behind those stamped before it.
uint64_t CutNow() {
#ifdef VELK_LOG_STAMP_COUNTER
  const uint64_t stamp = LogStampNow();
  _mm_lfence();
  return stamp;
#else
  return LogStampNow();
#endif
}

// With `queue->ring_order` held: the waiting deferred lines stamped before
// `cut` into the ring, in the order of their stamps. The number written.
size_t WriteDeferredLinesLocked(WriterQueue* queue, uint64_t cut = CutNow()) {
  const size_t taken = queue->deferred.TakeInto(&queue->deferred_batch, cut);
  if (taken == 0) return 0;
  queue->stamp_clock.Update();
  // The lines go to the ring in blocks, one taking of its lock a block.
  char* const block = queue->deferred_block.get();
  std::vector<size_t>& ends = queue->deferred_ends;
  char* to = block;
  auto flush = [&] {
    queue->ring.WriteLines(
        std::string_view(block, static_cast<size_t>(to - block)), ends.data(),
        ends.size());
    ends.clear();
    to = block;
  };
  queue->stamp_ticks_per_ms.store(queue->stamp_clock.TicksPerMs(),
                                  std::memory_order_relaxed);
  uint64_t left_out_of_text = 0;
  for (const DeferredStatement& deferred : queue->deferred_batch) {
    left_out_of_text += deferred.left_out_of_text ? 1 : 0;
    const LogTimePoint time = queue->stamp_clock.ToTime(deferred.stamp);
    auto room = [&] {
      return WriterQueue::kDeferredBlockBytes - static_cast<size_t>(to - block);
    };
    char* message = nullptr;
    char* end =
        queue->deferred_text.Write(deferred, time, to, room(), &message);
    if (end == nullptr && !ends.empty()) {
      flush();
      end = queue->deferred_text.Write(deferred, time, to, room(), &message);
    }
    if (end == nullptr) {
      // Longer than a whole block: on its own, in its place.
      std::string line;
      size_t message_at = 0;
      queue->deferred_text.Append(deferred, time, &line, &message_at);
      queue->ring.WriteBytes(line.data(), line.size());
      if (deferred.echo) {
        KeepEcho(queue, std::string_view(line).substr(message_at));
      }
      continue;
    }
    if (deferred.echo) {
      KeepEcho(queue,
               std::string_view(message, static_cast<size_t>(end - message)));
    }
    to = end;
    ends.push_back(static_cast<size_t>(to - block));
  }
  if (!ends.empty()) flush();
  queue->deferred_batch.clear();
  // Before any text line that takes the lock after these lines, so its note
  // of the lines left out counts them.
  if (left_out_of_text != 0) {
    queue->left_out_unlocked.fetch_add(left_out_of_text,
                                       std::memory_order_relaxed);
  }
  return taken;
}

size_t WriteDeferredLines(WriterQueue* queue, EchoBy echo,
                          uint64_t cut = CutNow()) {
  std::lock_guard<std::mutex> order(queue->ring_order);
  const size_t taken = WriteDeferredLinesLocked(queue, cut);
  if (echo == EchoBy::kWriter) {
    LeaveKeptEchoes(queue);
  } else {
    WriteKeptEchoes(queue);
  }
  return taken;
}

// The writer's pass over the deferred lines: the echoes of the pass (and
// those makers left for it) are written after `ring_order` is let go, so a
// maker whose lane filled formats while the output takes them.
size_t WriteDeferredLinesOnWriter(WriterQueue* queue) {
  std::unique_lock<std::mutex> order(queue->ring_order);
  const size_t taken = WriteDeferredLinesLocked(queue);
  if (queue->deferred_echo.empty()) return taken;
  queue->echo_out.clear();
  queue->echo_out.swap(queue->deferred_echo);
  queue->echo_kept.store(false);
  std::lock_guard<std::mutex> output(queue->echo_order);
  order.unlock();
  velk::platform::WriteStandardError(queue->echo_out);
  return taken;
}

// With the queue's mutex held, while the window's budget is spent: the
// window's end as a stamp, once the stamps' rate is known. A budget spent
// before that (within the logger's first tenth of a second) is known as one at
// the writer's next pass, so the makers of the rest of the window's lines do
// not each read the coarse clock.
void KeepWindowEndAsStamp(WriterQueue* queue, uint64_t mark) {
  const uint64_t window_left =
      queue->window_start_ms + g3::kTextWindowMs - mark;
  const double ticks_per_ms =
      queue->stamp_ticks_per_ms.load(std::memory_order_relaxed);
  if (ticks_per_ms > 0 && window_left > kStampSlackMs) {
    queue->text_full_until_stamp.store(
        LogStampNow() + static_cast<uint64_t>(
                            static_cast<double>(window_left - kStampSlackMs) *
                            ticks_per_ms),
        std::memory_order_relaxed);
  }
}

// With the queue's mutex held: true when the text file takes one more line;
// `*left_out` then holds the lines it did not take since the last one.
bool AdmitTextLine(WriterQueue* queue, uint64_t* left_out) {
  const uint64_t mark = velk::platform::GetTickCount64() + 1;
  queue->left_out += queue->left_out_unlocked.exchange(0);
  if (queue->window_start_ms == 0 ||
      mark - queue->window_start_ms >= g3::kTextWindowMs) {
    queue->window_start_ms = mark;
    queue->lines_in_window = 0;
    queue->text_full_until.store(0, std::memory_order_relaxed);
    queue->text_full_until_stamp.store(0, std::memory_order_relaxed);
  }
  if (queue->lines_in_window >= g3::kTextLinesPerWindow) {
    ++queue->left_out;
    const uint64_t window_left =
        queue->window_start_ms + g3::kTextWindowMs - mark;
    queue->text_full_until.store(
        velk::platform::GetCoarseTickCount64() + window_left,
        std::memory_order_relaxed);
    KeepWindowEndAsStamp(queue, mark);
    return false;
  }
  ++queue->lines_in_window;
  *left_out = queue->left_out;
  queue->left_out = 0;
  return true;
}

void RunWriter(std::shared_ptr<WriterQueue> queue) {
  std::vector<std::string> batch;
  std::vector<std::function<void()>> tasks;
  queue->sink->Open();
  // Asked here, off the thread that starts the logger: the first use
  // registers the process for the barrier.
  if (velk::platform::ProcessBarrierAvailable()) {
    queue->makers_fence.store(false, std::memory_order_relaxed);
  }
  std::unique_lock<std::mutex> lock(queue->mutex);
  queue->opened_path = queue->sink->GetFileName();
  queue->sink_opened = true;
  queue->finished.notify_all();
  auto has_work = [&] {
    return !queue->records.empty() || !queue->tasks.empty() ||
           queue->deferred.Pending() || queue->echo_kept.load() || queue->stop;
  };
  auto has_records = [&] {
    return !queue->records.empty() || !queue->tasks.empty() || queue->stop ||
           queue->deferred_wake_asked.load();
  };
  // The poll after a pass: as long as the rate of the deferred lines it took
  // needs to fill a quarter of a lane, within a look; none in a flood.
  // A poll's worth of a game's event stream fills a lane many times over, and
  // a maker whose lane fills formats what waits itself, on its own thread;
  // the half-lane wake comes too late to spare it on a loaded machine. A
  // quarter is taken in one batch, so the cache lines of the lane pass to
  // the writer a batch at a time, not line by line.
  using PollClock = std::chrono::steady_clock;
  PollClock::time_point last_pass = PollClock::now();
  PollClock::duration poll = kBurstPoll;
  bool flood = false;
  while (true) {
    // Lines of one burst are picked up by a short poll, so the threads that
    // log them do not wake the writer line by line; the first text line
    // after a quiet spell wakes it. Deferred lines never cut the poll short
    // but in a flood: they are formatted a batch at a time, not one by one
    // against the threads still making them.
    if (!flood && !has_records() &&
        !queue->wake.wait_for(lock, poll, has_records) &&
        !queue->deferred.Pending()) {
      queue->writer_idle.store(true);
      for (int looks = 0; !has_work();) {
        if (looks < kWriterQuietLooks) {
          queue->wake.wait_for(lock, kWriterQuietLook);
          ++looks;
          continue;
        }
        // Asleep first, then the predicate's look at the lanes: a maker
        // that read the writer awake had stored its line before that read,
        // and past the fence (its own, or the process barrier standing in
        // for it) this look sees the line.
        queue->writer_asleep.store(true);
        if (!queue->makers_fence.load(std::memory_order_relaxed)) {
          velk::platform::ProcessBarrier();
        }
        queue->wake.wait(lock, has_work);
        queue->writer_asleep.store(false);
      }
      queue->writer_idle.store(false);
    }
    batch.swap(queue->records);
    tasks.swap(queue->tasks);
    bool stop = queue->stop;
    queue->deferred_wake_asked.store(false);
    if (queue->text_full_until_stamp.load(std::memory_order_relaxed) == 0 &&
        queue->lines_in_window >= g3::kTextLinesPerWindow) {
      const uint64_t mark = velk::platform::GetTickCount64() + 1;
      if (mark - queue->window_start_ms < g3::kTextWindowMs) {
        KeepWindowEndAsStamp(queue.get(), mark);
      }
    }
    lock.unlock();
    const PollClock::time_point pass_start = PollClock::now();
    const size_t taken = WriteDeferredLinesOnWriter(queue.get());
    poll = PollAfterTaking(taken, pass_start - last_pass);
    flood = poll <= kFloodPoll;
    last_pass = pass_start;
    for (const std::string& line : batch) queue->sink->WriteLine(line);
    batch.clear();
    for (const std::function<void()>& task : tasks) task();
    tasks.clear();
    lock.lock();
    // Records and tasks queued before the stop are all done: no Write can
    // still be running once the state that holds the queue is being
    // destroyed.
    if (stop && queue->records.empty() && queue->tasks.empty() &&
        !queue->deferred.Pending()) {
      break;
    }
  }
  // The text file gets its footer now: the queue itself may live on with
  // the logger object.
  lock.unlock();
  queue->sink.reset();
  lock.lock();
  queue->done = true;
  lock.unlock();
  queue->finished.notify_all();
}

// Lines of the foundation below the logger (callback manager, task pool)
// reach the process logger through this hook once it runs.
void WriteHookLine(int level, const char* file, int line, const char* text) {
  logger* log = logger::Instance();
  if (log->IsEnabled(level)) LogLine(log, level, file, line, "") << text;
}

// The process logger and its writer queue, set once as it is built: the
// queue is kept for the life of the process, so the process logger's
// deferred statements reach it through a plain pointer, without the
// reference counting of the logger's state. A statement racing with Release
// may land there after the last flush; it is dropped as any late line is.
std::atomic<logger*> g_process_logger{nullptr};
std::atomic<WriterQueue*> g_process_queue{nullptr};
// Guards every logger's `data_`: a plain pointer under a lock, as the
// standard library's atomic shared pointer unlocks a load without a release,
// which leaves a Release's store unordered after a late Write's read of the
// pointer. Constant-initialized and never torn down, so a line written during
// process exit still finds it; held only to copy or swap the pointer.
constinit std::mutex g_data_lock;

size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

struct logger::InnerData {
  ~InnerData();

  std::mutex init_mutex;  // Guards started, synchronous, log_file_path.
  bool started = false;
  bool synchronous = true;
  std::string log_file_path;
  std::thread writer;
  std::shared_ptr<WriterQueue> queue = std::make_shared<WriterQueue>();
};

logger::InnerData::~InnerData() {
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->stop = true;
  }
  queue->wake.notify_one();
  if (!synchronous && writer.joinable()) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    bool done = queue->finished.wait_for(lock, kWriterStopTimeout,
                                         [&] { return queue->done; });
    lock.unlock();
    if (done) {
      writer.join();
    } else {
      // A thread is never killed: it keeps the queue and the sink alive and
      // writes the footer when it gets there.
      writer.detach();
      velk::platform::OutputDebugText(
          "[logger]Release, writer thread did not stop within 2000 ms, "
          "detached\n");
    }
  }
  // The last deferred lines, also those no writer ever took, and the
  // echoes left for it.
  WriteDeferredLines(queue.get(), EchoBy::kThisThread,
                     DeferredLineRing::kTakeAll);
  queue->ring.Close();
}

logger* logger::CreateInstance() {
  // Never destroyed, so threads still logging during process exit find a
  // valid object whose state is simply gone. Instance calls this once.
  logger* const instance = new logger();
  // Reachable to the end, like the logger itself.
  static const std::shared_ptr<WriterQueue>* const kept_queue =
      new std::shared_ptr<WriterQueue>(instance->Data()->queue);
  g_process_queue.store(kept_queue->get(), std::memory_order_release);
  g_process_logger.store(instance, std::memory_order_release);
  static const struct ReleaseAtExit {
    logger* log;
    ~ReleaseAtExit() { log->Release(); }
  } release_at_exit{instance};
  (void)release_at_exit;
  return instance;
}

// The members after `data_` are read inline by compiled callers.
static_assert(sizeof(std::shared_ptr<logger::InnerData>) ==
              sizeof(std::atomic<std::shared_ptr<logger::InnerData>>));

logger::logger() : data_(std::make_shared<InnerData>()) {}

std::shared_ptr<logger::InnerData> logger::Data() const {
  std::lock_guard<std::mutex> hold(g_data_lock);
  return data_;
}

logger::~logger() { Release(); }

void logger::Write(const LogLine& line) {
  std::shared_ptr<InnerData> data = Data();
  if (data == nullptr) return;
  std::string_view text = line.text();
  int threshold = level_.load(std::memory_order_relaxed);
  if (threshold == 0) {
    // After the echoes of the deferred statements made before this one, and
    // in the writer's batch while it works: a burst of lines (the text file
    // takes a window's budget of them at once) costs this thread no write
    // each. Without a writer, written now.
    std::lock_guard<std::mutex> order(data->queue->ring_order);
    WriteDeferredLinesLocked(data->queue.get());
    KeepTextEcho(data->queue.get(), text);
    if (started_.load(std::memory_order_relaxed)) {
      LeaveKeptEchoes(data->queue.get());
    } else {
      WriteKeptEchoes(data->queue.get());
    }
  }
  const bool to_ring =
      line.level() >= ring_level_.load(std::memory_order_relaxed);
  const bool to_file = line.level() >= threshold;
  if (!to_ring && !to_file) return;
  // Both files show the same text, so the caller formats it once; the
  // writer thread only writes it.
  std::string formatted;
  formatted.reserve(text.size() + 96);
  AppendLogLine(MakeLogRecord(line.level(), line.file(), line.line()), text,
                &formatted);
  if (to_ring) {
    std::lock_guard<std::mutex> order(data->queue->ring_order);
    WriteDeferredLinesLocked(data->queue.get());
    data->queue->ring.WriteBytes(formatted.data(), formatted.size());
  }
  if (!to_file) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(data->queue->mutex);
    uint64_t left_out = 0;
    if (!AdmitTextLine(data->queue.get(), &left_out)) return;
    if (left_out != 0) {
      std::string note;
      AppendLogLine(
          MakeLogRecord(line.level(), line.file(), line.line()),
          "[VelkLog]" + std::to_string(left_out) +
              " lines were left out of the text log by the process budget",
          &note);
      data->queue->records.push_back(std::move(note));
    }
    data->queue->records.push_back(std::move(formatted));
    wake = data->queue->writer_idle.exchange(false);
  }
  if (wake) data->queue->wake.notify_one();
}

namespace {

// The statement in formatted form: what is written when the maker's lane is
// still full after it formatted the waiting lines (its lines stamped ahead
// of the cut, as after a move to a processor whose counter runs ahead), or
// its thread has no lane. False when it was pushed after all.
__attribute__((noinline, cold)) bool WriteWithRingFull(
    WriterQueue* queue, const DeferredStatement& statement, size_t* waiting) {
  DeferredStatement deferred = statement;
  deferred.thread_id = velk::platform::CurrentThreadId();
  const bool echo = deferred.echo;
  const bool left_out_of_text = deferred.left_out_of_text;
  // The writer fell behind: the maker formats the waiting lines itself, so
  // the memory stays bounded and no line is lost.
  WriteDeferredLines(queue, EchoBy::kWriter);
  if (queue->deferred.Push(deferred, waiting)) return false;
  std::string line;
  size_t message_at = 0;
  std::lock_guard<std::mutex> order(queue->ring_order);
  queue->stamp_clock.Update();
  queue->deferred_text.Append(
      deferred, queue->stamp_clock.ToTime(deferred.stamp), &line, &message_at);
  queue->ring.WriteBytes(line.data(), line.size());
  if (echo) {
    KeepEcho(queue, std::string_view(line).substr(message_at));
  }
  LeaveKeptEchoes(queue);
  if (left_out_of_text) {
    queue->left_out_unlocked.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

__attribute__((noinline, cold)) void WakeSleepingWriter(WriterQueue* queue) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    wake = queue->writer_asleep.exchange(false);
  }
  if (wake) queue->wake.notify_one();
}

__attribute__((noinline, cold)) void AskWriterEarly(WriterQueue* queue) {
  if (queue->deferred_wake_asked.exchange(true)) return;
  // Once per half ring: the writer polls far slower than a busy game
  // fills it.
  { std::lock_guard<std::mutex> lock(queue->mutex); }
  queue->wake.notify_one();
}

// What a maker does once its line is in its lane: wakes the writer when it
// sleeps, asks it early when the lane is half full.
inline void AfterPush(WriterQueue* queue, size_t waiting) {
  // The line's store before the look at the writer's sleep (see
  // `makers_fence`).
  if (queue->makers_fence.load(std::memory_order_relaxed)) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  if (queue->writer_asleep.load(std::memory_order_relaxed)) {
    WakeSleepingWriter(queue);
  } else if (waiting >= DeferredLineRing::kSlots / 2 &&
             !queue->deferred_wake_asked.load(std::memory_order_relaxed)) {
    AskWriterEarly(queue);
  }
}

// A statement's site with its marks, so that a push passes six words, all
// in registers.
uintptr_t MarkedSite(const velk::DeferredLogSite* site, bool echo,
                     bool left_out_of_text) {
  return reinterpret_cast<uintptr_t>(site) | (echo ? kEchoMark : 0) |
         (left_out_of_text ? kLeftOutMark : 0);
}

DeferredStatement StatementOf(uintptr_t marked_site, uint64_t stamp, uint64_t a,
                              uint64_t b, uint64_t c) {
  return {reinterpret_cast<const velk::DeferredLogSite*>(marked_site &
                                                         ~kStatementMarks),
          stamp,
          0,
          {a, b, c},
          (marked_site & kEchoMark) != 0,
          (marked_site & kLeftOutMark) != 0,
          0};
}

// Pushes `line` whatever its lane's state: found or given first, formatted
// by its maker when the lane stays full.
__attribute__((noinline)) void PushLine(WriterQueue* queue,
                                        const DeferredStatement& line) {
  size_t waiting = 0;
  if (!queue->deferred.Push(line, &waiting) &&
      WriteWithRingFull(queue, line, &waiting)) {
    return;
  }
  AfterPush(queue, waiting);
}

// A push past the common case: the thread's first line, a lane found under
// the lock, a full lane.
__attribute__((noinline)) void PushFindingLane(WriterQueue* queue,
                                               uintptr_t marked_site,
                                               uint64_t stamp, uint64_t a,
                                               uint64_t b, uint64_t c) {
  PushLine(queue, StatementOf(marked_site, stamp, a, b, c));
}

// Every ring-only statement of the process passes here, twice per delivered
// event: what is rare (a lane to find, a full lane, a sleeping writer, a
// half-full lane) is a call that ends its branch, so the common case is the
// slot's plain stores into the thread's own lane, with no register saved for
// a call that would return into it. The statement comes in its fields, so
// that only the rare path needs it in memory.
__attribute__((always_inline)) inline void PushStatement(WriterQueue* queue,
                                                         uintptr_t marked_site,
                                                         uint64_t stamp,
                                                         uint64_t a, uint64_t b,
                                                         uint64_t c) {
  const size_t waiting =
      queue->deferred.PushToKnownLane(marked_site, stamp, a, b, c);
  if (waiting == 0) {
    PushFindingLane(queue, marked_site, stamp, a, b, c);
    return;
  }
  AfterPush(queue, waiting);
}

// PushFindingLane for a statement of more than three values.
__attribute__((noinline)) void PushLongFindingLane(
    WriterQueue* queue, uintptr_t marked_site, uint64_t stamp,
    const uint64_t (&values)[velk::kMaxDeferredValues], uint8_t continuations) {
  DeferredStatement line = StatementOf(marked_site, stamp, 0, 0, 0);
  std::copy(values, values + velk::kMaxDeferredValues, line.values);
  line.continuations = continuations;
  PushLine(queue, line);
}

// PushStatement for a statement of more than three values, in
// `continuations` slots past its first: the printf statements of the
// network paths, one for every package.
__attribute__((always_inline)) inline void PushLongStatement(
    WriterQueue* queue, uintptr_t marked_site, uint64_t stamp,
    const uint64_t (&values)[velk::kMaxDeferredValues], uint8_t continuations) {
  const size_t waiting = queue->deferred.PushToKnownLane(marked_site, stamp,
                                                         values, continuations);
  if (waiting == 0) {
    PushLongFindingLane(queue, marked_site, stamp, values, continuations);
    return;
  }
  AfterPush(queue, waiting);
}

// A statement of `values`, in `continuations` slots past its first.
void PushDeferred(WriterQueue* queue, const velk::DeferredLogSite& site,
                  const uint64_t (&values)[velk::kMaxDeferredValues],
                  uint8_t continuations, bool echo = false,
                  bool left_out_of_text = false,
                  uint64_t stamp = LogStampNow()) {
  DeferredStatement line{&site,        stamp, 0, {}, echo, left_out_of_text,
                         continuations};
  std::copy(values, values + velk::kMaxDeferredValues, line.values);
  PushLine(queue, line);
}

}  // namespace

// Not for the ring alone: the text file and the debugger take finished
// lines, made now.
__attribute__((noinline)) void logger::WriteDeferredNow(
    const velk::DeferredLogSite& site,
    const uint64_t (&values)[velk::kMaxDeferredValues]) {
  if (!IsEnabled(site.level)) return;
  LogLine line(this, site.level, site.file, site.line, "");
  if (site.form == velk::DeferredForm::kPrintf) {
    line << velk::FormatDeferredPrintf(site.pattern, values,
                                       velk::kMaxDeferredValues);
  } else {
    line.Format(site.pattern, values[0], values[1], values[2]);
  }
}

namespace {

// The coarse clock lags the fine one by up to its step: a window is taken
// as spent only while it has this much more to run.
constexpr uint64_t kCoarseSlackMs = 20;

// True when the text file would leave out a line stamped `stamp`: the
// window's budget is spent and the window runs on. Only the ring takes the
// line then, and counts it left out as it formats it; otherwise the caller
// goes the text file's way, which decides under the queue's mutex. Decided
// on the line's own stamp while the window's end is known as one, else on
// the coarse clock.
bool LeftOutOfText(WriterQueue* queue, uint64_t stamp) {
  if (stamp >= queue->text_full_until_stamp.load(std::memory_order_relaxed)) {
    const uint64_t until =
        queue->text_full_until.load(std::memory_order_relaxed);
    if (until == 0 ||
        velk::platform::GetCoarseTickCount64() + kCoarseSlackMs >= until) {
      return false;
    }
  }
  return true;
}

}  // namespace

template <bool kFromHook, class ReadStamp, class Push>
__attribute__((always_inline)) inline bool logger::PushForRingAlone(
    const velk::DeferredLogSite& site, ReadStamp&& read_stamp, Push&& push) {
  // The event path's lines. Each case ends in a call, so that the branch
  // saves no register for a call that would return into it; every other
  // case, a clock to read included, goes the whole way.
  uint64_t stamp = 0;
  if ((kFromHook ||
       (this == g_process_logger.load(std::memory_order_acquire) &&
        site.level >= ring_level_.load(std::memory_order_relaxed))) &&
      started_.load(std::memory_order_relaxed) && read_stamp(&stamp)) {
    WriterQueue* const queue = g_process_queue.load(std::memory_order_acquire);
    const int threshold = level_.load(std::memory_order_relaxed);
    if (site.level < threshold) {
      push(queue, MarkedSite(&site, false, false), stamp);
      return true;
    }
    if (stamp < queue->text_full_until_stamp.load(std::memory_order_relaxed)) {
      push(queue, MarkedSite(&site, threshold == 0, /*left_out_of_text=*/true),
           stamp);
      return true;
    }
  }
  return false;
}

template <bool kFromHook>
__attribute__((always_inline)) inline void logger::WriteDeferredStampedAs(
    const velk::DeferredLogSite& site, uint64_t stamp, uint64_t a, uint64_t b,
    uint64_t c) {
  if (PushForRingAlone<kFromHook>(
          site,
          [stamp](uint64_t* taken) {
            return LogStampGivenOrWithoutCall(stamp, taken);
          },
          [a, b, c](WriterQueue* queue, uintptr_t marked_site, uint64_t taken) {
            PushStatement(queue, marked_site, taken, a, b, c);
          })) {
    return;
  }
  // Written whole, or stamped there: its time is read after the given one.
  WriteDeferredOtherwise(site, a, b, c);
}

// With no stamp given the counter is read, as the stamped form does for 0.
template <bool kFromHook>
__attribute__((always_inline)) inline void logger::WriteDeferredAs(
    const velk::DeferredLogSite& site, uint64_t a, uint64_t b, uint64_t c) {
  WriteDeferredStampedAs<kFromHook>(site, 0, a, b, c);
}

__attribute__((noinline)) void logger::WriteDeferredOtherwise(
    const velk::DeferredLogSite& site, uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t values[velk::kMaxDeferredValues] = {a, b, c};
  WriteDeferredAnyWay(site, values, /*continuations=*/0);
}

template <bool kFromHook>
__attribute__((always_inline)) inline void logger::WriteLongDeferredAs(
    const velk::DeferredLogSite& site,
    const uint64_t (&values)[velk::kMaxDeferredValues], int count) {
  const uint8_t continuations = ContinuationsFor(count);
  if (PushForRingAlone<kFromHook>(
          site, [](uint64_t* stamp) { return LogStampWithoutCall(stamp); },
          [&values, continuations](WriterQueue* queue, uintptr_t marked_site,
                                   uint64_t stamp) {
            PushLongStatement(queue, marked_site, stamp, values, continuations);
          })) {
    return;
  }
  WriteDeferredAnyWay(site, values, continuations);
}

void logger::WriteDeferred(const velk::DeferredLogSite& site, uint64_t a,
                           uint64_t b, uint64_t c) {
  WriteDeferredAs<false>(site, a, b, c);
}

void logger::WriteLongDeferred(
    const velk::DeferredLogSite& site,
    const uint64_t (&values)[velk::kMaxDeferredValues], int count) {
  WriteLongDeferredAs<false>(site, values, count);
}

// Installed by the process logger once it is set, so without the check of
// Instance()'s first use. Flattened: every ring-only statement of the
// foundation passes here (twice per delivered event), and its common case
// is a few loads, the stamp and the slot, without a call between them.
__attribute__((flatten)) void logger::WriteDeferredHookLine(
    const velk::DeferredLogSite& site, uint64_t a, uint64_t b, uint64_t c) {
  g_process_logger.load(std::memory_order_acquire)
      ->WriteDeferredAs<true>(site, a, b, c);
}

// Flattened as the short form's hook is: the network paths make one such
// statement for every package.
__attribute__((flatten)) void logger::WriteLongDeferredHookLine(
    const velk::DeferredLogSite& site,
    const uint64_t (&values)[velk::kMaxDeferredValues], int count) {
  g_process_logger.load(std::memory_order_acquire)
      ->WriteLongDeferredAs<true>(site, values, count);
}

// The same for a statement whose maker may hold its stamp: the delivery
// pass's first line, which takes the frame's reading of the counter.
__attribute__((flatten)) void logger::WriteDeferredStampedHookLine(
    const velk::DeferredLogSite& site, uint64_t stamp, uint64_t a, uint64_t b,
    uint64_t c) {
  g_process_logger.load(std::memory_order_acquire)
      ->WriteDeferredStampedAs<true>(site, stamp, a, b, c);
}

__attribute__((noinline)) void logger::WriteDeferredAnyWay(
    const velk::DeferredLogSite& site,
    const uint64_t (&values)[velk::kMaxDeferredValues], uint8_t continuations) {
  const int threshold = level_.load(std::memory_order_relaxed);
  if (site.level < ring_level_.load(std::memory_order_relaxed) ||
      !started_.load(std::memory_order_relaxed)) {
    WriteDeferredNow(site, values);
    return;
  }
  if (site.level >= threshold) {
    // A line for the text file too. Past the text file's budget it is one
    // for the ring alone, which the writer formats as any deferred line:
    // a game that logs every trace line pays the formatting only for the
    // lines the text file takes. At threshold 0 the writer echoes it as it
    // formats it, in the ring's order: one write for a batch of messages
    // instead of one on the caller's thread for each.
    WriterQueue* queue =
        this == g_process_logger.load(std::memory_order_acquire)
            ? g_process_queue.load(std::memory_order_acquire)
            : nullptr;
    std::shared_ptr<InnerData> held;
    if (queue == nullptr) {
      held = Data();
      if (held == nullptr) return;
      queue = held->queue.get();
    }
    const uint64_t stamp = LogStampNow();
    if (LeftOutOfText(queue, stamp)) {
      PushDeferred(queue, site, values, continuations, threshold == 0,
                   /*left_out_of_text=*/true, stamp);
    } else {
      WriteDeferredNow(site, values);
    }
    return;
  }
  if (this == g_process_logger.load(std::memory_order_acquire)) {
    PushDeferred(g_process_queue.load(std::memory_order_acquire), site, values,
                 continuations);
    return;
  }
  // Other loggers (tests own theirs) hold their state for the call.
  std::shared_ptr<InnerData> held = Data();
  if (held != nullptr) {
    PushDeferred(held->queue.get(), site, values, continuations);
  }
}

bool logger::Init(const char* prefix) {
  // A game installed in a read-only folder names a writable one instead.
  std::string folder = velk::platform::EnvironmentOr("VELK_LOG_DIR", "");
  if (folder.empty()) {
    return InitInFolder(g3::DefaultLogFolder(g3::LogFolderBesideLibrary()),
                        prefix);
  }
  velk::platform::CreateDirectory(folder);  // Failure shows at open.
  return InitInFolder(folder + "/", prefix);
}

bool logger::InitInFolder(const std::string& folder, const char* prefix) {
  std::shared_ptr<InnerData> data = Data();
  if (data == nullptr) return false;
  std::lock_guard<std::mutex> lock(data->init_mutex);
  if (data->started) return true;
  // The thread that starts the logger is the game's, and its first
  // ring-only line comes with its first delivery pass, while the start-up's
  // tasks load libraries and start threads: there its lane's mapping waited
  // for theirs, up to a few hundred microseconds before the game's first
  // event. Now no other thread maps much yet.
  data->queue->deferred.GiveLaneToThisThread();
  std::string identifier = prefix != nullptr ? prefix : "";
  data->queue->ring.Open(g3::JoinLogPath(
      folder, g3::LogFileName(kFirstPart,
                              prefix != nullptr ? identifier : kDefaultRingWord,
                              false)));
  data->queue->sink = std::make_unique<g3::TextFileSink>(
      kFirstPart, folder, identifier, true, /*open_now=*/false);
  data->log_file_path = data->queue->sink->GetFileName();
  data->synchronous = false;
  data->writer = std::thread([queue = data->queue] {
    // A crash on this thread is reported from a stack of its own.
    velk::platform::EnsureAltSignalStack();
    RunWriter(queue);
  });
  data->started = true;
  started_.store(true, std::memory_order_relaxed);
  if (this == Instance()) {
    velk::SetLogHook(WriteHookLine, ring_level_.load(), WriteDeferredHookLine,
                     WriteLongDeferredHookLine, WriteDeferredStampedHookLine);
  }
  return true;
}

bool logger::RunOnWriterThread(std::function<void()> task) {
  std::shared_ptr<InnerData> data = Data();
  if (data == nullptr || !task) return false;
  {
    std::lock_guard<std::mutex> lock(data->init_mutex);
    if (!data->started || data->synchronous) return false;
  }
  // As a text line: a writer in its poll takes the task when the poll ends,
  // only a quiet one is woken.
  bool wake;
  {
    std::lock_guard<std::mutex> lock(data->queue->mutex);
    if (data->queue->stop) return false;
    data->queue->tasks.push_back(std::move(task));
    wake = data->queue->writer_idle.exchange(false);
  }
  if (wake) data->queue->wake.notify_one();
  return true;
}

bool logger::SetLevel(int level) {
  if (Data() == nullptr) return false;
  level_.store(level, std::memory_order_relaxed);
  return true;
}

bool logger::GetLevel(int* out) const {
  if (Data() == nullptr) return false;
  if (out != nullptr) *out = level_.load(std::memory_order_relaxed);
  return true;
}

std::string logger::LogFilePath() const {
  std::shared_ptr<InnerData> data = Data();
  if (data == nullptr) return {};
  std::shared_ptr<WriterQueue> queue;
  std::string named;
  {
    std::lock_guard<std::mutex> lock(data->init_mutex);
    if (!data->started || data->synchronous) return data->log_file_path;
    queue = data->queue;
    named = data->log_file_path;
  }
  // The path the writer opened, once it has: the one named unless that
  // folder refused the file.
  std::unique_lock<std::mutex> lock(queue->mutex);
  queue->finished.wait_for(lock, kWriterStopTimeout,
                           [&] { return queue->sink_opened || queue->done; });
  return queue->sink_opened ? queue->opened_path : named;
}

void logger::Release() {
  started_.store(false, std::memory_order_relaxed);
  if (this == Instance()) velk::SetLogHook(nullptr);
  // The last holder destroys the state: here, or in a late Write that still
  // had it.
  std::shared_ptr<InnerData> last;
  {
    std::lock_guard<std::mutex> hold(g_data_lock);
    last.swap(data_);
  }
  // Outside the lock: the state's end waits for the writer thread.
}

}  // namespace g3log
