// The relay server measurement against relay nodes' ping ports of the ping
// stand-in on 127.0.0.2; the relay clock is the test's and stands still
// between a ping and its echo, so a node's round trip is its scripted delay.
#include "p2p/relay/nat_relay_server_measure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "p2p/relay/relay_mgr.h"
#include "platform/socket_io.h"
#include "sandbox/relay/ping_standin.h"

namespace velk::service {
namespace {

constexpr uint32_t kNodeIp = 0x0200007F;  // 127.0.0.2, network order

struct Recorder : RelaySvrMeasureOperationEvent {
  void MeasureSvrOpFailed(int32_t error) override { failures.push_back(error); }
  void MeasureSvrOpComplete(const std::vector<uint32_t>& ids) override {
    completed.push_back(ids);
  }
  std::vector<int32_t> failures;
  std::vector<std::vector<uint32_t>> completed;
};

struct Rig {
  explicit Rig(const std::vector<sandbox::RelayNodeScript>& nodes,
               uint32_t pings = 90, uint32_t top = 3) {
    RelayMgr::Options options;
    options.factory = UnavailableRelayComponents();
    relay = RelayMgr::Create(options);
    MeasureEnv env;
    env.now_ms = [this] { return now; };
    env.ping_max_count = [pings] { return pings; };
    env.quota = [] { return 3u; };
    env.timeout_ms = [] { return 3500u; };
    env.top_count = [top] { return top; };
    env.user_id = [] { return uint64_t{77}; };
    env.game_id = [] { return uint64_t{4200}; };
    env.score = MeasureScore;
    env.report_top3 = [this](const std::array<RelayServerQosEntry, 3>& t) {
      top3 = t;
      ++top3_reports;
    };
    measure = std::make_unique<NatRelayServerMeasure>(relay.get(), env);
    measure->SetNotifier(&notifier);
    for (size_t i = 0; i < nodes.size(); ++i) {
      RelayNodeInfo info;
      info.node_id = static_cast<uint32_t>(i + 1);
      info.ip = __builtin_bswap32(kNodeIp);
      info.port = static_cast<uint16_t>(9000 + i);
      info.ping_port = standin.AddRelayNode(kNodeIp, 0, nodes[i]);
      list.push_back(info);
    }
    standin.Start();
  }
  ~Rig() { measure->CloseSocket(); }

  size_t Samples() const {
    size_t n = 0;
    for (const auto& [id, times] : measure->samples()) n += times.size();
    return n;
  }
  // Reads answers until `expected` samples are kept; false after a generous
  // bound.
  bool Drain(size_t expected) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Samples() < expected &&
           std::chrono::steady_clock::now() < deadline &&
           measure->socket() != platform::kInvalidSocket) {
      platform::WaitSocket(measure->socket(), platform::SocketWaitFor::kRead,
                           50);
      measure->OnReadable(measure->socket());
    }
    return Samples() >= expected;
  }
  // Waits until the stand-in has read `count` pings, then reads what came.
  void DrainAfterRequests(size_t count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (standin.requests().size() < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 4 && measure->socket() != platform::kInvalidSocket;
         ++i) {
      platform::WaitSocket(measure->socket(), platform::SocketWaitFor::kRead,
                           50);
      measure->OnReadable(measure->socket());
    }
  }
  // Updates one millisecond apart, reading the answers to each pass, until
  // every candidate has all its answers: the number of updates.
  int RunUntilAnswered(size_t total) {
    int updates = 0;
    const size_t pass = std::min<size_t>(3, list.size());
    if (!Drain(std::min(total, pass))) return updates;
    while (Samples() < total && updates < 1000) {
      ++now;
      measure->OnTimer(1);
      ++updates;
      if (!Drain(std::min(total, Samples() + pass))) break;
    }
    return updates;
  }

  sandbox::PingStandIn standin;
  std::shared_ptr<RelayMgr> relay;
  uint64_t now = 10000;
  Recorder notifier;
  std::array<RelayServerQosEntry, 3> top3 = {};
  int top3_reports = 0;
  std::unique_ptr<NatRelayServerMeasure> measure;
  std::vector<RelayNodeInfo> list;
};

