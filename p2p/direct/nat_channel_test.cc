// NAT channels against the sandbox backend, channel relay and NAT online
// server on loopback; the test plays the NAT manager's worker (tick, state
// handler, readable events) and its hand-over socket, with the clock stepped.
#include "p2p/direct/nat_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/direct/data_package_test_support.h"
#include "p2p/direct/direct_test_support.h"
#include "p2p/direct/online_mgr.h"
#include "platform/socket_io.h"
#include "sandbox/nat/sandbox_nat.h"
#include "sdk/modules/velk_share/service/qos_item.h"

namespace velk::service {
namespace {

using sandbox::ChannelRelayServer;
using sandbox::ChannelRelaySwitches;
using sandbox::NatOnlineServer;

// Drives channels and online managers over real loopback sockets from the test's own thread: the
// pumping helpers tick a channel, run its state and read its socket, and the callbacks land in one
// recorder that tests query by event name. The channels of a test share that recorder, the
// configuration and now_, so event counts add up over channels and a clock step ages them
// together. A typical test brings a channel to state 4, feeds it a hand-over or a relay datagram,
// pumps again and compares the recorded events with the relay's counters. The last test checks the
// ping arithmetic without sockets.
class FixedConfig : public NatConfigSource {
 public:
  NatClientConfig Current() const override { return config; }
  NatClientConfig config;
};

// The meaning of a, b and c depends on `what`. For most events a is the local id, but a package
// has its sender in a and the receiving local id in b. A user event has the user in b and the
// change in c; c also carries the exception kind, the ping delay or the number of members joined.
struct Event {
  std::string what;
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  std::string text;
};

class Recorder : public INatChannelCallback {
 public:
  void OnChannelCreated(uint64_t local_id, uint64_t channel_id,
                        const std::string& user_data) override {
    events.push_back({"created", local_id, channel_id, 0, user_data});
  }
  void OnChannelJoined(uint64_t local_id, uint64_t channel_id,
                       const std::string& user_data,
                       const std::vector<uint64_t>& members) override {
    events.push_back(
        {"joined", local_id, channel_id, members.size(), user_data});
  }
  void OnChannelInvited(uint64_t, uint64_t, uint64_t,
                        const std::string&) override {}
  void OnChannelInviteResult(uint64_t, uint64_t, uint64_t, uint8_t) override {}
  void OnChannelException(uint64_t local_id, uint64_t channel_id,
                          const std::string&, uint32_t kind) override {
    events.push_back({"exception", local_id, channel_id, kind, ""});
  }
  void OnChannelUserChanged(uint64_t local_id, uint64_t, uint64_t user_id,
                            uint32_t change) override {
    events.push_back({"user", local_id, user_id, change, ""});
  }
  void OnChannelPingResult(uint64_t local_id, uint64_t,
                           uint32_t delay_ms) override {
    events.push_back({"ping", local_id, 0, delay_ms, ""});
  }
  void OnPackageReceived(uint64_t sender_id, uint64_t local_id, uint64_t, bool,
                         const uint8_t* data, uint32_t len,
                         uint32_t message_flags,
                         uint32_t message_flag) override {
    // The data package's fields 3 and 5 side by side.
    events.push_back({"package", sender_id, local_id,
                      uint64_t{message_flags} << 32 | message_flag,
                      std::string(reinterpret_cast<const char*>(data), len)});
  }
  void OnChannelEnd(uint64_t local_id, uint64_t channel_id,
                    const std::string&) override {
    events.push_back({"end", local_id, channel_id, 0, ""});
  }

  // Returns copies in arrival order. A result does not grow with later events, so a test that
  // pumps again has to call this again.
  std::vector<Event> Of(const std::string& what) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.what == what) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> events;
};

// The port in host byte order. HandOver turns it back with htons, while SendFromRelay takes it as
// it is.
uint16_t PortOf(platform::SocketHandle socket) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

class NatChannelTest : public direct_test::BackendTest {
 protected:
  static constexpr uint64_t kStart = 5000000;

  void SetUp() override {
    BackendTest::SetUp();
    std::string error;
    // Both servers start before any channel exists, because their ports feed what a channel looks
    // up: the relay's goes into the backend's relay answer, the online server's into the
    // configuration.
    relay_ = ChannelRelayServer::Start(0, &error);
    ASSERT_TRUE(relay_) << error;
    nat_ = NatOnlineServer::Start(0, &error);
    ASSERT_TRUE(nat_) << error;
    sandbox::RelayAnswer answer;
    answer.relay_port = relay_->port();
    backend_->SetRelayAnswer(answer);
    config_.config.online_servers[0] = {"127.0.0.1", nat_->port()};
    config_.config.CountServers();
    int code = 0;
    uint16_t bound = 0;
    hand_over_ = platform::BindUdp(htonl(0x7F000001), 0, &bound, &code);
    ASSERT_NE(hand_over_, platform::kInvalidSocket);
    // BindUdp reports the port in network order; the channel option built from this member takes
    // host order. Channels compare a hand-over's source with this port, as the stranger cases
    // below show.
    hand_over_port_ = ntohs(bound);
  }
  void TearDown() override {
    // Channels go first, since they were given raw pointers to the managers in onlines_. The
    // managers' sockets were created by the fixture, so it closes them here.
    channels_.clear();
    for (auto& mgr : onlines_) platform::CloseSocket(mgr->socket());
    platform::CloseSocket(hand_over_);
    BackendTest::TearDown();
  }

  DirectClock Clock() {
    DirectClock clock;
    clock.now_ms = [this] {
      ++clock_reads_;
      return now_;
    };
    clock.wall_seconds = [this] { return static_cast<int64_t>(now_ / 1000); };
    return clock;
  }

