// velk_sandbox_relay: the relay cluster's stand-in on loopback, with ping
// servers and relay nodes' ping ports when asked, until SIGINT or SIGTERM.
// Prints "listening <ip>:<port>", a line per ping peer, then each request it
// reads as one JSON line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net.h"
#include "sandbox/options/command_line.h"
#include "sandbox/relay/cluster_standin.h"
#include "sandbox/relay/ping_standin.h"

namespace {

constexpr char kUsage[] =
    "Usage: velk_sandbox_relay [--ip A.B.C.D] [--port N] [--result N]\n"
    "                          [--answer KIND] [--client_flag N]\n"
    "                          [--area_type N] [--config KEY=VALUE]...\n"
    "                          [--ping_server ISP]... [--relay_node DELAY]...\n"
    "                          [--ping_answer KIND] [--loss N] [--seed N]\n"
    "\n"
    "The relay cluster's stand-in: reads one request (10101) per connection\n"
    "and answers one response (10102). Ping servers and relay nodes' ping\n"
    "ports answer pings (100) with 101 on UDP ports of the same address,\n"
    "printed as \"ping_server <port>\" and \"relay_node <port>\".\n"
    "  --ip A.B.C.D      the address to listen on (127.0.0.2)\n"
    "  --port N          0 to 65535 (14001); 0 picks a free one\n"
    "  --result N        the answer's result, 0 to 65535 (0)\n"
    "  --answer KIND     normal, cmd10101, oversized, body_len0, pkg_len20,\n"
    "                    close_after_head, silence, full_backlog or\n"
    "                    port_closed (normal)\n"
    "  --client_flag N   the answer's client_flag (none)\n"
    "  --area_type N     the answer's area_type, 0 to 2 (none)\n"
    "  --config K=V      a client configuration line; may be repeated\n"
    "  --ping_server ISP a ping server telling this client_isp; repeatable\n"
    "  --relay_node MS   a relay node's ping port whose echo looks MS\n"
    "                    farther away; repeatable\n"
    "  --ping_answer KIND  normal, silence, cmd100, garbage, duplicates or\n"
    "                    other_port, for every ping peer (normal)\n"
    "  --loss N          relay nodes lose N percent of the pings (0)\n"
    "  --seed N          the seed of that loss (1)\n"
    "Options take --name=value and --name value alike.\n";

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Refuse(const std::string& error) {
  std::fprintf(stderr, "velk_sandbox_relay: %s\n", error.c_str());
  return 2;
}

// The kind named `text` in `kinds`; false for none.
template <typename Kind, size_t N>
bool FindKind(const std::string& text,
              const std::pair<const char*, Kind> (&kinds)[N], Kind* out) {
  for (const auto& [name, kind] : kinds) {
    if (text == name) {
      *out = kind;
      return true;
    }
  }
  return false;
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
      {"full_backlog", ClusterAnswer::kFullBacklog},
      {"port_closed", ClusterAnswer::kPortClosed},
  };
  return FindKind(text, kKinds, out);
}

bool PingAnswerKind(const std::string& text, velk::sandbox::PingAnswer* out) {
  using velk::sandbox::PingAnswer;
  static const std::pair<const char*, PingAnswer> kKinds[] = {
      {"normal", PingAnswer::kNormal},
      {"silence", PingAnswer::kSilence},
      {"cmd100", PingAnswer::kCommand100},
      {"garbage", PingAnswer::kGarbage},
      {"duplicates", PingAnswer::kDuplicates},
      {"other_port", PingAnswer::kOtherPort},
  };
  return FindKind(text, kKinds, out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip_text = "127.0.0.2";
  uint64_t port = 14001;
  uint64_t number = 0;
  velk::sandbox::ClusterAnswer answer = velk::sandbox::ClusterAnswer::kNormal;
  velk::RelayClusterResponse state;
  state.set_result(velk::RELAY_ERR_CS_SUCC);
  std::vector<uint32_t> ping_isps;
  std::vector<uint64_t> node_delays;
  velk::sandbox::PingAnswer ping_answer = velk::sandbox::PingAnswer::kNormal;
  uint64_t loss = 0;
  uint64_t seed = 1;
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
    } else if (line.Is("--ping_server")) {
      if (!line.Number(0, UINT32_MAX, &number)) return Refuse(line.error());
      ping_isps.push_back(static_cast<uint32_t>(number));
    } else if (line.Is("--relay_node")) {
      if (!line.Number(0, 3600000, &number)) return Refuse(line.error());
      node_delays.push_back(number);
    } else if (line.Is("--ping_answer")) {
      if (!line.Text(&text)) return Refuse(line.error());
      if (!PingAnswerKind(text, &ping_answer)) {
        return Refuse("--ping_answer: unknown kind \"" + text + "\"");
      }
    } else if (line.Is("--loss")) {
      if (!line.Number(0, 100, &loss)) return Refuse(line.error());
    } else if (line.Is("--seed")) {
      if (!line.Number(0, UINT32_MAX, &seed)) return Refuse(line.error());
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
  velk::sandbox::PingStandIn pings;
  std::vector<std::string> peer_lines;
  for (uint32_t isp : ping_isps) {
    velk::sandbox::PingServerScript script;
    script.client_isp = isp;
    script.answer = ping_answer;
    const uint16_t port = pings.AddPingServer(ip, 0, script);
    if (port == 0) return Refuse("cannot open a ping server on " + ip_text);
    peer_lines.push_back("ping_server " + std::to_string(port));
  }
  for (uint64_t delay : node_delays) {
    velk::sandbox::RelayNodeScript script;
    script.delay_ms = delay;
    script.answer = ping_answer;
    script.loss_percent = static_cast<uint32_t>(loss);
    script.loss_seed = static_cast<uint32_t>(seed);
    const uint16_t port = pings.AddRelayNode(ip, 0, script);
    if (port == 0) return Refuse("cannot open a relay node on " + ip_text);
    peer_lines.push_back("relay_node " + std::to_string(port));
  }
  velk::sandbox::ClusterStandIn cluster;
  cluster.SetState(state);
  const uint16_t wire_port =
      static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
  if (!cluster.Start(ip, wire_port)) {
    return Refuse("cannot listen on " + ip_text + ":" + std::to_string(port));
  }
  cluster.SetAnswer(answer);
  pings.Start();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("listening %s:%u\n", ip_text.c_str(), unsigned{cluster.port()});
  for (const std::string& peer : peer_lines) std::printf("%s\n", peer.c_str());
  std::fflush(stdout);
  size_t printed = 0;
  size_t pings_printed = 0;
  while (!g_stop) {
    const std::vector<std::string> requests = cluster.requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("%s\n", requests[printed].c_str());
    }
    const std::vector<std::string> ping_requests = pings.requests();
    for (; pings_printed < ping_requests.size(); ++pings_printed) {
      std::printf("%s\n", ping_requests[pings_printed].c_str());
    }
    std::fflush(stdout);
    usleep(50 * 1000);
  }
  pings.Stop();
  cluster.Stop();
  return 0;
}
