// The probe against the sandbox pulsed server: what goes on the wire, the
// directory exchange and its failures, and one record end to end through
// the report tool.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/lib_src/vitalz/vitalz.h"
#include "platform/process.h"
#include "sandbox/pulsed/pulsed_server_process.h"

namespace {

using velk::sandbox::PulsedServer;

std::string BinDir() { return velk::sandbox::PulsedBinDir(); }

// Keeps the low 8 bits of each value, so 0x175 would give "75".
std::string Hex(std::initializer_list<int> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int b : bytes) {
    out.push_back(kDigits[(b >> 4) & 15]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The closing 00 is the NUL that texts carry on the wire, where it also counts towards the length
// in front of them.
std::string HexText(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) out += Hex({*p});
  return out + "00";
}

// Each test gets a new zeroed report with business 7, two short texts, flag 1 and no items, and
// adds what it needs.
class VitalzPulsedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp here with report_ still null, which is fine because the test body is
    // then not run.
    if (access((BinDir() + "/velk_sandbox_pulsed").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox pulsed server is not built";
    }
    report_ = std::make_unique<QOSRep>();
    std::memset(report_.get(), 0, sizeof(QOSRep));
    report_->BusinessID = 7;
    std::strcpy(report_->CltID, "client");
    std::strcpy(report_->ServerID, "server");
    report_->Flag = 1;
  }

  // Opens under business id 5. The result is null when opening fails, and the message is then in
  // `error`. The library is told 1023 of the 1024 zeroed bytes, so the text always ends with a
  // NUL.
  VitalzHandle* Open(const char* host, int port, const VitalzOptions* options,
                     std::string* error) {
    VitalzHandle* handle = nullptr;
    char text[1024] = {};
    if (vitalz_open_ex(&handle, 5, host, port, text, 1023, options) != 0) {
      *error = text;
    }
    return handle;
  }

  std::unique_ptr<QOSRep> report_;
};

TEST_F(VitalzPulsedTest, OpenByNameSendsNothingAndReportsCountOnFromTheSeed) {
  PulsedServer collector("seq", {});
  ASSERT_NE(collector.port(), 0);
  std::string error;
  VitalzHandle* a = Open("localhost", collector.port(), nullptr, &error);
  VitalzHandle* b = Open("localhost", collector.port(), nullptr, &error);
  ASSERT_NE(a, nullptr) << error;
  ASSERT_NE(b, nullptr) << error;
  // Waits the full 200 ms for a line that must not come: opening by name alone sends nothing.
  EXPECT_TRUE(collector.Lines(1, 200).empty());
  ASSERT_GT(vitalz_report(a, nullptr, report_.get()), 0);
  ASSERT_GT(vitalz_report(a, nullptr, report_.get()), 0);
  ASSERT_GT(vitalz_report(b, nullptr, report_.get()), 0);
  auto lines = collector.Lines(3);
  ASSERT_EQ(lines.size(), 3u);
  // Each seed is random, so the test compares numbers with the first one seen and expects no fixed
  // value.
  const uint32_t first = lines[0]["head"]["Seq"].asUInt();
  EXPECT_EQ(lines[1]["head"]["Seq"].asUInt(), first + 1);
  // Seeds come from the random source, not from the clock both opens share.
  EXPECT_NE(lines[2]["head"]["Seq"].asUInt(), first);
  vitalz_close(&a);
  vitalz_close(&b);
}

// Checks the packed report byte by byte, so a change in field order, integer width or byte order
// shows here.
TEST_F(VitalzPulsedTest, ReportWithoutItemsIsHeadAndFiveFields) {
  PulsedServer collector("bytes", {});
  std::string error;
  VitalzHandle* handle = Open("localhost", collector.port(), nullptr, &error);
  ASSERT_NE(handle, nullptr) << error;
  int sent = vitalz_report(handle, nullptr, report_.get());
  auto lines = collector.Lines(1);
  ASSERT_EQ(lines.size(), 1u);
  const uint32_t seq = lines[0]["head"]["Seq"].asUInt();
  // In order: business id 7, length 7 and "client" with its NUL, length 7 and "server" with its
  // NUL, an item count of 0 with nothing after it, and flag 1. That is 4 + 4 + 7 + 4 + 7 + 4 + 4 =
  // 34 bytes.
  const std::string body = Hex({0, 0, 0, 7}) + Hex({0, 0, 0, 7}) +
                           HexText("client") + Hex({0, 0, 0, 7}) +
                           HexText("server") + Hex({0, 0, 0, 0}) +
                           Hex({0, 0, 0, 1});
  const int body_len = static_cast<int>(body.size() / 2);
  // The head takes 16 bytes. 0x7572 is the magic 30066, followed by the head length 16 and the
  // body length 34, which fits its low byte. The sequence number comes last, high byte first, and
  // is copied from the log because its seed is random. The whole package is 50 bytes.
  const std::string head =
      Hex({0x75, 0x72, 0, 16, 0, body_len, 0, 5, 0, 0, 0, 11,
           static_cast<int>(seq >> 24), static_cast<int>(seq >> 16) & 255,
           static_cast<int>(seq >> 8) & 255, static_cast<int>(seq) & 255});
  EXPECT_EQ(lines[0]["raw"].asString(), head + body);
  EXPECT_EQ(sent, 16 + body_len);
  vitalz_close(&handle);
}

TEST_F(VitalzPulsedTest, ReportWithItemsEndsWithTheFlag) {
  PulsedServer collector("items", {});
  std::string error;
  VitalzHandle* handle = Open("localhost", collector.port(), nullptr, &error);
  ASSERT_NE(handle, nullptr) << error;
  report_->QosNum = 1;
  QOSCSQosRep& item = report_->QosList[0];
  item.QosID = 3812;
  item.AppendDescFlag = QOS_APPEND_DESC_COMM;
  item.AppendDesc.Comm.IntNum = 2;
  item.AppendDesc.Comm.IntList[0] = 10;
  item.AppendDesc.Comm.IntList[1] = 20;
  item.AppendDesc.Comm.StrNum = 1;
  std::strcpy(item.AppendDesc.Comm.StrList[0], "text");
  // With no NUL in the field, the library has to end the text itself. It does so in the caller's
  // own report, which is why index 31 is checked afterwards and 31 letters arrive.
  std::memset(report_->CltID, 'c', sizeof(report_->CltID));  // no NUL
  ASSERT_GT(vitalz_report(handle, nullptr, report_.get()), 0);
  EXPECT_EQ(report_->CltID[31], '\0');
  auto lines = collector.Lines(1);
  ASSERT_EQ(lines.size(), 1u);
  const Json::Value& line = lines[0];
  const std::string raw = line["raw"].asString();
  // Two hex digits stand for a byte, so this says that head and logged body length account for all
  // that was sent.
  EXPECT_EQ(raw.size() / 2, 16 + line["head"]["BodyLen"].asUInt());
  // The last 8 digits are the last 4 bytes: the flag follows the items and is not moved in front
  // of them.
  EXPECT_EQ(raw.substr(raw.size() - 8), Hex({0, 0, 0, 1}));
  EXPECT_EQ(line["head"]["HeadLen"].asInt(), 16);
  EXPECT_EQ(line["head"]["Magic"].asInt(), 30066);
  EXPECT_EQ(line["head"]["ProtoVer"].asInt(), 11);
  EXPECT_EQ(line["body"]["CltID"].asString(), std::string(31, 'c'));
  const Json::Value& got = line["body"]["QosList"][0];
  EXPECT_EQ(got["QosID"].asInt(), 3812);
  EXPECT_EQ(got["Comm"]["IntList"][1].asInt(), 20);
  EXPECT_EQ(got["Comm"]["StrList"][0].asString(), "text");
  vitalz_close(&handle);
}

// Fills every list to its limit to reach a very large package, then goes one item over the limit.
TEST_F(VitalzPulsedTest, FullBillingReportGoesOutWhole) {
  PulsedServer collector("full", {});
  std::string error;
  VitalzHandle* handle = Open("localhost", collector.port(), nullptr, &error);
  ASSERT_NE(handle, nullptr) << error;
  report_->QosNum = QOS_CS_MAX_REP;
  for (QOSCSQosRep& item : report_->QosList) {
    item.AppendDescFlag = QOS_APPEND_DESC_ORBIX;
    QosAdInfo& ad = item.AppendDesc.Orbix.AdInfo;
    // The last byte of each text is left at zero from SetUp, so these are the longest texts that
    // still end with a NUL.
    std::memset(ad.IP, '1', sizeof(ad.IP) - 1);
    ad.IntNum = QOS_CS_ADINFO_MAX_INT;
    ad.StrNum = QOS_CS_ADINFO_MAX_STR;
    for (auto& text : ad.StrList) std::memset(text, 's', sizeof(text) - 1);
    ad.Resvlen = QOS_CS_ADINFO_BLOB_LEN;
    ad.Bloblen = QOS_CS_ADINFO_BLOB_LEN;
  }
  // Packed, this is more than the 20,156 bytes of the host form.
  int sent = vitalz_report(handle, nullptr, report_.get());
  // A send buffer of sizeof(QOSCSPkg) would be too small for this report.
  EXPECT_GT(sent, static_cast<int>(sizeof(QOSCSPkg)));
  auto lines = collector.Lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["bytes"].asInt(), sent);
  EXPECT_EQ(lines[0]["body"]["QosList"].size(), 8u);
  EXPECT_EQ(
      lines[0]["body"]["QosList"][7]["Orbix"]["AdInfo"]["Bloblen"].asInt(),
      512);

