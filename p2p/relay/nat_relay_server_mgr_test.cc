// The relay server link against the relay server nodes of the stand-in on
// 127.0.0.2 and 127.0.0.3. The relay clock is the test's: it stands still
// while a request and its answer travel, and the link's ticks step it.
#include "p2p/relay/nat_relay_server_mgr.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/relay/nat_relay_mediator.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_session_pair_test_support.h"
#include "p2p/relay/relay_session_test_support.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/relay/velk_config.h"
#include "platform/socket_io.h"
#include "relay_svr_message.pb.h"
#include "sandbox/relay/relay_server_standin.h"
#include "sdk/common/log_lines_test_support.h"

namespace velk::service {
namespace {

using sandbox::RelayServerScript;

constexpr uint32_t kNodeIps[] = {0x0200007F, 0x0300007F};  // network order
constexpr uint64_t kUser = 77;
constexpr uint64_t kGame = 4200;

// The mediator's side: a ranked list of further nodes.
struct Notifier : RelaySvrOperationEvent {
  void RelaySvrOpFailed() override { ++failed; }
  void RelaySvrOpComplete() override { ++completed; }
  // The cursor `next` moves on only when `peek` is false, so a peek can ask whether a node is left
  // without using it up. `out` may be null, and a spent list returns false and leaves `out`
  // untouched.
  bool GetNextRelayServer(RelayNodeInfo* out, bool peek) override {
    if (next >= more.size()) return false;
    if (out != nullptr) *out = more[next];
    if (!peek) ++next;
    return true;
  }
  std::vector<RelayNodeInfo> more;
  size_t next = 0;
  int failed = 0;
  int completed = 0;
};

// Turns the notifications the tests care about into text lines such as "activated 7 0" (id,
// result). Tests compare the whole vector, so a missing, extra or reordered notification fails
// them too.
struct Callbacks : IP2PNetworkingCallback {
  void OnUserPackageReceived(uint64_t, uint64_t, const void*, uint32_t,
                             uint32_t, uint8_t) override {}
  void OnUserP2PRequestNotify(uint64_t, uint64_t, uint8_t) override {}
  void OnP2PNetworkingException(uint64_t local, uint64_t peer,
                                uint32_t kind) override {
    events.push_back("exception " + std::to_string(local) + " " +
                     std::to_string(peer) + " " + std::to_string(kind));
  }
  void OnVelkIdActivated(uint64_t id, uint32_t result) override {
    events.push_back("activated " + std::to_string(id) + " " +
                     std::to_string(result));
  }
  void OnVelkIdDeactivated(uint64_t id, uint32_t result) override {
    events.push_back("deactivated " + std::to_string(id) + " " +
                     std::to_string(result));
  }
  std::vector<std::string> events;
};

// Items for the link's queue, recording their runs.
struct Item : NatOperationItem {
  Item(bool done, std::vector<std::string>* runs, std::string name)
      : done(done), runs(runs), name(std::move(name)) {}
  // The return value decides the item's future: true lets the link drop it, false keeps it pending
  // for the next wake-up.
  bool ProcessIt(INatRelayServerMgr*) override {
    runs->push_back(name);
    return done;
  }
  bool done;
  std::vector<std::string>* runs;
  std::string name;
};

// The session manager, counting the link's calls of it.
struct CountingSessMgr : NatRelaySessMgr {
  // Totals since the session manager was made, except comm_info_start_ms, which holds the last
  // time handed over.
  struct Counts {
    uint32_t p2p_packages = 0;
    uint32_t relay_logins = 0;
    uint32_t comm_infos = 0;
    uint64_t comm_info_start_ms = 0;
    uint32_t nat_checks = 0;
  };
  using NatRelaySessMgr::NatRelaySessMgr;
  // Like the other overrides here, it counts and then runs the real method, so the link under test
  // still works with a real session manager.
  bool FillCommInfo(RelayClientCommInfo* info) override {
    ++counts_.comm_infos;
    return NatRelaySessMgr::FillCommInfo(info);
  }
  void SetCommInfoStart(uint64_t now_ms) override {
    counts_.comm_info_start_ms = now_ms;
    NatRelaySessMgr::SetCommInfoStart(now_ms);
  }
  void OnRelayLogin() override {
    ++counts_.relay_logins;
    NatRelaySessMgr::OnRelayLogin();
  }
  void StartNatCheck() override {
    ++counts_.nat_checks;
    NatRelaySessMgr::StartNatCheck();
  }
  void DispatchP2PPackage(const uint8_t* data, uint32_t length, uint32_t ip,
                          uint16_t port) override {
    ++counts_.p2p_packages;
    NatRelaySessMgr::DispatchP2PPackage(data, length, ip, port);
  }
  const Counts& counts() const { return counts_; }
  Counts counts_;
};

struct Items : OperationItemSource {
  // Splicing moves the nodes out of `queued` and leaves it empty, so an item is handed over once.
  // From then on the link owns it and must keep those that are not done.
  void TakeOperationItems(OperationItemList* items) override {
    items->clear();
    items->splice(items->end(), queued);
  }
  OperationItemList queued;
};

class RelayServerLinkTest : public ::testing::Test {
 protected:
  RelayServerLinkTest() : config("") {}

