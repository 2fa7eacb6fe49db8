#include "platform/socket_watch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <vector>

#include "platform/socket_io.h"

namespace velk::platform {
namespace {

const uint32_t kLoopback = htonl(0x7F000001);

struct Bound {
  SocketHandle socket = kInvalidSocket;
  uint16_t port = 0;
};

Bound BindLoopback() {
  Bound bound;
  bound.socket = BindUdp(kLoopback, 0, &bound.port, nullptr);
  return bound;
}

std::vector<PollEntry> ReadEntries(const std::vector<SocketHandle>& sockets) {
  std::vector<PollEntry> entries(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    entries[i].socket = sockets[i];
    entries[i].want_read = true;
  }
  return entries;
}

void Send(uint16_t port) {
  SocketHandle sender = CreateUdpSocket(nullptr);
  ASSERT_EQ(SendToIpv4(sender, "x", 1, kLoopback, port, nullptr), 1);
  CloseSocket(sender);
}

TEST(SocketWatchTest, TellsWhatIsReadyAsPollDoesFromWaitToWait) {
  Bound quiet = BindLoopback();
  Bound busy = BindLoopback();
  ASSERT_NE(quiet.socket, kInvalidSocket);
  ASSERT_NE(busy.socket, kInvalidSocket);
  SocketWatch watch;
  std::vector<PollEntry> entries = ReadEntries({quiet.socket, busy.socket});
  const uint64_t keys[] = {1, 2};
  int error = 0;
  EXPECT_EQ(watch.Wait(entries.data(), keys, 2, 0, &error), 0);

  Send(busy.port);
  EXPECT_EQ(watch.Wait(entries.data(), keys, 2, 2000, &error), 1);
  EXPECT_FALSE(entries[0].readable);
  EXPECT_TRUE(entries[1].readable);
  EXPECT_FALSE(entries[1].failed);
  // Still there until read: the watch reports what waits, not what came.
  EXPECT_EQ(watch.Wait(entries.data(), keys, 2, 0, &error), 1);
  EXPECT_TRUE(entries[1].readable);

  // The same socket twice: both entries hear it.
  std::vector<PollEntry> twice = ReadEntries({busy.socket, busy.socket});
  EXPECT_EQ(watch.Wait(twice.data(), keys, 2, 0, &error), 2);
  EXPECT_TRUE(twice[0].readable);
  EXPECT_TRUE(twice[1].readable);

  // A socket left out is not watched; back in, it is again.
  std::vector<PollEntry> one = ReadEntries({quiet.socket});
  EXPECT_EQ(watch.Wait(one.data(), keys, 1, 0, &error), 0);
  entries = ReadEntries({quiet.socket, busy.socket});
  entries[0].want_write = true;
  EXPECT_EQ(watch.Wait(entries.data(), keys, 2, 0, &error), 2);
  EXPECT_TRUE(entries[0].writable);
  EXPECT_FALSE(entries[0].readable);
  EXPECT_TRUE(entries[1].readable);
  CloseSocket(quiet.socket);
  CloseSocket(busy.socket);
}

// A closed socket leaves the system's list by itself; the number it had may
// go to the next socket made, which its new key gets watched.
TEST(SocketWatchTest, ASocketUnderAClosedOnesNumberIsWatchedByItsKey) {
  Bound first = BindLoopback();
  ASSERT_NE(first.socket, kInvalidSocket);
  SocketWatch watch;
  std::vector<PollEntry> entries = ReadEntries({first.socket});
  int error = 0;
  const uint64_t first_key = 7;
  EXPECT_EQ(watch.Wait(entries.data(), &first_key, 1, 0, &error), 0);
  const SocketHandle number = first.socket;
  CloseSocket(first.socket);

  // A number not open, under a key not seen: failed at once, as poll says.
  const uint64_t stale_key = 9;
  EXPECT_EQ(watch.Wait(entries.data(), &stale_key, 1, 2000, &error), 1);
  EXPECT_TRUE(entries[0].failed);

  Bound second = BindLoopback();
  ASSERT_EQ(second.socket, number);  // the lowest free number
  const uint64_t second_key = 8;
  EXPECT_EQ(watch.Wait(entries.data(), &second_key, 1, 0, &error), 0);
  EXPECT_FALSE(entries[0].failed);
  Send(second.port);
  EXPECT_EQ(watch.Wait(entries.data(), &second_key, 1, 2000, &error), 1);
  EXPECT_TRUE(entries[0].readable);

  // After a reset the list starts anew: the same key is watched again.
  watch.Reset();
  EXPECT_EQ(watch.Wait(entries.data(), &second_key, 1, 0, &error), 1);
  EXPECT_TRUE(entries[0].readable);
  CloseSocket(second.socket);
}

}  // namespace
}  // namespace velk::platform