  // An online manager; logged in to the sandbox server when `log_in`.
  OnlineMgr* Online(uint64_t local_id, bool log_in) {
    OnlineMgr::Options options;
    options.local_id = local_id;
    options.config = &config_;
    options.clock = Clock();
    // onlines_ owns the manager and the caller gets a raw pointer. It stays valid when the vector
    // grows, because only the unique_ptr moves.
    onlines_.push_back(std::make_unique<OnlineMgr>(options));
    OnlineMgr* mgr = onlines_.back().get();
    // Without a login the manager gets no socket and is not started; that is enough for channels
    // that neither send nor take an invitation.
    if (!log_in) return mgr;
    int error = 0;
    platform::SocketHandle socket = platform::CreateUdpSocket(&error);
    platform::SetSocketNonBlocking(socket, true, &error);
    mgr->SetSocket(socket);
    EXPECT_TRUE(mgr->InitServerAddress());
    mgr->Start();
    EXPECT_TRUE(PumpOnline(mgr, [mgr] { return mgr->logged_in(); }));
    return mgr;
  }
  // Up to 100 rounds of at most 20 ms, so about two seconds before giving up. It reads but never
  // ticks the manager, which is why tests call OnTick themselves when an invitation has to leave.
  // The closing done() counts what the last round brought.
  bool PumpOnline(OnlineMgr* mgr, const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      platform::WaitSocket(mgr->socket(), platform::SocketWaitFor::kRead, 20);
      mgr->ReadPackage();
    }
    return done();
  }

  NatChannel* Make(uint64_t local_id, uint64_t owner_id, uint64_t channel_id,
                   const std::string& user_data, OnlineMgr* online = nullptr) {
    NatChannel::Options options;
    // The fallback creates a separate manager for this channel, not logged in, under the same
    // local id.
    options.online = online != nullptr ? online : Online(local_id, false);
    options.config = &config_;
    options.clock = Clock();
    options.hand_over_port = hand_over_port_;
    channels_.push_back(std::make_unique<NatChannel>(
        static_cast<uint32_t>(channels_.size() + 1), options));
    NatChannel* channel = channels_.back().get();
    // Set before Start, so that no event of this channel can miss the recorder.
    channel->set_callback(&recorder_);
    channel->Start(local_id, owner_id, channel_id, user_data);
    return channel;
  }

  // One worker pass over one channel, waiting up to `wait_ms` for input.
  void Pass(NatChannel* channel, int wait_ms = 10) {
    // Activity is checked again after each step because a tick or a state run may end the channel;
    // after that its socket must not be waited on. A wait of 0 ms just polls.
    if (!channel->active()) return;
    channel->OnTick();
    if (channel->active()) channel->RunState();
    if (channel->active() && channel->socket() != platform::kInvalidSocket &&
        platform::WaitSocket(channel->socket(), platform::SocketWaitFor::kRead,
                             wait_ms) == platform::SocketWaitResult::kReady) {
      channel->OnReadable();
    }
  }
  // Up to 300 rounds with a wait of 10 ms per channel, so roughly 3 s of real time for one quiet
  // channel and 6 s for two. now_ does not move here, so a channel's own timers cannot expire
  // while a test waits for the network.
  bool RunUntil(const std::vector<NatChannel*>& channels,
                const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) {
      for (NatChannel* channel : channels) Pass(channel);
    }
    return done();
  }
  // For checks that something did not happen: five rounds of up to 20 ms per channel give an
  // unwanted datagram time to arrive and be handled before the test looks.
  void Settle(const std::vector<NatChannel*>& channels) {
    for (int i = 0; i < 5; ++i) {
      for (NatChannel* channel : channels) Pass(channel, 20);
    }
  }
  // State 4 is the online state that most tests start from. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value; on failure the pointer is still valid, and
  // the state reached is printed.
  NatChannel* Online4(uint64_t local_id, uint64_t owner_id, uint64_t channel_id,
                      const std::string& user_data,
                      OnlineMgr* online = nullptr) {
    NatChannel* channel =
        Make(local_id, owner_id, channel_id, user_data, online);
    EXPECT_TRUE(RunUntil({channel}, [channel] {
      return channel->state() == 4;
    })) << channel->state();
    return channel;
  }

  // What the NAT manager hands a channel: a data package and the data.
  void HandOver(NatChannel* channel, uint64_t receiver, const std::string& data,
                platform::SocketHandle from = platform::kInvalidSocket) {
    auto pkg = std::make_unique<NatChannelPkg>();
    pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
    pkg->head.cmd = NAT_CHANNEL_CMD_DATA;
    pkg->head.user_id = channel->local_id();
    // Pack writes the package without its payload, and data_len announces the bytes copied right
    // behind it below. Package and payload share the 2048-byte buffer, so the test data has to
    // stay short.
    pkg->body.data.data_len = static_cast<uint32_t>(data.size());
    pkg->body.data.receiver = receiver;
    uint8_t buffer[2048];
    uint32_t written = 0;
    ASSERT_EQ(pkg->Pack(buffer, sizeof(buffer), &written), kNatPkgOk);
    std::memcpy(buffer + written, data.data(), data.size());
    int error = 0;
    // Without an explicit `from` the datagram leaves from the socket whose port the channel was
    // given; passing another socket is how tests play a stranger.
    platform::SendToIpv4(from != platform::kInvalidSocket ? from : hand_over_,
                         buffer, written + data.size(), htonl(0x7F000001),
                         htons(PortOf(channel->socket())), &error);
  }

  // What the relay passes to `channel` in `user`'s name: a data package
  // for `receiver` with four bytes of data, or a notice of `notice`.
  void FromRelay(NatChannel* channel, uint16_t cmd, uint64_t user,
                 uint64_t receiver, uint32_t notice = 0) {
    auto pkg = std::make_unique<NatChannelPkg>();
    pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
    pkg->head.cmd = cmd;
    pkg->head.user_id = user;
    pkg->body.notify.notify_type = notice;
    // Matches the four letters of "data" appended below when the command is a data package; a
    // notice is sent with nothing behind it.
    pkg->body.data.data_len = 4;
    pkg->body.data.receiver = receiver;
    uint8_t buffer[2048];
    uint32_t written = 0;
    ASSERT_EQ(pkg->Pack(buffer, sizeof(buffer), &written), kNatPkgOk);
    relay_->SendFromRelay(
        std::string(reinterpret_cast<char*>(buffer), written) +
            (cmd == NAT_CHANNEL_CMD_DATA ? "data" : ""),
        PortOf(channel->socket()));
  }

  std::unique_ptr<ChannelRelayServer> relay_;
  std::unique_ptr<NatOnlineServer> nat_;
  FixedConfig config_;
  uint64_t now_ = kStart;
  uint64_t clock_reads_ = 0;  // of the millisecond clock, by anyone
  Recorder recorder_;
  direct_test::QosRecorder qos_;
  platform::SocketHandle hand_over_ = platform::kInvalidSocket;
  uint16_t hand_over_port_ = 0;
  // Declared before channels_, so destroyed after it: members go in reverse order, and the
  // channels hold pointers into this list.
  std::vector<std::unique_ptr<OnlineMgr>> onlines_;
  std::vector<std::unique_ptr<NatChannel>> channels_;
};

