// One 1 MB reliable message across the project's test network
// (sandbox/net_lab: network namespaces, homes behind NAT routers, vde hubs
// and wirefilters on each router's link), from player 1's home to player
// 2's between two installed games under velk_sandbox_run, against ENet
// between the same two homes over the same routers and links
// (net_lab_enet), in turns within one run of net_lab.sh --megabyte.
// Arguments: the path (0 direct, 1 relay) and the link (0 clean: no loss,
// no added delay; 1 the lab's usual 15-25 ms each way, still without loss;
// 2 the lab's usual 1 % loss in each router, without delay, where each
// lost packet holds the window until it comes again). Counters: our median time
// over ENet's ("ratio"; goal at most 1.5) and both medians with their ranges,
// in ms. Needs root for the namespaces; skipped in one line otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"

namespace {

constexpr int kRounds = 20;

// The lab's package and game, installed once for every row.
bool Install(std::string* out, std::string* error) {
  static const std::string dir =
      std::string(VELK_BINARY_DIR) + "/net_lab_bench";
  static int status = -1;
  if (status == -1) {
    const std::string command =
        "bash " VELK_SOURCE_DIR
        "/sandbox/net_lab/net_lab_install.sh " VELK_BINARY_DIR
        " " VELK_SOURCE_DIR " " +
        dir + " >" + dir + ".log 2>&1";
    status = std::system(command.c_str());
  }
  *out = dir;
  if (status != 0) *error = "the lab's install failed; see " + dir + ".log";
  return status == 0;
}

void BM_LabMegabyteAgainstEnet(benchmark::State& state) {
  const bool relay = state.range(0) == 1;
  const int64_t link = state.range(1);
  if (geteuid() != 0) {
    state.SkipWithError("net_lab: skipped: network namespaces need root");
    return;
  }
  std::string dir, error;
  if (!Install(&dir, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> ours_ns, enet_ns;
  const std::string log = dir + "/megabyte_" + std::to_string(state.range(0)) +
                          "_" + std::to_string(state.range(1)) + ".log";
  for (auto _ : state) {
    const std::string command =
        "bash " VELK_SOURCE_DIR "/sandbox/net_lab/net_lab.sh " + dir +
        "/prefix " + dir + "/game/two_players " + (relay ? "relay" : "direct") +
        " eim 0 " + std::to_string(2460 + state.range(0) * 3 + link) +
        " --delay=" + (link == 1 ? "20+5" : "0") +
        " --loss=" + (link == 2 ? "1" : "0") +
        " --megabyte=" + std::to_string(kRounds) +
        " --enet=" VELK_NET_LAB_ENET " >" + log + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    const std::regex round(
        "^net_lab: megabyte round [0-9]+: ours ([0-9]+) us, enet ([0-9]+) us$");
    std::string line, skipped;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, round)) {
        ours_ns.push_back(std::stod(m[1]) * 1e3);
        enet_ns.push_back(std::stod(m[2]) * 1e3);
      } else if (line.rfind("net_lab: skipped", 0) == 0) {
        skipped = line;
      }
    }
    if (!skipped.empty()) {
      state.SkipWithError(skipped.c_str());
      return;
    }
    if (status != 0 || ours_ns.size() != kRounds) {
      state.SkipWithError(("the lab's run failed; see " + log).c_str());
      return;
    }
  }
  velk::bench::SetRatioCounters(state, ours_ns, enet_ns);
  state.counters["ours_ms"] = velk::bench::Median(ours_ns) / 1e6;
  state.counters["ours_min_ms"] =
      *std::min_element(ours_ns.begin(), ours_ns.end()) / 1e6;
  state.counters["ours_max_ms"] =
      *std::max_element(ours_ns.begin(), ours_ns.end()) / 1e6;
  state.counters["enet_ms"] = velk::bench::Median(enet_ns) / 1e6;
  state.counters["enet_min_ms"] =
      *std::min_element(enet_ns.begin(), enet_ns.end()) / 1e6;
  state.counters["enet_max_ms"] =
      *std::max_element(enet_ns.begin(), enet_ns.end()) / 1e6;
}
BENCHMARK(BM_LabMegabyteAgainstEnet)
    ->ArgNames({"relay", "link"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