  // Nodes 1 and 2 (node ids) on the two addresses; the link is made for
  // node 1, node 2 is offered as the next when `with_next`.
  void Make(const RelayServerScript& first,
            const RelayServerScript& second = {}, bool with_next = false) {
    for (size_t i = 0; i < 2; ++i) {
      RelayNodeInfo node;
      node.node_id = static_cast<uint32_t>(i + 1);
      node.ip = __builtin_bswap32(kNodeIps[i]);
      // Port 0 is passed in and the port to use comes back, so a test must read it from `nodes`.
      // Zero as the result means failure.
      node.port = standin.AddNode(kNodeIps[i], 0, i == 0 ? first : second);
      // A failed ASSERT in a helper leaves the helper only; the calling test goes on.
      ASSERT_NE(node.port, 0);
      nodes.push_back(node);
    }
    standin.Start();
    RelayMgr::Options options;
    options.factory = UnavailableRelayComponents();
    relay = RelayMgr::Create(options);
    // Env() is evaluated here, so settings it copies, such as arrival_stamps, must be in place
    // before Make is called.
    link = std::make_unique<NatRelayServerMgr>(relay.get(), Env());
    if (with_next) notifier.more.push_back(nodes[1]);
    link->SetNotifier(&notifier);
    link->SetCallbacks({&callbacks});
  }
  // Drops the link and the nodes of a table's previous case, so the next
  // case's Make starts from none.
  void EndCase() {
    link.reset();
    standin.Stop();
    nodes.clear();
  }
  // The test's clock, settings, identity and QoS context, its item queue
  // and a session manager it can look into.
  RelayServerLinkEnv Env() {
    // The callbacks capture the fixture and the pointers lead to its members, so the link must not
    // outlive the fixture.
    RelayServerLinkEnv env;
    // Read through a callback, so the link sees a step of `now` at its next call without being
    // told.
    env.now_ms = [this] { return now; };
    env.config = &config;
    env.user_id = [] { return kUser; };
    env.game_id = [] { return kGame; };
    env.qos = &qos;
    env.items = &items;
    env.arrival_stamps = arrival_stamps;
    env.make_sessions = [this](NatRelayServerMgr* link) {
      auto made = std::make_unique<CountingSessMgr>(
          link, TestRelaySessionEnv([this] { return now; }, &config, &qos,
                                    &connections));
      // Only an observer's pointer: the link owns the manager, so `sessions` dangles once the link
      // is reset, until the next link makes its own.
      sessions = made.get();
      return made;
    };
    return env;
  }
  ~RelayServerLinkTest() override {
    if (link) link->Stop();
    standin.Stop();
  }

  // Waits until the stand-in has read `count` requests and handled every
  // datagram sent to it (the count alone may stand from an earlier case of
  // a table), then reads what came back on both sockets.
  void Pump(size_t count) {
    // The limit runs on real time because the relay clock stands still here. When it passes, Pump
    // simply goes on, and the caller's own checks show what is missing.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((standin.requests().size() < count || !standin.Idle()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Read(30);
  }
  // Reads the sockets for about `ms`.
  void Read(int ms) {
    // Measured in real time as well; `now` does not move, so answers read here are handled at the
    // same relay time at which their requests left.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      const platform::SocketHandle s = link->server_socket();
      // A link that failed has closed its socket, possibly in the middle of this loop, so the
      // handle is fetched anew on each round.
      if (s == platform::kInvalidSocket) return;
      // A short wait keeps the loop close to `ms`. Its result is not looked at: OnReadable is
      // called even when nothing came.
      platform::WaitSocket(s, platform::SocketWaitFor::kRead, 5);
      link->OnReadable(s);
    }
  }
  void Step(uint64_t ms) {
    // The clock moves before the tick, so the link's own reading of the time already includes the
    // `ms` it is told have passed.
    now += ms;
    link->OnUpdate(ms);
  }
  // One tick when the link says it is due, as the worker gives it.
  void StepToDue() {
    const uint64_t due = link->MsUntilDue();
    ASSERT_NE(due, kRelayNothingDue);
    // At least 1 ms, so that a due time of 0 still moves the clock and the callers' loops, which
    // are bounded by that clock, come to an end.
    Step(std::max<uint64_t>(due, 1));
  }
  // Started on node 1 and logged in.
  void LogIn() {
    ASSERT_TRUE(link->Start(nodes[0], 0x0100007F));
    // The login is the first request a fresh link sends, and Pump also reads its answer. Later
    // counts in the tests therefore start at 2 for the first heartbeat.
    Pump(1);
    ASSERT_EQ(link->state(), INatRelayServerMgr::kStateCommunicating);
  }
  // Ticks of `step` ms until the stand-in has read `count` requests: the
  // clock then, or 0.
  uint64_t StepUntilRequests(size_t count, uint64_t step, uint64_t limit_ms) {
    // The result is only as fine as `step`: a heartbeat due at 5000 ms is seen at exactly 5000
    // with steps of 500 or 1000. Running out of `limit_ms` gives 0, which no real time can equal
    // because the clock starts at 100000.
    for (uint64_t spent = 0; spent < limit_ms; spent += step) {
      Step(step);
      // The tick sent on the test's thread, so what it sent already waits in
      // the stand-in's socket: wait until the stand-in has handled all of it
      // (a busy machine can take a while), not for a guessed time.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (standin.requests().size() < count && !standin.Idle() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (standin.requests().size() >= count) {
        // The answer is read before the clock moves again, so the measured delay holds only what
        // the script adds, not the test's own running time.
        Read(10);
        return now;
      }
    }
    return 0;
  }
  std::vector<Json::Value> Requests(int cmd) {
    std::vector<Json::Value> out;
    for (const Json::Value& line : pair_test::StandInRequests(standin)) {
      if (line["cmd"].asInt() == cmd) out.push_back(line);
    }
    return out;
  }

