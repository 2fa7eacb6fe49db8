// A channel's data way against a plain loopback socket standing in for the
// relay: what leaves is the channel's data package, with the data behind it.
#include "p2p/direct/channel_data_way.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/socket_io.h"

namespace velk::service {
namespace {

constexpr uint64_t kLocal = 100;
constexpr uint64_t kPeer = 200;
constexpr uint32_t kToken = 77;

class ChannelDataWayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    relay_ = platform::BindUdp(htonl(0x7F000001), 0, &relay_port_, &error);
    ASSERT_NE(relay_, platform::kInvalidSocket);
    channel_ = platform::CreateUdpSocket(&error);
    ASSERT_NE(channel_, platform::kInvalidSocket);
  }
  void TearDown() override {
    platform::CloseSocket(channel_);
    platform::CloseSocket(relay_);
  }

  void Open(ChannelDataWay* way) {
    way->Open(channel_, htonl(0x7F000001), relay_port_, kToken);
  }
  ChannelDataWay::Sent Send(ChannelDataWay* way, uint64_t receiver,
                            const std::string& data,
                            uint32_t message_flag = 1) {
    int error = 0;
    return way->Send(receiver, reinterpret_cast<const uint8_t*>(data.data()),
                     static_cast<uint32_t>(data.size()), 41, message_flag,
                     &error);
  }
  // The next datagram at the relay as it came; empty when none came.
  std::string ReceiveBytes() {
    if (platform::WaitSocket(relay_, platform::SocketWaitFor::kRead, 2000) !=
        platform::SocketWaitResult::kReady) {
      return std::string();
    }
    char buffer[2048];
    int error = 0;
    const long got = platform::ReceiveFromIpv4(relay_, buffer, sizeof buffer,
                                               nullptr, nullptr, &error);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got))
                   : std::string();
  }
  // The next datagram at the relay: its package and the data behind it.
  bool Receive(NatChannelPkg* pkg, std::string* data) {
    const std::string bytes = ReceiveBytes();
    uint32_t used = 0;
    if (bytes.empty() ||
        pkg->Unpack(reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), &used) != kNatPkgOk) {
      return false;
    }
    data->assign(bytes, used);
    return true;
  }

  platform::SocketHandle relay_ = platform::kInvalidSocket;
  uint16_t relay_port_ = 0;  // network order
  platform::SocketHandle channel_ = platform::kInvalidSocket;
};

TEST_F(ChannelDataWayTest, APackageCarriesTheChannelsFieldsAndItsData) {
  ChannelDataWay way(kLocal, false);
  Open(&way);
  way.SetControlSeq(9);
  auto pkg = std::make_unique<NatChannelPkg>();
  std::string data;
  for (uint32_t seq = 1; seq <= 2; ++seq) {
    ASSERT_EQ(Send(&way, kPeer, "data " + std::to_string(seq), 3),
              ChannelDataWay::Sent::kSent);
    ASSERT_TRUE(Receive(pkg.get(), &data));
    EXPECT_EQ(pkg->head.magic, NAT_CHANNEL_PKG_MAGIC);
    EXPECT_EQ(pkg->head.cmd, NAT_CHANNEL_CMD_DATA);
    EXPECT_EQ(pkg->head.token, kToken);
    EXPECT_EQ(pkg->head.user_id, kLocal);
    EXPECT_EQ(pkg->head.pkg_seq, 9u);
    EXPECT_EQ(pkg->body.data.data_seq, seq);
    EXPECT_EQ(pkg->body.data.data_len, data.size());
    EXPECT_EQ(pkg->body.data.msg_flags, 41u);
    EXPECT_EQ(pkg->body.data.message_flag, 3u);
    EXPECT_EQ(pkg->body.data.receiver, kPeer);
    EXPECT_EQ(data, "data " + std::to_string(seq));
  }
  EXPECT_EQ(way.data_seq(), 3u);
  EXPECT_EQ(way.sent_count(), 2u);
  EXPECT_EQ(way.sent_bytes(), 12u);
}

