// The crash handler's configuration and watch threads and SendOfflineDump,
// against the sandbox crash endpoint and QoS servers, with recording hooks in
// place of the handler's own operations.
#include "sdk/common/crash/crash_handler_threads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "platform/file_mapping.h"
#include "platform/named_semaphore.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread_count_test_support.h"
#include "sdk/common/crash/crash_config.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_http_client.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_test_support.h"
#include "sdk/common/crash/crash_string_cipher.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/crash/qos_t.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process id keeps two test programs running side by side from meeting under one name. The
// same stem gives the same name for the whole process, which settings() needs, because it is
// called repeatedly.
std::string Unique(const std::string& stem) {
  return "velk_threads_test_" + stem + "_" + std::to_string(getpid());
}

// The loaded buffer has a fixed size with the text at its front, so a plain comparison would also
// compare what follows the NUL. Without a NUL, find gives npos and the whole buffer is returned. A
// null buffer becomes a marker text, so a failed expectation prints it and the test goes on.
std::u16string TextOf(const std::u16string* buffer) {
  if (buffer == nullptr) return u"<not loaded>";
  return buffer->substr(0, buffer->find(u'\0'));
}

// The fixture owns what the handlers only borrow: FirstCopy passes share_ and mutex_ as raw
// pointers. A handler made inside a test body is gone before these members are, and a new test
// should keep it that way.
class CrashHandlerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CrashLogInit(0);
    // A failed ASSERT in SetUp makes gtest skip the test body, so tests may rely on running
    // servers and on a valid base_url_.
    ASSERT_TRUE(servers_.ok());
    servers_.Apply(dir_.path() + "/qos_cache");
    ASSERT_TRUE(endpoint_.Start(dir_.path() + "/endpoint", "ok",
                                {"--listen", "127.0.0.1"}));
    // CrashHttpClient reads this variable on each try, so it has to be set before the first
    // configuration thread starts; without it the endpoint's own certificate authority would be
    // unknown.
    setenv("VELK_CA_BUNDLE", endpoint_.ca().c_str(), 1);
    std::string port = endpoint_.url().substr(endpoint_.url().rfind(':'));
    base_url_ = "https://localhost" + port;
    // Made under the same names that settings() hands to the handlers, so ShareText and a handler
    // look at one record.
    share_ = std::make_unique<CommonAppUtils::Shared_mem_obj>(
        settings().process_share_name, kCrashProcessShareSize,
        settings().process_share_lock_name);
    mutex_ = std::make_unique<CommonAppUtils::NamedMutex>(Unique("process"));
  }

  // Built anew on each call from base_url_, the temporary folder and the process id. Two calls in
  // one test therefore name the same share and the same semaphore, which is how a later copy finds
  // what the first one left.
  CrashThreadSettings settings() const {
    CrashThreadSettings s;
    s.config_url = base_url_ + "/query_crash_config.php";
    s.host_list_url = base_url_ + "/bin_res/ossjson/velk_hosts.js";
    s.app_version = "1.2.3.4";
    s.project_id = 7;
    s.uin = 10001;
    s.machine_id = "0a1b2c3d4e5f";
    s.unsent_reports_folder = Utf8ToWide(dir_.path() + "/unsent");
    s.process_share_name = Unique("share");
    s.process_share_lock_name = Unique("share") + "_lock";
    // The process id keeps a post meant for this test from waking a watch thread in another
    // process.
    s.dump_request_name =
        std::string(kCrashDumpRequestName) + "_" + std::to_string(getpid());
    // Two tests measure this wait: with the offline state known, the thread has to end in under
    // 250 ms, and with it unknown, it has to take at least 300 ms. Change the three numbers
    // together.
    s.offline_wait_ms = 300;
    s.offline_poll_ms = 5;
    s.resend_handover_wait_ms = 3000;
    return s;
  }

  // A first library copy, online at once unless told otherwise.
  std::unique_ptr<CrashHandlerThreads> FirstCopy(CrashThreadHooks hooks = {}) {
    // The true argument and the share pointer mark the first copy; tests of a later copy pass
    // false and a null share instead. Both pointers are borrowed, so share_ and mutex_ must
    // outlive the handler.
    return std::make_unique<CrashHandlerThreads>(
        settings(), std::move(hooks), true, share_.get(), mutex_.get());
  }

  // Runs the configuration thread once to its end.
  void RunConfig(CrashHandlerThreads* threads) {
    // An ASSERT in a helper leaves only the helper: the test is marked as failed, but its body
    // continues after the call.
    ASSERT_TRUE(threads->LaunchConfigThread());
    ASSERT_TRUE(threads->JoinConfigThread(20000));
  }

  // Reads the endpoint's request log as pairs of words, drops the address and keeps the path in
  // log order. The log grows over a whole test, so loops over cases see the requests of earlier
  // cases too.
  std::vector<std::string> RequestPaths() {
    std::vector<std::string> paths;
    std::istringstream log(
        testing::ReadFile(endpoint_.store() + "/requests.log"));
    std::string address, path;
    while (log >> address >> path) paths.push_back(path);
    return paths;
  }

  // Reads the configuration out of the shared record itself, independently of any handler, to
  // check what a later copy would find there. It stops at the first zero unit or after
  // kCrashConfigUnits units, and gives an empty text when the lock yields no bytes.
  std::u16string ShareText() {
    std::u16string text;
    const uint8_t* bytes = share_->Lock(CommonAppUtils::kLockReadOnly);
    for (uint32_t i = 0; bytes != nullptr && i < kCrashConfigUnits; ++i) {
      // Each unit is put together from two bytes, low byte first: 0x7B 0x00 gives 0x007B, the
      // opening brace. Going by bytes also needs no alignment of the record.
      const uint8_t* p = bytes + kCrashProcessShareConfigOffset + 2 * i;
      if (p[0] == 0 && p[1] == 0) break;
      text.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
    }
    share_->Unlock();
    return text;
  }

  // Members are destroyed in reverse order, so the folder goes last, after the endpoint that keeps
  // its store inside it.
  testing::ScopedTempDir dir_;
  CrashQosServers servers_{Unique("qos")};
  CrashEndpointProcess endpoint_;
  std::string base_url_;
  std::unique_ptr<CommonAppUtils::Shared_mem_obj> share_;
  std::unique_ptr<CommonAppUtils::NamedMutex> mutex_;
};

