// The crash QoS HTTP handler against the sandbox web endpoint: pushes while a
// post hangs, the bounded stop, and the failure record of a post that failed,
// which goes by UDP.
#include "sdk/common/crash/crash_qos_http_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_test_support.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/crash/qos_t.h"

namespace velk::crash {
namespace {

using Clock = std::chrono::steady_clock;

qos::QosRecord HttpRecord(int32_t value) {
  qos::QosRecord record;
  record.qos_id = kCrashQosKindHttp;
  record.int_values = {value};
  return record;
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

class CrashQosHttpHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CrashLogInit(0);
    ASSERT_TRUE(servers_.ok());
    servers_.Apply(cache_.path());
    ASSERT_TRUE(qos_t::GetInstance().InitUdp());
  }

  testing::ScopedTempDir cache_;
  CrashQosServers servers_{"crash_http_" + std::to_string(getpid())};
};

TEST_F(CrashQosHttpHandlerTest, WithoutWorkerStopAnswersTrueAtOnce) {
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(qos_t::GetInstance().WaitForStop());
  EXPECT_LT(MsSince(start), 500);
}

TEST_F(CrashQosHttpHandlerTest, QueuedBodiesArePushedWhileAPostHangs) {
  servers_.web().AnswerNextQos(sandbox::QosAnswer::kHang);
  qos_t& qos = qos_t::GetInstance();
  std::string log = CaptureDebugOutput([&] {
    qos.Report(HttpRecord(1));
    ASSERT_TRUE(qos::WaitUntil(
        [&] { return servers_.web().QosReports().size() == 1; }));
    for (int i = 2; i <= 4; ++i) qos.Report(HttpRecord(i));
    // The hanging post still runs: the others went out beside it.
    ASSERT_TRUE(qos::WaitUntil(
        [&] { return servers_.web().QosReports().size() == 4; }));
    EXPECT_FALSE(qos.WaitForStop());
  });
  // Posts run side by side, so they may arrive in any order.
  std::vector<int> values;
  for (const Json::Value& report : servers_.WebReports(4)) {
    values.push_back(report["AppendDesc"]["Comm"]["IntList"][6].asInt());
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4}));
  size_t at = 0;
  for (int seq = 1; seq <= 4; ++seq) {
    std::string line =
        "PushTask success, seq=" + std::to_string(seq) + ", qos_id=6133";
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
  }
}

TEST_F(CrashQosHttpHandlerTest, HangingPostIsCancelledWhenTheStopTimesOut) {
  struct Case {
    int queued;  // bodies still queued when the stop is asked for
    int64_t at_least_ms;
    int64_t below_ms;
  } kCases[] = {
      {0, 1500, 2400},
      {3, 2500, 3400},
  };
  size_t failures = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.queued);
    servers_.web().AnswerNextQos(sandbox::QosAnswer::kHang, 10);
    qos_t& qos = qos_t::GetInstance();
    size_t before = servers_.web().QosReports().size();
    qos.Report(HttpRecord(1));
    ASSERT_TRUE(qos::WaitUntil(
        [&] { return servers_.web().QosReports().size() == before + 1; }));
    for (int i = 0; i < c.queued; ++i) qos.Report(HttpRecord(2 + i));
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(qos.WaitForStop());
    int64_t spent = MsSince(start);
    EXPECT_GE(spent, c.at_least_ms);
    EXPECT_LT(spent, c.below_ms);
    // Each cancelled post is a failure with no response code, sent by UDP.
    failures += 1 + c.queued;
    auto items = CrashQosServers::Items(servers_.new_udp(), failures);
    ASSERT_EQ(items.size(), failures);
    for (const Json::Value& item : items) {
      EXPECT_EQ(item["QosID"].asInt(), 8246);
      EXPECT_EQ(item["Comm"]["IntList"][6].asInt(), 6133);
      EXPECT_EQ(item["Comm"]["IntList"][7].asInt(), 0);
    }
  }
}