  sandbox::RelayServerStandIn standin;
  std::vector<RelayNodeInfo> nodes;
  VelkConfig config;
  // Relay time in ms, moved by the tests alone. It starts well above 0 so that 0 can stand for
  // "did not happen", as in StepUntilRequests.
  uint64_t now = 100000;
  // Copied into the link's environment by Env, so setting it after Make has no effect on that
  // link.
  bool arrival_stamps = false;
  RelayQosContext qos{[this] { return now; }};
  // Collects reports for the whole test, across the cases of a table, so such tests compare
  // against an earlier count.
  ScopedQosRecorder reports;
  Items items;
  Notifier notifier;
  Callbacks callbacks;
  std::shared_ptr<RelayMgr> relay;
  rtrans::ConnectionMgr connections{
      [this] { return static_cast<uint32_t>(now); }};
  CountingSessMgr* sessions = nullptr;
  // Declared last and so destroyed first, while the clock, callbacks, connections and queue it
  // points to still exist.
  std::unique_ptr<NatRelayServerMgr> link;
};

TEST_F(RelayServerLinkTest, SilentServerGetsFiveLoginsAndTimesOutAtTenSeconds) {
  RelayServerScript silent;
  silent.silent = true;
  Make(silent);
  const uint64_t start = now;
  ASSERT_TRUE(link->Start(nodes[0], 0));
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateLogin);
  Pump(1);
  // The 0 is the login that Start itself sent; the loop adds the repeats.
  std::vector<uint64_t> sent_at = {0};
  uint64_t failed_at = 0;
  while (now - start < 20000 && failed_at == 0) {
    Step(250);
    if (link->state() == INatRelayServerMgr::kStateFailed) failed_at = now;
    // A request due on this tick already waits in the stand-in's socket.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Requests(10201).size() == sent_at.size() && !standin.Idle() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (Requests(10201).size() > sent_at.size()) sent_at.push_back(now - start);
  }
  // The repeats stop after the fifth login at 4000 ms. The link then waits in silence until 10000
  // ms before it fails.
  EXPECT_EQ(sent_at, (std::vector<uint64_t>{0, 1000, 2000, 3000, 4000}));
  EXPECT_EQ(failed_at - start, 10000u);
  EXPECT_EQ(notifier.failed, 1);
  Read(20);
  EXPECT_EQ(Requests(10201).size(), 5u);
  const std::vector<QosItem> logins = reports.Of(kQosRelaySvrLoginId);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].int_values[0], NatRelayServerMgr::kFailTimeout);
  EXPECT_EQ(logins[0].int_values[7], 1) << "no other server: final";
}

// Runs one login per way of failing and checks the report: value 0 is the link's reason, value 1
// the server's result code, value 7 whether this was the last server. When the answer could not be
// read, there is no result code and value 1 stays 0.
TEST_F(RelayServerLinkTest, LoginFailuresReportTheirReason) {
  struct Case {
    const char* name;
    uint32_t login_result;
    bool bad_head;
    bool with_next;
    int32_t reason;
    int32_t err_code;
    int32_t final_flag;
  } kCases[] = {
      {"refused", 200, false, false, NatRelayServerMgr::kFailRefused, 200, 1},
      {"refused, another server left", 5, false, true,
       NatRelayServerMgr::kFailRefused, 5, 0},
      {"result 12 does not parse", 12, false, false,
       NatRelayServerMgr::kFailParse, 0, 1},
      {"bad head", 0, true, false, NatRelayServerMgr::kFailHead, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    EndCase();
    // Clears the failure count and also the further node offered by the second case, which would
    // otherwise turn the final flag of the following cases to 0. The object stays in place, so
    // pointers to it remain valid.
    notifier = Notifier();
    RelayServerScript script;
    script.login_result = c.login_result;
    script.bad_head = c.bad_head;
    // Reports of earlier cases are still in the recorder, so this case may add exactly one to what
    // was there.
    const size_t before = reports.Of(kQosRelaySvrLoginId).size();
    Make(script, {}, c.with_next);
    ASSERT_TRUE(link->Start(nodes[0], 0));
    Pump(1);
    // Even with another server on offer, a refused login ends in the failed state: the link tells
    // its notifier and does not move on by itself. A link that loses its heartbeats after a login
    // does move on.
    EXPECT_EQ(link->state(), INatRelayServerMgr::kStateFailed);
    EXPECT_EQ(notifier.failed, 1);
    const std::vector<QosItem> logins = reports.Of(kQosRelaySvrLoginId);
    ASSERT_EQ(logins.size(), before + 1);
    EXPECT_EQ(logins.back().int_values[0], c.reason);
    EXPECT_EQ(logins.back().int_values[1], c.err_code);
    EXPECT_EQ(logins.back().int_values[7], c.final_flag);
    if (c.reason == NatRelayServerMgr::kFailRefused) {
      // The refusal's address is still taken.
      EXPECT_EQ(link->client_addr().client_ip(), 0x7F000001u);
      EXPECT_NE(link->client_addr().client_port(), 0u);
    }
    EXPECT_EQ(link->server_socket(), platform::kInvalidSocket);
  }
}

TEST_F(RelayServerLinkTest, LoginCarriesTheUserKeyAndAnUpperCaseGuid) {
  Make({});
  LogIn();
  const std::vector<Json::Value> logins = Requests(10201);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["user_id"].asUInt64(), kUser);
  EXPECT_EQ(logins[0]["game_id"].asUInt64(), kGame);
  const std::string guid = logins[0]["guid"].asString();
  // The character class has no lower-case letters, so a GUID in lower case fails the match.
  EXPECT_TRUE(std::regex_match(
      guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                       "[0-9A-F]{12}")))
      << guid;
  // The QoS context must hold the same GUID that went to the server, or reports could not be
  // matched to the login.
  EXPECT_EQ(qos.login_guid(), guid);
}