TEST_F(CrashHandlerThreadsTest, OfflineOnceKnownMeansNoRequestAndNoScan) {
  fs::create_directories(dir_.path() + "/unsent/Offline");
  // A report the scan would pick up, so that OfflineRecordFound() staying false shows that the
  // scan did not run, and not merely that it found nothing.
  testing::WriteFile(dir_.path() + "/unsent/Offline/ABC.bin", "kept");
  auto threads = FirstCopy();
  threads->SetOfflineMode(true);
  Clock::time_point start = Clock::now();
  RunConfig(threads.get());
  // Known at once: no wait for the offline state either.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(RequestPaths().empty());
  // Null, not an empty text: no configuration was stored at all.
  EXPECT_EQ(threads->ConfigTextIfLoaded(), nullptr);
  EXPECT_FALSE(threads->OfflineRecordFound());
}

TEST_F(CrashHandlerThreadsTest, UnknownOfflineStateGoesOnAsOnlineAfterTheWait) {
  // SetOfflineMode is left out on purpose, so the thread has to sit out the full offline_wait_ms
  // before it carries on.
  auto threads = FirstCopy();
  Clock::time_point start = Clock::now();
  RunConfig(threads.get());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  std::vector<std::string> paths = RequestPaths();
  // Only the first and last paths are fixed: the host list is asked for before the configuration.
  // The number in between is left open, since a request that fails may be tried again.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths.front(), "/bin_res/ossjson/velk_hosts.js");
  EXPECT_EQ(paths.back(), "/query_crash_config.php");
  EXPECT_EQ(TextOf(threads->ConfigTextIfLoaded()), u"{\"config\":{}}");
}