  // Nine items do not fit the list of eight, so the report is refused with -1. The 200 ms wait for
  // a second line shows that no part of it was sent.
  report_->QosNum = QOS_CS_MAX_REP + 1;
  EXPECT_EQ(vitalz_report(handle, nullptr, report_.get()), -1);
  EXPECT_EQ(collector.Lines(2, 200).size(), 1u);
  vitalz_close(&handle);
}

// Runs through three ways to get no usable answer: none at all, one with the Seq off by one, and
// one with the right Seq but another command. In each, opening must fail after exactly three
// requests.
TEST_F(VitalzPulsedTest, DirectoryWithoutAValidAnswerGetsThreeRequests) {
  struct Case {
    const char* answer;
  } kCases[] = {{"silent"}, {"wrong_seq"}, {"wrong_cmd"}};
  VitalzOptions quick;
  // A short wait keeps the three failing cases quick.
  quick.directory_wait_ms = 150;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    // A list is given in every mode, so the failure cannot come from an empty one.
    PulsedServer directory(c.answer,
                           {"--answer", c.answer, "--list", "127.0.0.1:9"});
    ASSERT_NE(directory.port(), 0);
    std::string error;
    EXPECT_EQ(Open("127.0.0.1", directory.port(), &quick, &error), nullptr);
    EXPECT_EQ(error, "vitalz_get_pulsed_iplist fail");
    auto lines = directory.Lines(3);
    ASSERT_EQ(lines.size(), 3u);
    // Every try takes a new number: if the first request has Seq s, the others have s + 1 and s +
    // 2.
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["head"]["Cmd"].asInt(), QOS_GET_REQ);
      EXPECT_EQ(lines[i]["body"]["BusinessID"].asInt(), 100);
      EXPECT_EQ(lines[i]["body"]["QosResFlag"].asInt(), 24);
      EXPECT_EQ(lines[i]["body"]["SpdFlag"].asInt(), 0);
      EXPECT_EQ(lines[i]["head"]["Seq"].asUInt(),
                lines[0]["head"]["Seq"].asUInt() + i);
    }
  }
}

