// velk_sandbox_nat as a program: its options, its port file, and a login
// (printed once taken) and a negotiation answered on the ports it names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "p2p/direct/nat_channel_pkg.h"
#include "p2p/direct/nat_online_body.h"
#include "platform/socket_io.h"
#include "sdk/modules/velk_share/codec/online_pkg_head.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace {

namespace pf = velk::platform;

// The build passes the program's path in as a macro. It goes into shell command lines unquoted, so
// it must hold no spaces.
const std::string kProgram = VELK_SANDBOX_NAT_PROGRAM;

// Runs the program through the shell and blocks until it exits, so `arguments` must make it end by
// itself. Standard error is merged in because usage errors are printed there. `*status` is
// pclose's wait status, not the bare exit code: an exit with 2 reads as 512 on Linux, so callers
// compare with 0 alone. It is -1 when no pipe could be opened.
std::string RunProgram(const std::string& arguments, int* status) {
  std::string output;
  FILE* pipe = popen((kProgram + " " + arguments + " 2>&1").c_str(), "r");
  char line[512];
  // A line longer than 511 characters comes in pieces, which the appending joins again.
  while (pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr) {
    output += line;
  }
  *status = pipe != nullptr ? pclose(pipe) : -1;
  return output;
}

// The 3 added to the key's length covers its two quotes and the colon: for online_port the number
// starts 11 + 3 = 14 characters after the match, and atoi stops at the comma or brace. A missing
// key gives 0, which the callers' ASSERT_GT catches.
int PortIn(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos
             ? 0
             : std::atoi(json.c_str() + at + key.size() + 3);
}

// One datagram to `to` (host order; 127.0.0.1 unless given):`port` and the
// answer, empty after a second.
std::string Exchange(const std::string& bytes, int port,
                     uint32_t to = 0x7F000001) {
  int error = 0;
  // Never bound here: the first send gives it a port, and the servers answer to the address and
  // port a datagram came from.
  pf::SocketHandle socket = pf::CreateUdpSocket(&error);
  pf::SendToIpv4(socket, bytes.data(), bytes.size(), htonl(to),
                 htons(static_cast<uint16_t>(port)), &error);
  std::string answer;
  // A test that expects no answer spends this whole second waiting.
  if (pf::WaitSocket(socket, pf::SocketWaitFor::kRead, 1000) ==
      pf::SocketWaitResult::kReady) {
    char buffer[2048];
    uint32_t address = 0;
    uint16_t from = 0;
    const long n = pf::ReceiveFromIpv4(socket, buffer, sizeof(buffer), &address,
                                       &from, &error);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  }
  pf::CloseSocket(socket);
  return answer;
}

// These runs end while options are being checked, before either server starts, so RunProgram
// returns.
TEST(SandboxNatProgramTest, OptionsAreChecked) {
  int status = 0;
  EXPECT_NE(RunProgram("--help", &status).find("--neg-result"),
            std::string::npos);
  EXPECT_EQ(status, 0);
  EXPECT_NE(RunProgram("--neg-result 5", &status).find("--neg-result"),
            std::string::npos);
  EXPECT_NE(status, 0);
  RunProgram("--no-such-option", &status);
  EXPECT_NE(status, 0);
  // The option table takes --ip as plain text; main's own parse refuses it, as 300 does not fit in
  // one byte of an address.
  EXPECT_NE(RunProgram("--ip 127.0.0.300", &status).find("--ip"),
            std::string::npos);
  EXPECT_NE(status, 0);
}

// Starts the program with `arguments` and its port file; the ports' line.
std::string StartInBackground(const std::string& arguments,
                              const std::string& port_file,
                              const std::string& output) {
  // A file left by an earlier run would be read as this run's ports.
  std::remove(port_file.c_str());
  const std::string command = kProgram + " " + arguments + " --port-file " +
                              port_file + " > " + output + " 2>&1 &";
  // With the trailing & the shell returns at once, so a zero status says nothing about whether the
  // program came up. The port file does: it is written after both servers are bound.
  if (std::system(command.c_str()) != 0) return "";
  std::string ports;
  // Up to 200 tries 10 ms apart, about two seconds. A file that exists but is still empty leaves
  // `ports` empty and is tried again.
  for (int i = 0; i < 200 && ports.empty(); ++i) {
    std::ifstream in(port_file);
    std::getline(in, ports);
    if (ports.empty()) usleep(10000);
  }
  return ports;
}

