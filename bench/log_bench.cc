// Cost of log statements: a line below the thresholds, a line that only the
// ring takes, a line that is also queued for the text file, and lines per
// second through to the text file against fprintf to a file, and the caller's
// cost of a line against fprintf + fflush of the same line, interleaved; and
// the formatting thread's cost of a deferred line against snprintf of the
// same line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/interleaved_ratio.h"
#include "sdk/common/deferred_line_text.h"
#include "sdk/common/log_stamp_clock.h"
#include "sdk/common/velk_log.h"

namespace {

std::string MakeFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velk_log_bench_XXXXXX")
          .string();
  return mkdtemp(pattern.data());
}

class ProcessLogger {
 public:
  ProcessLogger() : folder_(MakeFolder()) {
    g3log::logger::Instance()->InitInFolder(folder_, "bench");
    g3log::logger::Instance()->SetLevel(velk::kLogWarning);
  }
  ~ProcessLogger() {
    g3log::logger::Instance()->Release();
    std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_;
};

ProcessLogger& Logger() {
  static ProcessLogger logger;
  return logger;
}

void BM_LineBelowThreshold(benchmark::State& state) {
  Logger();
  int value = 7;
  for (auto _ : state) {
    VELK_LOG_DEBUG("[Bench]Run, value = [{}]", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LineBelowThreshold)->Threads(1)->Threads(4);

void BM_RingOnlyLine(benchmark::State& state) {
  Logger();
  int value = 7;
  for (auto _ : state) {
    VELK_LOG_TRACE("[Bench]Run, value = [{}]", value);
  }
}
BENCHMARK(BM_RingOnlyLine)->Threads(1)->Threads(4);

void BM_EnqueuedLine(benchmark::State& state) {
  Logger();
  int value = 7;
  for (auto _ : state) {
    VELK_LOG_ERROR("[Bench]Run, value = [{}]", value);
  }
}
BENCHMARK(BM_EnqueuedLine)->Threads(1)->Threads(4);

constexpr int kFileLines = 20000;

// From the first statement until the writer has flushed the last line.
void BM_LinesToTextFile(benchmark::State& state) {
  std::string folder = MakeFolder();
  for (auto _ : state) {
    g3log::logger log;
    log.InitInFolder(folder, "bench");
    log.SetLevel(velk::kLogTrace);
    for (int i = 0; i < kFileLines; ++i) {
      if (log.IsEnabled(velk::kLogTrace)) {
        g3log::LogLine(&log, velk::kLogTrace, __FILE__, __LINE__, "")
            .Format("[Bench]Run, line = [{}]", i);
      }
    }
    log.Release();
  }
  state.SetItemsProcessed(state.iterations() * kFileLines);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LinesToTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same line shape by fprintf, flushed per line as the text file is, and
// left to stdio's buffer.
void BM_FprintfToFile(benchmark::State& state) {
  bool flush_each = state.range(0) != 0;
  std::string folder = MakeFolder();
  std::string path = folder + "/fprintf.log";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "w");
    for (int i = 0; i < kFileLines; ++i) {
      std::fprintf(file,
                   "\n[2026-01-01_00-00-00.000000][%u][TRACE][log_bench.cc(%d)]"
                   "\t[Bench]Run, line = [%d]",
                   1234u, __LINE__, i);
      if (flush_each) std::fflush(file);
    }
    std::fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * kFileLines);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FprintfToFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What a statement costs the thread that logs it, with the text file taking
// the line, against the caller writing and flushing the same line itself.
void BM_LineCallerCostRatio(benchmark::State& state) {
  std::string folder = MakeFolder();
  g3log::logger log;
  log.InitInFolder(folder, "ratio");
  log.SetLevel(velk::kLogTrace);
  FILE* file = std::fopen((folder + "/fprintf.log").c_str(), "w");
  int i = 0;
  velk::bench::MeasureAgainstAnchor(
      state, 200,
      [&] {
        if (log.IsEnabled(velk::kLogError)) {
          g3log::LogLine(&log, velk::kLogError, __FILE__, __LINE__, "")
              .Format("[Bench]Run, line = [{}]", ++i);
        }
        return true;
      },
      [&] {
        std::fprintf(
            file,
            "\n[2026-01-01_00-00-00.000000][%u][ERROR][log_bench.cc(%d)]"
            "\t[Bench]Run, line = [%d]",
            1234u, __LINE__, ++i);
        return std::fflush(file) == 0;
      });
  std::fclose(file);
  log.Release();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LineCallerCostRatio)->Iterations(100);

// The event manager's two deferred lines, alternating, formatted from their
// stamps as the logger's formatting thread writes them, against snprintf of
// the same lines with the date made once. A game that logs every event makes
// a line every 40-50 ns; the thread keeps up only while this stays below.
void BM_DeferredLineFormatting(benchmark::State& state) {
  static constexpr velk::DeferredLogSite kFired{
      1, "callback_mgr.cc", 157, "[CallbackMgr]FireEvent, event_id = [{}]"};
  static constexpr velk::DeferredLogSite kPeeked{
      1, "callback_mgr.cc", 294,
      "[CallbackMgr]PeekEvents, event_id = [{}], event_handlers = [{}], "
      "param_list = [{}]"};
  constexpr int kLines = 200;
  std::vector<g3log::DeferredStatement> made;
  for (int i = 0; i < kLines; ++i) {
    made.push_back({i % 2 ? &kPeeked : &kFired,
                    g3log::LogStampNow(),
                    1234,
                    {2001, 1, static_cast<uint64_t>(i)},
                    false,
                    false,
                    0});
  }
  g3log::DeferredLineText text;
  g3log::LogStampClock clock;
  std::vector<char> block(64 * 1024);
  const std::string date =
      g3log::FormatLogTime(g3log::LogClockNow(), "%Y-%m-%d_%H-%M-%S");
  velk::bench::MeasureAgainstAnchor(
      state, 1,
      [&] {
        clock.Update();
        char* to = block.data();
        for (const g3log::DeferredStatement& line : made) {
          to = text.Write(line, clock.ToTime(line.stamp), to,
                          block.data() + block.size() - to);
        }
        benchmark::DoNotOptimize(to);
        return to != nullptr;
      },
      [&] {
        char* to = block.data();
        for (int i = 0; i < kLines; ++i) {
          const size_t room = block.data() + block.size() - to;
          const int n =
              i % 2 ? std::snprintf(to, room,
                                    "\n[%s.%06d][%u][TRACE][callback_mgr.cc("
                                    "294)]\t[CallbackMgr]PeekEvents, event_id "
                                    "= [%d], event_handlers = [%d], param_list "
                                    "= [%d]",
                                    date.c_str(), i, 1234u, 2001, 1, i)
                    : std::snprintf(to, room,
                                    "\n[%s.%06d][%u][TRACE][callback_mgr.cc("
                                    "157)]\t[CallbackMgr]FireEvent, event_id = "
                                    "[%d]",
                                    date.c_str(), i, 1234u, 2001);
          to += n;
        }
        benchmark::DoNotOptimize(to);
        return true;
      });
  state.counters["ours_ns_per_line"] =
      state.counters["ours_ns"].value / static_cast<double>(kLines);
}
BENCHMARK(BM_DeferredLineFormatting);

}  // namespace

BENCHMARK_MAIN();