TEST_F(VitalzPulsedTest, DirectoryListingItselfMakesTheListedServerCurrent) {
  PulsedServer collector("listed", {});
  PulsedServer directory(
      "dir", {"--answer", "list", "--list",
              "127.0.0.1:" + std::to_string(collector.port()), "--mask",
              "255.255.255.0", "--game-servers", "10.9.9.9"});
  std::string error;
  VitalzHandle* handle = Open("127.0.0.1", directory.port(), nullptr, &error);
  ASSERT_NE(handle, nullptr) << error;
  // One request is enough when the first answer is good.
  EXPECT_EQ(directory.Lines(1).size(), 1u);
  struct Case {
    const char* address;
    bool sent;
  } kCases[] = {
      {nullptr, true},       // the current server
      {"127.0.0.77", true},  // the server's own net under the mask
      {"10.9.9.9", true},    // one of its game servers
      {"10.1.1.1", false},
  };
  size_t reports = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address != nullptr ? c.address : "null");
    int sent = vitalz_report(handle, c.address, report_.get());
    EXPECT_EQ(sent > 0, c.sent);
    if (sent > 0) ++reports;
  }
  // The collector holds exactly the reports that claimed to be sent, so the refused address left
  // no package.
  EXPECT_EQ(collector.Lines(reports).size(), reports);
  vitalz_close(&handle);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(VitalzPulsedTest, DirectoryListingAnotherServerFailsToFindItsOwn) {
  PulsedServer other("other", {"--answer", "list", "--list", "127.0.0.2:1"},
                     "127.0.0.2");
  if (other.port() == 0) GTEST_SKIP() << "127.0.0.2 is not on loopback here";
  PulsedServer directory("far", {"--answer", "list", "--list",
                                 "127.0.0.2:" + std::to_string(other.port())});
  VitalzOptions quick;
  quick.query_wait_ms = 300;
  std::string error;
  EXPECT_EQ(Open("127.0.0.1", directory.port(), &quick, &error), nullptr);
  EXPECT_EQ(error, "vitalz_find_connd_by_ip fail");
  // The listed server was asked for its game servers under our business id.
  auto lines = other.Lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["body"]["BusinessID"].asInt(), 5);
  EXPECT_EQ(lines[0]["body"]["QosResFlag"].asInt(), QOS_RESFLAG_GAMESVR_LIST);
}

