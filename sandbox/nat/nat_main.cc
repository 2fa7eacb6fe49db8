// velk_sandbox_nat: the direct mode's NAT online server and channel relay,
// for a game run by hand or a test in another process.
//
//   velk_sandbox_nat [--ip A.B.C.D] [--online-port N] [--relay-port N]
//       [--port-file FILE]
//       [--run-ms N] [--drop-logins N] [--refuse-logins N] [--refuse-result R]
//       [--duplicate] [--svr-restart] [--silent] [--neg-result 0-4]
//       [--neg-silent] [--end-after-ms N] [--end-reason R]
//       [--data-drop-percent P] [--data-burst-percent P --data-burst-length N]
//       [--data-duplicate-percent P] [--data-corrupt-percent P]
//       [--loss-seed N]
//
// Both serve --ip (127.0.0.1 unless given), for whoever sends to it. The
// --data-* options give the data the relay forwards the lossy link's
// seeded fates; the same seed drops the same packages. A corrupted package
// keeps its channel head and carries noise in place of the game's bytes.
// Standard output and the port file get {"online_port":N,"relay_port":N} on
// one line once both serve; then standard output gets {"online_user":ID} for
// each user the online server takes (a login or a further user), again when
// it is taken after it left. --end-after-ms ends every channel with
// --end-reason (default 1) that long after the start. It runs until --run-ms,
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/tick.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sandbox/options/option_table.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr char kUsage[] =
    "velk_sandbox_nat [--ip A.B.C.D] [--online-port N] [--relay-port N] "
    "[--port-file "
    "FILE] [--run-ms N] [--drop-logins N] [--refuse-logins N] "
    "[--refuse-result R] [--duplicate] [--svr-restart] [--silent] "
    "[--neg-result 0-4] [--neg-silent] [--end-after-ms N] "
    "[--end-reason R] [--data-drop-percent P] [--data-burst-percent P "
    "--data-burst-length N] [--data-duplicate-percent P] "
    "[--data-corrupt-percent P] [--loss-seed N]\n";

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

// Prints the users the server took since the last call. An invitation
// reaches only a user the server has, so a test that starts players waits
// for their lines before one invites another.
void AnnounceUsers(const velk::sandbox::NatOnlineServer& server,
                   std::set<uint64_t>* announced) {
  const std::vector<uint64_t> users = server.Users();
  bool printed = false;
  for (uint64_t id : users) {
    if (announced->count(id) != 0) continue;
    std::printf("{\"online_user\":%llu}\n",
                static_cast<unsigned long long>(id));
    printed = true;
  }
  if (printed) std::fflush(stdout);
  *announced = std::set<uint64_t>(users.begin(), users.end());
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t online_port = 0, relay_port = 0, run_ms = 0;
  std::string ip_text = "127.0.0.1";
  uint64_t end_after_ms = 0, end_reason = 1;
  std::string port_file;
  velk::sandbox::NatOnlineSwitches online;
  velk::sandbox::ChannelRelaySwitches relay;
  using velk::sandbox::CommandLine;
  auto flag_into = [](bool* value) {
    return [value](CommandLine& line, std::string*) {
      if (!line.Flag()) return false;
      *value = true;
      return true;
    };
  };
  auto percent_into = [](double* value) {
    return [value](CommandLine& line, std::string*) {
      return Percent(&line, value);
    };
  };
  const velk::sandbox::OptionRow rows[] = {
      {"--ip", velk::sandbox::TextInto(&ip_text)},
      {"--online-port", velk::sandbox::NumberInto(0, 65535, &online_port)},
      {"--relay-port", velk::sandbox::NumberInto(0, 65535, &relay_port)},
      {"--port-file",
       [&](CommandLine& line, std::string*) { return line.Text(&port_file); }},
      {"--run-ms", velk::sandbox::NumberInto(0, 86400000, &run_ms)},
      {"--drop-logins",
       velk::sandbox::CountInto(0, 1000000, &online.drop_logins)},
      {"--refuse-logins",
       velk::sandbox::CountInto(0, 1000000, &online.refuse_logins)},
      {"--refuse-result",
       velk::sandbox::CountInto(1, UINT32_MAX, &online.refuse_result)},
      {"--duplicate", flag_into(&online.duplicate)},
      {"--svr-restart", flag_into(&online.svr_restart)},
      {"--silent", flag_into(&online.silent)},
      {"--neg-result", velk::sandbox::CountInto(0, 4, &relay.neg_result)},
      {"--neg-silent", flag_into(&relay.neg_silent)},
      {"--end-after-ms", velk::sandbox::NumberInto(1, 86400000, &end_after_ms)},
      {"--end-reason", velk::sandbox::NumberInto(0, 65535, &end_reason)},
      {"--data-drop-percent", percent_into(&relay.data_loss.drop_percent)},
      {"--data-burst-percent", percent_into(&relay.data_loss.burst_percent)},
      {"--data-burst-length",
       velk::sandbox::CountInto(1, 1000, &relay.data_loss.burst_length)},
      {"--data-duplicate-percent",
       percent_into(&relay.data_loss.duplicate_percent)},
      {"--data-corrupt-percent",
       percent_into(&relay.data_loss.corrupt_percent)},
      {"--loss-seed",
       velk::sandbox::NumberInto(0, UINT64_MAX, &relay.loss_seed)},
  };
  std::string refused;
  const int status = velk::sandbox::FinishOptions(
      velk::sandbox::ParseOptions(argc, argv, rows, &refused),
      "velk_sandbox_nat", kUsage, refused);
  if (status >= 0) return status;
  std::string error;
  if (!velk::sandbox::CheckImpairmentSettings(relay.data_loss, &error)) {
    return Usage(error);
  }
  uint32_t ip = 0;
  if (!velk::platform::ParseDottedIpv4(ip_text, &ip)) {
    return Usage("--ip: not an IPv4 address \"" + ip_text + "\"");
  }
  ip = __builtin_bswap32(ip);
  auto online_server = velk::sandbox::NatOnlineServer::Start(
      static_cast<uint16_t>(online_port), &error, ip);
  if (!online_server) return Usage("online server: " + error);
  auto relay_server = velk::sandbox::ChannelRelayServer::Start(
      static_cast<uint16_t>(relay_port), &error, ip);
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
  std::set<uint64_t> announced;
  while (!g_stop) {
    AnnounceUsers(*online_server, &announced);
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
