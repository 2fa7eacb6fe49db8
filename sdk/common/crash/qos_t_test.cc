// The crash QoS reporter against the sandbox's UDP QoS servers and its web
// endpoint: what each report kind sends where, the common part, the offline
// cache beside the library and its re-report by the next run.
#include "sdk/common/crash/qos_t.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "platform/process.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_cache.h"
#include "sdk/common/crash/crash_qos_test_support.h"
#include "sdk/common/crash/crash_string_cipher.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

// The kind goes into qos_id, where the reporter looks for it; the QoS id the servers see is a
// different number.
qos::QosRecord Record(int32_t kind, std::vector<int32_t> ints,
                      std::vector<std::string> texts = {}) {
  qos::QosRecord record;
  record.qos_id = kind;
  record.int_values = std::move(ints);
  record.str_values = std::move(texts);
  return record;
}

// The reporter is one object per process and is never reset, so these tests count on a process
// each. The packing test expects both key values at 0, for example, while the test of the common
// part sets them to 3 and -4.
class QosTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CrashLogInit(0);
    // A fatal failure in SetUp keeps the test body from running without servers.
    ASSERT_TRUE(servers_.ok());
    // Puts the offline cache under the temporary folder, where the cache tests look for their
    // files.
    servers_.Apply(cache_.path() + "/cache");
  }

  testing::ScopedTempDir cache_;
  // The pid keeps the name apart from that of another test process running at the same time.
  CrashQosServers servers_{"qos_t_" + std::to_string(getpid())};
};

TEST_F(QosTTest, KindOneGoesByUdpToTheNewServer) {
  qos_t& qos = qos_t::GetInstance();
  // Needed before a UDP report: without open handles Report logs the failure and sends nothing,
  // yet still answers true.
  ASSERT_TRUE(qos.InitUdp());
  EXPECT_TRUE(qos.Report(Record(1, {5, 7})));
  auto items = CrashQosServers::Items(servers_.new_udp(), 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["QosID"].asInt(), 8246);
  std::vector<int> ints = IntsOf(items[0]["Comm"]["IntList"]);
  // Six common ints and the record's two.
  ASSERT_EQ(ints.size(), 8u);  // IntNum
  EXPECT_EQ(ints[4], 8246);
  // The fixed slot between the QoS id and the record's first value.
  EXPECT_EQ(ints[5], -1);
  EXPECT_EQ(ints[6], 5);
  EXPECT_EQ(ints[7], 7);
  // The record has no texts, so the count covers the common ones alone.
  EXPECT_EQ(items[0]["Comm"]["StrList"].size(), 5u);  // StrNum
  // The id is flagged for the new server only, so the old one must stay silent.
  EXPECT_TRUE(CrashQosServers::Items(servers_.old_udp(), 1, 300).empty());
  EXPECT_TRUE(servers_.web().QosReports().empty());
}

TEST_F(QosTTest, CommonPartAndKeyTravelWithEveryReport) {
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  // Packs into two ints: 1 and 0 give 65536, 2 and 914 give 131986.
  qos.SetVersion(1, 0, 2, 914);
  qos.SetKeyText("0a1b2c3d4e5f");
  qos.SetKeyValue1(3);
  qos.SetKeyValue2(-4);
  qos.set_client_mode(1);
  qos.SetCommonText1("session");
  // The largest 64-bit value, which would show up as -1 if the id were turned into text as a
  // signed number.
  qos.SetCommonId1(18446744073709551615ull);
  qos.SetCommonId2(42);
  // Longer than a text slot; 127 characters arrive, as the last byte is kept for the terminator.
  qos.SetCommonText4(std::string(200, 'v'));
  // One text more than a report has room for, so "six" must be missing on the server.
  qos.Report(Record(2, {9}, {"one", "two", "three", "four", "five", "six"}));
  auto items = CrashQosServers::Items(servers_.new_udp(), 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["QosID"].asInt(), 8703);
  std::vector<int> ints = IntsOf(items[0]["Comm"]["IntList"]);
  // Six common ints and one of the record's.
  ASSERT_EQ(ints.size(), 7u);
  EXPECT_EQ(ints[0], 65536);
  EXPECT_EQ(ints[1], 2 * 65536 + 914);
  EXPECT_EQ(ints[6], 9);
  std::vector<std::string> texts = TextsOf(items[0]["Comm"]["StrList"]);
  // Five of a record's texts are carried after the five common ones.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "0a1b2c3d4e5f#3#-4#1", "session", "18446744073709551615", "42",
                std::string(127, 'v'), "one", "two", "three", "four", "five"}));
}

