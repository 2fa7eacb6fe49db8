#include "sdk/modules/velk_sdk_game/heartbeat/velk_heartbeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/qos/qos_test_support.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "velk/share/proto/cs/online_message.pb.h"

namespace velk {
namespace {

constexpr uint64_t kGame = 2100;
constexpr uint64_t kVelk = 77;

// A heartbeat whose backend, pool and counters the test holds.
struct Rig {
  explicit Rig(uint64_t game_id = kGame) {
    VelkHeartbeat::Outside outside;
    outside.invoke = [this](const std::string& method,
                            const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite* response, int*,
                            int* server_error) {
      methods.push_back(method);
      requests.push_back(static_cast<const HeartbeatRequest&>(request));
      if (!answer_ok) {
        *server_error = 1030002;
        return false;
      }
      static_cast<HeartbeatResponse*>(response)->CopyFrom(answer);
      return true;
    };
    outside.post = [this](std::function<void()> task) {
      ++posted;
      if (!deferred) return task();
      // A busy pool: the task runs a moment later on another thread.
      workers.emplace_back([task] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        task();
      });
    };
    outside.offline = [this] { return offline; };
    outside.take_counting = [this] { return counting.Take(now); };
    outside.give_back_counting = [this](const auto& s) {
      counting.GiveBack(s);
    };
    outside.settle_counting = [this](const auto& s) { counting.Settle(s); };
    outside.copy_qos_kept_at_quit = [this] { return kept; };
    outside.send = [this](uint32_t,
                          const velk_game_protocol::VelkGameMessage& m) {
      if (sends_left == 0) return false;
      --sends_left;
      packages.push_back(m.send_qos_to_platform().qos_info_size());
      return true;
    };
    outside.report_list_of_qos = [this](const VelkHeartbeat::QosRecords& r) {
      reported_locally += r.size();
    };
    outside.wait_written = [] { return true; };
    outside.confirm_qos_delivered = [](const VelkHeartbeat::QosRecords&) {};
    beat = std::make_shared<VelkHeartbeat>(game_id, outside);
  }
  ~Rig() {
    for (std::thread& worker : workers) worker.join();
  }
  void Answer(uint32_t result, uint32_t start, uint32_t interval) {
    answer.Clear();
    answer.set_result(result);
    answer.set_start_time(start);
    answer.set_heartbeat_interval(interval);
    answer_ok = true;
  }

  GameTimeCounting counting;
  uint64_t now = 0;
  bool offline = false;
  bool answer_ok = true;
  HeartbeatResponse answer;
  std::vector<std::string> methods;
  std::vector<HeartbeatRequest> requests;
  int posted = 0;
  bool deferred = false;
  std::vector<std::thread> workers;
  VelkHeartbeat::QosRecords kept;
  int sends_left = 1000;
  std::vector<int> packages;
  size_t reported_locally = 0;
  std::shared_ptr<VelkHeartbeat> beat;
};

TEST(VelkHeartbeatTest, BeginCarriesTheRequiredFieldsAndSetsTheInterval) {
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kVelk);
  Rig rig;
  rig.Answer(0, 1700000000, 60);
  rig.beat->PostBegin();
  ASSERT_EQ(rig.requests.size(), 1u);
  const HeartbeatRequest& sent = rig.requests[0];
  EXPECT_EQ(rig.methods[0], "OnlineServer.Heartbeat");
  EXPECT_TRUE(sent.IsInitialized());
  EXPECT_EQ(sent.gameid(), kGame);
  EXPECT_EQ(sent.velkid(), kVelk);
  EXPECT_EQ(sent.heartbeat_type(), EnumHeartbeatTypeBegin);
  EXPECT_EQ(sent.start_time(), 0u);
  EXPECT_FALSE(sent.stamp().session_id().guid().empty());
  EXPECT_EQ(sent.counting_info_list_size(), 0);
  EXPECT_EQ(rig.beat->interval_seconds(), 60u);
  EXPECT_EQ(rig.beat->start_time(), 1700000000u);
  EXPECT_EQ(CommonInfo::Instance().GetIntValue(common_info_key::kLaunchTime),
            1700000000);
}

