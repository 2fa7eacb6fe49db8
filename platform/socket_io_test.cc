// The wait over many sockets and the bind of an open socket.
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace velk::platform {
namespace {

const uint32_t kLoopback = htonl(0x7F000001);

TEST(SocketIoTest, PollSocketsTellsWhichSocketIsReady) {
  uint16_t quiet_port = 0;
  uint16_t busy_port = 0;
  SocketHandle quiet = BindUdp(kLoopback, 0, &quiet_port, nullptr);
  SocketHandle busy = BindUdp(kLoopback, 0, &busy_port, nullptr);
  ASSERT_NE(quiet, kInvalidSocket);
  ASSERT_NE(busy, kInvalidSocket);
  std::vector<PollEntry> entries(2);
  entries[0].socket = quiet;
  entries[0].want_read = true;
  entries[1].socket = busy;
  entries[1].want_read = true;
  int error = 0;
  EXPECT_EQ(PollSockets(entries.data(), entries.size(), 0, &error), 0);

  SocketHandle sender = CreateUdpSocket(nullptr);
  ASSERT_EQ(SendToIpv4(sender, "x", 1, kLoopback, busy_port, nullptr), 1);
  EXPECT_EQ(PollSockets(entries.data(), entries.size(), 2000, &error), 1);
  EXPECT_FALSE(entries[0].readable);
  EXPECT_TRUE(entries[1].readable);
  EXPECT_FALSE(entries[1].writable);  // not asked for

  entries[0].want_write = true;
  EXPECT_EQ(PollSockets(entries.data(), entries.size(), 0, &error), 2);
  EXPECT_TRUE(entries[0].writable);
  EXPECT_FALSE(entries[0].readable);
  CloseSocket(sender);
  CloseSocket(quiet);
  CloseSocket(busy);
}

TEST(SocketIoTest, ARefusedConnectFailsAndIsNotWritable) {
  uint16_t port = 0;
  SocketHandle gone = ListenTcp(kLoopback, 0, &port, nullptr);
  CloseSocket(gone);
  SocketHandle s = CreateTcpSocket(nullptr);
  ASSERT_TRUE(SetSocketNonBlocking(s, true, nullptr));
  ConnectIpv4(s, kLoopback, port);
  PollEntry entry;
  entry.socket = s;
  entry.want_read = true;
  entry.want_write = true;
  int error = 0;
  ASSERT_EQ(PollSockets(&entry, 1, 2000, &error), 1);
  EXPECT_TRUE(entry.failed);
  EXPECT_FALSE(entry.writable);
  CloseSocket(s);
}

TEST(SocketIoTest, BindSocketIpv4TellsABusyPort) {
  uint16_t port = 0;
  SocketHandle holder = BindUdp(kLoopback, 0, &port, nullptr);
  SocketHandle s = CreateUdpSocket(nullptr);
  int error = 0;
  EXPECT_FALSE(BindSocketIpv4(s, kLoopback, port, &error));
  EXPECT_TRUE(IsAddressInUse(error));
  EXPECT_TRUE(BindSocketIpv4(s, kLoopback, 0, &error));
  CloseSocket(s);
  CloseSocket(holder);
}

}  // namespace
}  // namespace velk::platform