TEST_F(QosTTest, KindThreeGoesByHttpAndAnUnknownKindNowhere) {
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  std::string log = CaptureDebugOutput([&] {
    // True for an unknown kind as well: the answer of Report does not say whether something was
    // sent, so the log is what shows the refusal.
    EXPECT_TRUE(qos.Report(Record(9, {1})));
    EXPECT_TRUE(qos.Report(Record(3, {1, 2, 3}, {"x"})));
  });
  EXPECT_NE(log.find("[qos_t] can`t find qos id for kind = 9"),
            std::string::npos)
      << log;
  auto reports = servers_.WebReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["QosID"].asInt(), 6133);
  std::vector<int> ints = IntsOf(reports[0]["AppendDesc"]["Comm"]["IntList"]);
  // The six common ints and the record's three, just as by UDP.
  ASSERT_EQ(ints.size(), 9u);
  EXPECT_EQ(ints[4], 6133);
  EXPECT_EQ(std::vector<int>(ints.begin() + 6, ints.end()),
            (std::vector<int>{1, 2, 3}));
  // The members in the order the endpoint was first given them.
  EXPECT_EQ(
      servers_.web().QosReports()[0].rfind(
          R"({"Head":{"Cmd":5},"Body":{"QOSRep":{"BusinessID":1,"QosNum":1,"Flag":1,"QosList":[{"AppendDesc":{"Comm":{"IntList":[)",
          0),
      0u);
  // Silence here also shows that the post did not fail, as a failed post comes back as a kind-1
  // record by UDP.
  EXPECT_TRUE(CrashQosServers::Items(servers_.new_udp(), 1, 300).empty());
  // With the handler stopped, the count that follows is final and a late second post cannot slip
  // past it.
  qos.WaitForStop();
  EXPECT_EQ(servers_.web().QosReports().size(), 1u);
}

// The crash handler's packages: filled and packed as Report would send
// them, and sent by the caller alone, on the socket named.
TEST_F(QosTTest, PackUdpBuildsWhatReportWouldSendWithoutSendingIt) {
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  qos.SetKeyText("0a1b2c3d4e5f");
  // One package to build: the kind, the mode in force, and the QoS id and key expected on the
  // server.
  struct Case {
    int32_t kind;
    int client_mode;
    int32_t qos_id;
    const char* key;
  } kCases[] = {
      {1, 1, 8246, "0a1b2c3d4e5f#0#0#1"},
      {2, 1, 8703, "0a1b2c3d4e5f#0#0#1"},
      // Report would keep it offline; the caller decides, the key tells.
      {2, 2, 8703, "0a1b2c3d4e5f#0#0#2"},
  };
  // Counts what the test itself has sent. The server's list grows over the whole loop, so each
  // check compares with this running number.
  size_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    qos.set_client_mode(c.client_mode);
    uint8_t buffer[4096];
    // Starts invalid, so the check below proves that the call filled it in.
    int socket = -1;
    int length = qos.PackUdp(Record(c.kind, {5, 7}, {"guid"}), buffer,
                             sizeof(buffer), &socket);
    ASSERT_GT(length, 0);
    ASSERT_GE(socket, 0);
    // Asks for one package more than was sent and must find only the old ones: packing alone put
    // nothing on the wire.
    EXPECT_EQ(CrashQosServers::Items(servers_.new_udp(), sent + 1, 200).size(),
              sent);
    // A plain send without an address is enough, because the socket handed out is tied to its
    // server already.
    ASSERT_EQ(send(socket, buffer, static_cast<size_t>(length), 0), length);
    auto items = CrashQosServers::Items(servers_.new_udp(), ++sent);
    ASSERT_EQ(items.size(), sent);
    const Json::Value& item = items.back();
    EXPECT_EQ(item["QosID"].asInt(), c.qos_id);
    std::vector<int> ints = IntsOf(item["Comm"]["IntList"]);
    ASSERT_EQ(ints.size(), 8u);
    // Either half will do, since the low one can be zero by chance when the clock crosses a
    // multiple of 2^32.
    EXPECT_TRUE(ints[2] != 0 || ints[3] != 0);  // the clock of the packing
    EXPECT_EQ(ints[4], c.qos_id);
    EXPECT_EQ(ints[5], -1);
    EXPECT_EQ(std::vector<int>(ints.begin() + 6, ints.end()),
              (std::vector<int>{5, 7}));
    std::vector<std::string> texts = TextsOf(item["Comm"]["StrList"]);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], c.key);
    // The record's text comes right after the five common ones.
    EXPECT_EQ(texts[5], "guid");
  }
  // No HTTP kind, no unknown kind, nothing cut to fit.
  struct Refusal {
    int32_t kind;
    // Kind 2 has a UDP route and the handles are open, so in its case the 16 bytes alone cause the
    // refusal.
    int size;
  } kRefusals[] = {{3, 4096}, {4, 4096}, {9, 4096}, {2, 16}};
  for (const Refusal& r : kRefusals) {
    uint8_t buffer[4096];
    int socket = -1;
    EXPECT_EQ(qos.PackUdp(Record(r.kind, {1}), buffer, r.size, &socket), -1)
        << r.kind << " in " << r.size;
  }
  EXPECT_TRUE(CrashQosServers::Items(servers_.old_udp(), 1, 300).empty());
  EXPECT_TRUE(servers_.web().QosReports().empty());
  const fs::path cache = cache_.path() + "/cache";
  // The last case left client mode 2 on, in which Report would have saved to the cache; packing
  // must not. A folder that was never made is as good as an empty one.
  EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

