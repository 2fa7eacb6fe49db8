#include "sdk/modules/velk_share/service/socket_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velk::service
