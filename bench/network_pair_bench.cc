// The players of the game network API in processes of their own, as a game
// meets them (network_pair_game under velk_sandbox_run --players=N
// --network=...), against plain UDP between the same processes over the same
// loopback, measured in turns within one run (the game alternates them).
//
// BM_NetworkPairAgainstUdp, two players:
//   first_message_ms  the first package after both joined: from player 1's
//                     first send to its echo's arrival (goal: under 200 ms)
//   latency_ratio     one-way latency (half the echo time) of the path over
//                     plain UDP's, medians (goal: at most 1.5)
//   rate_ratio        echoed packages a second of plain UDP over the
//                     path's, 16 in flight, medians (goal: at most 1.5)
//
// BM_NetworkPlayersAgainstUdp, eight players each sending 128 bytes of
// unreliable state at 30 Hz to the seven others:
//   cpu_ratio         CPU per player (each game process's own, every thread)
//                     of the path's turns over the plain UDP turns', medians
//                     over turns (goal: at most 1.5); cpu_ratio_lo/_hi the
//                     range of the rounds' own ratios
//   latency_ratio     one-way latency of player 1's stamped packages to
//                     player 2 while the others play on, over the fair
//                     anchor's: plain datagrams through a plain forwarder
//                     (velk_sandbox_lossy_udp, one hop, as the channel relay
//                     or the relay node is one) to a blocking receiver that
//                     hands each to the waiting game thread (goal: at most
//                     2); latency_ratio_lo/_hi the range of the rounds'
//   us_per_msg_*      CPU per package sent or received, on either side;
//                     extra_us_per_msg the path's over plain UDP's
//   idle_us_s         a player's CPU a second with nothing sent (the SDK's
//                     own threads; it runs in the UDP turns too)
//   load              the machine's one-minute load average at the start
// Argument 0 is the direct path; 1 the relay path, for orientation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

using Figures = std::map<std::string, std::vector<double>>;

// Reads "name x y z" lines of `path` into `figures`, appending.
bool ReadFigures(const std::filesystem::path& path, Figures* figures) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    double x = 0;
    auto& values = (*figures)[name];
    while (words >> x) values.push_back(x);
  }
  return true;
}

// Runs network_pair_game under velk_sandbox_run; false when the run failed.
bool RunGame(int players, bool relay, const std::filesystem::path& dir,
             const std::string& game_arguments) {
  const std::string run = Program("velk_sandbox_run");
  const std::string command =
      run + " --bin=" + std::filesystem::path(run).parent_path().string() +
      " --players=" + std::to_string(players) +
      " --network=" + (relay ? "relay" : "direct") +
      " --run-ms=240000 --timeout-ms=150000 " + Program("network_pair_game") +
      " -- --rendezvous=" + dir.string() + " " + game_arguments + " >" +
      (dir / "run.log").string() + " 2>&1";
  return std::system(command.c_str()) == 0;
}

std::filesystem::path FreshDir(const std::string& name, int64_t arg) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (name + "_" + std::to_string(getpid()) + "_" + std::to_string(arg));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_NetworkPairAgainstUdp(benchmark::State& state) {
  const bool relay = state.range(0) == 1;
  std::filesystem::path dir;
  for (auto _ : state) {
    dir = FreshDir("velk_network_pair", state.range(0));
    Figures figures;
    if (!RunGame(2, relay, dir, "") || !ReadFigures(dir / "result", &figures)) {
      state.SkipWithError(
          ("the run failed; see " + (dir / "run.log").string()).c_str());
      return;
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

double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The anchor's hop: a plain forwarder with no impairment, its two ports in
// `port_file`. Answers its pid, or -1.
pid_t StartHop(const std::filesystem::path& port_file) {
  const std::string program = Program("velk_sandbox_lossy_udp");
  const std::string option = "--port-file=" + port_file.string();
  const std::string log = port_file.string() + ".log";
  const pid_t pid = fork();
  if (pid == 0) {
    // Its closing counts go to the run's folder, not among the rows.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), option.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; pid > 0 && i < 100; ++i) {
    if (std::filesystem::exists(port_file)) return pid;
    usleep(50000);
  }
  if (pid > 0) kill(pid, SIGTERM);
  return -1;
}

// Each round's ours over anchor, pairing the i-th of each.
std::pair<double, double> RoundRange(const std::vector<double>& ours,
                                     const std::vector<double>& anchor) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(ours.size(), anchor.size()); ++i) {
    if (anchor[i] > 0 && ours[i] > 0) ratios.push_back(ours[i] / anchor[i]);
  }
  if (ratios.empty()) return {0, 0};
  return {*std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end())};
}