// Channel id 0 asks for a new channel, and equal local and owner ids make the user its creator.
// The test follows the id 9001 from the backend's answer through the name, the callback and the
// setup report to the relay's member list.
TEST_F(NatChannelTest, ANewChannelTakesItsIdFromTheBackend) {
  NatChannel* channel = Online4(100, 100, 0, "lobby");
  ChannelRelayRequest sent;
  ASSERT_TRUE(
      sent.ParseFromString(LastBody("ChannelRelayServer.GetChannelRelay")));
  // Presence is checked apart from the value: an unset field would also read as 0, but the request
  // has to carry the zero explicitly.
  EXPECT_TRUE(sent.has_channel_id());
  EXPECT_EQ(sent.channel_id(), 0u);
  EXPECT_EQ(sent.velk_id(), 100u);
  EXPECT_EQ(channel->channel_id(), 9001u);
  EXPECT_EQ(channel->name(), "<channel_id:9001>");
  EXPECT_TRUE(channel->creator());
  ASSERT_EQ(recorder_.Of("created").size(), 1u);
  EXPECT_EQ(recorder_.Of("created")[0].b, 9001u);
  const auto setup = qos_.Of(kChannelSetupQosId);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0].int_values[1], 1);    // creator
  EXPECT_EQ(setup[0].int_values[3], 200);  // HTTP status
  EXPECT_EQ(setup[0].int_values[7], relay_->port());
  EXPECT_EQ(setup[0].str_values[2], "9001");
  EXPECT_EQ(relay_->Members(9001), (std::vector<uint64_t>{100}));
}

// The inviter's manager sends the relay's details through the online server and the invitee's
// manager keeps them by channel id. The channel finds them there and goes straight to the relay,
// so the backend sees no relay request.
TEST_F(NatChannelTest, AnInvitedChannelNeedsNoBackendCall) {
  OnlineMgr* inviter = Online(100, true);
  OnlineMgr* invitee = Online(200, true);
  // Written by hand, so channel 777 is unknown to the backend; the only way to reach it is through
  // the invitation.
  NetRelayChlInfo relay;
  relay.set_channel_id(777);
  relay.set_relay_ip(0x7F000001);
  relay.set_relay_port(relay_->port());
  relay.set_relay_isp(1);
  relay.set_uniq_type(0);
  relay.set_uniq(std::string(16, 'g'));
  relay.set_user_data("lobby");
  inviter->InviteUsers(100, relay, {200});
  inviter->OnTick();
  // The invitation has to be stored before the channel starts, or the channel would not find it. A
  // null second argument makes this a plain question of presence.
  ASSERT_TRUE(PumpOnline(
      invitee, [invitee] { return invitee->GetChannelInfo(777, nullptr); }));
  Online4(200, 100, 777, "lobby", invitee);
  EXPECT_EQ(CallCount("ChannelRelayServer.GetChannelRelay"), 0);
  ASSERT_EQ(recorder_.Of("joined").size(), 1u);
  const auto setup = qos_.Of(kChannelSetupQosId);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0].int_values[1], 0);  // joined, not created
  // No HTTP status, because no backend call was made; the created channel above reports 200 in
  // this place.
  EXPECT_EQ(setup[0].int_values[3], 0);
  EXPECT_EQ(setup[0].int_values[4], 0);
  EXPECT_EQ(setup[0].int_values[5], 0);
}

// The reply is released by the same thread that runs the passes. If the state handler waited for
// the backend, the loop of 30 passes would not get to the release; instead the channel stays in
// state 1 and returns each time.
TEST_F(NatChannelTest, TheBackendCallLeavesTheWorkerFree) {
  backend_->HoldNextChannelRelayReply();
  NatChannel* channel = Make(100, 100, 0, "lobby");
  for (int i = 0; i < 30; ++i) Pass(channel);
  EXPECT_EQ(channel->state(), 1);
  backend_->ReleaseHeldReply();
  EXPECT_TRUE(RunUntil({channel}, [channel] { return channel->state() == 4; }));
}

TEST_F(NatChannelTest, NegotiationIsRepeatedThriceThenFails) {
  ChannelRelaySwitches silent;
  // The relay still receives and counts the requests but does not answer, which lets the last
  // check find all four.
  silent.neg_silent = true;
  relay_->SetSwitches(silent);
  NatChannel* channel = Make(100, 100, 0, "lobby");
  ASSERT_TRUE(RunUntil({channel}, [channel] { return channel->state() == 3; }));
  // Millisecond steps: each repetition 3 s after the request before it.
  std::vector<uint64_t> sent = {0};
  const uint64_t t0 = now_;
  while (channel->state() != 6 && now_ < t0 + 20000) {
    ++now_;
    // Called directly instead of through Pass, which would wait on the socket in each of the
    // thousands of steps. A time-out moves state 3 to state 2, and the second RunState in the same
    // millisecond sends the next request and returns to state 3.
    channel->OnTick();
    channel->RunState();
    if (channel->state() == 2) {
      channel->RunState();
      if (channel->state() == 3) sent.push_back(now_ - t0);
    }
  }
  EXPECT_EQ(sent, (std::vector<uint64_t>{0, 3001, 6002, 9003}));
  // A try is given up once more than 3000 ms have passed, so after 3001: the first request and
  // three repetitions take 4 * 3001 = 12004 ms, ending in state 6.
  EXPECT_EQ(now_ - t0, 12004u);
  ASSERT_EQ(recorder_.Of("exception").size(), 1u);
  EXPECT_EQ(recorder_.Of("exception")[0].c, kChannelExceptionNegTimeout);
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_NEG_REQ, 4, 2000));
}