// A successful login publishes the link's wake-up address to the relay manager, activates the
// local id and starts the session manager's NAT check, all without a callback to the application.
TEST_F(RelayServerLinkTest, ALoggedInLinkActivatesTheLocalIdQuietly) {
  Make({});
  EXPECT_FALSE(relay->wake_enabled());
  LogIn();
  EXPECT_TRUE(relay->wake_enabled());
  EXPECT_EQ(relay->notify_ip(), __builtin_bswap32(0x7F000001));
  EXPECT_EQ(relay->notify_port(), link->notify_port());
  EXPECT_TRUE(link->id_mgr()->IsActivated(kUser, nullptr));
  EXPECT_TRUE(callbacks.events.empty());
  // Counted here and again after the second login answer, which must not start another check.
  EXPECT_EQ(sessions->counts().nat_checks, 1u);
  EXPECT_EQ(sessions->counts().comm_info_start_ms, now);
  EXPECT_NE(link->local_port(), 0);
  const std::vector<QosItem> logins = reports.Of(kQosRelaySvrLoginId);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].int_values[0], 0);
  EXPECT_EQ(logins[0].int_values[6], 0) << "first login";
  // A second login answer, now that the link communicates, changes nothing.
  RelayUserLoginRsp again;
  again.set_result(RELAY_ERR_CS_SUCC);
  again.mutable_user()->set_user_id(kUser);
  again.mutable_user()->set_game_id(kGame);
  again.set_guid("");
  again.set_token(1);
  uint8_t package[256];
  const int n =
      DoPackPkg<RELAY_CMD_USER_LOGIN_RSP>(again, package, sizeof package);
  // Handed over directly, without a socket. The sender is given as node 1 in network order, so the
  // packet counts as coming from the link's own server.
  link->HandlePackageRecveied(package, static_cast<uint32_t>(n), kNodeIps[0],
                              __builtin_bswap16(nodes[0].port));
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateCommunicating);
  EXPECT_EQ(reports.Of(kQosRelaySvrLoginId).size(), 1u);
  EXPECT_EQ(sessions->counts().nat_checks, 1u);
}

// Checks that a heartbeat leaves every 5000 ms after the login, numbered from 1, stamped with the
// link's clock and carrying the session manager's information and the login token.
TEST_F(RelayServerLinkTest, HeartbeatsEveryIntervalWithSequenceAndCommInfo) {
  RelayServerScript lagging;
  // The clock stands still between request and answer, so a delay can only come from the script:
  // the echoed time lies 30 ms back and each answer measures as 30 ms.
  lagging.echo_lag_ms = 30;
  Make(lagging);
  LogIn();
  const uint64_t login = now;
  std::vector<uint64_t> at;
  // Request 1 was the login, so requests 2 to 4 are the first three heartbeats.
  for (size_t n = 2; n <= 4; ++n) {
    const uint64_t when = StepUntilRequests(n, 500, 20000);
    ASSERT_NE(when, 0u);
    at.push_back(when - login);
  }
  EXPECT_EQ(at, (std::vector<uint64_t>{5000, 10000, 15000}));
  const std::vector<Json::Value> beats = Requests(10205);
  ASSERT_EQ(beats.size(), 3u);
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i]["seq"].asUInt(), i + 1);
    EXPECT_EQ(beats[i]["time_ms"].asUInt64(), login + at[i]);
    EXPECT_TRUE(beats[i]["comm_info"].asBool());
    EXPECT_TRUE(beats[i]["token_ok"].asBool());
  }
  uint16_t mean = 0;
  uint16_t amplitude = 0;
  EXPECT_EQ(link->heartbeat_delay().total_count(), 3u);
  // Too few samples for a mean yet; their sum shows the 30 ms each.
  EXPECT_EQ(link->heartbeat_delay().TotalStats(&mean, &amplitude),
            DelayStats::kTooFewSamples);
  // Three answers of 30 ms make 90.
  EXPECT_EQ(link->heartbeat_delay().total_sum(), 90u);
  EXPECT_EQ(qos.relay_heartbeat.node_id, 1u);
  EXPECT_EQ(sessions->counts().comm_infos, 3u);
}

