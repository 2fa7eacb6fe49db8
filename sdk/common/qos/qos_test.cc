#include "sdk/common/qos/qos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sdk/common/qos/qos_test_support.h"

namespace velk::qos {
namespace {

namespace fs = std::filesystem;
using sandbox::QosAnswer;

class QosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = StartQosBackend();
    ASSERT_NE(backend_, nullptr);
    // Process id and test name keep the folders of tests running at the same time apart.
    folder_ = fs::temp_directory_path() /
              ("velk_qos_facade_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early may have left files under the same name, and they would count as
    // offline reports.
    fs::remove_all(folder_);
    qos_ = MakeQos();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Facades made within one test share the backend and the folder, so a second one can stand for
  // the next run of the program.
  std::unique_ptr<Qos> MakeQos(
      size_t max_queued_reports = kQosMaxQueuedReports) {
    QosOptions options;
    options.max_queued_reports = max_queued_reports;
    options.http.endpoint_url = QosUrl(*backend_);
    options.cache.folder = folder_.string();
    options.version = "1.2.3.4";
    return std::make_unique<Qos>(QosCommand::Create(options));
  }

  // The "Comm" objects that reached the endpoint, after a full stop, by
  // qos id (posts run side by side, so they may arrive in any order).
  std::vector<Json::Value> StopAndCollect() {
    qos_->WaitForStop();
    std::vector<Json::Value> comms;
    for (const std::string& text : backend_->QosReports()) {
      comms.push_back(CommOf(text));
    }
    std::stable_sort(comms.begin(), comms.end(),
                     [](const Json::Value& a, const Json::Value& b) {
                       // Slot 4 of the integers carries the qos id, in the common part of the
                       // report.
                       return a["IntList"][4].asInt() < b["IntList"][4].asInt();
                     });
    return comms;
  }

  static QosRecord Record(int32_t id, std::vector<int32_t> ints = {},
                          std::vector<std::string> strs = {}) {
    QosRecord r;
    r.qos_id = id;
    r.int_values = std::move(ints);
    r.str_values = std::move(strs);
    return r;
  }

  // Declared before `qos_`, so the facade is destroyed first, while the endpoint it posts to still
  // exists.
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  fs::path folder_;
  std::unique_ptr<Qos> qos_;
};

TEST_F(QosTest, RecordFillsTheCommonPartAndIsCutToTheBody) {
  qos_->SetClientMode(kQosModeHttp);
  QosRecord r = Record(3812);
  for (int i = 0; i < 30; ++i) r.int_values.push_back(100 + i);
  for (int i = 0; i < 8; ++i) r.str_values.push_back("s" + std::to_string(i));
  r.str_values[0] = std::string(200, 'z');
  ASSERT_TRUE(qos_->Report(r));
  std::vector<Json::Value> comms = StopAndCollect();
  ASSERT_EQ(comms.size(), 1u);
  const Json::Value& c = comms[0];
  EXPECT_EQ(c["IntNum"].asInt(), 30);
  // Four common strings and eight of the record make 12, cut to the 10 slots.
  EXPECT_EQ(c["StrNum"].asInt(), 10);
  EXPECT_EQ(c["IntList"][4].asInt(), 3812);
  EXPECT_EQ(c["IntList"][6].asInt(), 100);
  // The record's integers start at slot 6, so slot 29 holds number 23 of them, 100 + 23; the last
  // six are dropped.
  EXPECT_EQ(c["IntList"][29].asInt(), 123);
  // The key as it stands when SetCommonInfo was not called.
  EXPECT_EQ(c["StrList"][3].asString(), "1.2.3.4#-1#0#0#0#0#0");
  EXPECT_EQ(c["StrList"][4].asString(), std::string(127, 'z'));
  // The record's strings start at slot 4, so slot 9 holds number 5 and s6 and s7 are dropped.
  EXPECT_EQ(c["StrList"][9].asString(), "s5");
  EXPECT_EQ(
      ParseJson(
          backend_->QosReports()[0])["Body"]["QOSRep"]["QosList"][0]["QosID"]
          .asInt(),
      3812);
}

TEST_F(QosTest, QueuedReportsGoOutInOrderWhenTheModeIsSet) {
  qos_->SetCommonQosParams("{\"int0\":7}");
  ASSERT_TRUE(qos_->Report(Record(1)));
  qos_->SetCommonQosParams("{\"int0\":8}");
  ASSERT_TRUE(qos_->Report(Record(2)));
  // Nothing may be posted while the client mode is unknown.
  EXPECT_TRUE(backend_->QosReports().empty());
  qos_->SetCommonInfo(5, 6, 7, 8, 1);
  qos_->SetClientMode(kQosModeHttp);
  ASSERT_TRUE(qos_->Report(Record(3)));
  std::vector<Json::Value> comms = StopAndCollect();
  ASSERT_EQ(comms.size(), 3u);
  EXPECT_EQ(comms[0]["IntList"][4].asInt(), 1);
  EXPECT_EQ(comms[1]["IntList"][4].asInt(), 2);
  EXPECT_EQ(comms[2]["IntList"][4].asInt(), 3);
  // Queued bodies keep the values of the moment they were made.
  EXPECT_EQ(comms[0]["IntList"][0].asInt(), 7);
  EXPECT_EQ(comms[1]["IntList"][0].asInt(), 8);
  // The first body was made before the common info and the mode were set, so its key slot is
  // empty, while the third has the full key.
  EXPECT_EQ(comms[0]["StrList"][3].asString(), "");
  EXPECT_EQ(comms[2]["StrList"][3].asString(), "1.2.3.4#1#7#6#5#8#1");
}

// A platform that never names the client mode leaves reports queued: past
// the bound they are refused, and the first ones go out once the mode comes.
TEST_F(QosTest, QueueWaitingForTheModeKeepsItsFirstReportsOnly) {
  constexpr int32_t kept = 8;
  // Replaces the fixture's facade by one with a queue of 8, so that ids 9 and 10 are refused.
  qos_ = MakeQos(kept);
  for (int32_t id = 1; id <= kept; ++id) {
    ASSERT_TRUE(qos_->Report(Record(id))) << id;
  }
  EXPECT_FALSE(qos_->Report(Record(kept + 1)));
  EXPECT_FALSE(qos_->Report(Record(kept + 2)));
  qos_->SetClientMode(kQosModeHttp);
  // The mode is known now, so the full queue no longer stands in the way of id 11.
  ASSERT_TRUE(qos_->Report(Record(kept + 3)));
  std::vector<Json::Value> comms = StopAndCollect();
  // The eight queued reports and id 11.
  ASSERT_EQ(comms.size(), static_cast<size_t>(kept) + 1);
  for (int32_t i = 0; i < kept; ++i) {
    ASSERT_EQ(comms[i]["IntList"][4].asInt(), i + 1);
  }
  EXPECT_EQ(comms.back()["IntList"][4].asInt(), kept + 3);
}

TEST_F(QosTest, CommonParamsTakeOnlyIntegersAndStrings) {
  qos_->SetClientMode(kQosModeHttp);
  qos_->SetCommonQosParams(
      "{\"int0\":7,\"int1\":\"7\",\"int2\":9,\"int5\":11,\"str1\":\"b\","
      "\"str2\":5}");
  // Neither text that is no document nor none at all clears them.
  qos_->SetCommonQosParams("not json");
  qos_->SetCommonQosParams("");
  ASSERT_TRUE(qos_->Report(Record(4)));
  std::vector<Json::Value> comms = StopAndCollect();
  ASSERT_EQ(comms.size(), 1u);
  EXPECT_EQ(comms[0]["IntList"][0].asInt(), 7);
  EXPECT_EQ(comms[0]["IntList"][1].asInt(), 0);
  EXPECT_NE(comms[0]["IntList"][2].asInt(), 9);  // the clock stands there
  EXPECT_EQ(comms[0]["IntList"][5].asInt(), 11);
  EXPECT_EQ(comms[0]["StrList"][1].asString(), "b");
  EXPECT_EQ(comms[0]["StrList"][2].asString(), "");
}

TEST_F(QosTest, XkqIdReplacesOnlyItsPartOfTheKey) {
  qos_->SetCommonInfo(5, 6, 7, 8, 1);
  qos_->SetXkqId(60);
  qos_->SetClientMode(kQosModeHttp);
  qos_->Report(Record(1));
  std::vector<Json::Value> comms = StopAndCollect();
  ASSERT_EQ(comms.size(), 1u);
  EXPECT_EQ(comms[0]["StrList"][3].asString(), "1.2.3.4#1#7#60#5#8#1");
}

TEST_F(QosTest, SecretsNeverEnterARecord) {
  qos_->SetClientMode(kQosModeHttp);
  // The ticket sits in an ordinary string value of the record and has to be masked on its way into
  // the body.
  qos_->Report(Record(1487, {}, {"https://h/rpc?ticket=T1CK3T&k=1"}));
  qos_->WaitForStop();
  ASSERT_EQ(backend_->QosReports().size(), 1u);
  EXPECT_EQ(backend_->QosReports()[0].find("T1CK3T"), std::string::npos);
}

TEST_F(QosTest, RefusedPostIsReportedAsRecord8246) {
  qos_->SetClientMode(kQosModeHttp);
  backend_->AnswerNextQos(QosAnswer::kStatus500);
  ASSERT_TRUE(qos_->Report(Record(3812)));
  // The failure record is made after the first post was answered, so the test waits for it before
  // stopping. The backend lists the refused post too, which makes two.
  ASSERT_TRUE(WaitUntil([&] { return backend_->QosReports().size() == 2; }));
  std::vector<Json::Value> comms = StopAndCollect();
  // Sorted by id, 3812 comes before 8246, so the failure record is at index 1. It carries the
  // failed report's id, the HTTP status and the answer's text in the first slots after the common
  // part.
  EXPECT_EQ(comms[1]["IntList"][4].asInt(), kQosHttpFailureId);
  EXPECT_EQ(comms[1]["IntList"][6].asInt(), 3812);
  EXPECT_EQ(comms[1]["IntList"][7].asInt(), 500);
  EXPECT_EQ(comms[1]["StrList"][4].asString(), "qos down");
}

TEST_F(QosTest, OfflineRunIsPostedByTheNextOnlineRun) {
  qos_->Report(Record(1, {11}));
  qos_->SetClientMode(kQosModeOffline);  // the queued one goes to the file
  qos_->Report(Record(2, {22}));
  EXPECT_TRUE(fs::exists(folder_));
  EXPECT_TRUE(backend_->QosReports().empty());

  // A second facade on the same folder plays the next run and finds the file of the first.
  std::unique_ptr<Qos> next = MakeQos();
  next->SetClientMode(kQosModeHttp);
  next->ReportOfflineQosData();
  next->WaitForStop();
  std::vector<int> values;
  for (const std::string& text : backend_->QosReports()) {
    values.push_back(CommOf(text)["IntList"][6].asInt());
  }
  // Posts may arrive in any order, so the values are sorted before the comparison.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{11, 22}));
  // Once its reports are posted, the offline folder is gone.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(QosTest, KeptReportsAreDeliveredOnceWritten) {
  qos_->SetClientMode(kQosModeHttp);
  // From here on reports are kept for the caller to fetch instead of being posted.
  qos_->ReportPendingAndStop();
  qos_->Report(Record(6810, {1}));
  qos_->Report(Record(6811, {2}));
  qos_->Report(Record(6812, {3}));
  EXPECT_TRUE(backend_->QosReports().empty());
  std::vector<QosKeptReport> kept;
  qos_->CopyQosKeptAtQuit(&kept);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].qos_id, 6810);
  // The client took the first; the second could not be written and is
  // posted; the third was never confirmed either way.
  qos_->ConfirmQosKeptDelivered({kept[0]});
  // The third report is neither confirmed nor handed back, so the stop has to post it; 6810 must
  // not arrive at all.
  EXPECT_TRUE(qos_->ReportListOfQos({kept[1]}));
  std::vector<Json::Value> comms = StopAndCollect();
  std::vector<int> ids;
  for (const Json::Value& c : comms) ids.push_back(c["IntList"][4].asInt());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{6811, 6812}));
  EXPECT_FALSE(qos_->Report(Record(1)));  // after the stop
}

TEST_F(QosTest, QueuedPassRunsAtMostEveryTenSeconds) {
  EXPECT_TRUE(qos_->ReportQueuedQos(50000));
  // The time is passed in as milliseconds: 9999 after the first pass is too early, 10000 is
  // enough.
  EXPECT_FALSE(qos_->ReportQueuedQos(59999));
  EXPECT_TRUE(qos_->ReportQueuedQos(60000));
}

TEST(QosNeutralTest, WithoutImplementationEverythingAnswersFalse) {
  Qos qos(nullptr);
  EXPECT_FALSE(qos.Report(QosRecord()));
  EXPECT_FALSE(qos.WaitForStop());
  // Starts with an entry to show that the call empties the list even without an implementation.
  std::vector<QosKeptReport> kept = {{1, "x"}};
  qos.CopyQosKeptAtQuit(&kept);
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace velk::qos