sandbox::RelayNodeScript Delay(uint64_t ms) {
  sandbox::RelayNodeScript s;
  s.delay_ms = ms;
  return s;
}

TEST(NatRelayServerMeasureTest, FiguresOfOneNode) {
  struct Case {
    const char* name;
    uint32_t sent;
    std::vector<uint64_t> samples;
    uint16_t avg, amp;
    uint8_t lost;
  } kCases[] = {
      {"three of ninety", 90, {10, 20, 30}, 20, 8, 96},
      {"all answered, no spread", 4, {7, 7, 7, 7}, 7, 0, 0},
      {"beyond the 16-bit fields", 2, {70000, 200000}, 65535, 65000, 0},
  };
  for (const Case& c : kCases) {
    RelayMeasureTarget target;
    target.node_id = 5;
    const NodeMeasureData m = MeasureNode(target, c.sent, c.samples);
    EXPECT_EQ(m.delay_avg, c.avg) << c.name;
    EXPECT_EQ(m.delay_amp, c.amp) << c.name;
    EXPECT_EQ(m.lost, c.lost) << c.name;
    EXPECT_EQ(m.node_id, 5u) << c.name;
  }
}

TEST(NatRelayServerMeasureTest, ScoresWithTheDefaultSettings) {
  NodeMeasureData wide;
  wide.delay_avg = 50;
  wide.delay_amp = 40;
  NodeMeasureData lossy;
  lossy.delay_avg = 60;
  lossy.delay_amp = 10;
  lossy.lost = 5;
  EXPECT_EQ(MeasureScore(wide), 90u);
  EXPECT_EQ(MeasureScore(lossy), 216u);
}

// Five nodes, two pings each, all answered: done at the update after the
// last answer, the three best first; their figures go to the QoS context.
TEST(NatRelayServerMeasureTest, AllAnsweredRanksTheBestThree) {
  Rig rig({Delay(50), Delay(10), Delay(40), Delay(20), Delay(30)}, 2);
  ASSERT_TRUE(rig.measure->Start(rig.list));
  EXPECT_TRUE(rig.relay->high_freq_tick_mode());
  rig.RunUntilAnswered(10);
  ASSERT_EQ(rig.Samples(), 10u);
  EXPECT_EQ(rig.measure->state(), INatRelayServerMeasure::kStateTesting);
  ++rig.now;
  rig.measure->OnTimer(1);
  EXPECT_EQ(rig.measure->state(), INatRelayServerMeasure::kStateCompleted);
  EXPECT_EQ(rig.notifier.completed,
            (std::vector<std::vector<uint32_t>>{{2, 4, 5}}));
  EXPECT_EQ(rig.top3_reports, 1);
  EXPECT_EQ(rig.top3[0].ToString(), "2-127.0.0.2-9001-10-0-0");
  EXPECT_EQ(rig.top3[2].ToString(), "5-127.0.0.2-9004-30-0-0");
  EXPECT_EQ(rig.measure->socket(), platform::kInvalidSocket);
  // Every ping carried the node id, the user and the game.
  const std::vector<std::string> requests = rig.standin.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_NE(requests[0].find(R"("bit_flag":2)"), std::string::npos);
  EXPECT_NE(requests[0].find(R"("user_id":77)"), std::string::npos);
  EXPECT_NE(requests[0].find(R"("game_id":4200)"), std::string::npos);
  EXPECT_NE(requests[0].find(R"("node_id":1)"), std::string::npos);
}

TEST(NatRelayServerMeasureTest, ATopCountOfOneGivesTheBetter) {
  Rig rig({Delay(40), Delay(15)}, 2, 1);
  ASSERT_TRUE(rig.measure->Start(rig.list));
  rig.RunUntilAnswered(4);
  ++rig.now;
  rig.measure->OnTimer(1);
  EXPECT_EQ(rig.notifier.completed, (std::vector<std::vector<uint32_t>>{{2}}));
  EXPECT_EQ(rig.top3[1].node_id, 0u);
}

