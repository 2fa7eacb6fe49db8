// Time from a fault in a child program to the hand-over: the crash handler
// parks the other threads, completes the description, starts a trivial
// sender and sees its semaphore. One child per iteration; the time runs
// from the child's own clock reading before the fault to the sender's after
// its signal. Report the median of the repetitions.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

long long ReadStamp(const std::string& path) {
  std::ifstream in(path);
  long long value = -1;
  in >> value;
  return value;
}

void BM_FaultToHandOver(benchmark::State& state) {
  std::string bin = velk::platform::ExecutableDir();
  std::string pattern = velk::platform::TempDir() + "/crash_bench_XXXXXX";
  std::string dir = mkdtemp(pattern.data());
  fs::create_directories(dir + "/sender");
  fs::copy_file(bin + "/crash_handover_sender", dir + "/sender/faultmail");
  std::string crash_stamp = dir + "/crash_stamp";
  std::string sender_stamp = dir + "/sender_stamp";
  setenv("VELK_TEST_CRASH_STAMP", crash_stamp.c_str(), 1);
  setenv("VELK_TEST_SENDER_STAMP", sender_stamp.c_str(), 1);
  for (auto _ : state) {
    fs::remove(crash_stamp);
    fs::remove(sender_stamp);
    velk::platform::ChildProcess child;
    std::string error;
    if (!child.Start(bin + "/crash_handler_child",
                     {"segv", dir + "/sender", dir + "/unsent",
                      "https://127.0.0.1:9", dir + "/child.log"},
                     &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    int code = -1;
    child.Wait(30000, &code);
    long long begin = ReadStamp(crash_stamp);
    long long end = ReadStamp(sender_stamp);
    if (code != 1 || begin < 0 || end < begin) {
      state.SkipWithError("no hand-over");
      break;
    }
    state.SetIterationTime(static_cast<double>(end - begin) / 1e9);
  }
  unsetenv("VELK_TEST_CRASH_STAMP");
  unsetenv("VELK_TEST_SENDER_STAMP");
  fs::remove_all(dir);
}
BENCHMARK(BM_FaultToHandOver)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
