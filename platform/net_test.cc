/*
 * Exercises the socket helpers and the IPv4 lookup against the real system, so the results depend
 * on the host's resolver and socket limits. Lookups are tried both directly and with a stop flag.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <vector>

namespace velk::platform {
namespace {

TEST(NetTest, DottedAddressesParseInNetworkOrder) {
  uint32_t address = 0;
  ASSERT_TRUE(ParseDottedIpv4("127.0.0.1", &address));
  EXPECT_EQ(address, htonl(0x7F000001));
  EXPECT_FALSE(ParseDottedIpv4("localhost", &address));
  EXPECT_FALSE(ParseDottedIpv4("1.2.3", &address));
  EXPECT_FALSE(ParseDottedIpv4("", &address));
}

TEST(NetTest, LoopbackNameResolvesAndUnknownNameAnswersEmpty) {
  // The plain lookup and the one a stop flag may give up, its flag unset.
  const std::atomic<bool> running{false};
  // A null flag looks the name up on the calling thread, a non-null one on a separate thread; both
  // must give the same answers.
  const std::atomic<bool>* const kStops[] = {nullptr, &running};
  for (const std::atomic<bool>* stop : kStops) {
    SCOPED_TRACE(stop == nullptr ? "plain" : "with a stop flag");
    std::vector<uint32_t> addresses;
    int error = 0;
    ASSERT_TRUE(ResolveIpv4("localhost", &addresses, &error, stop));
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses[0], htonl(0x7F000001));

    // Lookups append to the list, so the localhost result has to go first.
    addresses.clear();
    EXPECT_TRUE(ResolveIpv4("no-such-host.invalid", &addresses, &error, stop));
    EXPECT_TRUE(addresses.empty());
  }
}

TEST(NetTest, ALookupWhoseStopIsSetIsGivenUp) {
  // The flag is set before the call, which then returns before it starts a thread.
  const std::atomic<bool> stopped{true};
  std::vector<uint32_t> addresses;
  int error = 0;
  EXPECT_FALSE(ResolveIpv4("localhost", &addresses, &error, &stopped));
  EXPECT_EQ(error, EAI_CANCELED);
  EXPECT_TRUE(addresses.empty());
}

TEST(NetTest, SocketBuffersCanBeEnlarged) {
  int error = 0;
  SocketHandle s = CreateTcpSocket(&error);
  ASSERT_NE(s, kInvalidSocket);
  EXPECT_TRUE(SetNonBlocking(s, &error));
  ASSERT_TRUE(SetSocketBufferSize(s, SocketBuffer::kReceive, 65536, &error));
  int size = 0;
  ASSERT_TRUE(GetSocketBufferSize(s, SocketBuffer::kReceive, &size, &error));
  // Linux reports more than was asked for, as it doubles the value for its own bookkeeping, hence
  // no test for equality.
  EXPECT_GE(size, 65536);
  CloseSocket(s);
}

}  // namespace
}  // namespace velk::platform
