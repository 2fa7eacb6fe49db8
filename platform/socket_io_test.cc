// The wait over many sockets, the bind of an open socket, and batched
// datagram receives and sends.
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velk::platform {
namespace {

// In network order, as the socket functions take it.
const uint32_t kLoopback = htonl(0x7F000001);

// The same two entries go through three waits, which also shows that each wait replaces the
// results of the one before.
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
  // Nothing has been sent yet; a zero time-out looks once and returns.
  EXPECT_EQ(PollSockets(entries.data(), entries.size(), 0, &error), 0);

  SocketHandle sender = CreateUdpSocket(nullptr);
  ASSERT_EQ(SendToIpv4(sender, "x", 1, kLoopback, busy_port, nullptr), 1);
  // Both sockets are on loopback, so the 2000 ms is only an upper bound for a slow machine.
  EXPECT_EQ(PollSockets(entries.data(), entries.size(), 2000, &error), 1);
  EXPECT_FALSE(entries[0].readable);
  EXPECT_TRUE(entries[1].readable);
  EXPECT_FALSE(entries[1].writable);  // not asked for

  entries[0].want_write = true;
  // The quiet socket now counts because its send buffer has room, and the busy one still counts
  // because its datagram was never read.
  EXPECT_EQ(PollSockets(entries.data(), entries.size(), 0, &error), 2);
  EXPECT_TRUE(entries[0].writable);
  EXPECT_FALSE(entries[0].readable);
  CloseSocket(sender);
  CloseSocket(quiet);
  CloseSocket(busy);
}

// A datagram read later than it came says how long it waited; without the
// stamps enabled, or read at once, it says about nothing.
TEST(SocketIoTest, AStampedDatagramSaysHowLongItWaited) {
  for (const bool stamps : {false, true}) {
    SCOPED_TRACE(stamps ? "stamped" : "not stamped");
    uint16_t port = 0;
    SocketHandle receiver = BindUdp(kLoopback, 0, &port, nullptr);
    ASSERT_NE(receiver, kInvalidSocket);
    if (stamps) {
      // Must come before the send: the stamp is taken on arrival, not when the datagram is read.
      ASSERT_TRUE(EnableArrivalStamps(receiver, nullptr));
      // The system turns its stamping on shortly after the first ask.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SocketHandle sender = CreateUdpSocket(nullptr);
    ASSERT_EQ(SendToIpv4(sender, "late", 4, kLoopback, port, nullptr), 4);
    // The datagram sits in the queue for this long, which sets the lower bound checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    char buffer[16];
    uint32_t from = 0;
    uint16_t from_port = 0;
    // A value other than 0, so the run without stamps proves that the call writes the output.
    uint64_t waited_us = 12345;
    ASSERT_EQ(ReceiveFromIpv4Waited(receiver, buffer, sizeof buffer, &from,
                                    &from_port, &waited_us, nullptr),
              4);
    EXPECT_EQ(std::string(buffer, 4), "late");
    EXPECT_EQ(from, kLoopback);
    EXPECT_NE(from_port, 0);
    if (stamps) {
      // 30 ms of sleep is 30000 us. There is no upper bound, since a loaded machine may wake the
      // thread later.
      EXPECT_GE(waited_us, 30000u);
    } else {
      EXPECT_EQ(waited_us, 0u);
    }
    CloseSocket(sender);
    CloseSocket(receiver);
  }
}

// Opening a listener and closing it again yields a port number that was just free, so a connect to
// it should be refused.
TEST(SocketIoTest, ARefusedConnectFailsAndIsNotWritable) {
  uint16_t port = 0;
  SocketHandle gone = ListenTcp(kLoopback, 0, &port, nullptr);
  CloseSocket(gone);
  SocketHandle s = CreateTcpSocket(nullptr);
  // Non-blocking, so the refusal shows up in the wait and not inside the connect call.
  ASSERT_TRUE(SetSocketNonBlocking(s, true, nullptr));
  // The result is not checked here; the wait below tells how the connect ended.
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
  // `holder` stays open until the end, which keeps the port taken.
  EXPECT_FALSE(BindSocketIpv4(s, kLoopback, port, &error));
  EXPECT_TRUE(IsAddressInUse(error));
  // The failed bind left `s` open and unbound, so the same socket can still bind to a port the
  // system picks.
  EXPECT_TRUE(BindSocketIpv4(s, kLoopback, 0, &error));
  CloseSocket(s);
  CloseSocket(holder);
}

// A batched send passes over a datagram the system refuses (port 0) and
// sends the rest in order; a batched receive tells each one's sender and
// length, and cuts one longer than its room.
TEST(SocketIoTest, BatchedDatagramsKeepTheirOrderAndSenders) {
  uint16_t port = 0;
  uint16_t from = 0;
  SocketHandle receiver = BindUdp(kLoopback, 0, &port, nullptr);
  // The sender is bound too, so its port is known and can be compared with what the receiver
  // reports.
  SocketHandle sender = BindUdp(kLoopback, 0, &from, nullptr);
  ASSERT_NE(receiver, kInvalidSocket);
  ASSERT_NE(sender, kInvalidSocket);
  const std::string texts[] = {"one", "lost", "three", "a longer fourth"};
  std::vector<OutgoingDatagramIpv4> out;
  for (const std::string& text : texts) {
    out.push_back({reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                   kLoopback, text == "lost" ? uint16_t{0} : port});
  }
  int error = 0;
  // Three of four leave, yet `error` is set: a positive count does not mean that nothing failed.
  EXPECT_EQ(SendBatchIpv4(sender, out.data(), 4, &error), 3);
  EXPECT_NE(error, 0);

  ASSERT_EQ(WaitSocket(receiver, SocketWaitFor::kRead, 2000),
            SocketWaitResult::kReady);
  // Eight bytes of room each: "three" fits, while the 15 bytes of "a longer fourth" are cut to "a
  // longer".
  uint8_t rooms[4][8];
  ReceivedDatagramIpv4 in[4];
  for (int i = 0; i < 4; ++i) in[i] = {rooms[i], sizeof(rooms[i])};
  int got = 0;
  // A batch may bring fewer than three, so each try continues at `in + got`. With 10 ms per empty
  // try, 200 tries give up after about two seconds.
  for (int tries = 0; got < 3 && tries < 200; ++tries) {
    const int n = ReceiveBatchIpv4(receiver, in + got, 4 - got, &error);
    if (n > 0) {
      got += n;
    } else {
      // An empty queue is the one failure accepted here; another error ends the test.
      ASSERT_TRUE(IsWouldBlock(error));
      WaitSocket(receiver, SocketWaitFor::kRead, 10);
    }
  }
  ASSERT_EQ(got, 3);
  const std::string expected[] = {"one", "three", "a longer"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in[i].data), in[i].size),
              expected[i]);
    // Only the last one was longer than its room.
    EXPECT_EQ(in[i].truncated, i == 2);
    EXPECT_EQ(in[i].address, kLoopback);
    EXPECT_EQ(in[i].port, from);
  }
  // The queue is empty and the refused datagram never arrives, so the call answers at once with -1
  // and does not wait.
  EXPECT_EQ(ReceiveBatchIpv4(receiver, in, 4, &error), -1);
  EXPECT_TRUE(IsWouldBlock(error));
  CloseSocket(sender);
  CloseSocket(receiver);
}

}  // namespace
}  // namespace velk::platform
