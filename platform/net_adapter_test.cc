// The IPv4 adapter list and the route-table reading it takes gateways from.
#include "platform/net_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velk::platform {
namespace {

TEST(NetAdapterTest, RouteTableGivesEachInterfaceItsCheapestGateway) {
  // The rows each try one rule: two eth0 routes differ in metric, the third has a zero gateway,
  // wlan0 lacks the gateway flag despite its metric of 0, "bad" has a gateway that is not hex, and
  // the last line has too few fields. Only eth0 and tun0 are left.
  const char kTable[] =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
      "\tWindow\tIRTT\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0202A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t010010AC\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t0100000A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
      "bad\t00000000\tzz\t0003\t0\t0\t0\n"
      "short line\n";
  const auto gateways = GatewaysFromRouteTable(kTable);
  ASSERT_EQ(gateways.size(), 2u);
  // 192.168.2.2 in network order (the metric 100 route wins over 600).
  EXPECT_EQ(gateways.at("eth0"), 0x0202A8C0u);
  EXPECT_EQ(gateways.at("tun0"), 0x0100000Au);
  // Not up-and-via-a-gateway: no entry for wlan0.
  EXPECT_EQ(gateways.count("wlan0"), 0u);
}

TEST(NetAdapterTest, EmptyOrHeadingOnlyTableHasNoGateways) {
  EXPECT_TRUE(GatewaysFromRouteTable("").empty());
  // The first line is dropped unread, so a heading alone leaves no routes to parse.
  EXPECT_TRUE(GatewaysFromRouteTable("Iface\tDestination\tGateway\n").empty());
}

// Reads the real system, so it needs a host whose loopback interface is up with 127.0.0.1.
TEST(NetAdapterTest, ListHoldsTheLoopbackAddressWithItsMask) {
  std::vector<NetworkAdapter> adapters;
  const int count = ListNetworkAdapters(&adapters);
  ASSERT_EQ(count, static_cast<int>(adapters.size()));
  auto loopback = std::find_if(
      adapters.begin(), adapters.end(),
      [](const NetworkAdapter& a) { return a.address == "127.0.0.1"; });
  ASSERT_NE(loopback, adapters.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_EQ(loopback->mask, "255.0.0.0");
  EXPECT_TRUE(loopback->gateway.empty());
}

}  // namespace
}  // namespace velk::platform
