// velk_sandbox_relay: the relay cluster's stand-in on loopback until SIGINT
// or SIGTERM. Prints "listening <ip>:<port>", then each request it reads as
// one JSON line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/net.h"
#include "sandbox/options/command_line.h"
#include "sandbox/relay/cluster_standin.h"

namespace {

constexpr char kUsage[] =
    "Usage: velk_sandbox_relay [--ip A.B.C.D] [--port N] [--result N]\n"
    "                          [--answer KIND] [--client_flag N]\n"
    "                          [--area_type N] [--config KEY=VALUE]...\n"
    "\n"
    "The relay cluster's stand-in: reads one request (10101) per connection\n"
    "and answers one response (10102).\n"
    "  --ip A.B.C.D      the address to listen on (127.0.0.2)\n"
    "  --port N          0 to 65535 (14001); 0 picks a free one\n"
    "  --result N        the answer's result, 0 to 65535 (0)\n"
    "  --answer KIND     normal, cmd10101, oversized, body_len0, pkg_len20,\n"
    "                    close_after_head or silence (normal)\n"
    "  --client_flag N   the answer's client_flag (none)\n"
    "  --area_type N     the answer's area_type, 0 to 2 (none)\n"
    "  --config K=V      a client configuration line; may be repeated\n"
    "Options take --name=value and --name value alike.\n";

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Refuse(const std::string& error) {
  std::fprintf(stderr, "velk_sandbox_relay: %s\n", error.c_str());
  return 2;
}

bool AnswerKind(const std::string& text, velk::sandbox::ClusterAnswer* out) {
  using velk::sandbox::ClusterAnswer;
  static const std::pair<const char*, ClusterAnswer> kKinds[] = {
      {"normal", ClusterAnswer::kNormal},
      {"cmd10101", ClusterAnswer::kCommand10101},
      {"oversized", ClusterAnswer::kOversized},
      {"body_len0", ClusterAnswer::kBodyLenZero},
      {"pkg_len20", ClusterAnswer::kPkgLen20},
      {"close_after_head", ClusterAnswer::kCloseAfterHead},
      {"silence", ClusterAnswer::kSilence},
  };
  for (const auto& [name, kind] : kKinds) {
    if (text == name) {
      *out = kind;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip_text = "127.0.0.2";
  uint64_t port = 14001;
  uint64_t number = 0;
  velk::sandbox::ClusterAnswer answer = velk::sandbox::ClusterAnswer::kNormal;
  velk::RelayClusterResponse state;
  state.set_result(velk::RELAY_ERR_CS_SUCC);
  velk::sandbox::CommandLine line(argc, argv);
  while (line.Next()) {
    std::string text;
    if (line.Is("--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (line.Is("--ip")) {
      if (!line.Text(&ip_text)) return Refuse(line.error());
    } else if (line.Is("--port")) {
      if (!line.Number(0, 65535, &port)) return Refuse(line.error());
    } else if (line.Is("--result")) {
      if (!line.Number(0, 65535, &number)) return Refuse(line.error());
      state.set_result(static_cast<velk::RelaySvcErrCodeCS>(number));
    } else if (line.Is("--answer")) {
      if (!line.Text(&text)) return Refuse(line.error());
      if (!AnswerKind(text, &answer)) {
        return Refuse("--answer: unknown kind \"" + text + "\"");
      }
    } else if (line.Is("--client_flag")) {
      if (!line.Number(0, UINT32_MAX, &number)) return Refuse(line.error());
      state.set_client_flag(static_cast<uint32_t>(number));
    } else if (line.Is("--area_type")) {
      if (!line.Number(0, 2, &number)) return Refuse(line.error());
      state.set_area_type(
          static_cast<velk::RelayClusterClientAreaType>(number));
    } else if (line.Is("--config")) {
      if (!line.Text(&text)) return Refuse(line.error());
      state.add_client_configs(text);
    } else {
      line.Unknown();
      return Refuse(line.error());
    }
  }
  if (!line.error().empty()) return Refuse(line.error());
  uint32_t ip = 0;
  if (!velk::platform::ParseDottedIpv4(ip_text, &ip)) {
    return Refuse("--ip: not an IPv4 address \"" + ip_text + "\"");
  }
  velk::sandbox::ClusterStandIn cluster;
  cluster.SetState(state);
  cluster.SetAnswer(answer);
  const uint16_t wire_port =
      static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
  if (!cluster.Start(ip, wire_port)) {
    return Refuse("cannot listen on " + ip_text + ":" + std::to_string(port));
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("listening %s:%u\n", ip_text.c_str(), unsigned{cluster.port()});
  std::fflush(stdout);
  size_t printed = 0;
  while (!g_stop) {
    const std::vector<std::string> requests = cluster.requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("%s\n", requests[printed].c_str());
    }
    std::fflush(stdout);
    usleep(50 * 1000);
  }
  cluster.Stop();
  return 0;
}