std::string LoginBytes(uint64_t velk_id) {
  velk::NatUserLoginReq login;
  *login.mutable_user() = velk::p2p::MakeNatUserKey(velk_id, 7);
  uint8_t buffer[256];
  const size_t size = velk::p2p::BuildNatOnlinePackage(
      velk::p2p::kNatCmdLoginReq, 1, login, buffer, sizeof(buffer));
  return std::string(reinterpret_cast<char*>(buffer), size);
}

TEST(SandboxNatProgramTest, ServesTheAddressItIsGiven) {
  const std::string port_file =
      ::testing::TempDir() + "/sandbox_nat_ip_ports.json";
  const std::string output = ::testing::TempDir() + "/sandbox_nat_ip_output";
  const std::string ports =
      StartInBackground("--ip 127.0.0.9 --run-ms 3000", port_file, output);
  const int online_port = PortIn(ports, "online_port");
  ASSERT_GT(online_port, 0) << ports;
  EXPECT_FALSE(Exchange(LoginBytes(6), online_port, 0x7F000009).empty());
  EXPECT_TRUE(Exchange(LoginBytes(6), online_port, 0x7F000001).empty());
  std::remove(port_file.c_str());
  std::remove(output.c_str());
}

TEST(SandboxNatProgramTest, ServesOnThePortsItNames) {
  const std::string port_file =
      ::testing::TempDir() + "/sandbox_nat_ports.json";
  const std::string output = ::testing::TempDir() + "/sandbox_nat_output";
  std::remove(port_file.c_str());
  // The negotiation result 2 is not the default success, so finding it in the reply shows that the
  // option reached the relay.
  const std::string command = kProgram + " --run-ms 3000 --neg-result 2 " +
                              "--port-file " + port_file + " > " + output +
                              " 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string ports;
  for (int i = 0; i < 200 && ports.empty(); ++i) {
    std::ifstream in(port_file);
    std::getline(in, ports);
    if (ports.empty()) usleep(10000);
  }
  const int online_port = PortIn(ports, "online_port");
  const int relay_port = PortIn(ports, "relay_port");
  ASSERT_GT(online_port, 0) << ports;
  ASSERT_GT(relay_port, 0) << ports;

  velk::NatUserLoginReq login;
  *login.mutable_user() = velk::p2p::MakeNatUserKey(5, 7);
  uint8_t buffer[256];
  const size_t size = velk::p2p::BuildNatOnlinePackage(
      velk::p2p::kNatCmdLoginReq, 1, login, buffer, sizeof(buffer));
  const std::string answer =
      Exchange(std::string(reinterpret_cast<char*>(buffer), size), online_port);
  velk::share::OnlinePkgHead head;
  // An empty answer, meaning a timeout, fails here, before the command is looked at.
  ASSERT_GT(head.Unpack(reinterpret_cast<const uint8_t*>(answer.data()),
                        answer.size()),
            0);
  EXPECT_EQ(head.command, velk::p2p::kNatCmdLoginRsp);
  // The user it took is named on its output, after the ports.
  std::string printed;
  // The program's main loop prints new users about every 10 ms, so the line can come after the
  // login's answer.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(output);
    printed.assign(std::istreambuf_iterator<char>(in), {});
    if (printed.find("{\"online_user\":5}\n") != std::string::npos) break;
    usleep(10000);
  }
  // Everything after the first line, the ports, must be this one line, so a user announced twice
  // fails too.
  EXPECT_EQ(printed.substr(printed.find('\n') + 1), "{\"online_user\":5}\n");

  auto pkg = std::make_unique<velk::service::NatChannelPkg>();
  pkg->head.magic = velk::service::NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = velk::service::NAT_CHANNEL_CMD_NEG_REQ;
  pkg->head.user_id = 5;
  pkg->body.neg_req.channel_id = 9001;
  uint32_t written = 0;
  // The login's buffer is used again; its bytes were already copied into the string that was sent.
  ASSERT_EQ(pkg->Pack(buffer, sizeof(buffer), &written), 0);
  const std::string neg = Exchange(
      std::string(reinterpret_cast<char*>(buffer), written), relay_port);
  auto reply = std::make_unique<velk::service::NatChannelPkg>();
  ASSERT_EQ(reply->Unpack(reinterpret_cast<const uint8_t*>(neg.data()),
                          static_cast<uint32_t>(neg.size()), nullptr),
            0);
  EXPECT_EQ(reply->head.cmd, velk::service::NAT_CHANNEL_CMD_NEG_RSP);
  EXPECT_EQ(reply->body.neg_rsp.result, 2u);
  std::remove(port_file.c_str());
  std::remove(output.c_str());
}

}  // namespace