// Refusal results 1 to 4 become exception kinds 7 to 10. The recorder is not cleared between
// rounds and each refused channel adds one exception, so the count equals the result just tried.
TEST_F(NatChannelTest, ARefusedNegotiationNamesItsResult) {
  for (uint32_t result = 1; result <= 4; ++result) {
    ChannelRelaySwitches refuse;
    refuse.neg_result = result;
    relay_->SetSwitches(refuse);
    NatChannel* channel = Make(100, 100, 0, "lobby");
    ASSERT_TRUE(RunUntil({channel}, [channel] { return !channel->active(); }));
    ASSERT_EQ(recorder_.Of("exception").size(), result);
    EXPECT_EQ(recorder_.Of("exception").back().c, 6 + result);
  }
  EXPECT_TRUE(recorder_.Of("created").empty());
  // An answer under another command is no negotiation answer.
  ChannelRelaySwitches other;
  other.neg_answer_cmd = NAT_CHANNEL_CMD_PING_RSP;
  relay_->SetSwitches(other);
  NatChannel* channel = Make(100, 100, 0, "lobby");
  ASSERT_TRUE(RunUntil({channel}, [channel] { return channel->state() == 3; }));
  // The fifth request, after the four refused ones. Waiting for it and then settling makes sure
  // the wrongly labelled answer had time to arrive; with the clock standing still, the channel
  // cannot leave state 3 by time-out.
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_NEG_REQ, 5, 2000));
  Settle({channel});
  EXPECT_EQ(channel->state(), 3);
  EXPECT_TRUE(recorder_.Of("created").empty());
}

TEST_F(NatChannelTest, DataReachesItsReceiverOnly) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  NatChannel* b = Online4(200, 100, a->channel_id(), "lobby");
  // A has to learn of B's entry from the relay before it sends.
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return !recorder_.Of("user").empty(); }));
  EXPECT_EQ(recorder_.Of("user")[0].b, 200u);  // B entered A's channel
  // Receiver 0 addresses the whole channel. The relay does not send it back to A, so the one
  // package recorded is B's.
  HandOver(a, 0, "to everyone");
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return !recorder_.Of("package").empty(); }));
  auto packages = recorder_.Of("package");
  EXPECT_EQ(packages[0].a, 100u);
  EXPECT_EQ(packages[0].b, 200u);
  EXPECT_EQ(packages[0].text, "to everyone");
  EXPECT_EQ(a->stats().statistic().total_send_count, 1u);
  // The 11 letters of "to everyone": the payload counts, the package head does not.
  EXPECT_EQ(b->stats().statistic().total_recv_bytes, 11u);

  // A relay that passes everything on: B drops what is for another user.
  ChannelRelaySwitches all;
  all.data_to_all = true;
  relay_->SetSwitches(all);
  HandOver(a, 300, "for 300");
  // The relay's count proves that the second package went through it; only then does settling
  // without a new event show that B dropped it.
  ASSERT_TRUE(RunUntil(
      {a, b}, [this] { return relay_->CountOf(NAT_CHANNEL_CMD_DATA) == 2; }));
  Settle({a, b});
  EXPECT_EQ(recorder_.Of("package").size(), 1u);

  // A hand-over to the local user itself is delivered, not counted.
  HandOver(a, 100, "to myself");
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return recorder_.Of("package").size() == 2; }));
  packages = recorder_.Of("package");
  EXPECT_EQ(packages[1].a, 100u);
  EXPECT_EQ(packages[1].b, 100u);
  // Local delivery bypasses the relay: A's receive count stays 0, and the relay's data count below
  // is still 2.
  EXPECT_EQ(a->stats().statistic().total_recv_count, 0u);

  // Another loopback socket cannot hand over.
  int code = 0;
  uint16_t bound = 0;
  platform::SocketHandle stranger =
      platform::BindUdp(htonl(0x7F000001), 0, &bound, &code);
  // Same loopback address but another source port, which is what the channel tells apart.
  HandOver(a, 0, "stranger", stranger);
  Settle({a, b});
  platform::CloseSocket(stranger);
  EXPECT_EQ(recorder_.Of("package").size(), 2u);
  EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_DATA), 2u);

  // Block requests go to the relay as they are; a kick is a user change.
  a->HandleBlockMessageTypeRequest(true, 12);
  a->HandleBlockMessageTypeRequest(false, 12);
  // The unblock request is sent second, so once it has arrived the block request can be counted as
  // well.
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE, 1, 2000));
  EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_BLOCK_MSG_TYPE), 1u);
  ASSERT_TRUE(relay_->Kick(a->channel_id(), 200, 7));
  // Both members hear of it; A's report names B as kicked.
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return recorder_.Of("user").size() == 3; }));
  bool kicked = false;
  for (const Event& e : recorder_.Of("user")) {
    kicked |= e.a == 100 && e.b == 200 && e.c == 2;
  }
  EXPECT_TRUE(kicked);
  EXPECT_EQ(a->members().count(200), 0u);
}

// A channel fed faster than it reads takes 256 datagrams in one call and
// leaves the rest to the next, so one busy channel does not hold up the
// worker's other channels and ticks.
TEST_F(NatChannelTest, OneReadTakesAtMost256Datagrams) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  // Addressed to the local user, so each datagram becomes one package event without a trip through
  // the relay. They all queue in the socket's receive buffer, since nothing reads until the calls
  // below.
  for (int i = 0; i < 300; ++i) HandOver(a, 100, "to myself");
  ASSERT_EQ(
      platform::WaitSocket(a->socket(), platform::SocketWaitFor::kRead, 2000),
      platform::SocketWaitResult::kReady);
  // OnReadable is called directly, as exactly one read is under test; the second call takes the
  // remaining 300 - 256 = 44.
  a->OnReadable();
  EXPECT_EQ(recorder_.Of("package").size(), 256u);
  a->OnReadable();
  EXPECT_EQ(recorder_.Of("package").size(), 300u);
}

