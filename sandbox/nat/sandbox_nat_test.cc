// The channel relay stand-in over loopback: what a member receives of each
// kind of data package, the order of data and the notices behind it, who may
// send, and what the stand-ins keep of what they served.
#include "sandbox/nat/sandbox_nat.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "p2p/direct/data_package_test_support.h"
#include "p2p/direct/nat_channel_pkg.h"
#include "platform/socket_io.h"
#include "platform/thread_count_test_support.h"
#include "sdk/modules/velk_share/codec/online_pkg_head.h"

namespace velk::sandbox {
namespace {

namespace pf = velk::platform;
using service::NatChannelPkg;
using service::data_package_testing::DataPackage;
using service::data_package_testing::Reencoded;
using service::data_package_testing::WithDataField;

constexpr uint64_t kChannel = 9001;

std::string Packed(const NatChannelPkg& pkg) {
  uint8_t buffer[4096];
  uint32_t written = 0;
  if (pkg.Pack(buffer, sizeof(buffer), &written) != 0) return std::string();
  return std::string(reinterpret_cast<char*>(buffer), written);
}

// A player's channel socket on loopback.
class Peer {
 public:
  explicit Peer(uint16_t relay_port) : relay_port_(relay_port) {
    socket_ = pf::BindUdp(htonl(kNatLoopback), 0, &port_, nullptr);
  }
  ~Peer() { pf::CloseSocket(socket_); }

  void Send(const std::string& bytes) {
    pf::SendToIpv4(socket_, bytes.data(), bytes.size(), htonl(kNatLoopback),
                   htons(relay_port_), nullptr);
  }
  // The next datagram, empty after `timeout_ms`.
  std::string Read(int timeout_ms = 2000) {
    if (pf::WaitSocket(socket_, pf::SocketWaitFor::kRead, timeout_ms) !=
        pf::SocketWaitResult::kReady) {
      return std::string();
    }
    char buffer[4096];
    const long n = pf::ReceiveFromIpv4(socket_, buffer, sizeof(buffer), nullptr,
                                       nullptr, nullptr);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Negotiates for `user` in the channel; the channel's token, 0 without an
  // answer.
  uint32_t Join(uint64_t user) {
    auto pkg = std::make_unique<NatChannelPkg>();
    pkg->head.magic = service::NAT_CHANNEL_PKG_MAGIC;
    pkg->head.cmd = service::NAT_CHANNEL_CMD_NEG_REQ;
    pkg->head.user_id = user;
    pkg->body.neg_req.channel_id = kChannel;
    Send(Packed(*pkg));
    const std::string answer = Read();
    if (pkg->Unpack(reinterpret_cast<const uint8_t*>(answer.data()),
                    static_cast<uint32_t>(answer.size()), nullptr) != 0) {
      return 0;
    }
    return pkg->head.token;
  }
  uint16_t CommandOf(const std::string& bytes) {
    auto pkg = std::make_unique<NatChannelPkg>();
    pkg->Unpack(reinterpret_cast<const uint8_t*>(bytes.data()),
                static_cast<uint32_t>(bytes.size()), nullptr);
    return pkg->head.cmd;
  }

 private:
  uint16_t relay_port_;
  uint16_t port_ = 0;
  pf::SocketHandle socket_ = pf::kInvalidSocket;
};

class ChannelRelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    relay_ = ChannelRelayServer::Start(0, &error);
    ASSERT_NE(relay_, nullptr) << error;
    a_ = std::make_unique<Peer>(relay_->port());
    b_ = std::make_unique<Peer>(relay_->port());
    token_ = a_->Join(100);
    ASSERT_NE(token_, 0u);
    ASSERT_EQ(b_->Join(200), token_);
    // A hears that B entered.
    ASSERT_EQ(a_->CommandOf(a_->Read()), service::NAT_CHANNEL_CMD_NOTIFY);
  }