// Silent nodes: nothing before the time-out, then failure 2.
TEST(NatRelayServerMeasureTest, NoAnswerFailsAtTheTimeOut) {
  sandbox::RelayNodeScript silent;
  silent.answer = sandbox::PingAnswer::kSilence;
  Rig rig({silent, silent}, 5);
  ASSERT_TRUE(rig.measure->Start(rig.list));
  rig.now += 3499;
  rig.measure->OnTimer(3499);
  EXPECT_EQ(rig.measure->state(), INatRelayServerMeasure::kStateTesting);
  rig.now += 1;
  rig.measure->OnTimer(1);
  EXPECT_EQ(rig.measure->state(), INatRelayServerMeasure::kStateFailed);
  EXPECT_EQ(rig.notifier.failures, (std::vector<int32_t>{2}));
  EXPECT_EQ(rig.top3_reports, 0);
}

// An empty list does not start; the first update ends it with failure 2.
TEST(NatRelayServerMeasureTest, AnEmptyListFailsAtTheFirstUpdate) {
  Rig rig({});
  EXPECT_FALSE(rig.measure->Start({}));
  EXPECT_EQ(rig.measure->state(), INatRelayServerMeasure::kStateUninited);
  EXPECT_TRUE(rig.notifier.failures.empty());
  EXPECT_FALSE(rig.relay->high_freq_tick_mode());
  rig.measure->OnTimer(20);
  EXPECT_EQ(rig.notifier.failures, (std::vector<int32_t>{2}));
}

// A node answering every ping twice counts one answer per ping; a node
// whose echo lies in the future, one whose round trip would outlast the
// time-out and one answering from another port count nothing; a seeded loss
// is counted as sent minus answered.
TEST(NatRelayServerMeasureTest, OnlyPlausibleAnswersCount) {
  sandbox::RelayNodeScript twice;
  twice.answer = sandbox::PingAnswer::kDuplicates;
  twice.delay_ms = 5;
  sandbox::RelayNodeScript future;
  future.future_ms = 1000;
  sandbox::RelayNodeScript elsewhere;
  elsewhere.answer = sandbox::PingAnswer::kOtherPort;
  sandbox::RelayNodeScript lossy;
  lossy.loss_percent = 50;
  lossy.loss_seed = 7;
  Rig rig({twice, future, elsewhere, lossy, Delay(3501)}, 6);
  ASSERT_TRUE(rig.measure->Start(rig.list));
  for (int update = 1; update <= 12; ++update) {
    rig.DrainAfterRequests(static_cast<size_t>(std::min(3 * update, 30)));
    ++rig.now;
    rig.measure->OnTimer(1);
  }
  rig.DrainAfterRequests(30);
  const auto& samples = rig.measure->samples();
  ASSERT_EQ(samples.count(1), 1u);
  EXPECT_EQ(samples.at(1), std::vector<uint64_t>(6, 5));
  EXPECT_EQ(samples.count(2), 0u);
  EXPECT_EQ(samples.count(3), 0u);
  EXPECT_EQ(samples.count(5), 0u);
  EXPECT_EQ(samples.count(0), 0u);
  const size_t kept = samples.count(4) ? samples.at(4).size() : 0;
  EXPECT_LT(kept, 6u);
  rig.now += 3500;
  rig.measure->OnTimer(3500);
  ASSERT_EQ(rig.notifier.completed.size(), 1u);
  // The lossy node has the higher score; it comes second when it answered.
  const std::vector<uint32_t> expected =
      kept > 0 ? std::vector<uint32_t>{1, 4} : std::vector<uint32_t>{1};
  EXPECT_EQ(rig.notifier.completed[0], expected);
  if (kept > 0) {
    EXPECT_EQ(rig.top3[1].lost, (6 - kept) * 100 / 6);
  }
}

}  // namespace
}  // namespace velk::service