// One read takes the datagrams in batches and judges each on its own: a
// stranger's among them is dropped alone, and the others arrive in order
// in that same read.
TEST_F(NatChannelTest, AStrangersDatagramInABatchIsDroppedAlone) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  int code = 0;
  uint16_t bound = 0;
  platform::SocketHandle stranger =
      platform::BindUdp(htonl(0x7F000001), 0, &bound, &code);
  ASSERT_NE(stranger, platform::kInvalidSocket);
  std::vector<std::string> sent;
  for (int i = 0; i < 30; ++i) {
    const std::string text = "state " + std::to_string(i);
    // Picks 1, 5, 9 and so on up to 29: 8 of the 30 come from the stranger, scattered between the
    // 22 that must arrive in their order.
    if (i % 4 == 1) {
      HandOver(a, 100, "forged " + text, stranger);
    } else {
      HandOver(a, 100, text);
      sent.push_back(text);
    }
  }
  ASSERT_EQ(
      platform::WaitSocket(a->socket(), platform::SocketWaitFor::kRead, 2000),
      platform::SocketWaitResult::kReady);
  a->OnReadable();
  platform::CloseSocket(stranger);
  std::vector<std::string> got;
  for (const Event& e : recorder_.Of("package")) got.push_back(e.text);
  EXPECT_EQ(got, sent);
}

// Datagrams that carry the relay's address, as anyone can write it: data
// counts only from a member the relay named, and entries claimed for ever
// new users stop at the bound of a channel's members.
TEST_F(NatChannelTest, ForgedRelayDatagramsSpeakForMembersOnly) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  NatChannel* b = Online4(200, 100, a->channel_id(), "lobby");
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return !recorder_.Of("user").empty(); }));
  // Like FromRelay, but with a payload of the caller's choice. The datagram leaves from the
  // relay's socket, so its source address alone gives B no reason to refuse it.
  auto forge = [&](uint16_t cmd, uint64_t sender, const std::string& data) {
    auto pkg = std::make_unique<NatChannelPkg>();
    pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
    pkg->head.cmd = cmd;
    pkg->head.user_id = sender;
    if (cmd == NAT_CHANNEL_CMD_DATA) {
      pkg->body.data.data_len = static_cast<uint32_t>(data.size());
      pkg->body.data.receiver = 200;
    } else {
      pkg->body.notify.notify_type = NAT_CHANNEL_NOTIFY_USER_ENTRY;
    }
    uint8_t buffer[2048];
    uint32_t written = 0;
    ASSERT_EQ(pkg->Pack(buffer, sizeof(buffer), &written), kNatPkgOk);
    relay_->SendFromRelay(
        std::string(reinterpret_cast<char*>(buffer), written) + data,
        PortOf(b->socket()));
  };
  struct Case {
    uint64_t sender;
    bool delivered;
  } const kCases[] = {{999, false}, {200, false}, {0, false}, {100, true}};
  // Only 100 is a member that the relay named to B: 999 never entered, 200 is B itself and 0 is no
  // user. Events are cleared for each case, so the expected count is 0 or 1.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sender);
    recorder_.events.clear();
    forge(NAT_CHANNEL_CMD_DATA, c.sender, "forged");
    Settle({b});
    ASSERT_EQ(recorder_.Of("package").size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(recorder_.Of("package")[0].a, c.sender);
    }
  }
  for (uint64_t id = 1000; id < 1000 + 2 * kNatChannelMaxMembers; ++id) {
    forge(NAT_CHANNEL_CMD_NOTIFY, id, "");
    // Draining after each 64 notices keeps the socket's buffer from overflowing. Lost notices
    // could otherwise hide a member list that grows past its bound.
    if (id % 64 == 0) Settle({b});
  }
  Settle({b});
  EXPECT_EQ(b->members().size(), kNatChannelMaxMembers);
  // The bound refuses newcomers and does not push out members already known.
  EXPECT_EQ(b->members().count(100), 1u);
}

// A member's data package reaches the game with its fields whatever shape
// the relay gave it: as the channels write it, in the other form, with a
// field this side does not know, or with a message flag of 1 written out.
TEST_F(NatChannelTest, EveryShapeOfAMembersDataPackageIsTaken) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  NatChannel* b = Online4(200, 100, a->channel_id(), "lobby");
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return !recorder_.Of("user").empty(); }));
  using data_package_testing::DataPackage;
  using data_package_testing::WithDataField;
  struct Case {
    const char* name;
    std::string bytes;
    const char* payload;
    uint32_t message_flag;
  } const kCases[] = {
      {"channels' shape", DataPackage(0x5000, 100, 200, 1, "fixed"), "fixed",
       1},
      {"room chat", DataPackage(0x5000, 100, 200, 101, "chat"), "chat", 101},
      {"to every member", DataPackage(0x5000, 100, 0, 1, "all"), "all", 1},
      {"other form", DataPackage(0x5000, 100, 200, 101, "other", true), "other",
       101},
      {"unknown field",
       WithDataField(DataPackage(0x5000, 100, 200, 101, "newer"), 0x63, 9),
       "newer", 101},
      {"flag 1 written",
       WithDataField(DataPackage(0x5000, 100, 200, 1, "written"), 0x53, 1),
       "written", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    recorder_.events.clear();
    relay_->SendFromRelay(c.bytes, PortOf(b->socket()));
    ASSERT_TRUE(
        RunUntil({b}, [this] { return !recorder_.Of("package").empty(); }));
    const Event got = recorder_.Of("package")[0];
    EXPECT_EQ(got.a, 100u);
    EXPECT_EQ(got.b, 200u);
    // DataPackage writes message flags 0x10.
    EXPECT_EQ(got.c, uint64_t{0x10} << 32 | c.message_flag);
    EXPECT_EQ(got.text, c.payload);
  }
}