  std::unique_ptr<ChannelRelayServer> relay_;
  std::unique_ptr<Peer> a_;
  std::unique_ptr<Peer> b_;
  uint32_t token_ = 0;
};

// Whatever shape a package has, and whoever it claims to be from, B gets
// what the relay made when it decoded and encoded every package anew: A's
// id written in as the sender.
TEST_F(ChannelRelayServerTest, EachKindOfPackageReachesTheMemberAsBefore) {
  const std::string big(1400, 'g');
  const std::string kinds[] = {
      DataPackage(token_, 100, 0, 1, "to every member"),
      DataPackage(token_, 100, 200, 1, big),
      DataPackage(token_, 100, 200, 101, "room chat"),
      DataPackage(token_, 999, 0, 1, "claims another sender"),
      DataPackage(token_, 100, 200, 101, "variable form", true),
      WithDataField(DataPackage(token_, 100, 0, 1, "flag 1 written"), 0x53, 1),
      WithDataField(DataPackage(token_, 100, 0, 1, "unknown field"), 0x63, 7),
  };
  for (const std::string& sent : kinds) {
    a_->Send(sent);
    EXPECT_EQ(b_->Read(), Reencoded(sent, 100));
  }
  EXPECT_EQ(relay_->CountOf(service::NAT_CHANNEL_CMD_DATA), std::size(kinds));
  // A package for a user that is not in the channel reaches nobody.
  a_->Send(DataPackage(token_, 100, 300, 1, "for 300"));
  EXPECT_EQ(b_->Read(200), "");
}

// Only a member sends in a channel, from where it negotiated; the relay
// counts what it drops.
TEST_F(ChannelRelayServerTest, APackageFromANonMemberIsDropped) {
  Peer stranger(relay_->port());
  stranger.Send(DataPackage(token_, 100, 0, 1, "forged"));
  b_->Send(DataPackage(token_ + 1, 200, 0, 1, "another channel's token"));
  a_->Send(DataPackage(token_, 100, 0, 1, "from A"));
  const std::string got = b_->Read();
  EXPECT_EQ(got, Reencoded(DataPackage(token_, 100, 0, 1, "from A"), 100));
  EXPECT_EQ(a_->Read(200), "");
  EXPECT_TRUE(relay_->WaitFor(service::NAT_CHANNEL_CMD_DATA, 3, 2000));
}

// Packages read in place leave in batches; a quit notice read in the same
// batch leaves behind the data that came before it.
TEST_F(ChannelRelayServerTest, DataBeforeAQuitLeavesBeforeItsNotice) {
  constexpr int kPackages = 40;
  for (int i = 0; i < kPackages; ++i) {
    a_->Send(DataPackage(token_, 100, 0, 1, "data " + std::to_string(i)));
  }
  auto quit = std::make_unique<NatChannelPkg>();
  quit->head.magic = service::NAT_CHANNEL_PKG_MAGIC;
  quit->head.cmd = service::NAT_CHANNEL_CMD_NOTIFY;
  quit->head.token = token_;
  quit->head.user_id = 100;
  quit->body.notify.notify_type = service::NAT_CHANNEL_NOTIFY_USER_QUIT;
  quit->body.notify.info.quit_user = 100;
  a_->Send(Packed(*quit));
  for (int i = 0; i < kPackages; ++i) {
    ASSERT_EQ(b_->CommandOf(b_->Read()), service::NAT_CHANNEL_CMD_DATA) << i;
  }
  EXPECT_EQ(b_->CommandOf(b_->Read()), service::NAT_CHANNEL_CMD_NOTIFY);
  EXPECT_EQ(relay_->Members(kChannel), std::vector<uint64_t>{200});
}

// However long a stand-in serves, it keeps the last records and a count of
// each command; data packages only counted.
TEST_F(ChannelRelayServerTest, KeepsTheLastRecordsAndCountsEveryDatagram) {
  const size_t pings = kNatKeptDatagrams + 10;
  auto ping = std::make_unique<NatChannelPkg>();
  ping->head.cmd = service::NAT_CHANNEL_CMD_PING_REQ;
  for (size_t i = 0; i < pings; ++i) {
    ping->body.ping.ping_seq = static_cast<uint32_t>(i);
    a_->Send(Packed(*ping));
    if (i % 16 == 0) a_->Send(DataPackage(token_, 100, 0, 1, "d"));
  }
  ASSERT_TRUE(relay_->WaitFor(service::NAT_CHANNEL_CMD_PING_REQ, pings, 5000));
  const std::vector<NatDatagram> kept = relay_->Received();
  ASSERT_EQ(kept.size(), kNatKeptDatagrams);
  for (const NatDatagram& d : kept) {
    EXPECT_EQ(d.command, service::NAT_CHANNEL_CMD_PING_REQ);
  }
  EXPECT_EQ(relay_->CountOf(service::NAT_CHANNEL_CMD_NEG_REQ), 2u);
  EXPECT_TRUE(
      relay_->WaitFor(service::NAT_CHANNEL_CMD_DATA, (pings + 15) / 16, 2000));
  relay_->ClearReceived();
  EXPECT_TRUE(relay_->Received().empty());
  EXPECT_EQ(relay_->CountOf(service::NAT_CHANNEL_CMD_PING_REQ), 0u);
}

TEST(NatOnlineServerTest, KeepsTheFirstBytesOfALongBody) {
  std::string error;
  auto server = NatOnlineServer::Start(0, &error);
  ASSERT_NE(server, nullptr) << error;
  share::OnlinePkgHead head;
  head.command = 10101;
  head.body_length = 60000;
  head.Pack();
  std::string bytes(head.wire().begin(), head.wire().end());
  bytes += std::string(head.body_length, 'b');
  Peer client(server->port());
  client.Send(bytes);
  ASSERT_TRUE(server->WaitFor(10101, 1, 2000));
  EXPECT_EQ(server->Received()[0].body, std::string(kNatKeptBodyBytes, 'b'));
}

// A profile or a benchmark in the same process finds each stand-in's
// serving thread by its name, and only that thread carries it.
TEST(UdpStandInTest, EachServingThreadCarriesItsStandInsName) {
  std::string error;
  auto online = NatOnlineServer::Start(0, &error);
  ASSERT_NE(online, nullptr) << error;
  auto relay = ChannelRelayServer::Start(0, &error);
  ASSERT_NE(relay, nullptr) << error;
  const std::vector<std::string> names = pf::ProcessThreadNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), kNatOnlineThreadName), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), kChannelRelayThreadName), 1);
}

}  // namespace
}  // namespace velk::sandbox