TEST(VelkHeartbeatTest, OnlyTheFirstNonZeroIntervalCounts) {
  Rig rig;
  rig.Answer(0, 100, 0);
  EXPECT_TRUE(rig.beat->DoHeartBeat(VelkHeartbeat::kBegin, 0));
  EXPECT_EQ(rig.beat->interval_seconds(), 0u);
  rig.beat->TickHeartBeat(1000000);  // no interval: nothing ever posted
  EXPECT_EQ(rig.posted, 0);
  rig.Answer(0, 200, 30);
  rig.beat->DoHeartBeat(VelkHeartbeat::kRegular, 100);
  rig.Answer(0, 300, 90);
  rig.beat->DoHeartBeat(VelkHeartbeat::kRegular, 200);
  EXPECT_EQ(rig.beat->interval_seconds(), 30u);
  EXPECT_EQ(rig.beat->start_time(), 300u);
}

TEST(VelkHeartbeatTest, RegularFollowsStrictlyMoreThanOneInterval) {
  Rig rig;
  rig.Answer(0, 555, 60);
  rig.beat->DoHeartBeat(VelkHeartbeat::kBegin, 0);
  struct Frame {
    uint64_t now;
    bool offline;
    int posted_after;
  } frames[] = {
      {1000, false, 0},    // first check: the last-beat time starts here
      {61000, false, 0},   // exactly one interval: nothing
      {61001, false, 1},   // strictly more: Regular
      {122002, true, 1},   // offline: skipped, but the time advances
      {182002, false, 1},  // measured from the skipped one
      {182003, false, 2},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.now);
    rig.offline = f.offline;
    rig.beat->TickHeartBeat(f.now);
    EXPECT_EQ(rig.posted, f.posted_after);
  }
  EXPECT_EQ(rig.requests.back().heartbeat_type(), EnumHeartbeatTypeRegular);
  EXPECT_EQ(rig.requests.back().start_time(), 555u);
}

// Frames before the backend gives an interval have nothing to schedule and
// skip the scheduler's lock. The Begin reply that brings the interval comes
// on a pool thread while frames run: the frame after it must start counting,
// so a Regular beat follows one interval later, however the two interleave.
TEST(VelkHeartbeatTest, IntervalArrivingBetweenFramesIsNotMissed) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Rig rig;
    rig.Answer(0, 555, 1);
    uint64_t now = 0;
    rig.beat->TickHeartBeat(++now);  // no interval yet
    std::atomic<bool> replied{false};
    std::thread reply([&] {
      rig.beat->DoHeartBeat(VelkHeartbeat::kBegin, 0);
      replied = true;
    });
    while (!replied.load()) rig.beat->TickHeartBeat(++now);
    reply.join();
    rig.beat->TickHeartBeat(++now);
    const int posted = rig.posted;  // a slow reply thread may see one beat
    rig.beat->TickHeartBeat(now + 1001);
    ASSERT_EQ(rig.posted, posted + 1);
  }
}

TEST(VelkHeartbeatTest, CountersAreReportedInSlicesAndRestoredOnFailure) {
  Rig rig;
  rig.counting.Start("level", 0);
  rig.counting.Start("menu", 0);
  rig.counting.End("menu", 4000);
  rig.now = 2999;
  rig.answer_ok = false;  // refused: everything comes back
  EXPECT_FALSE(rig.beat->DoHeartBeat(VelkHeartbeat::kRegular, 0));
  rig.Answer(13, 0, 0);  // a failure result also gives it back
  EXPECT_FALSE(rig.beat->DoHeartBeat(VelkHeartbeat::kRegular, 0));
  rig.Answer(0, 1, 60);
  EXPECT_TRUE(rig.beat->DoHeartBeat(VelkHeartbeat::kRegular, 0));
  ASSERT_EQ(rig.requests.size(), 3u);
  for (const HeartbeatRequest& r : rig.requests) {
    ASSERT_EQ(r.counting_info_list_size(), 2);
    EXPECT_EQ(r.counting_info_list(0).counting_key(), "level");
    EXPECT_EQ(r.counting_info_list(0).play_duration_seconds(), 2u);
    EXPECT_EQ(r.counting_info_list(1).play_duration_seconds(), 4u);
  }
  // The ended counter is gone; the running one kept its 999 ms, which with
  // the next 1001 ms make 2 whole seconds.
  rig.now = 4000;
  rig.beat->DoHeartBeat(VelkHeartbeat::kRegular, 1);
  ASSERT_EQ(rig.requests.back().counting_info_list_size(), 1);
  EXPECT_EQ(rig.requests.back().counting_info_list(0).play_duration_seconds(),
            2u);
}