TEST(QosTReportTextTest, GoldenLine) {
  qos::QOSRep body;
  body.QosList[0].QosID = 8246;
  body.QosList[0].Comm.IntNum = 1;
  body.QosList[0].Comm.IntList[0] = 7;
  body.QosList[0].Comm.StrNum = 1;
  qos::SetQosString(&body, 0, "a");
  EXPECT_EQ(
      FormatReportText(body),
      "||===qos begin===||qos id = 8246||Int0=7||str0=a||===qos end===||");
  // The values stay in the body and only the counts drop to zero, which shows that the counts
  // decide what is printed.
  body.QosList[0].Comm.IntNum = 0;
  body.QosList[0].Comm.StrNum = 0;
  EXPECT_EQ(FormatReportText(body),
            "||===qos begin===||qos id = 8246||===qos end===||");
}

// This run's cache file in `folder`, or the empty text.
std::string CacheFileOfThisRun(const std::string& folder) {
  // The file name carries the program's name without its folder.
  std::string exe = WideToUtf8(GetExePath());
  exe = exe.substr(exe.rfind('/') + 1);
  // For a program "a.b" with pid 77 this matches "crash.qos.a.b.77_2026-1-2-3.info". Dots and plus
  // signs in the program's name are escaped, so they match only themselves.
  std::regex name_rule(
      "crash\\.qos\\." +
      std::regex_replace(exe, std::regex(R"([.+])"), R"(\$&)") + "\\." +
      std::to_string(getpid()) + R"(_\d{4}-\d{1,2}-\d{1,2}-\d+\.info)");
  // Given to the iterator so that a folder that does not exist reads as empty instead of throwing;
  // the tests call this before the first save too.
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    if (std::regex_match(entry.path().filename().string(), name_rule)) {
      return entry.path().string();
    }
  }
  return "";
}

TEST_F(QosTTest, ClientModeTwoWritesTheCacheBesideTheLibrary) {
  CrashQosSettings settings = GetCrashQosSettings();
  // An empty folder setting makes the cache fall back to the one beside the library, which this
  // test is about.
  settings.cache_folder.clear();
  SetCrashQosSettings(settings);
  std::string folder =
      WideToUtf8(GetThisModuleFolder()) + "/CacheData/CrashQoS";
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  qos.set_client_mode(2);
  // One record of each route: in mode 2 both must end in the same file, whichever way they would
  // have been sent.
  qos.Report(Record(1, {5, 7}));
  qos.Report(Record(3, {1}, {"x\"y"}));
  std::string path = CacheFileOfThisRun(folder);
  ASSERT_FALSE(path.empty()) << "no cache file in " << folder;
  std::string text = testing::ReadFile(path);
  // This folder lies outside the temporary one, so the test has to clean up after itself.
  fs::remove(path);
  std::error_code left_in_use;
  // Removes the folder only when it is empty; if other files are in it, the error is taken here
  // and ignored.
  fs::remove(folder, left_in_use);
  // Checked before deciphering: the member name must not be readable in the file as it lies on
  // disk.
  EXPECT_EQ(text.find("qos_id"), std::string::npos);
  ASSERT_TRUE(DecryptString(&text));
  // Only the part up to the ints is compared, because the list holds the clock and differs from
  // run to run.
  EXPECT_EQ(text.substr(0, text.find("\"iarr\"")),
            R"([{"report_to_new_server":true,"qos_id":8246,)");
  // The leading comma shows that the second record was added to the same array rather than written
  // as a new one.
  EXPECT_NE(
      text.find(R"(,{"report_to_new_server":true,"qos_id":6133,"iarr":[)"),
      std::string::npos)
      << text;
  const std::string end = R"("x\"y"]}])";
  // The end proves both that the quote in the text was escaped and that the array was closed again
  // after the last record.
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_TRUE(CrashQosServers::Items(servers_.new_udp(), 1, 300).empty());
  EXPECT_TRUE(servers_.web().QosReports().empty());
}

