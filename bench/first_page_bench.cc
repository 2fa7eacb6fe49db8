// The first off-screen page as the game's thread meets it: the time
// CreateCustomerDrawBrowser holds the thread in a process's first page (the
// web-render module is loaded then), against the anchor of loading the web
// engine and starting it on the calling thread, which that call held the
// game's frame for until the module started the engine on a thread of its
// own. Each figure is one fresh process (first_page_program), the two kinds
// interleaved, under an X server of the benchmark's own. A ratio near 1
// means the engine starts on the game's thread again.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "platform/paths.h"
#include "platform/virtual_display.h"

namespace velk {
namespace {

// Runs the program in `mode`; its figure in nanoseconds, or a negative
// number when it failed.
double RunProgram(const std::string& mode) {
  const std::string command =
      platform::ExecutableDir() + "/first_page_program " + mode + " " +
      platform::ExecutableDir() + "/web_render/webkit 2>/dev/null";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long long micros = -1;
  if (fscanf(child, "%lld", &micros) != 1) micros = -1;
  if (pclose(child) != 0) return -1;
  return micros < 0 ? -1 : static_cast<double>(micros) * 1000;
}

void BM_FirstPageAgainstEngineStart(benchmark::State& state) {
  platform::VirtualDisplay display;
  std::string error;
  if (platform::VirtualDisplay::FindXvfb().empty() || !display.Start(&error)) {
    state.SkipWithError("no X server of the benchmark's own");
    return;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // The pages draw and take input without a session bus or accessibility.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  std::vector<double> ours;
  std::vector<double> anchor;
  bool ours_first = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool page = (side == 0) == ours_first;
      const double took = RunProgram(page ? "page" : "engine");
      if (took < 0) {
        state.SkipWithError("first_page_program failed");
        return;
      }
      (page ? ours : anchor).push_back(took);
    }
    ours_first = !ours_first;
  }
  bench::SetRatioCounters(state, ours, anchor);
}
BENCHMARK(BM_FirstPageAgainstEngineStart)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