// The per-turn figure of all players: their mean, turn by turn.
std::vector<double> MeanOverPlayers(const std::vector<Figures>& players,
                                    const std::string& name) {
  std::vector<double> turns;
  for (size_t turn = 0;; ++turn) {
    double sum = 0;
    size_t count = 0;
    for (const Figures& player : players) {
      auto it = player.find(name);
      if (it == player.end() || turn >= it->second.size()) continue;
      sum += it->second[turn];
      ++count;
    }
    if (count == 0) return turns;
    turns.push_back(sum / count);
  }
}

void BM_NetworkPlayersAgainstUdp(benchmark::State& state) {
  constexpr int kPlayers = 8;
  const bool relay = state.range(0) == 1;
  std::filesystem::path dir;
  for (auto _ : state) {
    dir = FreshDir("velk_network_players", state.range(0));
    state.counters["load"] = LoadAverage();
    const pid_t hop = StartHop(dir / "hop.ports");
    if (hop < 0) {
      state.SkipWithError("the forwarder did not start");
      return;
    }
    const bool ran = RunGame(kPlayers, relay, dir,
                             "--mesh --hop=" + (dir / "hop.ports").string());
    kill(hop, SIGTERM);
    waitpid(hop, nullptr, 0);
    std::vector<Figures> players(kPlayers);
    bool read = ran;
    for (int i = 0; read && i < kPlayers; ++i) {
      read = ReadFigures(dir / ("player" + std::to_string(i + 1) + ".result"),
                         &players[i]);
    }
    if (!read) {
      state.SkipWithError(
          ("the run failed; see " + (dir / "run.log").string()).c_str());
      return;
    }
    const std::vector<double> cpu_ours =
        MeanOverPlayers(players, "cpu_ours_us");
    const std::vector<double> cpu_udp = MeanOverPlayers(players, "cpu_udp_us");
    const double ours = velk::bench::Median(cpu_ours);
    const double udp = velk::bench::Median(cpu_udp);
    state.counters["cpu_ours_us_s"] = ours;
    state.counters["cpu_udp_us_s"] = udp;
    state.counters["cpu_ratio"] = udp > 0 ? ours / udp : 0;
    const auto [cpu_lo, cpu_hi] = RoundRange(cpu_ours, cpu_udp);
    state.counters["cpu_ratio_lo"] = cpu_lo;
    state.counters["cpu_ratio_hi"] = cpu_hi;
    state.counters["idle_us_s"] =
        velk::bench::Median(MeanOverPlayers(players, "idle_us"));
    const double msgs_ours =
        velk::bench::Median(MeanOverPlayers(players, "msgs_ours"));
    const double msgs_udp =
        velk::bench::Median(MeanOverPlayers(players, "msgs_udp"));
    state.counters["us_per_msg_ours"] = msgs_ours > 0 ? ours / msgs_ours : 0;
    state.counters["us_per_msg_udp"] = msgs_udp > 0 ? udp / msgs_udp : 0;
    // What the path adds to a package, whatever the SDK's idle threads
    // spend in both turns.
    state.counters["extra_us_per_msg"] =
        msgs_ours > 0 ? (ours - udp) / msgs_ours : 0;
    // What arrived of what the others sent, over the state turns.
    const std::vector<double> got_ours = MeanOverPlayers(players, "got_ours");
    const std::vector<double> got_udp = MeanOverPlayers(players, "got_udp");
    state.counters["got_ours_per_turn"] = velk::bench::Median(got_ours);
    state.counters["got_udp_per_turn"] = velk::bench::Median(got_udp);
    const std::vector<double>& lat_ours = players[1]["lat_ours"];
    const std::vector<double>& lat_anchor = players[1]["lat_anchor"];
    const double lat_o = velk::bench::Median(lat_ours);
    const double lat_a = velk::bench::Median(lat_anchor);
    state.counters["latency_ours_us"] = lat_o / 1e3;
    state.counters["latency_anchor_us"] = lat_a / 1e3;
    state.counters["latency_ratio"] = lat_a > 0 ? lat_o / lat_a : 0;
    const auto [lat_lo, lat_hi] = RoundRange(lat_ours, lat_anchor);
    state.counters["latency_ratio_lo"] = lat_lo;
    state.counters["latency_ratio_hi"] = lat_hi;
    state.counters["latency_pings_ours"] =
        velk::bench::Median(players[1]["lat_count_ours"]);
    state.counters["latency_pings_anchor"] =
        velk::bench::Median(players[1]["lat_count_anchor"]);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_NetworkPlayersAgainstUdp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