TEST_F(QosTTest, HeldSavesReachTheCacheTogetherAtTheRelease) {
  const std::string folder = cache_.path() + "/cache";
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  qos.set_client_mode(2);
  qos.HoldOfflineSaves(true);
  qos.Report(Record(1, {5}));
  qos.Report(Record(1, {6}));
  // Both records are in memory only at this point.
  EXPECT_TRUE(CacheFileOfThisRun(folder).empty()) << "written while held";
  qos.HoldOfflineSaves(false);
  std::string path = CacheFileOfThisRun(folder);
  ASSERT_FALSE(path.empty()) << "nothing written at the release";
  std::string text = testing::ReadFile(path);
  // Removed so that the last check of this test can tell a new write from this one.
  fs::remove(path);
  ASSERT_TRUE(DecryptString(&text));
  EXPECT_NE(text.find(R"("iarr":[)"), std::string::npos) << text;
  // Both records, in the order they were saved.
  size_t first = text.find("\"qos_id\":8246");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("\"qos_id\":8246", first + 1), std::string::npos) << text;
  // A release with nothing saved meanwhile writes nothing.
  qos.HoldOfflineSaves(true);
  qos.HoldOfflineSaves(false);
  // The earlier file is gone, so one found here could come only from the empty hold.
  EXPECT_TRUE(CacheFileOfThisRun(folder).empty());
}

// The install's records, released for later, reach the file at the write
// that follows (the configuration thread's), also when their folder went
// meanwhile, or with the next save.
TEST_F(QosTTest, SavesReleasedForLaterWaitForTheirWrite) {
  const std::string folder = cache_.path() + "/cache";
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  qos.set_client_mode(2);
  // Reads and deletes in one go, so that a file found later is known to be a new write. It uses
  // EXPECT because ASSERT cannot leave a function that returns a value.
  auto cached = [&folder] {
    std::string path = CacheFileOfThisRun(folder);
    if (path.empty()) return path;
    std::string text = testing::ReadFile(path);
    fs::remove(path);
    EXPECT_TRUE(DecryptString(&text));
    return text;
  };
  qos.HoldOfflineSaves(true);
  qos.Report(Record(1, {41}));
  qos.ReleaseOfflineSavesForLater();
  EXPECT_TRUE(CacheFileOfThisRun(folder).empty()) << "written at the release";
  // Takes the folder away between the release and the write, so the write has to make it again.
  fs::remove_all(folder);
  qos.WritePendingOfflineSaves();
  std::string text = cached();
  // The fixed -1 of the common part, then the record's one value, then the end of the list: the
  // ints are stored up to their count, without trailing zeros.
  EXPECT_NE(text.find(",-1,41]"), std::string::npos) << text;
  // The first write used up what was pending, so a second one finds nothing.
  qos.WritePendingOfflineSaves();
  EXPECT_TRUE(CacheFileOfThisRun(folder).empty()) << "written twice";

  qos.HoldOfflineSaves(true);
  qos.Report(Record(1, {42}));
  qos.ReleaseOfflineSavesForLater();
  // An ordinary save after the release takes the waiting record along: 42 and 43 are both in the
  // file before WritePendingOfflineSaves is called.
  qos.Report(Record(1, {43}));
  text = cached();
  EXPECT_NE(text.find(",-1,42]"), std::string::npos) << text;
  EXPECT_NE(text.find(",-1,43]"), std::string::npos) << text;
  qos.WritePendingOfflineSaves();
  EXPECT_TRUE(CacheFileOfThisRun(folder).empty()) << "written again";
}

TEST_F(QosTTest, CachedTextsAreWrittenOneByOneWithTheirEscapes) {
  const std::string folder = cache_.path() + "/cache";
  qos_t& qos = qos_t::GetInstance();
  ASSERT_TRUE(qos.InitUdp());
  qos.set_client_mode(2);
  // UTF-8 stays as it is; quotes, backslashes and control characters are
  // escaped, each text on its own between the separators.
  qos.Report(Record(1, {}, {"déjà", "a\"b\\c", "t\tn\n\x01"}));
  std::string path = CacheFileOfThisRun(folder);
  ASSERT_FALSE(path.empty()) << "no cache file in " << folder;
  std::string text = testing::ReadFile(path);
  fs::remove(path);
  ASSERT_TRUE(DecryptString(&text));
  // Begins with the closing quote of the text before, so the comparison does not depend on what
  // the common texts hold.
  const std::string end = R"(","déjà","a\"b\\c","t\tn\n\u0001"]}])";
  // The subtraction below is unsigned and would wrap around on a text shorter than the expected
  // end.
  ASSERT_GE(text.size(), end.size()) << text;
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
}