// A stream's packages that one read takes in batches take the clock once a
// batch, not once a package, and still count as heard: the relay's packages
// keep a channel from negotiating again after its silence bound.
TEST_F(NatChannelTest, ABatchOfPackagesTakesTheClockOnce) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  NatChannel* b = Online4(200, 100, a->channel_id(), "lobby");
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return !recorder_.Of("user").empty(); }));
  Settle({a, b});
  recorder_.events.clear();
  constexpr int kPackages = 24;
  for (int i = 0; i < kPackages; ++i) {
    FromRelay(b, NAT_CHANNEL_CMD_DATA, 100, 200);
  }
  ASSERT_EQ(
      platform::WaitSocket(b->socket(), platform::SocketWaitFor::kRead, 2000),
      platform::SocketWaitResult::kReady);
  const uint64_t reads_before = clock_reads_;
  b->OnReadable();
  EXPECT_EQ(recorder_.Of("package").size(), static_cast<size_t>(kPackages));
  // Batches of eight.
  EXPECT_LE(clock_reads_ - reads_before, 4u);
  // Heard at the batch's time: the silence bound runs from there.
  now_ += uint64_t{config_.config.channel_ping_interval_sec} * 1000 * 10 - 1;
  b->OnTick();
  EXPECT_EQ(b->state(), 4);
  now_ += 2;
  b->OnTick();
  EXPECT_NE(b->state(), 4);
}

// In a private channel joined on an invitation only the owner sends: a
// member the relay (or a forger) announced speaks for nobody there.
TEST_F(NatChannelTest, AJoinedPrivateChannelTakesDataFromItsOwnerOnly) {
  OnlineMgr* own = Online(100, true);
  OnlineMgr* peer = Online(200, true);
  NatChannel* a = Online4(100, 100, 0, kPrivateChannelUserData, own);
  // A hand-over to a user who has not joined is held by the private channel and makes it invite
  // that user. This is how B gets its invitation, and the held package is the first one counted
  // after B joins.
  HandOver(a, 200, "invite");
  ASSERT_TRUE(RunUntil({a}, [a] { return a->cached_package_count() == 1; }));
  own->OnTick();
  ASSERT_TRUE(PumpOnline(peer, [peer, a] {
    return peer->GetChannelInfo(a->channel_id(), nullptr);
  }));
  NatChannel* b =
      Online4(200, 100, a->channel_id(), kPrivateChannelUserData, peer);
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return recorder_.Of("package").size() == 1; }));
  auto send = [&](uint16_t cmd, uint64_t sender) {
    FromRelay(b, cmd, sender, 200, NAT_CHANNEL_NOTIFY_USER_ENTRY);
  };
  send(NAT_CHANNEL_CMD_NOTIFY, 300);
  Settle({b});
  // Establishes that 300 is a known member, so the drop that follows comes from the owner rule and
  // not from the membership check.
  ASSERT_EQ(b->members().count(300), 1u);
  send(NAT_CHANNEL_CMD_DATA, 300);
  Settle({b});
  EXPECT_EQ(recorder_.Of("package").size(), 1u);
  send(NAT_CHANNEL_CMD_DATA, 100);
  Settle({b});
  ASSERT_EQ(recorder_.Of("package").size(), 2u);
  EXPECT_EQ(recorder_.Of("package")[1].a, 100u);
}

// A member's data is taken while it is a member only: after its quit or
// its kick its datagrams are dropped, and after it enters again they are
// taken again, whatever the channel took just before.
TEST_F(NatChannelTest, AMembersDataIsTakenWhileItIsAMemberOnly) {
  NatChannel* a = Online4(100, 100, 0, "lobby");
  // The steps build on one another: membership carries over from row to row, and `packages` is the
  // running total because the recorder is not cleared. Data from 300 and 400 alternates, so a
  // channel that remembered its last accepted sender would be caught when that sender quits or is
  // kicked.
  struct Step {
    const char* what;
    uint64_t user;
    uint32_t notice;  // 0: a data package from `user`
    size_t packages;  // taken so far
  } kSteps[] = {
      {"a stranger", 300, 0, 0},
      {"300 enters", 300, NAT_CHANNEL_NOTIFY_USER_ENTRY, 0},
      {"300 a member", 300, 0, 1},
      {"400 enters", 400, NAT_CHANNEL_NOTIFY_USER_ENTRY, 1},
      {"400 a member", 400, 0, 2},
      {"300 again", 300, 0, 3},
      {"300 quits", 300, NAT_CHANNEL_NOTIFY_USER_QUIT, 3},
      {"300 gone", 300, 0, 3},
      {"400 still a member", 400, 0, 4},
      {"400 kicked", 400, NAT_CHANNEL_NOTIFY_USER_KICKED, 4},
      {"400 gone", 400, 0, 4},
      {"300 enters again", 300, NAT_CHANNEL_NOTIFY_USER_ENTRY, 4},
      {"300 a member again", 300, 0, 5},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    FromRelay(a,
              step.notice == 0 ? NAT_CHANNEL_CMD_DATA : NAT_CHANNEL_CMD_NOTIFY,
              step.user, 100, step.notice);
    Settle({a});
    EXPECT_EQ(recorder_.Of("package").size(), step.packages);
  }
}

TEST_F(NatChannelTest, TheRelayEndsTheChannel) {
  // Each round opens a new channel and adds one end event and one end report, so after round
  // `reason` both lists hold `reason` entries.
  for (uint16_t reason : {1, 2}) {
    NatChannel* channel = Online4(100, 100, 0, "lobby");
    // Clears the relay's counts so that the check for quit notices covers this round's ending
    // alone.
    relay_->ClearReceived();
    ASSERT_TRUE(relay_->EndChannel(channel->channel_id(), reason));
    ASSERT_TRUE(RunUntil({channel}, [channel] { return !channel->active(); }));
    EXPECT_EQ(
        recorder_.Of("exception").back().c,
        reason == 1 ? kChannelExceptionEndByServer : kChannelExceptionProtocol);
    EXPECT_EQ(recorder_.Of("end").size(), reason);
    // No notice of the user's own end to a relay that ended it.
    EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_NOTIFY), 0u);
    const auto end = qos_.Of(kChannelEndQosId);
    ASSERT_EQ(end.size(), reason);
    EXPECT_EQ(end.back().int_values[3], 1);  // ended by the server
    EXPECT_EQ(end.back().int_values[4], reason);
  }
}