// A delay becomes a sample only inside the range: 30 ms counts, while 2000 ms is already too long
// and an echoed time ahead of the clock is dropped.
TEST_F(RelayServerLinkTest, HeartbeatDelaysOutsideTheRangeAreNoSamples) {
  struct Case {
    const char* name;
    uint64_t lag;
    uint64_t ahead;
    uint64_t samples;
  } kCases[] = {
      {"30 ms", 30, 0, 1},
      {"a time from the future", 0, 100, 0},
      {"2000 ms", 2000, 0, 0},
      // Cut to 16 bits this would read as 30 ms.
      {"65566 ms", 65536 + 30, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EndCase();
    RelayServerScript script;
    script.echo_lag_ms = c.lag;
    script.echo_ahead_ms = c.ahead;
    Make(script);
    LogIn();
    // One heartbeat falls within the 6000 ms, at 5000, so the sample count is 1 or 0. Each case
    // has a fresh link, whose statistics start empty.
    ASSERT_NE(StepUntilRequests(2, 1000, 6000), 0u);
    EXPECT_EQ(link->heartbeat_delay().total_count(), c.samples);
  }
}

// Repeated answers are not filtered: two heartbeats answered twice give 2 x 2 = 4 samples. What
// decides is the time an answer echoes, not which heartbeat was sent last.
TEST_F(RelayServerLinkTest, DuplicateAndLateAnswersAreMeasuredByTheirOwnTime) {
  struct Case {
    const char* name;
    bool duplicates;
    bool late;
    uint64_t samples;  // after two heartbeats
  } kCases[] = {
      {"each answer twice", true, false, 4},
      // The answer to the first arrives after the second was sent: 5000 ms.
      {"each answer one behind", false, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EndCase();
    RelayServerScript script;
    script.duplicate_answers = c.duplicates;
    script.late_answers = c.late;
    Make(script);
    LogIn();
    // Waits for the first heartbeat and then the second; a single wait for request 3 would exceed
    // the 6000 ms limit, as it leaves only at 10000.
    ASSERT_NE(StepUntilRequests(2, 1000, 6000), 0u);
    ASSERT_NE(StepUntilRequests(3, 1000, 6000), 0u);
    Read(20);
    EXPECT_EQ(link->heartbeat_delay().total_count(), c.samples);
    EXPECT_EQ(link->state(), INatRelayServerMgr::kStateCommunicating);
  }
}

// A heartbeat answer that waited in the socket for a later read (the worker
// leaves the socket to the game's frames) measures the server's 30 ms, not
// the wait: its delay counts from the datagram's arrival.
TEST_F(RelayServerLinkTest, AHeartbeatAnswerReadLateCountsFromItsArrival) {
  struct Case {
    const char* name;
    uint64_t unread_ms;
  } kCases[] = {
      {"read at once", 0},
      {"read 200 ms after it came", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EndCase();
    // Must come before Make, which copies the flag into the link.
    arrival_stamps = true;
    RelayServerScript lagging;
    lagging.echo_lag_ms = 30;
    Make(lagging);
    LogIn();
    const uint64_t samples = link->heartbeat_delay().total_count();
    // The heartbeat leaves; its answer is in the socket once the stand-in
    // has handled the request.
    Step(config.relay_svr_heartbeat_inter);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Pump is not used here because it would read the answer at once; this loop only waits until
    // the answer has been sent.
    while ((standin.requests().size() < 2 || !standin.Idle()) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GE(standin.requests().size(), 2u);
    if (c.unread_ms != 0) {
      // The real wait and the step of the relay clock are of equal length, so the datagram's
      // arrival stamp and the test's clock stay comparable.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.unread_ms));
      Step(c.unread_ms);
    }
    Read(10);
    ASSERT_EQ(link->heartbeat_delay().total_count(), samples + 1);
    // The stamp and the test's clock part by the moments of the handling.
    EXPECT_GE(link->heartbeat_delay().total_sum(), 20u);
    // The expected value is 30 ms with some room either way. If the 200 ms in the socket were
    // counted, the sum would be about 230 and break this limit.
    EXPECT_LE(link->heartbeat_delay().total_sum(), 60u);
  }
}

// An answer with a changed address replaces the one learnt at login, here with a port one higher.
// An answer without an address leaves the known one in place.
TEST_F(RelayServerLinkTest, HeartbeatAnswersUpdateTheClientAddress) {
  struct Case {
    const char* name;
    sandbox::HeartbeatAddr addr;
    int port_change;
  } kCases[] = {
      {"changed", sandbox::HeartbeatAddr::kChanged, 1},
      {"missing", sandbox::HeartbeatAddr::kMissing, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EndCase();
    RelayServerScript script;
    script.heartbeat_addr = c.addr;
    Make(script);
    LogIn();
    const uint32_t port = link->client_addr().client_port();
    ASSERT_NE(StepUntilRequests(2, 1000, 6000), 0u);
    EXPECT_EQ(link->client_addr().client_port(), port + c.port_change);
  }
}

// After 60 s without a heartbeat answer the link logs out of node 1 and logs in at node 2 by
// itself, without passing through the failed state. It keeps the socket but takes a new login
// GUID.
TEST_F(RelayServerLinkTest, LostHeartbeatsMoveTheLoginToTheNextNode) {
  Make({}, {}, true);
  LogIn();
  const platform::SocketHandle socket = link->server_socket();
  const std::string first_guid = link->login_guid();
  RelayServerScript deaf;
  // Takes effect from the next millisecond on, so the login just answered stands and the
  // heartbeats that follow get no answer.
  deaf.heartbeat_silent_from_ms = now + 1;
  standin.SetScript(0, deaf);
  // 59 ticks bring the silence to 59 s, one tick short of the limit, to show that the link does
  // not give up early.
  for (int i = 0; i < 59; ++i) Step(1000);
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateCommunicating);
  Step(1000);  // 60 s without an answer
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateLogin);
  EXPECT_EQ(link->server().node_id, 2u);
  EXPECT_EQ(link->server_socket(), socket);
  EXPECT_NE(link->login_guid(), first_guid);
  // The session manager is told once the new server has accepted the login, not when the move
  // begins; the count turns to 1 further down.
  EXPECT_EQ(sessions->counts().relay_logins, 0u);
  const size_t seen = standin.requests().size();
  Pump(seen + 2);  // the logout and the new login
  const std::vector<Json::Value> logouts = Requests(10203);
  ASSERT_EQ(logouts.size(), 1u);
  // The logout goes to the old server, index 0, with that server's token, although the link
  // already points to node 2.
  EXPECT_EQ(logouts[0]["node"].asInt(), 0);
  EXPECT_TRUE(logouts[0]["token_ok"].asBool());
  const std::vector<QosItem> logout_reports = reports.Of(kQosRelaySvrLogoutId);
  ASSERT_EQ(logout_reports.size(), 1u);
  EXPECT_EQ(logout_reports[0].int_values[0],
            NatRelayServerMgr::kLogoutHeartbeatLost);
  const std::vector<Json::Value> logins = Requests(10201);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1]["node"].asInt(), 1);
  EXPECT_EQ(logins[1]["guid"].asString(), link->login_guid());
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateCommunicating);
  EXPECT_EQ(sessions->counts().relay_logins, 1u);
  // Value 6 tells a first login (0) from a later one (1).
  EXPECT_EQ(reports.Of(kQosRelaySvrLoginId).back().int_values[6], 1)
      << "a re-login";
}

