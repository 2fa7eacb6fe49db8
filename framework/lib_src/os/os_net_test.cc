/*
 * Tests address parsing, host look-up and the socket calls, the latter over real loopback
 * connections. Tables check the text limits at the last length that fits and the first that does
 * not. For the connections a fixture holds a UDP receiver and a TCP listener; the os_ calls act as
 * the client while platform-layer calls play the peer. Ports stay in network order and are
 * converted only when they go into a text.
 */
#include "framework/lib_src/os/os_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/lib_src/os/os_inet.h"
#include "framework/lib_src/os/os_socket.h"
#include "platform/socket_io.h"

namespace {

namespace pf = velk::platform;

const uint32_t kLoopback = htonl(0x7F000001);

TEST(OsNetTest, AddressTextsKeepTheirFieldLimits) {
  // With its NUL, a host of 127 characters just fills the 128-byte field; 128 characters leave no
  // room for it.
  const std::string host127(127, 'h');
  const std::string host128(128, 'h');
  // Each parameter brings its own "&", so both lists end in an empty segment. That segment must
  // not count, or the list of sixteen would fail too.
  std::string seventeen = "tcp://h:1?";
  for (int i = 0; i < 17; ++i) seventeen += "k" + std::to_string(i) + "=v&";
  std::string sixteen = "tcp://h:1?";
  for (int i = 0; i < 16; ++i) sixteen += "k" + std::to_string(i) + "=v&";
  // Limits come in pairs where both sides matter: 15 and 16 characters of protocol, 31 and 32 of
  // key. The row with "&&" expects one parameter, since the empty segment ends the list before
  // b=2.
  struct Case {
    std::string text;
    int rc;
    const char* proto;
    std::string host;
    int params;
    const char* key0;
    const char* value0;
  } kCases[] = {
      {"udp://10.0.0.1:8000", 0, "udp", "10.0.0.1:8000", 0, "", ""},
      {"10.0.0.1:8000", 0, "tcp", "10.0.0.1:8000", 0, "", ""},
      {"abcdefghijklmno://h:1", 0, "abcdefghijklmno", "h:1", 0, "", ""},
      {"abcdefghijklmnop://h:1", -1, "", "", 0, "", ""},
      {"://h:1", -1, "", "", 0, "", ""},
      {"tcp://" + host127, 0, "tcp", host127, 0, "", ""},
      {"tcp://" + host128, -1, "", "", 0, "", ""},
      {"tcp://h:1?a=1&&b=2", 0, "tcp", "h:1", 1, "a", "1"},
      {"tcp://h:1?flag", 0, "tcp", "h:1", 1, "flag", ""},
      {"tcp://h:1?k=a=b", 0, "tcp", "h:1", 1, "k", "a=b"},
      {"tcp://h:1?" + std::string(31, 'k') + "=v", 0, "tcp", "h:1", 1,
       "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "v"},
      {"tcp://h:1?" + std::string(32, 'k') + "=v", -1, "", "", 0, "", ""},
      {"tcp://h:1?k=" + std::string(256, 'v'), -1, "", "", 0, "", ""},
      {sixteen, 0, "tcp", "h:1", 16, "k0", "v"},
      {seventeen, -1, "", "", 0, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    os_net_address address;
    ASSERT_EQ(os_net_parse_address(c.text.c_str(), &address), c.rc);
    if (c.rc != 0) continue;
    EXPECT_STREQ(address.proto, c.proto);
    EXPECT_EQ(address.host, c.host);
    ASSERT_EQ(address.param_count, c.params);
    if (c.params > 0) {
      EXPECT_STREQ(address.params[0].key, c.key0);
      EXPECT_STREQ(address.params[0].value, c.value0);
    }
  }
}

TEST(OsNetTest, DottedQuadParserIsStrict) {
  // Short forms such as "127.1", hexadecimal parts and leading zeros are read by the classic
  // inet_aton, so these rows pin down where this parser differs.
  struct Case {
    const char* text;
    int valid;
    uint32_t host_order;
  } kCases[] = {
      {"127.0.0.1", 1, 0x7F000001},
      {"0.0.0.0", 1, 0},
      {"10.200.3.255", 1, 0x0AC803FF},
      {"255.255.255.254", 1, 0xFFFFFFFE},
      {"255.255.255.255", 0, 0},
      {"999.1.1.1", 0, 0},
      {"256.1.1.1", 0, 0},
      {"127.1", 0, 0},
      {"1", 0, 0},
      {"0x7f.0.0.1", 0, 0},
      {"010.0.0.1", 0, 0},
      {"1.2.3.4.5", 0, 0},
      {"1.2.3.", 0, 0},
      {".1.2.3", 0, 0},
      {"1.2.3.4 ", 0, 0},
      {"", 0, 0},
      {"1..2.3", 0, 0},
      {"1234.1.1.1", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 12345;
    ASSERT_EQ(os_inet_aton(c.text, &address), c.valid);
    if (c.valid) {
      EXPECT_EQ(ntohl(address), c.host_order);
    }
  }
}

TEST(OsNetTest, AddressPrinterNeedsRoomAndFamilyTwo) {
  uint32_t address = htonl(0xC0A80001);
  // Sixteen bytes hold the longest address, 15 characters, and its NUL.
  char text[16];
  EXPECT_STREQ(os_inet_ntop(OS_AF_INET, &address, text, sizeof(text)),
               "192.168.0.1");
  EXPECT_EQ(os_inet_ntop(OS_AF_INET, &address, text, 11), nullptr);
  EXPECT_EQ(os_inet_ntop(10, &address, text, sizeof(text)), nullptr);
  EXPECT_EQ(os_inet_ntop(OS_AF_INET, &address, text, 0), nullptr);
  EXPECT_TRUE(os_is_numeric_host(""));
  // The check looks at characters, not ranges; refusing 999 is left to the parser.
  EXPECT_TRUE(os_is_numeric_host("999.1.1.1"));
  EXPECT_FALSE(os_is_numeric_host("localhost"));
}

TEST(OsNetTest, HostTextsResolveOnlyWhenTheyAreNames) {
  os_sockaddr_in out{};
  ASSERT_EQ(os_net_str2inet("127.0.0.1:8000", &out), 0);
  EXPECT_EQ(out.sin_family, OS_AF_INET);
  EXPECT_EQ(out.sin_port, htons(8000));
  EXPECT_EQ(out.sin_addr, kLoopback);
  // This goes through the resolver, so the machine must map localhost to 127.0.0.1. Without a
  // colon the port is 0.
  ASSERT_EQ(os_net_str2inet("localhost", &out), 0);
  EXPECT_EQ(out.sin_port, 0);
  EXPECT_EQ(out.sin_addr, kLoopback);
  // Digits and dots that make no address fail here, never reaching a
  // resolver that might make something of them.
  EXPECT_EQ(os_net_str2inet("999.1.1.1:8000", &out), -1);
  EXPECT_EQ(os_net_str2inet("127.1:8000", &out), -1);
  EXPECT_EQ(os_net_str2inet("127.0.0.1:80x", &out), -1);
  EXPECT_EQ(os_net_str2inet("127.0.0.1:70000", &out), -1);
}

// A loopback UDP receiver and TCP listener for the connections under test.
class OsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free one, which keeps parallel runs apart; the chosen port
    // comes back through the pointer.
    udp_ = pf::BindUdp(kLoopback, 0, &udp_port_, nullptr);
    tcp_ = pf::ListenTcp(kLoopback, 0, &tcp_port_, nullptr);
    ASSERT_NE(udp_, pf::kInvalidSocket);
    ASSERT_NE(tcp_, pf::kInvalidSocket);
  }
  void TearDown() override {
    pf::CloseSocket(udp_);
    pf::CloseSocket(tcp_);
  }
  std::string Udp() const {
    return "udp://127.0.0.1:" + std::to_string(ntohs(udp_port_));
  }
  std::string Tcp() const {
    return "127.0.0.1:" + std::to_string(ntohs(tcp_port_));
  }

  pf::SocketHandle udp_ = pf::kInvalidSocket;
  pf::SocketHandle tcp_ = pf::kInvalidSocket;
  uint16_t udp_port_ = 0;
  uint16_t tcp_port_ = 0;
};

TEST_F(OsSocketTest, OpenGivesTheSocketOfTheProtocol) {
  // The failing rows stop at different steps: pipe and file have no socket, unix and thttp get one
  // that is never connected, "UDP" misses the case-sensitive table, 999 is no valid address part,
  // and a 32-character key breaks its field.
  struct Case {
    std::string text;
    int type;  // -1: the open fails
  } kCases[] = {
      {Udp(), OS_SOCK_DGRAM},
      {Tcp(), OS_SOCK_STREAM},
      {"tcp://" + Tcp(), OS_SOCK_STREAM},
      {"pipe://" + Tcp(), -1},
      {"unix://" + Tcp(), -1},
      {"thttp://" + Tcp(), -1},
      {"file://" + Tcp(), -1},
      {"UDP://127.0.0.1:9", -1},
      {"udp://999.1.1.1:8000", -1},
      {"udp://127.0.0.1:9?" + std::string(32, 'k'), -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int s = os_net_open(c.text.c_str(), 1000);
    if (c.type < 0) {
      EXPECT_EQ(s, -1);
      continue;
    }
    ASSERT_GE(s, 0);
    int type = 0;
    // Asks the socket itself for its type, so a wrong branch in os_net_socket would show.
    ASSERT_EQ(os_socket_get_type(s, &type), 0);
    EXPECT_EQ(type, c.type);
    os_net_close(s);
  }
}

TEST_F(OsSocketTest, UdpOpenIsConnectedToItsPeer) {
  // Connecting a UDP socket only fixes its peer and exchanges no packets, so a timeout of 0 is
  // enough.
  int s = os_net_open(Udp().c_str(), 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(os_net_send(s, "ping", 4, 0), 4);
  char got[8] = {};
  ASSERT_TRUE(pf::WaitSocket(udp_, pf::SocketWaitFor::kRead, 2000) ==
              pf::SocketWaitResult::kReady);
  EXPECT_EQ(pf::ReceiveOnce(udp_, got, sizeof(got), nullptr), 4);
  EXPECT_STREQ(got, "ping");
  os_net_close(s);
}

TEST_F(OsSocketTest, ReceiveTellsEmptyClosedAndFailed) {
  int s = os_net_open(Tcp().c_str(), 1000);
  ASSERT_GE(s, 0);
  pf::SocketHandle peer = pf::AcceptOnce(tcp_, nullptr);
  ASSERT_NE(peer, pf::kInvalidSocket);
  char buffer[16];
  // An open but silent connection gives 0, both without a wait and after one of 50 ms, which keeps
  // it distinct from the -3 of a closed peer below.
  EXPECT_EQ(os_socket_recv(s, buffer, sizeof(buffer), 0), 0);
  EXPECT_EQ(os_socket_recv(s, buffer, sizeof(buffer), 50), 0);
  pf::SendOnce(peer, "abc", 3, nullptr);
  EXPECT_EQ(os_socket_recv(s, buffer, sizeof(buffer), 1000), 3);
  pf::CloseSocket(peer);
  EXPECT_EQ(os_socket_recv(s, buffer, sizeof(buffer), 1000), -3);
  os_net_close(s);

  // A datagram to a port nobody holds comes back refused: a hard error.
  pf::SocketHandle spare = pf::BindUdp(kLoopback, 0, &udp_port_, nullptr);
  // Binding and closing yields a port that was free a moment ago. It replaces udp_port_, so Udp()
  // now names it, while the fixture's own receiver stays open on its old port.
  pf::CloseSocket(spare);
  int u = os_net_open(Udp().c_str(), 0);
  ASSERT_GE(u, 0);
  // The send itself succeeds, as the refusal comes back only afterwards and is reported by the
  // next call on the connected socket.
  ASSERT_EQ(os_socket_send(u, "x", 1, 0), 1);
  EXPECT_EQ(os_socket_recv(u, buffer, sizeof(buffer), 1000), -2);
  os_net_close(u);
}

TEST_F(OsSocketTest, SendAllReachesASlowReader) {
  int s = os_net_open(Tcp().c_str(), 1000);
  ASSERT_GE(s, 0);
  // A small send buffer makes the megabyte go out in many partial sends.
  ASSERT_EQ(os_socket_set_sndbuf(s, 4096), 0);
  pf::SocketHandle peer = pf::AcceptOnce(tcp_, nullptr);
  ASSERT_NE(peer, pf::kInvalidSocket);
  std::vector<char> data(1 << 20);
  // The bytes repeat only every 256 positions, so a lost or misplaced piece shows up unless it is
  // shifted by a multiple of that.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<char> received;
  // The pause before each read lets the sender run into full buffers. The 2000 ms limit ends the
  // thread if data stops coming, so the join below cannot wait forever; received is read again
  // only after that join.
  std::thread reader([&] {
    char chunk[8192];
    while (received.size() < data.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (pf::WaitSocket(peer, pf::SocketWaitFor::kRead, 2000) !=
          pf::SocketWaitResult::kReady) {
        break;
      }
      long n = pf::ReceiveOnce(peer, chunk, sizeof(chunk), nullptr);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
  });
  EXPECT_EQ(
      os_socket_send_all(s, data.data(), static_cast<int>(data.size()), -1),
      static_cast<int>(data.size()));
  reader.join();
  EXPECT_TRUE(received == data);
  pf::CloseSocket(peer);
  os_net_close(s);
}

TEST_F(OsSocketTest, SendAllStopsWhenAReaderNeverReads) {
  int s = os_net_open(Tcp().c_str(), 1000);
  ASSERT_GE(s, 0);
  pf::SocketHandle peer = pf::AcceptOnce(tcp_, nullptr);
  // 16 MiB is meant to exceed what both socket buffers take in. The peer never reads, so after a
  // round of 100 ms without room the call returns the part sent so far.
  std::vector<char> data(16 << 20, 'x');
  int sent =
      os_socket_send_all(s, data.data(), static_cast<int>(data.size()), 100);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(data.size()));
  pf::CloseSocket(peer);
  os_net_close(s);
}

TEST(OsSocketConnectTest, RefusedConnectFails) {
  uint16_t port = 0;
  pf::SocketHandle spare = pf::ListenTcp(kLoopback, 0, &port, nullptr);
  // Closing the listener leaves a port on which nobody accepts, so the connect is refused rather
  // than timing out.
  pf::CloseSocket(spare);
  std::string text = "127.0.0.1:" + std::to_string(ntohs(port));
  EXPECT_EQ(os_net_open(text.c_str(), 1000), -1);
}

}  // namespace