// A channel that hears nothing from its relay for ten ping intervals
// negotiates again on the same channel instead of ending (kind 12 once
// ended it for good, and the game's sends had no way out): the relay's
// answer puts it back online; through a relay silent for all the
// negotiation's tries it stays online, silent, and negotiates again at the
// relay's first answer once it is back (a ping's, well before ten more
// intervals).
TEST_F(NatChannelTest, ASilentRelayMakesTheChannelNegotiateAgain) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    NatChannel* channel = Online4(100, 100, 0, "lobby");
    const uint64_t id = channel->channel_id();
    // The relay's counters run on through both rounds, so later counts are taken relative to this
    // one.
    const size_t negotiations = relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ);
    ChannelRelaySwitches silent;
    silent.silent = true;
    relay_->SetSwitches(silent);
    const uint64_t t0 = now_;
    while (now_ < t0 + 99999) {
      now_ += 1000;
      // Stops one millisecond before ten intervals of 10 s. The channel must still be in state 4
      // there and negotiate at exactly 100000 ms.
      if (now_ > t0 + 99999) now_ = t0 + 99999;
      Pass(channel, 0);
    }
    EXPECT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_PING_REQ, 9, 2000));
    EXPECT_EQ(channel->state(), 4);
    if (answers) relay_->SetSwitches(ChannelRelaySwitches());
    now_ = t0 + 100000;
    Pass(channel, 0);
    EXPECT_TRUE(
        relay_->WaitFor(NAT_CHANNEL_CMD_NEG_REQ, negotiations + 1, 2000));
    if (answers) {
      ASSERT_TRUE(RunUntil({channel}, [&] { return channel->state() == 4; }));
      EXPECT_EQ(channel->channel_id(), id);
      EXPECT_TRUE(channel->active());
      EXPECT_TRUE(recorder_.Of("exception").empty());
      continue;
    }
    // Steps of 3001 ms run out one try each. The first request and its three repetitions make the
    // + 4 below, as in the failing first negotiation, but here the channel returns to state 4
    // instead of ending.
    for (int i = 0; i < 20 && channel->state() != 4; ++i) {
      now_ += 3001;
      Pass(channel, 0);
    }
    EXPECT_EQ(channel->state(), 4);
    EXPECT_TRUE(
        relay_->WaitFor(NAT_CHANNEL_CMD_NEG_REQ, negotiations + 4, 2000));
    relay_->SetSwitches(ChannelRelaySwitches());
    // Goes on until a fifth request shows up. Fifteen steps of a second are more than one ping
    // interval, so at least one ping leaves and its answer can set off the negotiation.
    for (int i = 0;
         i < 15 && relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ) == negotiations + 4;
         ++i) {
      now_ += 1000;
      Pass(channel, 20);
    }
    EXPECT_TRUE(
        relay_->WaitFor(NAT_CHANNEL_CMD_NEG_REQ, negotiations + 5, 2000));
    ASSERT_TRUE(RunUntil({channel}, [&] { return channel->state() == 4; }));
    EXPECT_TRUE(channel->active());
    EXPECT_TRUE(recorder_.Of("exception").empty());
  }
}

// The relay heard again after three ping intervals of silence (an outage
// shorter than the idle time-out, after which the NAT's mapping may have
// changed): the channel negotiates again at once; a shorter gap changes
// nothing.
TEST_F(NatChannelTest,
       TheRelayHeardAfterASilenceMakesTheChannelNegotiateAgain) {
  NatChannel* channel = Online4(100, 100, 0, "lobby");
  size_t negotiations = relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ);
  // One gap on each side of the limit of 30000 ms, both on the same channel, which is why the
  // baseline count is renewed at the end of each round.
  for (uint64_t gap_ms : {15000, 31000}) {
    SCOPED_TRACE(gap_ms);
    ChannelRelaySwitches silent;
    silent.silent = true;
    relay_->SetSwitches(silent);
    const uint64_t t0 = now_;
    while (now_ < t0 + gap_ms) {
      now_ += 1000;
      Pass(channel, 0);
    }
    relay_->SetSwitches(ChannelRelaySwitches());
    // The next ping is answered within the next ten seconds.
    const bool long_gap = gap_ms > 30000;
    for (int i = 0; i < 15; ++i) {
      now_ += 1000;
      Pass(channel, 20);
      // After the long gap the loop stops at the new request, so its answer is handled with the
      // clock standing still. After the short gap all fifteen steps run, giving an unwanted
      // negotiation time to appear.
      if (long_gap && relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ) > negotiations) {
        break;
      }
    }
    if (long_gap) {
      EXPECT_TRUE(
          relay_->WaitFor(NAT_CHANNEL_CMD_NEG_REQ, negotiations + 1, 2000));
    }
    ASSERT_TRUE(RunUntil({channel}, [&] { return channel->state() == 4; }))
        << channel->state();
    EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ),
              negotiations + (long_gap ? 1 : 0));
    negotiations = relay_->CountOf(NAT_CHANNEL_CMD_NEG_REQ);
  }
  EXPECT_TRUE(recorder_.Of("exception").empty());
}

TEST_F(NatChannelTest, StoppingTellsTheRelayOnce) {
  NatChannel* channel = Online4(100, 100, 0, "lobby");
  channel->Stop();
  // The quit is carried out by the passes: one after Stop is enough to tell the relay and leave
  // the channel inactive.
  Pass(channel);
  EXPECT_FALSE(channel->active());
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_NOTIFY, 1, 2000));
  const auto received = relay_->Received();
  size_t notices = 0;
  // Other commands, such as the negotiation request, are in the same list and are skipped; what is
  // counted is that exactly one notice was sent and that it was a quit.
  for (const auto& d : received) {
    if (d.command != NAT_CHANNEL_CMD_NOTIFY) continue;
    ++notices;
    EXPECT_EQ(d.notify_type, NAT_CHANNEL_NOTIFY_USER_QUIT);
    EXPECT_EQ(d.data_seq, 1u);
  }
  EXPECT_EQ(notices, 1u);
  ASSERT_EQ(recorder_.Of("end").size(), 1u);
  EXPECT_TRUE(relay_->Members(channel->channel_id()).empty());
}