// The answer is valid but has no entries, and gives the same message as no answer at all.
TEST_F(VitalzPulsedTest, DirectoryListingNoServerFails) {
  PulsedServer directory("empty", {"--answer", "list"});
  std::string error;
  EXPECT_EQ(Open("127.0.0.1", directory.port(), nullptr, &error), nullptr);
  EXPECT_EQ(error, "vitalz_get_pulsed_iplist fail");
}

TEST_F(VitalzPulsedTest, ReportToolSendsARecordGivenAsJson) {
  PulsedServer collector("tool", {});
  // The record has no QosNum, so the count comes from the items given. The body check below
  // expects 1.
  const std::string record =
      R"({"BusinessID": 0, "CltID": "game-42", "ServerID": "srv",
          "QosList": [{"QosID": 3812, "QosVal": 0, "AppendDescFlag": 2,
                       "Comm": {"IntList": [1, 2], "StrList": ["a", "b"]}}],
          "Flag": 1})";
  velk::platform::ChildProcess tool;
  std::string error;
  // The last argument asks for two sends, which the two log lines below confirm.
  ASSERT_TRUE(tool.Start(
      BinDir() + "/velk_vitalz_report",
      {"localhost", std::to_string(collector.port()), record, "2"}, &error))
      << error;
  int exit_code = -1;
  ASSERT_TRUE(tool.Wait(10000, &exit_code));
  EXPECT_EQ(exit_code, 0);
  auto lines = collector.Lines(2);
  ASSERT_EQ(lines.size(), 2u);
  const Json::Value& body = lines[0]["body"];
  EXPECT_EQ(body["CltID"].asString(), "game-42");
  EXPECT_EQ(body["QosNum"].asInt(), 1);
  EXPECT_EQ(body["QosList"][0]["Comm"]["StrList"][1].asString(), "b");
  EXPECT_EQ(body["Flag"].asInt(), 1);
  // Consecutive numbers show that both sends went through one open handle, as a second opening
  // would start from a new random seed.
  EXPECT_EQ(lines[1]["head"]["Seq"].asUInt(),
            lines[0]["head"]["Seq"].asUInt() + 1);
}

}  // namespace