// Only an integer result of 0 lets the configuration through, and then only the "config" member is
// kept, wrapped again as {"config":...}. Another result, a result given as a string or an answer
// that is not JSON leaves "{}", a loaded but empty configuration, in both the buffer and the
// shared record.
TEST_F(CrashHandlerThreadsTest, ConfigurationAnswersGiveTheConfigurationText) {
  struct Case {
    std::string answer;
    std::u16string text;  // what the buffer and the shared record hold
    const char* line;
  } kCases[] = {
      {R"({"result":0,"config":{"a":1}})", u"{\"config\":{\"a\":1}}",
       "[VelkCrashSender] config result = 0"},
      {R"({"result":3})", u"{}", "[VelkCrashSender] result code fail"},
      {R"({"result":"0","config":{"a":1}})", u"{}",
       "[VelkCrashSender] config result = 1"},
      {"<html>busy</html>", u"{}",
       "[VelkCrashSender] Parse response json failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    // Written before the handler starts, since the thread may ask as soon as the offline state is
    // known.
    testing::WriteFile(endpoint_.store() + "/config_answer", c.answer);
    auto threads = FirstCopy();
    threads->SetOfflineMode(false);
    std::string log = CaptureDebugOutput([&] { RunConfig(threads.get()); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(TextOf(threads->ConfigTextIfLoaded()), c.text);
    // The record is shared by the cases, so this also shows that a "{}" replaces the longer text
    // an earlier case left there.
    EXPECT_EQ(ShareText(), c.text);
  }
}

// The 20000 letters overrun the buffer by far. What remains is kCrashConfigUnits - 1 units of text
// and a closing NUL in the last unit, in the buffer as in the shared record. The cut falls inside
// the JSON, so the stored text no longer parses.
TEST_F(CrashHandlerThreadsTest, AtMost10239UnitsReachTheBuffer) {
  testing::WriteFile(
      endpoint_.store() + "/config_answer",
      R"({"result":0,"config":")" + std::string(20000, 'c') + R"("})");
  auto threads = FirstCopy();
  threads->SetOfflineMode(false);
  RunConfig(threads.get());
  const std::u16string* text = threads->ConfigTextIfLoaded();
  ASSERT_NE(text, nullptr);
  // The size is that of the buffer, not of the text; TextOf below measures the text.
  ASSERT_EQ(text->size(), kCrashConfigUnits);
  EXPECT_EQ(TextOf(text).size(), kCrashConfigUnits - 1);
  EXPECT_EQ(ShareText().size(), kCrashConfigUnits - 1);
}

TEST_F(CrashHandlerThreadsTest,
       HostListReplacesTheUploadTableOnlyWhenItParses) {
  struct Case {
    const char* body;  // null: no host list is served (404)
    const char* line;
    size_t candidates;  // of a request to the listed domain afterwards
  } kCases[] = {
      {nullptr, "LoadIpList, CDN Config Http request fail", 0},
      {R"(var velk_hosts = {"data":[{"domain":"up.test","ip_list":"127.0.0.9"}]})",
       "LoadIpList, CDN Parse json fail", 0},
      {R"(var velk_hosts = {"data":[{"domain":"up.test","ip_list":"127.0.0.8,,127.0.0.9,127.0.0.8"}]};)",
       "LoadIpList, add[up.test] -> [127.0.0.8,,127.0.0.9,127.0.0.8]", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // The client is one object for the process, so a table set by an earlier case or test would
    // still be there. SetDomainTable swaps, which leaves the old table in this local to be freed
    // with it.
    CrashDomainTable empty;
    CrashHttpClient::Instance().SetDomainTable(empty);
    fs::remove(endpoint_.store() + "/hosts.js");
    if (c.body != nullptr) {
      testing::WriteFile(endpoint_.store() + "/hosts.js", c.body);
    }
    auto threads = FirstCopy();
    threads->SetOfflineMode(false);
    std::string log = CaptureDebugOutput([&] { RunConfig(threads.get()); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    std::string domain;
    // BuildCandidates only puts the list together and sends nothing, so the made-up domain needs
    // no server. An unlisted domain gives an empty list.
    EXPECT_EQ(
        CrashHttpClient::Instance()
            .BuildCandidates("https://up.test/upload_crash_meta.php", &domain)
            .size(),
        c.candidates);
  }
}

TEST_F(CrashHandlerThreadsTest,
       LaterCopyTakesTheConfigurationFromTheSharedRecord) {
  testing::WriteFile(endpoint_.store() + "/config_answer",
                     R"({"result":0,"config":{"b":[2]}})");
  auto first = FirstCopy();
  first->SetOfflineMode(false);
  RunConfig(first.get());
  // Counted once the first copy is done, so an unchanged number afterwards means the later copy
  // asked for neither the host list nor the configuration.
  size_t requests = RequestPaths().size();
  // This copy gets no share pointer and is not marked as first; it has to reach the record by the
  // name in its settings.
  CrashHandlerThreads later(settings(), {}, false, nullptr, mutex_.get());
  later.SetOfflineMode(false);
  std::string log = CaptureDebugOutput([&] {
    ASSERT_TRUE(later.LaunchConfigThread());
    ASSERT_TRUE(later.JoinConfigThread(20000));
  });
  EXPECT_NE(log.find("ConfigThreadWorkerFunc Load config from share mem"),
            std::string::npos)
      << log;
  EXPECT_EQ(TextOf(later.ConfigTextIfLoaded()), u"{\"config\":{\"b\":[2]}}");
  EXPECT_EQ(RequestPaths().size(), requests);
}

TEST_F(CrashHandlerThreadsTest, StopEndsAHangingConfigurationRequestAtOnce) {
  CrashThreadSettings s = settings();
  // The host list is asked for at another address, so the server set to hang is left to the
  // configuration request.
  s.host_list_url = "http://127.0.0.1:9/bin_res/ossjson/velk_hosts.js";
  s.config_url = qos::QosUrl(servers_.web());
  servers_.web().AnswerNextQos(sandbox::QosAnswer::kHang);
  CrashHandlerThreads threads(s, {}, true, share_.get(), mutex_.get());
  threads.SetOfflineMode(false);
  ASSERT_TRUE(threads.LaunchConfigThread());
  // Stop has to meet a request that is already under way. Called earlier, it would only show that
  // the thread ends before it has sent anything.
  ASSERT_TRUE(qos::WaitUntil([&] {
    for (const sandbox::RecordedRequest& r : servers_.web().Requests()) {
      if (r.method == "POST") return true;
    }
    return false;
  }));
  std::string log = CaptureDebugOutput([&] { threads.Stop(); });
  // The log would hold "did not end" if Stop had given up waiting for the thread, so its absence
  // is as important as the quit line below.
  EXPECT_EQ(log.find("did not end"), std::string::npos) << log;
  EXPECT_NE(log.find("CrashHandler Destroy, config thread quit"),
            std::string::npos)
      << log;
}

// The start-up's thread that made the install's parts ahead does the
// configuration work, so the launch starts no thread: it runs to its end, or
// ends at once when the handler is removed right after the install.
TEST_F(CrashHandlerThreadsTest, TheThreadMadeAheadDoesTheConfigurationWork) {
  // Set before InstallAhead() starts, so that the objects made ahead land in the temporary folder.
  setenv("VELK_CRASH_OBJECT_DIR", (dir_.path() + "/objects").c_str(), 1);
  struct Case {
    const char* name;
    bool stop_at_once;
  } kCases[] = {{"stopped at once", true}, {"to its end", false}};
  // The order of the cases matters: the request log is kept across them, so the case that expects
  // no request has to run first.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Taken before the thread made ahead exists. The later baseline + 1 then stands for that one
    // thread, and a launch that started another would give baseline + 2.
    const int baseline = platform::BaselineThreadCount();
    InstallAhead().Start();
    // What the install takes before it launches the thread.
    std::unique_ptr<CrashAheadProcess> process = InstallAhead().TakeProcess();
    std::unique_ptr<CrashAheadReport> report = InstallAhead().TakeReport();
    ASSERT_NE(report, nullptr);
    std::atomic<int> threads_at_start{0};
    CrashThreadHooks hooks;
    // The count is taken in the hook, while the thread is at work, because it would be gone again
    // after the join. It is atomic since the hook and the test body may run on different threads.
    hooks.started = [&] { threads_at_start = platform::ProcessThreadCount(); };
    auto threads = FirstCopy(std::move(hooks));
    std::string log = CaptureDebugOutput([&] {
      ASSERT_TRUE(threads->LaunchConfigThread());
      // Here the offline state stays unknown, so the thread is still within its 300 ms wait when
      // Stop comes, and no request goes out.
      if (c.stop_at_once) {
        threads->Stop();
      } else {
        threads->SetOfflineMode(false);
        ASSERT_TRUE(threads->JoinConfigThread(20000));
      }
    });
    EXPECT_NE(log.find("create config thread success"), std::string::npos);
    InstallAhead().Discard();
    if (c.stop_at_once) {
      EXPECT_EQ(log.find("did not end"), std::string::npos) << log;
      EXPECT_NE(log.find("CrashHandler Destroy, config thread quit"),
                std::string::npos)
          << log;
      EXPECT_TRUE(RequestPaths().empty());
    } else {
      EXPECT_EQ(threads_at_start.load(), baseline + 1);
      EXPECT_NE(log.find("ConfigThreadWorkerFunc, quit"), std::string::npos)
          << log;
      EXPECT_EQ(RequestPaths().back(), "/query_crash_config.php");
      EXPECT_EQ(TextOf(threads->ConfigTextIfLoaded()), u"{\"config\":{}}");
    }
    threads.reset();
  }
  unsetenv("VELK_CRASH_OBJECT_DIR");
}

// A crash QoS cache file of an ended run with one UDP report.
void WriteEndedRunCache(const std::string& folder, int32_t value) {
  // The cache file's name carries the id of the process that wrote it. A child that is started and
  // waited for gives a real id whose process has ended, so the file counts as left behind and not
  // as belonging to a running program.
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/true", {}, &error)) << error;
  std::string pid = std::to_string(child.pid());
  int code = 0;
  child.Wait(-1, &code);
  std::string text = R"([{"report_to_new_server":true,"qos_id":8246,"iarr":[)" +
                     std::to_string(value) + R"(],"sarr":[]}])";
  // The text is encrypted in place before it is written, as the handler expects its cache files in
  // that form. The value in "iarr" is what a test recognises the report by.
  ASSERT_TRUE(EncryptString(&text));
  fs::create_directories(folder);
  testing::WriteFile(folder + "/crash.qos.game." + pid + ".info", text);
}

TEST_F(CrashHandlerThreadsTest, OnlyTheCopyThatWinsTheMutexReReportsTheCache) {
  std::string cache = dir_.path() + "/qos_cache";
  WriteEndedRunCache(cache, 11);
  // This handler stays in scope to the end of the test, because it is the winner the later copy
  // has to lose against.
  auto first = FirstCopy();
  first->SetOfflineMode(false);
  RunConfig(first.get());
  auto items = CrashQosServers::Items(servers_.new_udp(), 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(IntsOf(items[0]["Comm"]["IntList"]), (std::vector<int>{11}));
  // Reporting the cache also removes its folder, which is why the second file needs the folder
  // made again.
  EXPECT_FALSE(fs::exists(cache));

  // The winner's thread has ended, but it still counts as the winner: a
  // later copy of the same process re-reports nothing.
  WriteEndedRunCache(cache, 12);
  CrashHandlerThreads later(settings(), {}, false, nullptr, mutex_.get());
  later.SetOfflineMode(false);
  ASSERT_TRUE(later.LaunchConfigThread());
  ASSERT_TRUE(later.JoinConfigThread(20000));
  // Asks for two reports and waits a while for the second; the single one is still the report with
  // 11. The folder left in place shows that the later copy did not touch the cache.
  EXPECT_EQ(CrashQosServers::Items(servers_.new_udp(), 2, 500).size(), 1u);
  EXPECT_TRUE(fs::exists(cache));
}

TEST_F(CrashHandlerThreadsTest, ScanFindsTheFirstOfflineReport) {
  // Two decoys: a folder with the right extension and a file with the wrong one. Only a regular
  // .bin file counts, and its name without the extension becomes the GUID.
  fs::create_directories(dir_.path() + "/unsent/Offline/DIR.bin");
  testing::WriteFile(dir_.path() + "/unsent/Offline/notes.txt", "x");
  testing::WriteFile(
      dir_.path() + "/unsent/Offline/1B4E28BA-2FA1-11D2-883F-0016D3CCA427.bin",
      "kept");
  auto threads = FirstCopy();
  threads->SetOfflineMode(false);
  RunConfig(threads.get());
  EXPECT_TRUE(threads->OfflineRecordFound());
  EXPECT_EQ(threads->OfflineGuid(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
}

TEST_F(CrashHandlerThreadsTest, DumpRequestMakesTheLastInstanceReportAndGoOn) {
  std::atomic<int> reports{0};
  CrashThreadHooks hooks;
  hooks.is_last_instance = [] { return true; };
  // Returning true tells the watch thread to go on watching after the report; the death test below
  // covers false.
  hooks.report_on_request = [&] {
    ++reports;
    return true;
  };
  auto threads = FirstCopy(hooks);
  ASSERT_TRUE(threads->LaunchWaitThread());
  platform::NamedSemaphore request;
  // The watch thread creates the semaphore in its own time, so opening it is tried until the name
  // exists.
  ASSERT_TRUE(qos::WaitUntil(
      [&] { return request.Open(settings().dump_request_name, nullptr); }));
  // Only this user's programs may ask for a report.
  struct stat st {};
  // On Linux, glibc keeps a semaphore named "/x" as /dev/shm/sem.x, so the leading slash of the
  // object name is cut off before the path is built.
  std::string object =
      platform::SharedMemoryObjectName(settings().dump_request_name);
  ASSERT_EQ(stat(("/dev/shm/sem." + object.substr(1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  request.Post();
  request.Post();  // one request, however often it is posted
  ASSERT_TRUE(qos::WaitUntil([&] { return reports == 1; }));
  // Time for a wrongly counted second post to show up; without the pause the check could pass too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reports, 1);
  // A post after the first report shows that the thread is still watching and did not end with its
  // first request.
  request.Post();
  ASSERT_TRUE(qos::WaitUntil([&] { return reports == 2; }));
  threads->Stop();
  // The poster's handle is no watcher's: the name went with the thread.
  EXPECT_FALSE(
      platform::NamedSemaphore().Open(settings().dump_request_name, nullptr))
      << "the watch thread left its semaphore behind";
  // Removes the name in case the expectation above failed, so nothing stays in /dev/shm.
  platform::NamedSemaphore::Unlink(settings().dump_request_name);
}

TEST_F(CrashHandlerThreadsTest, WatchThreadOfAnInstanceNotTheLastQuits) {
  std::atomic<int> reports{0};
  CrashThreadHooks hooks;
  hooks.is_last_instance = [] { return false; };
  hooks.report_on_request = [&] {
    ++reports;
    return true;
  };
  auto threads = FirstCopy(hooks);
  std::string log = CaptureDebugOutput([&] {
    ASSERT_TRUE(threads->LaunchWaitThread());
    // Leaves the thread time to find out that it is not the last instance and to quit before
    // anyone posts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::NamedSemaphore request;
    // The name may or may not still exist here. If it does, the post must find nobody who acts on
    // it, and reports has to stay 0 either way.
    if (request.Open(settings().dump_request_name, nullptr)) request.Post();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threads->Stop();
  });
  EXPECT_NE(log.find("WaitThreadWorkerFunc, I am not last wait thread, quit"),
            std::string::npos)
      << log;
  EXPECT_EQ(reports, 0);
  platform::NamedSemaphore::Unlink(settings().dump_request_name);
}

// No servers here: a death test's child must leave no program of its own
// running behind it.
TEST(CrashWatchThreadDeathTest,
     ReportThatClearsContinueExecutionEndsTheProcess) {
  // In this style gtest runs the test program again for the child instead of only forking, which
  // matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CrashLogInit(0);
  CrashThreadSettings settings;
  // The child dies watching, so the name is left for this process to remove:
  // the child runs this body again, in a process of its own, and must find
  // the same name.
  const char* inherited = getenv("VELK_TEST_DEATH_DUMP_REQUEST_NAME");
  settings.dump_request_name = inherited != nullptr
                                   ? std::string(inherited)
                                   : std::string(kCrashDumpRequestName) +
                                         "_death_" + std::to_string(getpid());
  setenv("VELK_TEST_DEATH_DUMP_REQUEST_NAME",
         settings.dump_request_name.c_str(), 1);
  // The watch thread itself has to end the process with code 1 once the report returns false. The
  // long sleep at the end keeps the statement from finishing first, which would count as a
  // failure. Only the watch thread runs, so no share and no mutex are passed.
  EXPECT_EXIT(
      {
        CrashThreadHooks hooks;
        hooks.is_last_instance = [] { return true; };
        hooks.report_on_request = [] { return false; };
        CrashHandlerThreads threads(settings, hooks, true, nullptr, nullptr);
        threads.LaunchWaitThread();
        platform::NamedSemaphore request;
        for (int i = 0;
             i < 500 && !request.Open(settings.dump_request_name, nullptr);
             ++i) {
          // Up to 500 tries of 10 ms, about 5 seconds, for the thread to create its semaphore.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        request.Post();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(1), "");
  unsetenv("VELK_TEST_DEATH_DUMP_REQUEST_NAME");
  // Success here also shows that the child really created the semaphore and that the name outlived
  // it.
  EXPECT_TRUE(platform::NamedSemaphore::Unlink(settings.dump_request_name));
}

// What the launch hook saw of the description it was handed.
struct Launched {
  // Stays empty as long as the hook is not called, which the tests use as the sign that no sender
  // was launched.
  std::u16string name;
  // Stays 0 if the area could not be opened or mapped, so the expected 1 can only come from the
  // area.
  uint32_t resend_marker = 0;
  bool handed_over = false;
};

// pack is what the packing hook answers and launch is what the launching hook answers, so each
// failure can be played alone. The hooks keep the launched pointer, so the object must outlive the
// handler they are given to.
CrashThreadHooks ResendHooks(Launched* launched, bool pack, bool launch) {
  CrashThreadHooks hooks;
  hooks.is_last_instance = [] { return true; };
  hooks.resend_input = [pack](CrashResendInput* input) {
    input->crash_guid = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";
    input->detail_info_max_size = 4096;
    input->settings.app_name = u"game";
    return pack;
  };
  hooks.launch_sender = [launched, launch](const std::u16string& name,
                                           uint32_t* error) {
    launched->name = name;
    if (!launch) {
      *error = 2;
      return false;
    }
    // As the sender does: read the area by its name, then say so.
    platform::FileMapping area;
    // The hook receives a wide name, while mappings and semaphores are opened by a narrow one.
    std::string narrow = WideToUtf8(name);
    if (area.Open(narrow, false, nullptr)) {
      auto* view = static_cast<const uint8_t*>(
          area.MapView(0, desc::kResendMarker + 4, false, nullptr));
      if (view != nullptr) {
        // Copied byte by byte, so the field's offset needs no particular alignment. The view
        // reaches exactly to the end of these four bytes.
        std::memcpy(&launched->resend_marker, view + desc::kResendMarker, 4);
        platform::FileMapping::UnmapView(const_cast<uint8_t*>(view),
                                         desc::kResendMarker + 4);
      }
    }
    platform::NamedSemaphore hand_over;
    // True only if the handler had already created the semaphore under the area's name and the
    // post went through.
    launched->handed_over =
        hand_over.Open("Local\\CrashRptEvent_" + narrow, nullptr) &&
        hand_over.Post();
    return true;
  };
  return hooks;
}

TEST_F(CrashHandlerThreadsTest, SendOfflineDumpSkipsWhatHasNothingToSend) {
  // Each row breaks just one of the three conditions, being online, having a record and being the
  // last instance, so the logged line shows which check stopped the work.
  struct Case {
    bool offline;
    bool record;
    bool last;
    const char* line;
  } kCases[] = {
      {true, true, true,
       "CrashHandler SendOfflineDump, work in offline mode pass"},
      {false, false, true,
       "CrashHandler SendOfflineDump, no valid offline dump, pass"},
      {false, true, false,
       "CrashHandler SendOfflineDump, not last crash report pass"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // Clears the report of the case before; otherwise the row without a record would still find
    // one.
    fs::remove_all(dir_.path() + "/unsent");
    if (c.record) {
      fs::create_directories(dir_.path() + "/unsent/Offline");
      testing::WriteFile(dir_.path() + "/unsent/Offline/A.bin", "kept");
    }
    Launched launched;
    CrashThreadHooks hooks = ResendHooks(&launched, true, true);
    bool last = c.last;
    hooks.is_last_instance = [last] { return last; };
    auto threads = FirstCopy(hooks);
    // The configuration thread has to run online in each case, because it does not scan for
    // reports when offline. The mode of the case is set only afterwards, so the offline row really
    // has a record to skip.
    threads->SetOfflineMode(false);
    RunConfig(threads.get());
    threads->SetOfflineMode(c.offline);
    std::string log = CaptureDebugOutput([&] { threads->SendOfflineDump(); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_TRUE(launched.name.empty());
  }
  // Skipping is silent: after all three cases no QoS report has reached the web server.
  EXPECT_TRUE(servers_.web().QosReports().empty());
}

TEST_F(CrashHandlerThreadsTest,
       SendOfflineDumpHandsTheTmpDescriptionToTheSender) {
  // A launch that fails leaves two records, one for the failure and one more, while a failed
  // packing leaves a single one and never reaches the launch hook.
  struct Case {
    bool pack;
    bool launch;
    std::vector<std::vector<int>> records;  // the resend QoS records
  } kCases[] = {
      {true, true, {{2, 0, 0}}},
      {true, false, {{2, 2, 2}, {2, 0, 0}}},
      {false, true, {{2, 1, 0}}},
  };
  fs::create_directories(dir_.path() + "/unsent/Offline");
  // Written once for the three cases. Each case makes a new handler whose scan has to find the
  // file again.
  testing::WriteFile(dir_.path() + "/unsent/Offline/A.bin", "kept");
  // The server keeps the reports of earlier cases, so each case waits for seen plus its own and
  // looks only at the new ones. With 1, 2 and 1 records the totals are 1, 3 and 4.
  size_t seen = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.pack << c.launch);
    Launched launched;
    auto threads = FirstCopy(ResendHooks(&launched, c.pack, c.launch));
    threads->SetOfflineMode(false);
    RunConfig(threads.get());
    threads->SendOfflineDump();
    if (c.pack) {
      EXPECT_EQ(launched.name, u"6F9619FF-8B86-D011-B42D-00C04FC964FF-tmp");
    } else {
      EXPECT_TRUE(launched.name.empty());
    }
    // With launch false the hook returns before it opens the area, so there is nothing to compare.
    if (c.pack && c.launch) {
      EXPECT_EQ(launched.resend_marker, 1u);
      EXPECT_TRUE(launched.handed_over);
    }
    std::vector<Json::Value> reports =
        servers_.WebReports(seen + c.records.size());
    ASSERT_EQ(reports.size(), seen + c.records.size());
    // Posts run side by side, so they may arrive in any order.
    std::vector<std::vector<int>> records;
    for (size_t i = seen; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i]["QosID"].asInt(), 6133);
      std::vector<int> ints =
          IntsOf(reports[i]["AppendDesc"]["Comm"]["IntList"]);
      ASSERT_EQ(ints.size(), 9u);
      // Of the nine integers only the last three, at positions 6 to 8, depend on the case; they
      // are what the table lists.
      records.emplace_back(ints.begin() + 6, ints.end());
    }
    std::vector<std::vector<int>> expected = c.records;
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected);
    seen = reports.size();
    // The resend area is gone once the sender has it.
    EXPECT_FALSE(platform::SharedMemory::Exists(
        "6F9619FF-8B86-D011-B42D-00C04FC964FF-tmp"));
  }
}

}  // namespace
}  // namespace velk::crash
