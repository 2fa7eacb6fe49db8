// velk_sandbox_nat: the direct mode's NAT online server and channel relay on
// loopback, for a game run by hand or a test in another process.
//
//   velk_sandbox_nat [--online-port N] [--relay-port N] [--port-file FILE]
//       [--run-ms N] [--drop-logins N] [--refuse-logins N] [--refuse-result R]
//       [--duplicate] [--svr-restart] [--silent] [--neg-result 0-4]
//       [--neg-silent] [--end-after-ms N] [--end-reason R]
//       [--data-drop-percent P] [--data-burst-percent P --data-burst-length N]
//       [--data-duplicate-percent P] [--loss-seed N]
//
// The --data-* options give the data the relay forwards the lossy link's
// seeded fates; the same seed drops the same packages.
// The port file gets {"online_port":N,"relay_port":N} on one line once both
// serve. --end-after-ms ends every channel with --end-reason (default 1) that
// long after the start. It runs until --run-ms, SIGINT or SIGTERM.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tick.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sandbox/options/command_line.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage(const std::string& error) {
  std::fprintf(stderr, "velk_sandbox_nat: %s\n", error.c_str());
  return 2;
}

// A percentage from 0 to 100 in whole numbers.
bool Percent(velk::sandbox::CommandLine* line, double* out) {
  uint64_t value = 0;
  if (!line->Number(0, 100, &value)) return false;
  *out = static_cast<double>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t online_port = 0, relay_port = 0, run_ms = 0, n = 0;
  uint64_t end_after_ms = 0, end_reason = 1;
  std::string port_file;
  velk::sandbox::NatOnlineSwitches online;
  velk::sandbox::ChannelRelaySwitches relay;
  velk::sandbox::CommandLine line(argc, argv);
  while (line.Next()) {
    bool ok = true;
    if (line.Is("--help")) {
      std::printf(
          "velk_sandbox_nat [--online-port N] [--relay-port N] [--port-file "
          "FILE] [--run-ms N] [--drop-logins N] [--refuse-logins N] "
          "[--refuse-result R] [--duplicate] [--svr-restart] [--silent] "
          "[--neg-result 0-4] [--neg-silent] [--end-after-ms N] "
          "[--end-reason R] [--data-drop-percent P] [--data-burst-percent P "
          "--data-burst-length N] [--data-duplicate-percent P] [--loss-seed "
          "N]\n");
      return 0;
    } else if (line.Is("--online-port")) {
      ok = line.Number(0, 65535, &online_port);
    } else if (line.Is("--relay-port")) {
      ok = line.Number(0, 65535, &relay_port);
    } else if (line.Is("--port-file")) {
      ok = line.Text(&port_file);
    } else if (line.Is("--run-ms")) {
      ok = line.Number(0, 86400000, &run_ms);
    } else if (line.Is("--drop-logins")) {
      ok = line.Number(0, 1000000, &n);
      online.drop_logins = static_cast<uint32_t>(n);
    } else if (line.Is("--refuse-logins")) {
      ok = line.Number(0, 1000000, &n);
      online.refuse_logins = static_cast<uint32_t>(n);
    } else if (line.Is("--refuse-result")) {
      ok = line.Number(1, UINT32_MAX, &n);
      online.refuse_result = static_cast<uint32_t>(n);
    } else if (line.Is("--duplicate")) {
      ok = line.Flag();
      online.duplicate = true;
    } else if (line.Is("--svr-restart")) {
      ok = line.Flag();
      online.svr_restart = true;
    } else if (line.Is("--silent")) {
      ok = line.Flag();
      online.silent = true;
    } else if (line.Is("--neg-result")) {
      ok = line.Number(0, 4, &n);
      relay.neg_result = static_cast<uint32_t>(n);
    } else if (line.Is("--neg-silent")) {
      ok = line.Flag();
      relay.neg_silent = true;
    } else if (line.Is("--end-after-ms")) {
      ok = line.Number(1, 86400000, &end_after_ms);
    } else if (line.Is("--end-reason")) {
      ok = line.Number(0, 65535, &end_reason);
    } else if (line.Is("--data-drop-percent")) {
      ok = Percent(&line, &relay.data_loss.drop_percent);
    } else if (line.Is("--data-burst-percent")) {
      ok = Percent(&line, &relay.data_loss.burst_percent);
    } else if (line.Is("--data-burst-length")) {
      ok = line.Number(1, 1000, &n);
      relay.data_loss.burst_length = static_cast<uint32_t>(n);
    } else if (line.Is("--data-duplicate-percent")) {
      ok = Percent(&line, &relay.data_loss.duplicate_percent);
    } else if (line.Is("--loss-seed")) {
      ok = line.Number(0, UINT64_MAX, &relay.loss_seed);
    } else {
      line.Unknown();
      ok = false;
    }
    if (!ok) return Usage(line.error());
  }
  std::string error;
  if (!velk::sandbox::CheckImpairmentSettings(relay.data_loss, &error)) {
    return Usage(error);
  }
  auto online_server = velk::sandbox::NatOnlineServer::Start(
      static_cast<uint16_t>(online_port), &error);
  if (!online_server) return Usage("online server: " + error);
  auto relay_server = velk::sandbox::ChannelRelayServer::Start(
      static_cast<uint16_t>(relay_port), &error);
  if (!relay_server) return Usage("channel relay: " + error);
  online_server->SetSwitches(online);
  relay_server->SetSwitches(relay);
  const std::string ports =
      "{\"online_port\":" + std::to_string(online_server->port()) +
      ",\"relay_port\":" + std::to_string(relay_server->port()) + "}\n";
  std::fputs(ports.c_str(), stdout);
  std::fflush(stdout);
  if (!port_file.empty()) std::ofstream(port_file) << ports;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const uint64_t start = velk::platform::GetTickCount64();
  bool ended = false;
  while (!g_stop) {
    const uint64_t elapsed = velk::platform::GetTickCount64() - start;
    if (run_ms != 0 && elapsed >= run_ms) break;
    if (end_after_ms != 0 && !ended && elapsed >= end_after_ms) {
      relay_server->EndAllChannels(static_cast<uint16_t>(end_reason));
      ended = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