// Takes the text by value because it is enciphered in place. It returns nothing so that ASSERT can
// be used, which ends this helper but not the calling test.
void WriteCache(const std::string& path, std::string text) {
  ASSERT_TRUE(EncryptString(&text));
  testing::WriteFile(path, text);
}

TEST_F(QosTTest, NextRunReReportsTheCacheByRouteFlag) {
  std::string folder = cache_.path() + "/cache";
  // The earlier run: offline, its reports kept.
  uint32_t earlier = 0;
  std::string failure;
  // A separate program plays the earlier run, so its cache file bears the pid of a process that
  // has ended.
  ASSERT_EQ(RunToEnd(TestBinDir() + "/crash_qos_offline_run", {folder},
                     &earlier, &failure),
            0)
      << failure;
  // A cache file of a process that has ended: the pid of a reaped child.
  uint32_t ended = 0;
  ASSERT_EQ(RunToEnd("/bin/true", {}, &ended, &failure), 0) << failure;
  fs::create_directories(folder);
  // Shared by the two files of the ended process; they differ in their endings.
  std::string base = folder + "/crash.qos.game." + std::to_string(ended);
  // Three fates in one file: the first record goes to the old server, the second has no server
  // flag and is logged, and the third has an id with no route and is dropped. The upper-case
  // ending checks that the file is still picked up.
  WriteCache(
      base + "_2026-1-2-3.INFO",
      R"([{"report_to_new_server":false,"qos_id":8246,"iarr":[1,2],"sarr":["old"]},)"
      R"({"qos_id":8246,"iarr":[],"sarr":[]},)"
      R"({"report_to_new_server":true,"qos_id":999,"iarr":[],"sarr":[]}])");
  // Cannot be deciphered, so it should be renamed rather than sent or deleted.
  testing::WriteFile(base + ".info", "not enciphered");
  // Bears the pid of this very process, which is running, so the file counts as still in use.
  std::string running =
      folder + "/crash.qos.game." + std::to_string(getpid()) + ".info";
  WriteCache(
      running,
      R"([{"report_to_new_server":true,"qos_id":8246,"iarr":[],"sarr":[]}])");

  qos_t& qos = qos_t::GetInstance();
  // InitUdp is not called here on purpose of the path tested: Resend opens the probe handles
  // itself.
  std::string log = CaptureDebugOutput([&] { qos.ReportOfflineQosData(); });
  EXPECT_NE(
      log.find("[Qos]ReportOfflineQosData, no report_to_new_server value"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("[Qos]ReadDataFromCfg, decode string failed"),
            std::string::npos)
      << log;
  // The folder keeps what was not taken: not a failure to report.
  EXPECT_EQ(log.find("remove directory"), std::string::npos) << log;

  auto fresh = CrashQosServers::Items(servers_.new_udp(), 1);
  // Just the earlier program's UDP record: neither the record with id 999 nor the one in the
  // running process's file may arrive.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]["QosID"].asInt(), 8246);
  std::vector<int> ints = IntsOf(fresh[0]["Comm"]["IntList"]);
  ASSERT_EQ(ints.size(), 8u);
  EXPECT_EQ(ints[6], 5);
  auto old = CrashQosServers::Items(servers_.old_udp(), 1);
  ASSERT_EQ(old.size(), 1u);
  // Exactly the two stored ints: a resend passes on the list as it was saved and does not put the
  // common part in front again.
  EXPECT_EQ(IntsOf(old[0]["Comm"]["IntList"]), (std::vector<int>{1, 2}));
  auto web = servers_.WebReports(1);
  ASSERT_EQ(web.size(), 1u);
  // The earlier program's HTTP record, sent by the way its stored id stands for.
  EXPECT_EQ(web[0]["QosID"].asInt(), 6133);

  // Taken files are gone; the unreadable one is set aside, the running
  // process's file stays for its owner.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {
      "crash.qos.game." + std::to_string(ended) + ".info.corrupt",
      "crash.qos.game." + std::to_string(getpid()) + ".info"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace velk::crash