TEST_F(NatChannelTest, PingDelays) {
  NatChannel* channel = Online4(100, 100, 0, "lobby");
  Pass(channel, 0);  // the ping timer starts
  now_ += 10001;
  // Not through Pass, which would also read the answer. It stays in the socket while the clock
  // moves 25 ms, and those become the measured delay.
  channel->OnTick();
  channel->RunState();  // a ping leaves; its answer is read later
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_PING_REQ, 1, 2000));
  now_ += 25;
  ASSERT_TRUE(
      RunUntil({channel}, [this] { return !recorder_.Of("ping").empty(); }));
  EXPECT_EQ(recorder_.Of("ping")[0].c, 25u);
  // An answer stamped after now: no delay.
  now_ += 10001;
  channel->OnTick();
  channel->RunState();
  ASSERT_TRUE(relay_->WaitFor(NAT_CHANNEL_CMD_PING_REQ, 2, 2000));
  // Now lies 5 s before the time the ping was sent. Unsigned subtraction would give a huge delay,
  // so the channel has to report 0.
  now_ -= 5000;
  ASSERT_TRUE(
      RunUntil({channel}, [this] { return recorder_.Of("ping").size() == 2; }));
  EXPECT_EQ(recorder_.Of("ping")[1].c, 0u);
}

// Runs on a timeline from t0: p1 at 0 s brings the first invitation, p2 follows at 2 s, p1 is
// dropped at 5 s after its five seconds of waiting, and p3 at 6 s brings the second invitation. p2
// would last until 7 s, but the clock stands at 6 s while the peer joins, so p2 and p3 are
// delivered.
TEST_F(NatChannelTest, APrivateChannelHoldsPackagesUntilThePeerJoins) {
  OnlineMgr* own = Online(100, true);
  OnlineMgr* peer = Online(200, true);
  NatChannel* a = Online4(100, 100, 0, kPrivateChannelUserData, own);
  const uint64_t t0 = now_;
  auto invites = [this] { return nat_->CountOf(10107); };
  HandOver(a, 200, "p1");
  ASSERT_TRUE(RunUntil({a}, [a] { return a->cached_package_count() == 1; }));
  own->OnTick();
  ASSERT_TRUE(nat_->WaitFor(10107, 1, 2000));
  now_ = t0 + 2000;
  HandOver(a, 200, "p2");
  ASSERT_TRUE(RunUntil({a}, [a] { return a->cached_package_count() == 2; }));
  own->OnTick();
  now_ = t0 + 5000;  // the first package's time is up
  Pass(a, 0);
  EXPECT_EQ(a->cached_package_count(), 1u);
  now_ = t0 + 6000;
  HandOver(a, 200, "p3");
  ASSERT_TRUE(RunUntil({a}, [a] { return a->cached_package_count() == 2; }));
  own->OnTick();
  ASSERT_TRUE(nat_->WaitFor(10107, 2, 2000));
  // Three packages but two invitations: repeated sends to the same absent user do not each invite
  // again.
  EXPECT_EQ(invites(), 2u);
  EXPECT_EQ(relay_->CountOf(NAT_CHANNEL_CMD_DATA), 0u);
  // The peer takes the invitation and joins: both packages left, in order.
  ASSERT_TRUE(PumpOnline(peer, [peer, a] {
    return peer->GetChannelInfo(a->channel_id(), nullptr);
  }));
  NatChannel* b =
      Online4(200, 100, a->channel_id(), kPrivateChannelUserData, peer);
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return recorder_.Of("package").size() == 2; }));
  const auto packages = recorder_.Of("package");
  EXPECT_EQ(packages[0].text, "p2");
  EXPECT_EQ(packages[1].text, "p3");
  EXPECT_EQ(a->cached_package_count(), 0u);
  // A private channel does not report who entered, only who left.
  EXPECT_TRUE(recorder_.Of("user").empty());
  b->Stop();
  ASSERT_TRUE(
      RunUntil({a, b}, [this] { return !recorder_.Of("user").empty(); }));
  EXPECT_EQ(recorder_.Of("user")[0].a, 100u);
  EXPECT_EQ(recorder_.Of("user")[0].b, 200u);
  // Change 1 is a quit; the kick in the lobby test above is reported as 2.
  EXPECT_EQ(recorder_.Of("user")[0].c, 1u);
}

TEST(ChannelStatsTest, DelaysAndLosses) {
  ChannelStats two;
  two.RecordPingSent(1);
  two.RecordPingSent(2);
  two.RecordPingDelay(1, 10);
  two.RecordPingDelay(2, 30);
  const ChannelStatistic& s = two.statistic();
  EXPECT_EQ(s.delay_avg, 20u);
  EXPECT_EQ(s.delay_min, 10u);
  EXPECT_EQ(s.delay_max, 30u);
  // Both delays lie 10 away from the average of 20, so the mean square is 100 and its root 10.
  EXPECT_EQ(s.delay_amp, 10u);

  ChannelStats six;
  for (uint32_t n = 1; n <= 6; ++n) six.RecordPingSent(n);
  // Ping 1 has already left the recent list when its answer comes. It still counts in the totals,
  // so the overall loss is (6 - 4) * 100 / 6 = 33.
  for (uint32_t n = 1; n <= 4; ++n) six.RecordPingDelay(n, 5);
  six.Summarize();
  EXPECT_EQ(six.statistic().lost_avg, 33u);
  // The recent five are 2 to 6, of which 2, 3 and 4 were answered.
  EXPECT_EQ(six.statistic().last_lost_avg, 40u);
  EXPECT_EQ(six.statistic().last_delay_avg, 5u);

  ChannelStats none;
  // With no pings at all the two loss figures differ: the recent one says 100, the overall one 0.
  none.Summarize();
  EXPECT_EQ(none.statistic().last_delay_avg, 0u);
  EXPECT_EQ(none.statistic().last_lost_avg, 100u);
  EXPECT_EQ(none.statistic().lost_avg, 0u);
}

}  // namespace
}  // namespace velk::service