TEST_F(CrashQosHttpHandlerTest, FailedPostYieldsOneKindOneRecordByUdp) {
  servers_.web().AnswerNextQos(sandbox::QosAnswer::kStatus500);
  qos_t::GetInstance().Report(HttpRecord(1));
  auto items = CrashQosServers::Items(servers_.new_udp(), 1, 5000);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["QosID"].asInt(), 8246);
  std::vector<int> ints = IntsOf(items[0]["Comm"]["IntList"]);
  ASSERT_EQ(ints.size(), 10u);
  EXPECT_EQ(ints[6], 6133);
  EXPECT_EQ(ints[7], 500);
  EXPECT_GE(ints[8], ints[9]);  // the total time holds the connect time
  EXPECT_GE(ints[9], 0);
  std::vector<std::string> texts = TextsOf(items[0]["Comm"]["StrList"]);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[5], "qos down");
  EXPECT_TRUE(qos_t::GetInstance().WaitForStop());
  // The failure went by UDP only: no second post.
  EXPECT_EQ(servers_.web().QosReports().size(), 1u);
}

// The report goes out as a form the handler builds itself: texts that look
// like the form's own delimiters reach the endpoint's parser unchanged.
TEST_F(CrashQosHttpHandlerTest, TextsShapedLikeTheFormArriveUnchanged) {
  const std::vector<std::string> sent = {
      "line\r\n--------------------------boundary\r\n\r\nend--",
      "Content-Disposition: form-data; name=\"vitalz\"",
      "caf\xc3\xa9 \\ \"quoted\""};
  qos::QosRecord record = HttpRecord(7);
  record.str_values = sent;
  qos_t::GetInstance().Report(record);
  std::vector<Json::Value> reports = servers_.WebReports(1);
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> texts =
      TextsOf(reports[0]["AppendDesc"]["Comm"]["StrList"]);
  for (const std::string& text : sent) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  EXPECT_TRUE(qos_t::GetInstance().WaitForStop());
}

// The id of the thread that wrote the handler's "worker start" line; 0 when
// there is none.
uint32_t WorkerThreadIn(const std::string& log) {
  size_t line = log.find("[Qos_http_handler] worker start");
  size_t prefix = log.rfind("[VelkCrashSender][", line);
  if (line == std::string::npos || prefix == std::string::npos) return 0;
  return static_cast<uint32_t>(
      std::strtoul(log.c_str() + prefix + 18, nullptr, 10));
}

bool ThreadRuns(uint32_t tid) {
  return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// The worker ends once nothing is queued or posting, and a later report
// starts one again: a game that reported once keeps no thread for it, and a
// report after the worker ended is not stranded.
TEST_F(CrashQosHttpHandlerTest, IdleWorkerEndsAndALaterReportStartsAnother) {
  qos_t& qos = qos_t::GetInstance();
  for (int round = 1; round <= 2; ++round) {
    std::string log = CaptureDebugOutput([&] {
      qos.Report(HttpRecord(round));
      ASSERT_TRUE(qos::WaitUntil([&] {
        return servers_.web().QosReports().size() == static_cast<size_t>(round);
      }));
    });
    uint32_t worker = WorkerThreadIn(log);
    ASSERT_NE(worker, 0u) << "round " << round << ": no worker started";
    EXPECT_TRUE(qos::WaitUntil([&] { return !ThreadRuns(worker); }))
        << "round " << round << ": the worker still runs";
  }
  EXPECT_TRUE(qos.WaitForStop());
}

// A game that returns from main while a post hangs: the exit stops the
// worker within its bound and cancels the post, before libcurl's own exit
// clean-up runs under it.
TEST_F(CrashQosHttpHandlerTest, ExitWhileAPostHangsStopsTheWorkerFirst) {
  servers_.web().AnswerNextQos(sandbox::QosAnswer::kHang);
  int code = -1;
  uint32_t pid = 0;
  std::string failure;
  std::string log = CaptureDebugOutput([&] {
    code =
        RunToEnd(TestBinDir() + "/crash_qos_exit_run",
                 {qos::QosUrl(servers_.web()), cache_.path()}, &pid, &failure);
  });
  ASSERT_EQ(code, 0) << failure << "\n" << log;
  // The post was out, and still unanswered when the child exited.
  EXPECT_EQ(servers_.web().QosReports().size(), 1u);
  std::smatch stop;
  const std::regex line(
      R"(process exits, worker stopped in (\d+) ms \(posts cancelled:(\w+)\))");
  ASSERT_TRUE(std::regex_search(log, stop, line)) << log;
  EXPECT_EQ(stop[2].str(), "true");
  // The bounded stop: half a second, then the cancel.
  EXPECT_LT(std::stoi(stop[1].str()), 2500) << log;
}

}  // namespace
}  // namespace velk::crash