TEST(VelkHeartbeatTest, NoGameIdMakesNoCallAndTouchesNoCounter) {
  Rig rig(0);
  rig.counting.Start("k", 0);
  rig.now = 5000;
  EXPECT_FALSE(rig.beat->DoHeartBeat(VelkHeartbeat::kBegin, 0));
  EXPECT_TRUE(rig.requests.empty());
  EXPECT_EQ(rig.counting.Records()[0].start_time, 0u);
}

TEST(VelkHeartbeatTest, EndCarriesTheLatestStartTime) {
  Rig rig;
  rig.Answer(0, 4242, 60);
  rig.beat->PostBegin();
  rig.beat->PostEnd();
  EXPECT_EQ(rig.requests.back().heartbeat_type(), EnumHeartbeatTypeEnd);
  EXPECT_EQ(rig.requests.back().start_time(), 4242u);
}

TEST(VelkHeartbeatTest, PostEndReturnsOnlyOnceTheEndHeartbeatIsDone) {
  // The pool stops right after PostEnd and drops what no worker has run by
  // then, so PostEnd must not leave the End heartbeat to chance.
  Rig rig;
  rig.Answer(0, 4242, 60);
  rig.beat->PostBegin();
  rig.deferred = true;
  rig.beat->PostEnd();
  ASSERT_EQ(rig.requests.size(), 2u);
  EXPECT_EQ(rig.requests.back().heartbeat_type(), EnumHeartbeatTypeEnd);
}

