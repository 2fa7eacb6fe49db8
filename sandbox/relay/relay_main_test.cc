// velk_sandbox_relay as a program: the ping servers and relay nodes it opens
// are named in the cluster's answer, where a client finds them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "p2p/relay/relay_pkg_head.h"
#include "relay_cluster_message.pb.h"

namespace {

const std::string kProgram = VELK_SANDBOX_RELAY_PROGRAM;

// The program under `sh`, which prints its own pid first so the test can end
// it; `lines` more lines of its output are read.
struct Running {
  FILE* pipe = nullptr;
  long pid = 0;
  std::vector<std::string> lines;

  Running(const std::string& arguments, size_t count) {
    pipe = popen(("echo $$; exec " + kProgram + " " + arguments).c_str(), "r");
    char line[512];
    if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) {
      return;
    }
    pid = std::atol(line);
    while (lines.size() < count && std::fgets(line, sizeof line, pipe)) {
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
  }
  ~Running() {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    if (pipe != nullptr) pclose(pipe);
  }
};

// One request (10101) to the cluster on `ip` (host order; 127.0.0.2 unless
// given):`port` and its answer.
bool AskCluster(uint16_t port, velk::RelayClusterResponse* answer,
                uint32_t ip = 0x7F000002) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(ip);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return false;
  }
  velk::RelayClusterRequest request;
  request.set_request_relay_nodes(true);
  request.set_request_config(true);
  uint8_t out[1024];
  const int length =
      velk::service::DoPackPkgCmd(10101, request, out, sizeof out);
  bool ok =
      length > 0 && send(s, out, static_cast<size_t>(length), 0) == length;
  std::string got;
  char buffer[4096];
  ssize_t n = 0;
  while (ok && (n = recv(s, buffer, sizeof buffer, 0)) > 0)
    got.append(buffer, n);
  close(s);
  velk::service::RelayPkgHead head;
  if (!ok ||
      head.Unpack(reinterpret_cast<const uint8_t*>(got.data()),
                  static_cast<uint32_t>(got.size())) <= 0 ||
      got.size() < velk::service::kRelayPkgHeadLen + head.body_len) {
    return false;
  }
  return answer->ParseFromArray(got.data() + velk::service::kRelayPkgHeadLen,
                                head.body_len);
}

unsigned NumberAfter(const std::string& line, const std::string& word) {
  const size_t at = line.rfind(word);
  return at == std::string::npos ? 0
                                 : static_cast<unsigned>(std::atoi(
                                       line.c_str() + at + word.size()));
}

TEST(SandboxRelayProgramTest, PingServersAndRelayNodesReachTheClustersAnswer) {
  Running relay(
      "--port 0 --ping_server 3 --relay_node 5 --relay_server "
      "127.0.0.2",
      4);
  ASSERT_EQ(relay.lines.size(), 4u);
  ASSERT_EQ(relay.lines[0].rfind("listening 127.0.0.2:", 0), 0u)
      << relay.lines[0];
  const unsigned cluster = NumberAfter(relay.lines[0], ":");
  const unsigned ping_server = NumberAfter(relay.lines[1], "ping_server ");
  const unsigned node = NumberAfter(relay.lines[2], "relay_node ");
  const unsigned server_ping = NumberAfter(relay.lines[3], "ping ");
  ASSERT_NE(ping_server * node * server_ping, 0u);
  velk::RelayClusterResponse answer;
  ASSERT_TRUE(AskCluster(static_cast<uint16_t>(cluster), &answer));
  ASSERT_EQ(answer.pingsvr_list_size(), 1);
  EXPECT_EQ(answer.pingsvr_list(0).port(), ping_server);
  EXPECT_EQ(answer.pingsvr_list(0).isp(), 3u);
  // Host order, as every relay message carries an address.
  EXPECT_EQ(answer.pingsvr_list(0).ip(), 0x7F000002u);
  std::vector<unsigned> ping_ports;
  for (const velk::RelayNodeItemCS& item : answer.relay_node_list()) {
    ASSERT_EQ(item.relay_procs_size(), 1);
    ping_ports.push_back(item.relay_procs(0).ping_port());
  }
  EXPECT_EQ(ping_ports, (std::vector<unsigned>{node, server_ping}));
}

// The cluster, its ping servers and a relay server node on addresses of
// one's own, as on a machine that others reach: the answer names them.
TEST(SandboxRelayProgramTest, AddressesOfOnesOwnReachTheClustersAnswer) {
  Running relay(
      "--ip 127.0.0.7 --port 0 --ping_server 1 --relay_server "
      "127.0.0.8",
      3);
  ASSERT_EQ(relay.lines.size(), 3u);
  ASSERT_EQ(relay.lines[0].rfind("listening 127.0.0.7:", 0), 0u)
      << relay.lines[0];
  ASSERT_EQ(relay.lines[2].rfind("relay_server 127.0.0.8:", 0), 0u)
      << relay.lines[2];
  velk::RelayClusterResponse answer;
  ASSERT_TRUE(
      AskCluster(static_cast<uint16_t>(NumberAfter(relay.lines[0], ":")),
                 &answer, 0x7F000007));
  ASSERT_EQ(answer.pingsvr_list_size(), 1);
  EXPECT_EQ(answer.pingsvr_list(0).ip(), 0x7F000007u);
  ASSERT_EQ(answer.relay_node_list_size(), 1);
  EXPECT_EQ(answer.relay_node_list(0).relay_procs(0).relay_ip(), 0x7F000008u);
}

}  // namespace
