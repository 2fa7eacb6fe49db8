// The process-wide logger. Call sites use the macros of sdk/common/velk_log.h;
// this header is for the code that starts, tunes and releases the logger.
#ifndef VELK_SDK_COMMON_LOGGER_H_
#define VELK_SDK_COMMON_LOGGER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/common/log_hook.h"

namespace g3log {

// After a burst of lines the writer keeps looking for ring-only lines this
// often, for this many looks, before it sleeps until a line wakes it: a game
// logs a few of them each frame, and a wake-up from the frame's first line
// would cost its thread more than the frame's lines themselves. A look spans
// more than a frame of a game of 30 frames a second: each look wakes the
// writer, which costs more than formatting the frame's lines, so a game
// that logs in every frame has its lines taken once a look, not looked for
// again between two of its frames. A line logged after a quiet spell reaches
// the ring file within one look.
inline constexpr std::chrono::milliseconds kWriterQuietLook{50};
inline constexpr int kWriterQuietLooks = 10;

class LogLine;

// Any thread may call IsEnabled and Write, also while another thread runs
// Release: a line that already holds the state finishes against it, a later
// one is dropped. Init, SetLevel and Release belong to the game's thread.
class logger {
 public:
  // The process one; built on first use, released at process exit. Never
  // null, and still safe to call after the release. Inline: every log
  // statement asks for it, also those whose level is off.
  static logger* Instance() {
    static logger* const instance = CreateInstance();
    return instance;
  }

  // A logger in the Created state. Programs use Instance(); tests own theirs.
  logger();
  ~logger();
  logger(const logger&) = delete;
  logger& operator=(const logger&) = delete;

  // True while started and `level` reaches the text threshold or the ring
  // threshold. A few relaxed loads, inline: call it before building a line.
  bool IsEnabled(int level) const {
    return started_.load(std::memory_order_relaxed) &&
           (level >= level_.load(std::memory_order_relaxed) ||
            level >= ring_level_.load(std::memory_order_relaxed));
  }

  // Puts a finished line into the ring file (levels >= 1, on this thread)
  // and the writer thread's queue (levels >= the threshold); with threshold
  // 0 the message is also echoed to the debugger output, after the echoes
  // of the statements made before it: in the writer's next batch (within
  // about a millisecond, and before Release has ended) while the writer is
  // at work, by this thread when it idles or many echoes wait.
  void Write(const LogLine& line);

  // A statement whose text is `site`'s pattern over `a`, `b` and `c`. When
  // only the ring takes its level it is stamped now and formatted later,
  // before the next line that reaches the ring and at the latest on the
  // writer's next pass (within a look, kWriterQuietLook) or at Release;
  // otherwise it is written as Write does. So is one that the text file would
  // take past its budget; at threshold 0 its message is echoed to the
  // debugger output in the order the statements were made, a batch of
  // messages in one write: by the writer thread once its pass let the ring go
  // (within a look), or by the thread that formats it while the writer idles or
  // many echoes wait. The site must outlive the logger (a static).
  void WriteDeferred(const velk::DeferredLogSite& site, uint64_t a, uint64_t b,
                     uint64_t c);
  // The same for a statement of `count` values, more than three.
  void WriteLongDeferred(const velk::DeferredLogSite& site,
                         const uint64_t (&values)[velk::kMaxDeferredValues],
                         int count);

  // Opens the ring file and the text file in the folder beside the library
  // and starts the writer thread; `prefix` (may be null) is the executable's
  // base name. True, also when started already.
  bool Init(const char* prefix);
  // The same with the files in `folder`.
  bool InitInFolder(const std::string& folder, const char* prefix);

  // Has the writer thread run `task` after the lines of its next pass (within
  // about a millisecond, and before Release has ended), for work that must
  // not hold up the caller. False, with `task` not run, when the logger is not
  // started with a writer or is being released.
  bool RunOnWriterThread(std::function<void()> task);