// The same silence with no node on offer: the link fails, tells the notifier once and closes its
// socket.
TEST_F(RelayServerLinkTest, LostHeartbeatsWithoutANextNodeFailTheLink) {
  Make({});
  LogIn();
  RelayServerScript deaf;
  deaf.heartbeat_silent_from_ms = now + 1;
  standin.SetScript(0, deaf);
  for (int i = 0; i < 60; ++i) Step(1000);
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateFailed);
  EXPECT_EQ(notifier.failed, 1);
  EXPECT_EQ(link->server_socket(), platform::kInvalidSocket);
  // Reason 7 fails a login that had succeeded: no login report.
  EXPECT_EQ(reports.Of(kQosRelaySvrLoginId).size(), 1u);
}

// Ticked only when it says it is due, as the worker does, the link keeps
// its login repeats and time-out, its heartbeats, their statistics' cycles
// and their time-out.
TEST_F(RelayServerLinkTest, TickedOnlyWhenDueTheLinkKeepsItsTimers) {
  RelayServerScript silent;
  silent.silent = true;
  Make(silent);
  uint64_t start = now;
  ASSERT_TRUE(link->Start(nodes[0], 0));
  std::vector<uint64_t> ticks;
  while (link->state() == INatRelayServerMgr::kStateLogin &&
         now - start < 20000) {
    StepToDue();
    ticks.push_back(now - start);
  }
  // After the fifth login nothing is due until the time-out, so the link asks for a single tick
  // 6000 ms later.
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1000, 2000, 3000, 4000, 10000}));
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateFailed);
  Pump(5);
  EXPECT_EQ(Requests(10201).size(), 5u);
  // The second half runs a new link on a node that answers the login and no heartbeats. The clock
  // goes on from where it was, so `start` is taken again.
  EndCase();

  Make({});
  LogIn();
  start = now;
  RelayServerScript deaf;
  deaf.heartbeat_silent_from_ms = now + 1;
  standin.SetScript(0, deaf);
  size_t steps = 0;
  // The 70000 ms bound only keeps a link that never fails from looping forever.
  while (link->state() == INatRelayServerMgr::kStateCommunicating &&
         now - start < 70000) {
    StepToDue();
    ++steps;
  }
  EXPECT_EQ(now - start, 60000u);
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateFailed);
  // A cycle a second, each judged 200 ms after it closed (counted from the
  // first heartbeat on): no cycle stretched to the next heartbeat, and two
  // ticks a second.
  EXPECT_EQ(link->heartbeat_loss().cur(), 59u);
  // The first heartbeat leaves at 5 s and the link fails at 60 s, which leaves 60 - 5 = 55 cycles.
  EXPECT_EQ(link->heartbeat_loss().closed_count(), 55u);
  // 119 fits 60 ticks on the full seconds plus 59 ticks 200 ms after them, the last second ending
  // in the time-out.
  EXPECT_EQ(steps, 119u);
  Pump(1 + 11 + 1);  // the login, a heartbeat each 5 s, the logout
  const std::vector<Json::Value> beats = Requests(10205);
  // Heartbeats leave at 5, 10 and so on up to 55 s, which makes 11. At 60 s the time-out takes the
  // place of a twelfth.
  ASSERT_EQ(beats.size(), 11u);
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i]["time_ms"].asUInt64(), start + 5000 * (i + 1)) << i;
  }
}

