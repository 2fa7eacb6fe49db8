#include "sdk/common/logger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crash_signals.h"
#include "platform/debug_output.h"
#include "platform/dir_listing.h"
#include "platform/environment.h"
#include "platform/tick.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/log_line.h"
#include "sdk/common/log_record.h"
#include "sdk/common/mapped_log_ring.h"
#include "sdk/common/text_file_sink.h"

namespace g3log {
namespace {

constexpr char kFirstPart[] = "velk";
// The ring file's identifier when Init gets no prefix at all.
constexpr char kDefaultRingWord[] = "sdk";
constexpr auto kWriterStopTimeout = std::chrono::milliseconds(2000);
constexpr auto kBurstPoll = std::chrono::milliseconds(1);
// The debugger echo fails for texts of more UTF-16 units than this.
constexpr size_t kMaxEchoUnits = 0x4FFF;

// What the writer thread needs. It holds its own reference, so a writer that
// misses the stop deadline can be detached without touching freed memory.
struct WriterQueue {
  std::mutex mutex;  // Guards records, stop and done.
  std::condition_variable wake;
  std::condition_variable finished;
  std::vector<std::string> records;  // finished lines, in the order logged
  bool stop = false;
  // The writer waits without a time limit; the next line must wake it.
  bool writer_idle = false;
  bool done = false;
  std::unique_ptr<g3::TextFileSink> sink;  // Written by the writer only.
  // The text file's budget for the whole process: many statements, each
  // within its own budget, must still not fill the disk. The ring has a
  // fixed size and takes every line.
  uint64_t window_start_ms = 0;  // one past the clock; 0: none yet
  uint32_t lines_in_window = 0;
  uint64_t left_out = 0;
};

// With the queue's mutex held: true when the text file takes one more line;
// `*left_out` then holds the lines it did not take since the last one.
bool AdmitTextLine(WriterQueue* queue, uint64_t* left_out) {
  const uint64_t mark = velk::platform::GetTickCount64() + 1;
  if (queue->window_start_ms == 0 ||
      mark - queue->window_start_ms >= g3::kTextWindowMs) {
    queue->window_start_ms = mark;
    queue->lines_in_window = 0;
  }
  if (queue->lines_in_window >= g3::kTextLinesPerWindow) {
    ++queue->left_out;
    return false;
  }
  ++queue->lines_in_window;
  *left_out = queue->left_out;
  queue->left_out = 0;
  return true;
}

void RunWriter(std::shared_ptr<WriterQueue> queue) {
  std::vector<std::string> batch;
  std::unique_lock<std::mutex> lock(queue->mutex);
  auto has_work = [&] { return !queue->records.empty() || queue->stop; };
  while (true) {
    // Lines of one burst are picked up by a short poll, so the threads that
    // log them do not wake the writer line by line; the first line after a
    // quiet spell wakes it.
    if (!has_work() && !queue->wake.wait_for(lock, kBurstPoll, has_work)) {
      queue->writer_idle = true;
      queue->wake.wait(lock, has_work);
      queue->writer_idle = false;
    }
    batch.swap(queue->records);
    bool stop = queue->stop;
    lock.unlock();
    for (const std::string& line : batch) queue->sink->WriteLine(line);
    batch.clear();
    lock.lock();
    // Records queued before the stop are all written: no Write can still be
    // running once the state that holds the queue is being destroyed.
    if (stop && queue->records.empty()) break;
  }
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
  MappedLogRing ring;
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
  ring.Close();
}

logger* logger::Instance() {
  // Never destroyed, so threads still logging during process exit find a
  // valid object whose state is simply gone.
  static logger* const instance = new logger();
  static const struct ReleaseAtExit {
    ~ReleaseAtExit() { instance->Release(); }
  } release_at_exit;
  (void)release_at_exit;
  return instance;
}

logger::logger() : data_(std::make_shared<InnerData>()) {}

logger::~logger() { Release(); }

bool logger::IsEnabled(int level) const {
  return started_.load(std::memory_order_relaxed) &&
         (level >= level_.load(std::memory_order_relaxed) ||
          level >= ring_level_.load(std::memory_order_relaxed));
}

void logger::Write(const LogLine& line) {
  std::shared_ptr<InnerData> data = data_.load();
  if (data == nullptr) return;
  std::string_view text = line.text();
  int threshold = level_.load(std::memory_order_relaxed);
  if (threshold == 0) {
    velk::platform::OutputDebugText(
        Utf16Units(text) < kMaxEchoUnits ? text : std::string_view());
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
  if (to_ring) data->ring.WriteBytes(formatted.data(), formatted.size());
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
    wake = data->queue->writer_idle;
    data->queue->writer_idle = false;
  }
  if (wake) data->queue->wake.notify_one();
}

bool logger::Init(const char* prefix) {
  // A game installed in a read-only folder names a writable one instead.
  std::string folder = velk::platform::EnvironmentOr("VELK_LOG_DIR", "");
  if (folder.empty()) return InitInFolder(g3::LogFolderBesideLibrary(), prefix);
  velk::platform::CreateDirectory(folder);  // Failure shows at open.
  return InitInFolder(folder + "/", prefix);
}

bool logger::InitInFolder(const std::string& folder, const char* prefix) {
  std::shared_ptr<InnerData> data = data_.load();
  if (data == nullptr) return false;
  std::lock_guard<std::mutex> lock(data->init_mutex);
  if (data->started) return true;
  std::string identifier = prefix != nullptr ? prefix : "";
  data->ring.Open(g3::JoinLogPath(
      folder, g3::LogFileName(kFirstPart,
                              prefix != nullptr ? identifier : kDefaultRingWord,
                              false)));
  data->queue->sink =
      std::make_unique<g3::TextFileSink>(kFirstPart, folder, identifier, true);
  data->log_file_path = data->queue->sink->GetFileName();
  data->synchronous = false;
  data->writer = std::thread([queue = data->queue] {
    // A crash on this thread is reported from a stack of its own.
    velk::platform::EnsureAltSignalStack();
    RunWriter(queue);
  });
  data->started = true;
  started_.store(true, std::memory_order_relaxed);
  if (this == Instance()) velk::SetLogHook(WriteHookLine, ring_level_.load());
  return true;
}

bool logger::SetLevel(int level) {
  if (data_.load() == nullptr) return false;
  level_.store(level, std::memory_order_relaxed);
  return true;
}

bool logger::GetLevel(int* out) const {
  if (data_.load() == nullptr) return false;
  if (out != nullptr) *out = level_.load(std::memory_order_relaxed);
  return true;
}

std::string logger::LogFilePath() const {
  std::shared_ptr<InnerData> data = data_.load();
  if (data == nullptr) return {};
  std::lock_guard<std::mutex> lock(data->init_mutex);
  return data->log_file_path;
}

void logger::Release() {
  started_.store(false, std::memory_order_relaxed);
  if (this == Instance()) velk::SetLogHook(nullptr);
  // The last holder destroys the state: here, or in a late Write that still
  // had it.
  data_.store(nullptr);
}

}  // namespace g3log
