/*
 * Runs the socket helpers against real sockets and the system's name lookup. The log checks match
 * LogCapture's lines, which begin with the level number, so "5 " and "1 " in the expected texts
 * pin the level as well as the message.
 */
#include "sdk/modules/velk_share/service/socket_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket_io.h"
#include "platform/udp_burst_test_support.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"

namespace velk::service {
namespace {

TEST(SocketUtilsTest, DottedAddressNeedsNoLookup) {
  std::vector<uint32_t> out = {1, 2, 3};
  ASSERT_TRUE(GetIpFromDomain("10.1.2.3", &out));
  // The vector starts with three old entries; the function clears it before adding the parsed
  // address, so just one is left.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], htonl(0x0A010203));
}

TEST(SocketUtilsTest, EmptyHostIsRefusedAndOutUntouched) {
  std::vector<uint32_t> out = {7};
  // The refusal comes before the clear, so the old 7 survives.
  EXPECT_FALSE(GetIpFromDomain("", &out));
  EXPECT_EQ(out, std::vector<uint32_t>{7});
}

TEST(SocketUtilsTest, NameWithoutIpv4AnswerIsEmptyAndLogged) {
  LogCapture log;
  std::vector<uint32_t> out = {7};
  // The .invalid domain is reserved and has no addresses. The lookup still counts as answered:
  // true, with the old 7 cleared.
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

// A direct-mode socket takes a burst of 2,000 full packages that arrive
// while its worker reads nothing, and the kernel drops none of them at its
// receive buffer.
TEST(SocketUtilsTest, ReceiveBufferHoldsABurstOf2000Packages) {
  const long cap = platform::testing::ReceiveBufferCap();
  // 2,000 packages of 1,300 bytes are 2.6 MB of payload, so a system cap under the requested 4 MiB
  // could make the kernel drop some.
  if (cap < (4l << 20)) {
    GTEST_SKIP() << "the system caps receive buffers at " << cap;
  }
  // Above the direct mode's largest package.
  const platform::testing::BurstOutcome burst = platform::testing::SendBurst(
      2000, 1300, [](Socket s) { SetSocketBufferSizes(s); });
  ASSERT_TRUE(burst.sent);
  EXPECT_EQ(burst.dropped, 0);
  EXPECT_EQ(burst.received, 2000);
}

}  // namespace
}  // namespace velk::service