TEST(VelkHeartbeatTest, AtQuitQosGoesOutInPackagesOfTen) {
  struct Case {
    size_t records;
    int sends_left;
    std::vector<int> packages;
    bool ok;
    size_t reported_locally;
    size_t queued;  // in packages the pipe took
  } cases[] = {
      {25, 1000, {10, 10, 5}, true, 0, 25},
      {20, 1000, {10, 10}, true, 0, 20},
      {0, 1000, {}, true, 0, 0},
      {25, 1, {10}, false, 15, 10},  // second package refused: 10 + 5 locally
      {25, 2, {10, 10}, false, 5, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    Rig rig;
    for (size_t i = 0; i < c.records; ++i) {
      rig.kept.push_back({static_cast<int32_t>(3000 + i), "r"});
    }
    rig.sends_left = c.sends_left;
    VelkHeartbeat::QosRecords queued;
    EXPECT_EQ(rig.beat->SendQosAtQuitToPlatform(1500002100u, &queued), c.ok);
    EXPECT_EQ(rig.packages, c.packages);
    EXPECT_EQ(rig.reported_locally, c.reported_locally);
    ASSERT_EQ(queued.size(), c.queued);
    for (size_t i = 0; i < queued.size(); ++i) {
      EXPECT_EQ(queued[i], rig.kept[i]);
    }
  }
}

// The at-quit hand-over with a real QoS facade posting to the sandbox
// backend: every kept record ends up at the platform client or at the
// backend, and one the pipe is known to have written is not posted too.
TEST(VelkHeartbeatQosTest, KeptRecordsReachThePlatformOrTheBackend) {
  struct Case {
    const char* name;
    int sends_left;  // messages the pipe takes
    bool written;    // what the wait for the writes answers
    size_t posted;   // of 25 kept records
    size_t at_platform;
  } cases[] = {
      {"all written", 1000, true, 0, 25},
      {"second message refused", 1, true, 25, 10},
      {"writes unfinished", 1000, false, 25, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = qos::StartQosBackend();
    ASSERT_NE(backend, nullptr);
    qos::QosOptions options;
    options.http.endpoint_url = qos::QosUrl(*backend);
    options.version = "1.0.0.0";
    qos::Qos facade(qos::QosCommand::Create(options));
    facade.SetClientMode(qos::kQosModeHttp);
    facade.ReportPendingAndStop();
    for (int32_t i = 0; i < 25; ++i) {
      qos::QosRecord record;
      record.qos_id = 5000 + i;
      ASSERT_TRUE(facade.Report(record));
    }

    int sends_left = c.sends_left;
    std::vector<int32_t> at_platform;
    VelkHeartbeat::Outside outside;
    outside.copy_qos_kept_at_quit = [&] {
      VelkHeartbeat::QosRecords kept;
      facade.CopyQosKeptAtQuit(&kept);
      return kept;
    };
    outside.send = [&](uint32_t, const velk_game_protocol::VelkGameMessage& m) {
      if (sends_left-- <= 0) return false;
      for (const auto& info : m.send_qos_to_platform().qos_info()) {
        at_platform.push_back(static_cast<int32_t>(info.qos_id()));
      }
      return true;
    };
    outside.report_list_of_qos = [&](const VelkHeartbeat::QosRecords& r) {
      facade.ReportListOfQos(r);
    };
    outside.wait_written = [&] { return c.written; };
    outside.confirm_qos_delivered = [&](const VelkHeartbeat::QosRecords& r) {
      facade.ConfirmQosKeptDelivered(r);
    };
    auto beat = std::make_shared<VelkHeartbeat>(kGame, outside);
    EXPECT_EQ(beat->DeliverQosAtQuit(1500002100u), c.posted == 0);
    facade.WaitForStop();

    EXPECT_EQ(at_platform.size(), c.at_platform);
    std::vector<int32_t> posted;
    for (const std::string& text : backend->QosReports()) {
      posted.push_back(qos::CommOf(text)["IntList"][4].asInt());
    }
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(posted.size(), c.posted);
    // Each record at most once at the backend, and none missing anywhere.
    EXPECT_TRUE(std::adjacent_find(posted.begin(), posted.end()) ==
                posted.end());
    std::set<int32_t> everywhere(posted.begin(), posted.end());
    everywhere.insert(at_platform.begin(), at_platform.end());
    EXPECT_EQ(everywhere.size(), 25u);
  }
}

// Against the sandbox backend through the real service channel.
TEST(VelkHeartbeatSandboxTest, BeginAndRegularReachTheBackend) {
  auto settings = service::GetServiceSettings();
  settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
  service::SetServiceSettings(settings);
  std::string error;
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
  ASSERT_TRUE(backend) << error;
  backend->SetHeartbeatInterval(45);
  service::ServiceEndpointInit();
  service::InitService("localhost", static_cast<uint16_t>(backend->port()),
                       "https");
  share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
  share::SetGameTicketSlot(
      sandbox::GameTicketSlotOf(backend->IssueGameCredential(kVelk, kGame)));

  Rig rig;
  VelkHeartbeat::Outside outside = VelkHeartbeat::LibraryOutside();
  outside.post = [](std::function<void()> task) { task(); };
  outside.offline = [] { return false; };
  outside.take_counting = [&] { return rig.counting.Take(rig.now); };
  outside.give_back_counting = [&](const auto& s) { rig.counting.GiveBack(s); };
  outside.settle_counting = [&](const auto& s) { rig.counting.Settle(s); };
  auto beat = std::make_shared<VelkHeartbeat>(kGame, outside);
  rig.counting.Start("level", 0);
  rig.now = 7500;
  EXPECT_TRUE(beat->DoHeartBeat(VelkHeartbeat::kBegin, 0));
  EXPECT_EQ(beat->interval_seconds(), 45u);
  EXPECT_NE(beat->start_time(), 0u);

  backend->FailNext(sandbox::BackendFailure::kStatus502, 3);
  rig.now = 9000;
  EXPECT_FALSE(beat->DoHeartBeat(VelkHeartbeat::kRegular, beat->start_time()));
  rig.now = 10000;
  EXPECT_TRUE(beat->DoHeartBeat(VelkHeartbeat::kRegular, beat->start_time()));

  std::vector<sandbox::DecodedCall> calls = backend->Calls();
  std::vector<HeartbeatRequest> beats;
  for (const sandbox::DecodedCall& call : calls) {
    if (call.method != "OnlineServer.Heartbeat") continue;
    HeartbeatRequest r;
    if (r.ParseFromString(call.body)) beats.push_back(r);
  }
  ASSERT_GE(beats.size(), 2u);
  EXPECT_EQ(beats.front().heartbeat_type(), EnumHeartbeatTypeBegin);
  EXPECT_EQ(beats.front().counting_info_list(0).play_duration_seconds(), 7u);
  // The refused beat's 2 s came back: with the Begin's left-over 0.5 s,
  // 3 s in all since the Begin.
  EXPECT_EQ(beats.back().heartbeat_type(), EnumHeartbeatTypeRegular);
  EXPECT_EQ(beats.back().counting_info_list(0).play_duration_seconds(), 3u);
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
}

}  // namespace
}  // namespace velk
