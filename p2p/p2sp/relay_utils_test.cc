/*
 * Checks the relay helpers against fixed values and against real UDP sockets. The text and length
 * tests feed bytes laid out by hand, so they hold on either endianness. The socket tests bind,
 * send and read buffer sizes through the platform layer, and the port draw is replaced by a lambda
 * where a busy port has to be forced. Two tests also reseed the C generator to show that the
 * helpers leave its sequence untouched.
 */
#include "p2p/p2sp/relay_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/socket_io.h"
#include "platform/udp_burst_test_support.h"

namespace velk::service {
namespace {

TEST(RelayUtilsTest, NowMsNeverGoesBack) {
  uint64_t last = NowMs();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = NowMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

// The cases sit on both sides of each limit: four bytes against five, length 4 against 5, and
// 0x7FFFFFFF against 0x80000000.
TEST(RelayUtilsTest, ChannelPackageLengths) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t want;
  } kCases[] = {
      {"variable form", {0xAA, 0x00, 0x00, 0x01, 0x00}, 256},
      {"fixed form", {0x99, 0x00, 0x00, 0x00, 0x26, 0x01}, 38},
      {"four bytes", {0xAA, 0x00, 0x00, 0x01}, 0},
      {"empty", {}, 0},
      {"other first byte", {0x98, 0x00, 0x00, 0x01, 0x00}, -1},
      {"largest length", {0xAA, 0x7F, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFF},
      {"shortest length", {0x99, 0x00, 0x00, 0x00, 0x05}, 5},
      {"length shorter than its prefix", {0xAA, 0x00, 0x00, 0x00, 0x04}, -1},
      {"zero length", {0xAA, 0x00, 0x00, 0x00, 0x00}, -1},
      {"length past int32", {0xAA, 0x80, 0x00, 0x00, 0x00}, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NatTlvGetMsgLength(c.bytes.data(),
                                 static_cast<uint32_t>(c.bytes.size())),
              c.want)
        << c.name;
  }
  // The count of 5 would pass the size check, so this reaches the null check alone.
  EXPECT_EQ(NatTlvGetMsgLength(nullptr, 5), 0);
}

TEST(RelayUtilsTest, UuidTexts) {
  EXPECT_EQ(UuidToText(Guid()), "00000000-0000-0000-0000-000000000000");
  Guid g;
  g.data1 = 0x1234ABCD;
  g.data2 = 0xBEEF;
  g.data3 = 0x0A0B;
  // Eight distinct bytes, F0 to F7, would expose a swapped or repeated data4 index in the format
  // call.
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(0xF0 + i);
  EXPECT_EQ(UuidToText(g), "1234ABCD-BEEF-0A0B-F0F1-F2F3F4F5F6F7");
}

TEST(RelayUtilsTest, NewUuidsDifferAndLeaveTheGamesRandAlone) {
  std::srand(77);
  const int first = std::rand();
  // Seeding again with 77 rewinds the sequence, so the rand() at the end equals `first` only if
  // nothing in between drew from it.
  std::srand(77);
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Guid g;
    CreateUuid(&g);
    // The version sits in the top four bits of data3; the all-zero identifier of a failed draw
    // would give 0 here.
    EXPECT_EQ(g.data3 >> 12, 4);  // version 4
    seen.insert(UuidToText(g));
  }
  // A null target must return without a crash.
  CreateUuid(nullptr);
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(std::rand(), first);
}

TEST(RelayUtilsTest, AddressAndRecordTexts) {
  EXPECT_EQ(IpToText(0), "0.0.0.0");
  // Copied from bytes rather than written as a number, because the numeric value of a
  // network-order address depends on the CPU.
  const uint8_t net[4] = {10, 1, 2, 3};
  uint32_t network_order;
  std::memcpy(&network_order, net, 4);
  EXPECT_EQ(IpToText(network_order), "10.1.2.3");
  EXPECT_EQ(HostIpToText(0x0A010203), "10.1.2.3");
  EXPECT_EQ(HostIpToText(0xFFFFFFFF), "255.255.255.255");

  RelayNodeInfo node;
  node.node_id = 7;
  node.node_flag = 2;
  node.ip = 0xC0A80001;
  node.port = 9000;
  node.ping_port = 9001;
  node.isp = 4;
  EXPECT_EQ(node.ToString(),
            "node_id=7, node_flag=2, ping_port=9001, ip=192.168.0.1, "
            "port=9000, isp=4");
  PingServerInfo ping;
  ping.node_id = 3;
  ping.ip = 0x0A000001;
  ping.port = 0x10000 + 8000;  // only the low 16 bits are a port
  ping.isp = 1;
  EXPECT_EQ(ping.ToString(), "node_id=3, ip=10.0.0.1, port=8000, isp=1");
  RelayMeasureTarget target;
  target.node_id = 5;
  target.ip = network_order;
  const uint8_t port_bytes[2] = {0x23, 0x29};  // 9001 in network order
  std::memcpy(&target.port, port_bytes, 2);
  EXPECT_EQ(target.ToString(), "node_id=5, ip:port=10.1.2.3:9001");
}

// Reads a network-order port independently of the helpers under test, whose own conversions are
// local to their source file.
uint16_t HostPort(uint16_t network) {
  uint8_t b[2];
  std::memcpy(b, &network, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

TEST(RelayUtilsTest, BindRandomPortTakesALoopbackPortAbove1024) {
  std::srand(11);
  const int first = std::rand();
  std::srand(11);
  for (int i = 0; i < 20; ++i) {
    platform::SocketHandle s = platform::CreateUdpSocket(nullptr);
    ASSERT_NE(s, platform::kInvalidSocket);
    uint16_t port = 0;
    ASSERT_TRUE(BindRandomPort(s, &port));
    EXPECT_GE(HostPort(port), 1025);
    // The socket answers on that loopback port.
    platform::SocketHandle sender = platform::CreateUdpSocket(nullptr);
    const uint8_t loop[4] = {127, 0, 0, 1};
    uint32_t loopback;
    std::memcpy(&loopback, loop, 4);
    // The port goes in exactly as BindRandomPort returned it, so a wrong byte order would send the
    // datagram elsewhere and the wait below would fail.
    ASSERT_EQ(platform::SendToIpv4(sender, "x", 1, loopback, port, nullptr), 1);
    // The wait is bounded at 2 seconds, so a lost datagram fails the test instead of hanging it.
    ASSERT_EQ(platform::WaitSocket(s, platform::SocketWaitFor::kRead, 2000),
              platform::SocketWaitResult::kReady);
    platform::CloseSocket(sender);
    platform::CloseSocket(s);
  }
  // The game's rand() sequence is its own.
  EXPECT_EQ(std::rand(), first);
}

// Holding one port on all addresses makes each loopback bind to it fail as in use, and the lambda
// keeps drawing that same port.
TEST(RelayUtilsTest, BindRandomPortGivesUpAfter200BusyPorts) {
  uint16_t busy_port = 0;
  platform::SocketHandle holder =
      platform::BindUdp(0, 0, &busy_port, nullptr);  // every address
  ASSERT_NE(holder, platform::kInvalidSocket);
  platform::SocketHandle s = platform::CreateUdpSocket(nullptr);
  int draws = 0;
  // A marker value: finding it unchanged afterwards proves that a failed search does not write the
  // port.
  uint16_t port = 0xABCD;
  EXPECT_FALSE(BindRandomPortWith(s, &port, [&] {
    ++draws;
    return HostPort(busy_port);
  }));
  // Exactly one draw belongs to each attempt, so the count shows the limit itself.
  EXPECT_EQ(draws, 200);
  EXPECT_EQ(port, 0xABCD);
  platform::CloseSocket(s);
  platform::CloseSocket(holder);
}

TEST(RelayUtilsTest, AdjustSocketBuffSetsBothBuffers) {
  platform::SocketHandle s = platform::CreateUdpSocket(nullptr);
  AdjustSocketBuff(s, 65536);
  int send = 0;
  int receive = 0;
  ASSERT_TRUE(platform::GetSocketBufferSize(s, platform::SocketBuffer::kSend,
                                            &send, nullptr));
  ASSERT_TRUE(platform::GetSocketBufferSize(s, platform::SocketBuffer::kReceive,
                                            &receive, nullptr));
  // The kernel may cap or double what it is asked for; it grows either way.
  EXPECT_GE(send, 65536);
  // Only a positive size is asked for, since the system may cap the receive buffer well below the
  // requested 4 MiB.
  EXPECT_GT(receive, 0);
  platform::CloseSocket(s);
}

// A relay socket takes a burst of 2,000 full transport datagrams that
// arrive while nobody reads, and keeps every one of them.
TEST(RelayUtilsTest, AdjustedReceiveBufferHoldsABurstOf2000Packages) {
  const long cap = platform::testing::ReceiveBufferCap();
  // 4l << 20 is 4,194,304 bytes, the size AdjustSocketBuff requests. Under a lower cap the buffer
  // cannot reach it, and the burst would measure the machine's settings instead.
  if (cap < (4l << 20)) {
    GTEST_SKIP() << "the system caps receive buffers at " << cap;
  }
  const platform::testing::BurstOutcome burst = platform::testing::SendBurst(
      2000, 1243, [](platform::SocketHandle s) { AdjustSocketBuff(s, 65536); });
  // Checked first, so that a shortfall in the received count is not confused with a failure to
  // send.
  ASSERT_TRUE(burst.sent);
  EXPECT_EQ(burst.received, 2000);
}

}  // namespace
}  // namespace velk::service
