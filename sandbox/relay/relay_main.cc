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
#include "sandbox/options/option_table.h"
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
  using velk::sandbox::CommandLine;
  // Each row reads one option; a bad value refuses the command line.
  auto number_into = [](uint64_t high, uint64_t* value) {
    return [high, value](CommandLine& line, std::string*) {
      return line.Number(0, high, value);
    };
  };
  std::string text;
  const velk::sandbox::OptionRow rows[] = {
      {"--ip",
       [&](CommandLine& line, std::string*) { return line.Text(&ip_text); }},
      {"--port", number_into(65535, &port)},
      {"--result",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(0, 65535, &number)) return false;
         state.set_result(static_cast<velk::RelaySvcErrCodeCS>(number));
         return true;
       }},
      {"--answer",
       [&](CommandLine& line, std::string* reason) {
         if (!line.Text(&text)) return false;
         if (AnswerKind(text, &answer)) return true;
         *reason = "--answer: unknown kind \"" + text + "\"";
         return false;
       }},
      {"--client_flag",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(0, UINT32_MAX, &number)) return false;
         state.set_client_flag(static_cast<uint32_t>(number));
         return true;
       }},
      {"--area_type",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(0, 2, &number)) return false;
         state.set_area_type(
             static_cast<velk::RelayClusterClientAreaType>(number));
         return true;
       }},
      {"--config",
       [&](CommandLine& line, std::string*) {
         if (!line.Text(&text)) return false;
         state.add_client_configs(text);
         return true;
       }},
      {"--ping_server",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(0, UINT32_MAX, &number)) return false;
         ping_isps.push_back(static_cast<uint32_t>(number));
         return true;
       }},
      {"--relay_node",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(0, 3600000, &number)) return false;
         node_delays.push_back(number);
         return true;
       }},
      {"--ping_answer",
       [&](CommandLine& line, std::string* reason) {
         if (!line.Text(&text)) return false;
         if (PingAnswerKind(text, &ping_answer)) return true;
         *reason = "--ping_answer: unknown kind \"" + text + "\"";
         return false;
       }},
      {"--loss", number_into(100, &loss)},
      {"--seed", number_into(UINT32_MAX, &seed)},
  };
  std::string reason;
  if (int status = velk::sandbox::FinishOptions(
          velk::sandbox::ParseOptions(argc, argv, rows, &reason),
          "velk_sandbox_relay", kUsage, reason);
      status >= 0) {
    return status;
  }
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