// An empty datagram on the notify socket is the wake-up that makes the link fetch and run its
// queued items, provided it comes from 127.0.0.1.
TEST_F(RelayServerLinkTest, EmptyDatagramsFromLoopbackRunTheItems) {
  Make({});
  LogIn();
  std::vector<std::string> runs;
  items.queued.push_back(std::make_unique<Item>(false, &runs, "stays"));
  items.queued.push_back(std::make_unique<Item>(true, &runs, "done"));
  const uint16_t notify = link->notify_port();
  // `runs` is the whole record so far, not what one case adds. The third case adds only "stays",
  // because "done" returned true and left the queue.
  struct Case {
    uint32_t from;  // network order
    std::vector<std::string> runs;
  } kCases[] = {
      {kNodeIps[1], {}},  // not a wake-up: logged only
      {__builtin_bswap32(0x7F000001), {"stays", "done"}},
      {__builtin_bswap32(0x7F000001), {"stays", "done", "stays"}},
  };
  for (const Case& c : kCases) {
    // Binding to the case's address sets the source address the link sees, which is what the cases
    // differ in.
    const platform::SocketHandle sender =
        platform::BindUdp(c.from, 0, nullptr, nullptr);
    ASSERT_NE(sender, platform::kInvalidSocket);
    int error = 0;
    platform::SendToIpv4(sender, "", 0, __builtin_bswap32(0x7F000001), notify,
                         &error);
    platform::WaitSocket(link->notify_socket(), platform::SocketWaitFor::kRead,
                         200);
    link->OnReadable(link->notify_socket());
    platform::CloseSocket(sender);
    EXPECT_EQ(runs, c.runs);
  }
  // "stays" returned false both times and is still held by the link.
  EXPECT_EQ(link->pending_item_count(), 1u);
}

// One OnReadable call takes at most 51 datagrams and leaves the rest in the socket, so a flood
// cannot hold up the caller without end. Of 60 sent, the first call takes 51 and the second the
// remaining 9.
TEST_F(RelayServerLinkTest, OtherSendersGoToTheDirectDispatchFiftyOneAtATime) {
  RelayServerScript silent;
  silent.silent = true;
  Make(silent);
  ASSERT_TRUE(link->Start(nodes[0], 0));
  uint32_t bound = 0;
  uint16_t port = 0;
  // The port the link's server socket is bound to, needed to send to it from an address that is
  // not its server.
  ASSERT_TRUE(platform::LocalAddressIpv4(link->server_socket(), &bound, &port,
                                         nullptr));
  // A valid login answer, but from another address: never the command
  // dispatch.
  RelayUserLoginRsp answer;
  answer.set_result(RELAY_ERR_CS_SUCC);
  answer.mutable_user()->set_user_id(kUser);
  answer.mutable_user()->set_game_id(kGame);
  answer.set_guid("");
  uint8_t package[256];
  const int n =
      DoPackPkg<RELAY_CMD_USER_LOGIN_RSP>(answer, package, sizeof package);
  const platform::SocketHandle sender =
      platform::BindUdp(kNodeIps[1], 0, nullptr, nullptr);
  int error = 0;
  for (int i = 0; i < 60; ++i) {
    platform::SendToIpv4(sender, package, static_cast<size_t>(n),
                         __builtin_bswap32(0x7F000001), port, &error);
  }
  // Gives the datagrams time to be queued, so that the first read finds more than its limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  link->OnReadable(link->server_socket());
  EXPECT_EQ(sessions->counts().p2p_packages, 51u);
  link->OnReadable(link->server_socket());
  EXPECT_EQ(sessions->counts().p2p_packages, 60u);
  // The packets were valid login answers, so had one reached the command dispatch the link would
  // have left this state.
  EXPECT_EQ(link->state(), INatRelayServerMgr::kStateLogin);
  platform::CloseSocket(sender);
}

// Adding users needs a finished login and is refused with false before that, sending nothing;
// removing users is sent even while the login is unanswered.
TEST_F(RelayServerLinkTest, UserListsFollowTheLinkState) {
  RelayServerScript silent;
  silent.silent = true;
  Make(silent);
  ASSERT_TRUE(link->Start(nodes[0], 0));
  Pump(1);
  EXPECT_FALSE(link->MakeAppendUsersReq({7})) << "not while logging in";
  EXPECT_TRUE(link->MakeRemoveUsersReq({7})) << "removals go in any state";
  // Two requests: the login and the removal.
  Pump(2);
  ASSERT_EQ(Requests(10209).size(), 1u);
  EXPECT_EQ(Requests(10209)[0]["users"][0].asUInt64(), 7u);
  EXPECT_TRUE(Requests(10207).empty());
}

TEST_F(RelayServerLinkTest, OnlyUsersTheServerAcceptedBecomeActivated) {
  RelayServerScript script;
  script.user_results[8] = RELAY_ERR_CS_USER_NUM_FULL;
  Make(script);
  LogIn();
  // An empty set counts as success although nothing is sent.
  EXPECT_TRUE(link->MakeAppendUsersReq({}));
  link->id_mgr()->AddVelkId(7);
  link->id_mgr()->AddVelkId(8);
  // The login plus one request for each of the two ids.
  Pump(3);
  EXPECT_EQ(Requests(10207).size(), 2u) << "the empty set sent nothing";
  EXPECT_EQ(callbacks.events, std::vector<std::string>{"activated 7 0"});
  EXPECT_TRUE(link->id_mgr()->IsActivated(7, nullptr));
  bool pending = false;
  // A refusal is not final at once: 8 is not activated but still pending, and no callback has come
  // for it.
  EXPECT_FALSE(link->id_mgr()->IsActivated(8, &pending));
  EXPECT_TRUE(pending);
  // Refused on every attempt, 8 fails when they run out.
  for (int i = 0; i < 40 && callbacks.events.size() < 2; ++i) {
    // At most 40 steps of 20 ms, or 800 ms of relay time, for the repeated attempts to run out.
    Step(20);
    Read(5);
  }
  EXPECT_EQ(callbacks.events,
            (std::vector<std::string>{"activated 7 0", "deactivated 8 1"}));
}

