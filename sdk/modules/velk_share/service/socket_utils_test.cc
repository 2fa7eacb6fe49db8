#include "sdk/modules/velk_share/service/socket_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket_io.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"

namespace velk::service {
namespace {

TEST(SocketUtilsTest, DottedAddressNeedsNoLookup) {
  std::vector<uint32_t> out = {1, 2, 3};
  ASSERT_TRUE(GetIpFromDomain("10.1.2.3", &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], htonl(0x0A010203));
}

TEST(SocketUtilsTest, EmptyHostIsRefusedAndOutUntouched) {
  std::vector<uint32_t> out = {7};
  EXPECT_FALSE(GetIpFromDomain("", &out));
  EXPECT_EQ(out, std::vector<uint32_t>{7});
}

TEST(SocketUtilsTest, NameWithoutIpv4AnswerIsEmptyAndLogged) {
  LogCapture log;
  std::vector<uint32_t> out = {7};
  EXPECT_TRUE(GetIpFromDomain("no-such-host.invalid", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.Count("5 <NatRelayClient> GetIpFromDomain, ip empty"), 1);
}

TEST(SocketUtilsTest, LargestIdPrintsAllTwentyDigits) {
  EXPECT_EQ(UInt64ToString(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(UInt64ToString(0), "0");
}

TEST(SocketUtilsTest, SocketIsNonBlockingAndBuffersGrow) {
  EXPECT_FALSE(CreateNonBlockTcpSocket(nullptr));
  Socket s = platform::kInvalidSocket;
  ASSERT_TRUE(CreateNonBlockTcpSocket(&s));
  LogCapture log;
  SetSocketBufferSizes(s);
  EXPECT_EQ(log.Count("1 setsockopt SO_SNDBUF success, new buff_size="), 1)
      << log.All();
  EXPECT_EQ(log.Count("1 setsockopt SO_RCVBUF success, new buff_size="), 1)
      << log.All();
  platform::CloseSocket(s);
}

// The kernel's count of datagrams it dropped at the receive buffer of the
// loopback UDP socket on `port` (host order): the last column of its line
// in /proc/net/udp; -1 when there is none.
long ReceiveBufferDrops(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local;
    words >> slot >> local;
    const size_t colon = local.find(':');
    if (colon == std::string::npos ||
        std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) {
      continue;
    }
    std::string word, last;
    while (words >> word) last = word;
    return std::strtol(last.c_str(), nullptr, 10);
  }
  return -1;
}

// A direct-mode socket takes a burst of 2,000 full packages that arrive
// while its worker reads nothing, and the kernel drops none of them at its
// receive buffer.
TEST(SocketUtilsTest, ReceiveBufferHoldsABurstOf2000Packages) {
  constexpr int kBurst = 2000;
  constexpr size_t kDatagram = 1300;  // above the direct mode's largest
  long rmem_max = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
    if (std::fscanf(f, "%ld", &rmem_max) != 1) rmem_max = 0;
    std::fclose(f);
  }
  if (rmem_max < (4l << 20)) {
    GTEST_SKIP() << "the system caps receive buffers at " << rmem_max;
  }
  const uint32_t loopback = htonl(0x7F000001);
  uint16_t port = 0;
  Socket receiver = platform::BindUdp(loopback, 0, &port, nullptr);
  ASSERT_NE(receiver, platform::kInvalidSocket);
  SetSocketBufferSizes(receiver);
  platform::SetSocketNonBlocking(receiver, true, nullptr);
  ASSERT_EQ(ReceiveBufferDrops(ntohs(port)), 0);
  Socket sender = platform::CreateUdpSocket(nullptr);
  ASSERT_NE(sender, platform::kInvalidSocket);
  std::vector<uint8_t> datagram(kDatagram, 0x5A);
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_GE(platform::SendToIpv4(sender, datagram.data(), datagram.size(),
                                   loopback, port, nullptr),
              0);
  }
  EXPECT_EQ(ReceiveBufferDrops(ntohs(port)), 0);
  int got = 0;
  uint8_t buffer[2048];
  while (platform::ReceiveFromIpv4(receiver, buffer, sizeof buffer, nullptr,
                                   nullptr, nullptr) > 0) {
    ++got;
  }
  EXPECT_EQ(got, kBurst);
  platform::CloseSocket(sender);
  platform::CloseSocket(receiver);
}

}  // namespace
}  // namespace velk::service
