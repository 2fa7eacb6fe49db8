// Two players of the game network API in two processes, as a game meets
// them (network_pair_game under velk_sandbox_run --players=2 --network=...),
// against plain UDP between the same two processes over the same loopback,
// measured in turns within one run (the game alternates batches):
//   first_message_ms  the first package after both joined: from player 1's
//                     first send to its echo's arrival (goal: under 200 ms)
//   latency_ratio     one-way latency (half the echo time) of the path over
//                     plain UDP's, medians (goal: at most 1.5)
//   rate_ratio        echoed packages a second of plain UDP over the
//                     path's, 16 in flight, medians (goal: at most 1.5)
// Argument 0 is the direct path; 1 the relay path, for orientation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"

namespace {

std::string BinDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// The program's folder, or the build's bin folder beside it.
std::string Program(const std::string& name) {
  for (const std::string& dir : {BinDir(), BinDir() + "/../bin"}) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return name;
}

void BM_NetworkPairAgainstUdp(benchmark::State& state) {
  const bool relay = state.range(0) == 1;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("velk_network_pair_" + std::to_string(getpid()) + "_" +
       std::to_string(state.range(0)));
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string run = Program("velk_sandbox_run");
    const std::string command =
        run + " --bin=" + std::filesystem::path(run).parent_path().string() +
        " --players=2 --network=" + (relay ? "relay" : "direct") +
        " --run-ms=120000 --timeout-ms=150000 " + Program("network_pair_game") +
        " -- --rendezvous=" + dir.string() + " >" + (dir / "run.log").string() +
        " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "result");
    if (status != 0 || !in) {
      state.SkipWithError(
          ("the run failed; see " + (dir / "run.log").string()).c_str());
      return;
    }
    std::map<std::string, std::vector<double>> figures;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string name;
      words >> name;
      double x = 0;
      while (words >> x) figures[name].push_back(x);
    }
    const double first_ns =
        figures["first_ns"].empty() ? -1 : figures["first_ns"][0];
    state.counters["first_message_ms"] = first_ns / 1e6;
    state.counters["lost"] = figures["lost"].empty() ? 0 : figures["lost"][0];
    velk::bench::SetRatioCounters(state, figures["lat_ours"],
                                  figures["lat_anchor"]);
    state.counters["latency_ratio"] = state.counters["ratio"];
    state.counters["latency_ours_us"] =
        velk::bench::Median(figures["lat_ours"]) / 1e3;
    state.counters["latency_udp_us"] =
        velk::bench::Median(figures["lat_anchor"]) / 1e3;
    const double rate_ours = velk::bench::Median(figures["rate_ours"]);
    const double rate_udp = velk::bench::Median(figures["rate_anchor"]);
    state.counters["rate_ours_pps"] = rate_ours;
    state.counters["rate_udp_pps"] = rate_udp;
    state.counters["rate_ratio"] = rate_ours > 0 ? rate_udp / rate_ours : 0;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_NetworkPairAgainstUdp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
