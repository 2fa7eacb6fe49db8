// velk_sandbox_lossy_udp between two loopback sockets: each datagram gets the
// fate the seeded core gives it, and the counts line says so.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/socket_io.h"
#include "sandbox/lossy_link/impairment.h"

namespace velk::sandbox {
namespace {

namespace pf = velk::platform;

// Runs the forwarder as a child process and compares what it delivers with fates drawn here from
// the same seed. The main test binds a socket for each side, learns the forwarder's ports from a
// file, sends numbered datagrams from A while emptying B's socket, and compares arrivals and
// counts once the child has ended. The other test expects a peer outside loopback to be refused at
// the start.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order

std::string BinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  // Building a string from a null pointer is undefined, hence the test. With the variable unset
  // the program is looked for in the root directory.
  return dir != nullptr ? dir : "";
}

TEST(LossyUdpTest, DatagramsMeetTheFatesOfTheirSeed) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("velk_lossy_udp_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int err = 0;
  uint16_t port_b = 0, port_a_socket = 0;
  pf::SocketHandle side_b = pf::BindUdp(kLoopback, 0, &port_b, &err);
  pf::SocketHandle side_a = pf::BindUdp(kLoopback, 0, &port_a_socket, &err);
  ASSERT_NE(side_b, pf::kInvalidSocket);
  ASSERT_NE(side_a, pf::kInvalidSocket);

  pf::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(
      BinDir() + "/velk_sandbox_lossy_udp",
      {"--peer-b", "127.0.0.1:" + std::to_string(ntohs(port_b)), "--seed", "77",
       "--drop", "10", "--duplicate", "5", "--reorder", "20",
       "--reorder-window", "4", "--run-ms", "2500", "--port-file",
       (dir / "ports").string(), "--counts-file", (dir / "counts").string()},
      &error))
      << error;
  int port_a = 0, port_b_fwd = 0;
  for (int i = 0; i < 300 && port_a == 0; ++i) {
    std::ifstream in(dir / "ports");
    // Both ports must be read before the loop may stop, so port_a returns to 0 if only the first
    // was there. 300 tries of 10 ms give the child about three seconds.
    if (!(in >> port_a >> port_b_fwd)) {
      port_a = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_NE(port_a, 0);

  std::map<int, int> received;
  pf::SetSocketNonBlocking(side_b, true, &err);
  auto drain = [&] {
    uint8_t bytes[8];
    while (pf::ReceiveFromIpv4(side_b, bytes, sizeof bytes, nullptr, nullptr,
                               &err) == 2) {
      // Two bytes are needed because the numbers run past 255: 299 travels as 1 and 43, and 1 *
      // 256 + 43 restores it.
      ++received[bytes[0] << 8 | bytes[1]];
    }
  };
  // Read while sending: a few hundred datagrams left unread fill the
  // receiving socket's buffer, and the kernel drops the rest.
  const int kSent = 300;
  for (int i = 0; i < kSent; ++i) {
    uint8_t bytes[2] = {uint8_t(i >> 8), uint8_t(i)};
    pf::SendToIpv4(side_a, bytes, 2, kLoopback, htons(uint16_t(port_a)), &err);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    drain();
  }
  // Until the forwarder's run ends: datagrams it holds back to reorder them
  // may leave last, later than any fixed wait on a loaded machine.
  int exit_code = -1;
  bool ended = false;
  for (int waited = 0; waited < 15000 && !ended; waited += 10) {
    drain();
    ended = child.Wait(10, &exit_code);
  }
  // Datagrams sent between the last drain and the child's exit still sit in the socket's buffer.
  drain();
  ASSERT_TRUE(ended);
  EXPECT_EQ(exit_code, 0);

  // The same seed's fates, drawn here.
  ImpairmentSettings settings;
  settings.drop_percent = 10;
  settings.duplicate_percent = 5;
  settings.reorder_percent = 20;
  settings.reorder_window = 4;
  // The settings above must match the child's options, and stream 0 is its A to B direction; a
  // difference in either would change the fates.
  Impairment expected(settings, Impairment::DirectionSeed(77, 0));
  for (int i = 0; i < kSent; ++i) {
    Fate fate = expected.Next();
    EXPECT_EQ(received.count(i) ? received[i] : 0, int(fate.copies))
        << "datagram " << i;
  }
  std::ifstream in(dir / "counts");
  Json::Value counts;
  std::string parse_error;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &counts,
                                    &parse_error));
  EXPECT_EQ(counts["a_to_b"]["received"].asUInt64(), uint64_t(kSent));
  EXPECT_EQ(counts["a_to_b"]["dropped"].asUInt64(), expected.counts().dropped);
  EXPECT_EQ(counts["a_to_b"]["delivered"].asUInt64(),
            expected.counts().delivered);
  EXPECT_EQ(counts["b_to_a"]["received"].asUInt64(), 0u);
  pf::CloseSocket(side_a);
  pf::CloseSocket(side_b);
  std::filesystem::remove_all(dir);
}

TEST(LossyUdpTest, RefusesAPeerOutsideLoopback) {
  pf::ChildProcess child;
  std::string error;
  // Were the peer accepted, the run limit would end the child after 100 ms with exit code 0, so
  // the test tells the two cases apart without hanging.
  ASSERT_TRUE(child.Start(BinDir() + "/velk_sandbox_lossy_udp",
                          {"--peer-b", "10.0.0.1:9000", "--run-ms", "100"},
                          &error));
  int exit_code = 0;
  ASSERT_TRUE(child.Wait(5000, &exit_code));
  EXPECT_EQ(exit_code, 2);
}

}  // namespace
}  // namespace velk::sandbox