  // The text-file threshold (3 until the configuration sets it). False once
  // the state is gone.
  bool SetLevel(int level);
  bool GetLevel(int* out) const;

  // Full path of the text file; empty before Init and after Release. The
  // writer thread opens the file as it starts: a call before that waits for
  // it (up to 2000 ms, then answers the path as named).
  std::string LogFilePath() const;

  // Ends logging for good: the writer drains the queue (up to 2000 ms), the
  // text file gets its footer, the ring is unmapped.
  void Release();

  struct InnerData;

 private:
  // Builds the process logger and has it released at process exit.
  static logger* CreateInstance();
  // The process logger's statements for the ring alone, also those the text
  // file's budget leaves out while its window's end is known as a stamp:
  // `read_stamp(&stamp)` gives its stamp (false where the stamps are not
  // the counter's: a clock to read), `push(queue, marked_site, stamp)`
  // pushes it, and true is answered; false, with nothing done, for a
  // statement that goes the whole way. Inline in every form of statement.
  // `kFromHook`: the statement came through the hooks below, which only
  // the process logger installs, with the ring's level (which never
  // changes) as theirs; LogHookTakes took its level, so neither is asked
  // again.
  template <bool kFromHook, class ReadStamp, class Push>
  bool PushForRingAlone(const velk::DeferredLogSite& site,
                        ReadStamp&& read_stamp, Push&& push);
  // The foundation's deferred statements (velk::SetLogHook), handed to the
  // process logger.
  static void WriteDeferredHookLine(const velk::DeferredLogSite& site,
                                    uint64_t a, uint64_t b, uint64_t c);
  static void WriteLongDeferredHookLine(
      const velk::DeferredLogSite& site,
      const uint64_t (&values)[velk::kMaxDeferredValues], int count);
  static void WriteDeferredStampedHookLine(const velk::DeferredLogSite& site,
                                           uint64_t stamp, uint64_t a,
                                           uint64_t b, uint64_t c);
  // The public forms (kFromHook false) and the hooks' (true). The stamped
  // form takes `stamp` for its time where the ring alone takes it: a
  // LogStampNow reading this thread took with no line logged on it since
  // (0: none, one is read now).
  template <bool kFromHook>
  void WriteDeferredAs(const velk::DeferredLogSite& site, uint64_t a,
                       uint64_t b, uint64_t c);
  template <bool kFromHook>
  void WriteDeferredStampedAs(const velk::DeferredLogSite& site, uint64_t stamp,
                              uint64_t a, uint64_t b, uint64_t c);
  template <bool kFromHook>
  void WriteLongDeferredAs(const velk::DeferredLogSite& site,
                           const uint64_t (&values)[velk::kMaxDeferredValues],
                           int count);
  // WriteDeferred past the process logger's statements for the ring alone
  // (and those the text file's budget leaves out).
  void WriteDeferredOtherwise(const velk::DeferredLogSite& site, uint64_t a,
                              uint64_t b, uint64_t c);
  // Every case of a statement of `values`, which take `continuations` ring
  // slots past its first.
  void WriteDeferredAnyWay(const velk::DeferredLogSite& site,
                           const uint64_t (&values)[velk::kMaxDeferredValues],
                           uint8_t continuations);
  // WriteDeferred for a statement that does not go to the ring alone.
  void WriteDeferredNow(const velk::DeferredLogSite& site,
                        const uint64_t (&values)[velk::kMaxDeferredValues]);
  // The state as it is now (null once released), held for the caller.
  std::shared_ptr<InnerData> Data() const;

  // Copied and replaced under a lock in logger.cc. As large as the atomic
  // shared pointer it once was, so the members IsEnabled reads inline stay
  // where compiled callers look for them.
  std::shared_ptr<InnerData> data_;
  std::atomic<int> level_{3};
  std::atomic<int> ring_level_{1};
  std::atomic<bool> started_{false};
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_LOGGER_H_