TEST_F(RelayServerLinkTest, TheLoginTokenIsInNoLogLine) {
  // Filled while the link runs and read by the check of the log text afterwards, so it has to live
  // outside both functions.
  uint64_t token = 0;
  velk::testing::ExpectLogLinesOfFreshProcess(
      0,
      [this, &token] {
        Make({});
        LogIn();
        link->id_mgr()->AddVelkId(7);
        Pump(2);
        // The third request is the first heartbeat, so the log covers login, adding a user,
        // heartbeat and stop, the steps that handle the token.
        ASSERT_NE(StepUntilRequests(3, 1000, 6000), 0u);
        token = standin.token_of(0, kUser);
        ASSERT_NE(token, 0u);
        link->Stop();
      },
      [&token](const std::string& text) {
        // Proves that the log holds the lines of interest; with an empty log the searches below
        // would pass without showing anything.
        ASSERT_NE(text.find("MakeHeartbeatReq"), std::string::npos);
        ASSERT_NE(text.find("OnLoginRsp, received success"), std::string::npos);
        // The token could be printed in decimal or in hex of either case, so all three are
        // searched for. 40 characters hold the longest, 20 decimal digits and the terminator.
        char forms[3][40];
        std::snprintf(forms[0], sizeof forms[0], "%llu",
                      static_cast<unsigned long long>(token));
        std::snprintf(forms[1], sizeof forms[1], "%llx",
                      static_cast<unsigned long long>(token));
        std::snprintf(forms[2], sizeof forms[2], "%llX",
                      static_cast<unsigned long long>(token));
        for (const char* form : forms) {
          EXPECT_EQ(text.find(form), std::string::npos) << form;
        }
      });
}

// The link as the mediator drives it: without a further node the failed
// login ends the relay path with one fatal report (ids 0).
TEST_F(RelayServerLinkTest, TheMediatorEndsThePathOnceWhenNoNodeIsLeft) {
  // Provides the mediator with a real link and nothing else. The cluster, ping and measuring parts
  // are null, so the test itself delivers their results.
  struct LinkFactory : RelayComponentFactory {
    std::unique_ptr<INatRelayCluster> CreateCluster(RelayWorker*) override {
      return nullptr;
    }
    std::unique_ptr<INatPingServer> CreatePingServer(RelayWorker*) override {
      return nullptr;
    }
    std::unique_ptr<INatRelayServerMeasure> CreateMeasure(
        RelayWorker*) override {
      return nullptr;
    }
    std::unique_ptr<INatRelayServerMgr> CreateRelayServer(
        RelayWorker* relay) override {
      auto link = std::make_unique<NatRelayServerMgr>(relay, make_env());
      made = link.get();
      return link;
    }
    RelayQosContext* QosContext() override { return qos; }
    std::function<RelayServerLinkEnv()> make_env;
    RelayQosContext* qos = nullptr;
    NatRelayServerMgr* made = nullptr;  // the mediator's, while it lives
  };
  Make({});
  RelayServerScript deaf;
  deaf.heartbeat_silent_from_ms = now + 1;
  standin.SetScript(0, deaf);
  LinkFactory factory;
  factory.qos = &qos;
  factory.make_env = [this] {
    RelayServerLinkEnv env = Env();
    env.items = nullptr;  // the relay manager's queue
    return env;
  };
  relay->AddP2PCallback(&callbacks);
  NatRelayMediator mediator(relay.get(), &factory);
  mediator.set_initialised(true);
  RelayClusterResponse answer = ClusterAnswer(0, {});
  RelayNodeItemCS* node = answer.add_relay_node_list();
  node->mutable_node_trait()->set_node_id(1);
  node->mutable_node_trait()->set_node_flag(0);
  RelayProcItemCS* proc = node->add_relay_procs();
  proc->set_relay_ip(nodes[0].ip);
  proc->set_relay_port(nodes[0].port);
  proc->set_relay_isp(0);
  proc->set_ping_port(1);
  // The two results are delivered in the order the mediator expects: first the list of nodes, then
  // the measured ranking, which names node id 1. The second makes it create and start the link.
  mediator.ClusterOpComplete(answer);
  mediator.MeasureSvrOpComplete({1});
  ASSERT_EQ(mediator.state(), NatRelayMediator::kRelayServerCommunicating);
  // The library's worker reads the link's socket in its select loop; here
  // the test reads it between the mediator's ticks.
  int reason_seven_ticks = 0;
  for (int i = 0; i < 70 && callbacks.events.empty(); ++i) {
    if (NatRelayServerMgr* made = factory.made) {
      // Looked at before the tick, because the mediator releases a failed link during OnTimer and
      // the pointer must not be used after that.
      if (made->state() == INatRelayServerMgr::kStateFailed) {
        factory.made = nullptr;  // released on this tick
        reason_seven_ticks = i;
      } else {
        // Reading here takes in the login answer on the first round, before the clock moves.
        platform::WaitSocket(made->server_socket(),
                             platform::SocketWaitFor::kRead, 20);
        made->OnReadable(made->server_socket());
      }
    }
    now += 1000;
    mediator.OnTimer(1000);
  }
  // The login is answered at round 0 and the 60th tick ends the silence, so the failed state is
  // first seen at i = 60.
  EXPECT_GE(reason_seven_ticks, 60) << "failed only after 60 s of silence";
  // One entry, so the fatal report came once: both ids 0, kind 1.
  EXPECT_EQ(callbacks.events, std::vector<std::string>{"exception 0 0 1"});
  EXPECT_EQ(mediator.state(), NatRelayMediator::kFatalError);
}

}  // namespace
}  // namespace velk::service