// Each package leaves as packing it anew writes it, whatever changed since
// the one before: the receiver, the flags, the head's sequence, the token.
TEST_F(ChannelDataWayTest, EveryPackageIsTheOnePackingWrites) {
  ChannelDataWay way(kLocal, false);
  Open(&way);
  struct Case {
    uint64_t receiver;
    uint32_t flags;
    uint32_t message_flag;
    uint32_t control_seq;  // 0: none set before the send
    uint32_t token;        // 0: opened with none anew
    std::string data;
  } const kCases[] = {
      {kPeer, 41, 1, 0, 0, "first"},
      {kPeer, 41, 1, 0, 0, std::string(1300, 'b')},
      {kPeer, 41, 1, 0, 0, "c"},
      {kPeer + 1, 41, 1, 0, 0, "next peer"},
      {kPeer, 41, 1, 0, 0, "back"},
      {0, 41, 1, 0, 0, "to all"},
      {UINT64_MAX, 41, 1, 0, 0, "widest id"},
      {kPeer, 42, 1, 0, 0, "other type"},
      {kPeer, 42, 101, 0, 0, "room chat"},
      {kPeer, 42, 1, 0, 0, "game again"},
      {kPeer, 42, 1, 5, 0, "after a ping"},
      {kPeer, 42, 1, 0, 0, "same head"},
      {kPeer, 42, 1, 0, 99, "new token"},
      {kPeer, 42, 1, 0, 0, "last"},
  };
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = NAT_CHANNEL_CMD_DATA;
  pkg->head.token = kToken;
  pkg->head.user_id = kLocal;
  uint32_t data_seq = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data.substr(0, 12));
    if (c.control_seq != 0) {
      way.SetControlSeq(c.control_seq);
      pkg->head.pkg_seq = c.control_seq;
    }
    if (c.token != 0) {
      way.Open(channel_, htonl(0x7F000001), relay_port_, c.token);
      pkg->head.token = c.token;
    }
    int error = 0;
    ASSERT_EQ(
        way.Send(c.receiver, reinterpret_cast<const uint8_t*>(c.data.data()),
                 static_cast<uint32_t>(c.data.size()), c.flags, c.message_flag,
                 &error),
        ChannelDataWay::Sent::kSent);
    pkg->body.data.data_seq = data_seq++;
    pkg->body.data.data_len = static_cast<uint32_t>(c.data.size());
    pkg->body.data.msg_flags = c.flags;
    pkg->body.data.message_flag = c.message_flag;
    pkg->body.data.receiver = c.receiver;
    uint8_t buffer[2048];
    uint32_t written = 0;
    ASSERT_EQ(pkg->Pack(buffer, sizeof(buffer), &written), kNatPkgOk);
    EXPECT_EQ(ReceiveBytes(),
              std::string(reinterpret_cast<char*>(buffer), written) + c.data);
  }
}

// What the way leaves to the channel (kClosed), what it refuses (kFailed,
// the data sequence kept) and what it never sends again (kEnded).
TEST_F(ChannelDataWayTest, TheChannelDecidesWhatTheWayDoesNotTake) {
  ChannelDataWay way(kLocal, true);
  EXPECT_EQ(Send(&way, kPeer, "before"), ChannelDataWay::Sent::kClosed);
  Open(&way);
  // A private channel's receiver that has not joined, and the local user.
  EXPECT_EQ(Send(&way, kPeer, "early"), ChannelDataWay::Sent::kClosed);
  way.SetMembers({kLocal, kPeer});
  EXPECT_EQ(Send(&way, kLocal, "self"), ChannelDataWay::Sent::kClosed);
  EXPECT_EQ(Send(&way, 0, "everyone"), ChannelDataWay::Sent::kClosed);
  // Too long for a datagram behind its head, and no data at all.
  EXPECT_EQ(Send(&way, kPeer, std::string(2048, 'x')),
            ChannelDataWay::Sent::kFailed);
  EXPECT_EQ(Send(&way, kPeer, ""), ChannelDataWay::Sent::kFailed);
  EXPECT_EQ(way.data_seq(), 1u);
  EXPECT_EQ(Send(&way, kPeer, "joined"), ChannelDataWay::Sent::kSent);
  way.Close();  // negotiating again
  EXPECT_EQ(Send(&way, kPeer, "meanwhile"), ChannelDataWay::Sent::kClosed);
  Open(&way);
  EXPECT_EQ(Send(&way, kPeer, "again"), ChannelDataWay::Sent::kSent);
  way.End();
  Open(&way);
  EXPECT_EQ(Send(&way, kPeer, "after"), ChannelDataWay::Sent::kEnded);
  auto pkg = std::make_unique<NatChannelPkg>();
  std::string data;
  std::vector<std::string> arrived;
  for (int i = 0; i < 2 && Receive(pkg.get(), &data); ++i) {
    arrived.push_back(data + "/" + std::to_string(pkg->body.data.data_seq));
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{"joined/1", "again/2"}));
  EXPECT_EQ(platform::WaitSocket(relay_, platform::SocketWaitFor::kRead, 50),
            platform::SocketWaitResult::kTimedOut);
}

}  // namespace
}  // namespace velk::service
