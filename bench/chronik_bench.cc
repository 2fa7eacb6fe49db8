// Lines per second through Chronik's file device with the bus's layout,
// flushing after every line (SyncTime 0) or at most once a second (SyncTime
// 1), against plain fprintf of a line of the same shape to a stdio stream;
// and a flushed line beside fprintf + fflush of the same shape, interleaved,
// with the anchor's time text fixed and stamped from the clock.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "bench/interleaved_ratio.h"
#include "framework/lib_src/chronik/chronik.h"
#include "platform/file_system.h"

namespace {

struct Folder {
  Folder() {
    char pattern[] = "/tmp/chronik_bench_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~Folder() {
    if (!path.empty()) velk::platform::RemoveTree(path, true, true, nullptr);
  }
  std::string path;
};

// A context with the bus's layout on one file device in `folder`, flushing
// at most every `sync_time` seconds (0: after every line); null on failure.
struct BusLog {
  std::unique_ptr<CHRONIKConf> conf = std::make_unique<CHRONIKConf>();
  std::unique_ptr<CHRONIKCtx> ctx = std::make_unique<CHRONIKCtx>();
  CHRONIKCategoryInst* cat = nullptr;

  BusLog(const std::string& folder, int32_t sync_time) {
    std::memset(conf.get(), 0, sizeof(CHRONIKConf));
    conf->Magic = CHRONIK_CONF_MAGIC;
    conf->PriorityHigh = conf->PriorityLow = -1;
    conf->Count = 1;
    CHRONIKCategory& c = conf->CategoryList[0];
    std::snprintf(c.Name, sizeof(c.Name), "bus");
    c.PriorityHigh = c.PriorityLow = -1;
    std::snprintf(c.Format, sizeof(c.Format),
                  "[%%d.%%u][%%h][(%%f:%%l) (%%F)][%%M][%%p] %%m%%n");
    c.Device.Type = CHRONIK_DEV_FILE;
    std::snprintf(c.Device.File.Pattern, sizeof(c.Device.File.Pattern),
                  "%s/bus.log", folder.c_str());
    c.Device.File.SyncTime = sync_time;
    if (chronik_init(ctx.get(), conf.get()) == 0) {
      cat = chronik_get_category(ctx.get(), "bus");
    }
  }
  ~BusLog() {
    if (cat != nullptr) chronik_fini(ctx.get());
  }
};

void BM_ChronikFileLines(benchmark::State& state) {
  Folder folder;
  BusLog log(folder.path, static_cast<int32_t>(state.range(0)));
  if (log.cat == nullptr) {
    state.SkipWithError("chronik_init failed");
    return;
  }
  CHRONIKCategoryInst* cat = log.cat;
  CHRONIKLocation where{"ringway_queue.cc", 120, "ringway_send"};
  int i = 0;
  for (auto _ : state) {
    CHRONIKEvent event{};
    event.priority = CHRONIK_PRIORITY_ERROR;
    event.location = &where;
    chronik_log(cat, &event, "send package %d to channel %s failed", ++i,
                "main");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChronikFileLines)->Arg(0)->Arg(1);

void BM_FprintfLines(benchmark::State& state) {
  Folder folder;
  std::FILE* f = std::fopen((folder.path + "/plain.log").c_str(), "ab");
  if (f == nullptr) {
    state.SkipWithError("no file");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    std::fprintf(f,
                 "[20240102 10:11:12.000345][0.0.0.0][(%s:%d) (%s)][unknown]"
                 "[ERROR   ] send package %d to channel %s failed\n",
                 "ringway_queue.cc", 120, "ringway_send", ++i, "main");
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfLines);

// One line flushed after every line, through Chronik against fprintf +
// fflush of a line of the same shape, interleaved in one run. `line` writes
// the anchor's line of number `n` to `f`.
template <typename Line>
void FlushedLineRatio(benchmark::State& state, Line line) {
  Folder folder;
  BusLog log(folder.path, 0);
  std::FILE* f = std::fopen((folder.path + "/plain.log").c_str(), "ab");
  if (log.cat == nullptr || f == nullptr) {
    if (f != nullptr) std::fclose(f);
    state.SkipWithError("no log");
    return;
  }
  CHRONIKLocation where{"ringway_queue.cc", 120, "ringway_send"};
  int i = 0;
  velk::bench::MeasureAgainstAnchor(
      state, 200,
      [&] {
        CHRONIKEvent event{};
        event.priority = CHRONIK_PRIORITY_ERROR;
        event.location = &where;
        chronik_log(log.cat, &event, "send package %d to channel %s failed",
                    ++i, "main");
        return true;
      },
      [&] {
        line(f, ++i);
        return std::fflush(f) == 0;
      });
  std::fclose(f);
}

// The anchor's line carries a fixed time text.
void BM_ChronikFlushedLineRatio(benchmark::State& state) {
  FlushedLineRatio(state, [](std::FILE* f, int n) {
    std::fprintf(f,
                 "[20240102 10:11:12.000345][0.0.0.0][(%s:%d) (%s)]"
                 "[unknown][ERROR   ] send package %d to channel %s "
                 "failed\n",
                 "ringway_queue.cc", 120, "ringway_send", n, "main");
  });
}
BENCHMARK(BM_ChronikFlushedLineRatio)->Iterations(200);

// The anchor stamps its line as a plain logger does, and as Chronik must:
// the clock read for each line, the date text made again only when the
// second changes.
void BM_ChronikFlushedLineRatioStamped(benchmark::State& state) {
  time_t date_sec = -1;
  char date[32] = "";
  FlushedLineRatio(state, [&](std::FILE* f, int n) {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (now.tv_sec != date_sec) {
      tm local{};
      localtime_r(&now.tv_sec, &local);
      std::strftime(date, sizeof(date), "%Y%m%d %H:%M:%S", &local);
      date_sec = now.tv_sec;
    }
    std::fprintf(f,
                 "[%s.%06ld][0.0.0.0][(%s:%d) (%s)][unknown][ERROR   ] "
                 "send package %d to channel %s failed\n",
                 date, static_cast<long>(now.tv_usec), "ringway_queue.cc", 120,
                 "ringway_send", n, "main");
  });
}
BENCHMARK(BM_ChronikFlushedLineRatioStamped)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
