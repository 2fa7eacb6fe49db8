// The crash handler end to end: a child program installs it, crashes on
// purpose, and the real faultmail uploads the report to the sandbox's crash
// endpoint.
#include "sdk/common/crash/crash_handler.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_semaphore.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sdk/common/crash/crash_handler_threads.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/log_test_support.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerOwnsNew = true;
#else
constexpr bool kSanitizerOwnsNew = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr char kSanitizerOptions[] = "ASAN_OPTIONS";
#elif defined(__SANITIZE_THREAD__)
constexpr char kSanitizerOptions[] = "TSAN_OPTIONS";
#endif
// Under the thread sanitizer a fault raised inside a signal handler ends the
// process by the signal before our handler sees it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerOwnsNestedFaults = true;
#else
constexpr bool kSanitizerOwnsNestedFaults = false;
#endif

// A sender that never signals the hand-over; the area the handler leaves to
// it goes when it ends.
constexpr char kSilentSender[] =
    "name=$(echo \"$1\" | tr -d '\"')\nsleep 2\nrm -f \"/dev/shm/$name\"";

// The sandbox pulsed server, logging every package it receives.
class PulsedProcess {
 public:
  bool Start(const std::string& dir) {
    log_ = dir + "/pulsed.log";
    std::string port_file = dir + "/pulsed.port";
    if (!process_.Start(
            TestBinDir() + "/velk_sandbox_pulsed",
            {"--bind", "127.0.0.1", "--port-file", port_file, "--log", log_},
            nullptr)) {
      return false;
    }
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      if (!(in >> port_)) {
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return port_ != 0;
  }
  int port() const { return port_; }
  // The crash records received: {stage, result, value, type, code} and the
  // GUID of each ("kept " before it for one sent from healthy code), once
  // `count` have arrived (or 3 s have passed).
  std::vector<std::pair<std::vector<int>, std::string>> Records(size_t count) {
    std::vector<std::pair<std::vector<int>, std::string>> out;
    for (const Json::Value& item : Items(count)) {
      const Json::Value& ints = item["Comm"]["IntList"];
      std::vector<int> values;
      for (int k = 6; k < 11; ++k) values.push_back(ints[k].asInt());
      const Json::Value& strs = item["Comm"]["StrList"];
      std::string guid = strs[5].asString();
      if (strs[6].asString() == "kept") guid = "kept " + guid;
      out.push_back({values, guid});
    }
    return out;
  }
  // The quality item of each crash record (QoS id 8703) received, once
  // `count` have arrived (or 3 s have passed).
  std::vector<Json::Value> Items(size_t count) {
    std::vector<Json::Value> out;
    for (int i = 0; i < 300 && out.size() < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out.clear();
      std::ifstream in(log_);
      for (std::string text; std::getline(in, text);) {
        Json::Value line;
        std::istringstream(text) >> line;
        const Json::Value& item = line["body"]["QosList"][0];
        if (item["QosID"].asInt() == 8703) out.push_back(item);
      }
    }
    return out;
  }

 private:
  platform::ChildProcess process_;
  std::string log_;
  int port_ = 0;
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = platform::TempDir() + "/crash_handler_XXXXXX";
    dir_ = mkdtemp(pattern.data());
    unsetenv("VELK_TEST_SENDER_WAIT_MS");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The children are instrumented too: without this, the sanitizer's own
    // SIGSEGV handler is the disposition a cancelled fault goes back to, and
    // it ends the child with the sanitizer's exit code, not the signal.
    const char* variable = kSanitizerOptions;
    const char* options = std::getenv(variable);
    std::string all = options != nullptr ? options : "";
    if (all.find("handle_segv=0") == std::string::npos) {
      setenv(variable, (all + ":handle_segv=0").c_str(), 1);
    }
#endif
  }
  void TearDown() override {
    unsetenv("VELK_TEST_SENDER_WAIT_MS");
    unsetenv("VELK_TEST_INSTALL_AHEAD");
    for (const char* name : kCrashQosEnvironment) unsetenv(name);
    fs::remove_all(dir_);
  }

  // Points the children's own crash QoS reporter at `pulsed` (both UDP
  // routes; the web routes at a dead address) and makes each child wait
  // until its crash records are packed.
  static constexpr const char* kCrashQosEnvironment[] = {
      "VELK_CRASH_QOS_UDP_HOST",     "VELK_CRASH_QOS_UDP_PORT",
      "VELK_CRASH_QOS_OLD_UDP_HOST", "VELK_CRASH_QOS_OLD_UDP_PORT",
      "VELK_CRASH_QOS_URL",          "VELK_CRASH_QOS_OLD_URL",
      "VELK_TEST_WAIT_QOS_PACKED"};
  static void ReportCrashQosTo(const PulsedProcess& pulsed) {
    const std::string port = std::to_string(pulsed.port());
    const char* values[] = {
        "localhost",           port.c_str(),          "localhost", port.c_str(),
        "http://127.0.0.1:9/", "http://127.0.0.1:9/", "1"};
    for (size_t i = 0; i < std::size(values); ++i) {
      setenv(kCrashQosEnvironment[i], values[i], 1);
    }
  }

  bool StartEndpoint() {
    if (!endpoint_.Start(dir_ + "/endpoint", "ok")) return false;
    setenv("VELK_CA_BUNDLE", endpoint_.ca().c_str(), 1);
    return true;
  }

  // Runs the child for `name` with its sender in `sender_folder`; answers
  // its exit code (128 + signal when one ended it) and keeps its log.
  int RunChild(const std::string& name, const std::string& sender_folder) {
    log_ = dir_ + "/" + name + ".log";
    platform::ChildProcess child;
    std::string error;
    EXPECT_TRUE(child.Start(
        TestBinDir() + "/crash_handler_child",
        {name, sender_folder, dir_ + "/unsent", endpoint_.url(), log_}, &error))
        << error;
    pid_ = child.pid();
    int exit_code = -1;
    EXPECT_TRUE(child.Wait(60000, &exit_code)) << name;
    return exit_code;
  }

  std::string Log() const { return testing::ReadFile(log_); }

  // The GUIDs of the uploads, once each upload's sender has finished.
  std::vector<std::string> Uploads(size_t expected) {
    std::vector<std::string> guids;
    for (int i = 0; i < 300; ++i) {
      guids.clear();
      if (fs::exists(endpoint_.store())) {
        for (const auto& entry : fs::directory_iterator(endpoint_.store())) {
          if (entry.is_directory() && fs::exists(entry.path() / "meta.json")) {
            guids.push_back(entry.path().filename().string());
          }
        }
      }
      if (guids.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Nothing more arrives late.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return guids;
  }

  // faultmail posts the report's files after its metadata: a file is
  // waited for, not read the moment the metadata is there.
  std::string StoredFile(const std::string& guid, const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(fs::path(endpoint_.store()) / guid / name)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return endpoint_.Stored(guid, name);
  }

  Json::Value Meta(const std::string& guid) {
    Json::Value meta;
    std::istringstream(endpoint_.Stored(guid, "meta.json")) >> meta;
    return meta;
  }
  // The upload's form fields are texts.
  static uint32_t Number(const Json::Value& meta, const char* field) {
    return static_cast<uint32_t>(std::stoul(meta.get(field, "0").asString()));
  }

  // A stand-in sender: a shell script in a folder of its own.
  std::string FakeSender(const std::string& body) {
    std::string folder = dir_ + "/fake_sender";
    fs::create_directories(folder);
    std::string path = folder + "/faultmail";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return folder;
  }

  std::string dir_;
  std::string log_;
  pid_t pid_ = 0;
  CrashEndpointProcess endpoint_;
};

TEST_F(CrashHandlerTest, EachCrashGivesOneReportAndExitCodeOne) {
  ASSERT_TRUE(StartEndpoint());
  struct Case {
    const char* name;
    uint32_t type;
    const char* handler_text;
  } kCases[] = {
      {"segv", kCrashTypeSigsegv, "Sigsegv Handler called"},
      {"abort", kCrashTypeSigabrt, "SIGABRT Handler called"},
      {"terminate", kCrashTypeTerminate, "TerminateHandler called"},
      {"fpe", kCrashTypeSigfpe, "Sigfpe Handler called"},
      {"ill", kCrashTypeSigill, "Sigill Handler called"},
      {"new", kCrashTypeNewFailure, "new Handler called"},
      // On the installing thread, reported from its alternate stack.
      {"overflow", kCrashTypeSigsegv, "Sigsegv Handler called"},
  };
  // The records go through the component's own reporter, as in a game.
  PulsedProcess pulsed;
  ASSERT_TRUE(pulsed.Start(dir_));
  ReportCrashQosTo(pulsed);
  size_t reports = 0;
  std::vector<std::string> seen;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A sanitizer's operator new ends the process itself when an
    // allocation cannot be made; the new handler is never called.
    if (kSanitizerOwnsNew && c.type == kCrashTypeNewFailure) continue;
    EXPECT_EQ(RunChild(c.name, TestBinDir()), 1);
    std::vector<std::string> guids = Uploads(++reports);
    ASSERT_EQ(guids.size(), reports);
    std::string guid;
    for (const std::string& g : guids) {
      if (std::find(seen.begin(), seen.end(), g) == seen.end()) guid = g;
    }
    seen.push_back(guid);
    Json::Value meta = Meta(guid);
    EXPECT_EQ(Number(meta, "exception_type"), c.type);
    EXPECT_EQ(Number(meta, "process_id"), static_cast<uint32_t>(pid_));
    // The main thread's id is the process id.
    EXPECT_EQ(Number(meta, "thread_id"), static_cast<uint32_t>(pid_));
    EXPECT_EQ(Number(meta, "flags") & kCrashStartOffline, 0u);
    EXPECT_EQ(StoredFile(guid, "files/detail.dat"), "detail bytes of the game");
    std::string log = Log();
    EXPECT_NE(log.find(c.handler_text), std::string::npos) << log;
    EXPECT_NE(log.find("CrashHandler GenerateErrorReport Success."),
              std::string::npos)
        << log;
    if (c.type == kCrashTypeSigfpe) {
      EXPECT_EQ(Number(meta, "fpe_subcode"), 1u);  // FPE_INTDIV
    }
    // The begin and handed-over records of this report, and no other, with
    // the common part the install filled in and the online key.
    std::vector<std::vector<int>> steps;
    for (const Json::Value& item : pulsed.Items(2 * reports)) {
      const Json::Value& ints = item["Comm"]["IntList"];
      const Json::Value& texts = item["Comm"]["StrList"];
      if (texts[5].asString() != guid) continue;
      ASSERT_EQ(ints.size(), 12u);  // IntNum
      EXPECT_EQ(ints[0].asInt(), 65536);
      EXPECT_EQ(ints[1].asInt(), 2 * 65536 + 914);
      EXPECT_EQ(ints[4].asInt(), 8703);
      EXPECT_EQ(ints[5].asInt(), -1);
      ASSERT_EQ(texts.size(), 6u);  // StrNum
      EXPECT_TRUE(texts[0].asString().ends_with("#0#0#1")) << texts[0];
      EXPECT_EQ(texts[2].asString(), "4242");
      EXPECT_EQ(texts[3].asString(), "2100");
      EXPECT_EQ(texts[4].asString(), "1.9.8.0");
      std::vector<int> step;
      for (int k = 6; k < 10; ++k) step.push_back(ints[k].asInt());
      steps.push_back(step);
    }
    const int type = static_cast<int>(c.type);
    EXPECT_EQ(steps,
              (std::vector<std::vector<int>>{{0, 0, 0, type}, {1, 0, 0, type}}))
        << log;
  }
}

// An install that takes what the start-up made ahead (its first report's
// GUID and area among it) catches a crash right after it as before, and a
// report the process survives is followed by a fresh one, prepared by the
// re-arm thread that the configuration thread starts. So does one that
// comes while the thread making them has not begun: it makes them itself
// instead of waiting for that thread's first turn (the child opens the
// thread's start only after the install), and the thread makes none.
TEST_F(CrashHandlerTest, InstallFromPartsMadeAheadReportsAtOnce) {
  ASSERT_TRUE(StartEndpoint());
  const std::string records = dir_ + "/crash_objects";
  setenv("VELK_CRASH_OBJECT_DIR", records.c_str(), 1);
  struct Case {
    const char* ahead;
    const char* name;
    size_t reports;
  } kCases[] = {{"1", "segv", 1},
                {"1", "continue", 2},
                {"held", "segv", 1},
                {"held", "continue", 2}};
  size_t uploads = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.ahead) + " " + c.name);
    setenv("VELK_TEST_INSTALL_AHEAD", c.ahead, 1);
    EXPECT_EQ(RunChild(c.name, TestBinDir()), 1);
    uploads += c.reports;
    std::vector<std::string> guids = Uploads(uploads);
    ASSERT_EQ(guids.size(), uploads);
    const std::string log = Log();
    std::vector<std::string> packed;
    const std::string marker = "PerCrashInit, generate guid=[";
    for (size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
      size_t begin = at + marker.size();
      packed.push_back(log.substr(begin, log.find(']', begin) - begin));
    }
    ASSERT_GE(packed.size(), c.reports) << log;
    for (size_t i = 0; i < c.reports; ++i) {
      EXPECT_NE(std::find(guids.begin(), guids.end(), packed[i]), guids.end())
          << packed[i];
    }
    // The crash took every named object with it, the record among them.
    EXPECT_TRUE(fs::is_empty(records));
    for (const std::string& guid : packed) {
      EXPECT_FALSE(fs::exists("/dev/shm/" + guid)) << guid;
    }
  }
  unsetenv("VELK_TEST_INSTALL_AHEAD");
  unsetenv("VELK_CRASH_OBJECT_DIR");
}

// SIGINT, SIGTERM and SIGHUP are a desktop's stop requests, not crashes:
// the game's own handlers (installed before the SDK, as a toolkit does) hear
// each one, nothing is reported and the program ends as it chooses.
TEST_F(CrashHandlerTest, StopSignalsReachTheGameAndAreNoCrash) {
  ASSERT_TRUE(StartEndpoint());
  EXPECT_EQ(RunChild("stop-signals", TestBinDir()), 0) << Log();
  EXPECT_EQ(Uploads(0).size(), 0u);
  const std::string log = Log();
  EXPECT_EQ(log.find("Handler called"), std::string::npos) << log;
  EXPECT_EQ(log.find("GenerateErrorReport"), std::string::npos) << log;
}

TEST_F(CrashHandlerTest, CallbacksDecideWhetherTheReportGoesOut) {
  ASSERT_TRUE(StartEndpoint());
  struct Case {
    const char* name;
    int exit_code;
    size_t uploads;
    const char* log_text;
  } kCases[] = {
      // Stage 10 answering 0: no sender, the handler returns.
      {"cancel-abort", 0, 0, "The operation was cancelled by client."},
      // A cancelled fault is raised again under the default disposition,
      // never returned into.
      {"cancel-segv", 128 + SIGSEGV, 0,
       "The operation was cancelled by client."},
      {"legacy", 0, 0, "The operation was cancelled by client."},
      // The first crash goes on; the second ends the process.
      {"continue", 1, 2, "CrashHandler GenerateErrorReport Success."},
      // The other threads are parked during the report and let go after.
      {"park", 0, 1, "CrashHandler GenerateErrorReport Success."},
      // A crash inside the report on the same thread ends the process.
      {"nested", 1, 0, "Sigsegv Handler called"},
  };
  size_t total = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (kSanitizerOwnsNestedFaults && std::string(c.name) == "nested") {
      continue;
    }
    EXPECT_EQ(RunChild(c.name, TestBinDir()), c.exit_code);
    total += c.uploads;
    EXPECT_EQ(Uploads(total).size(), total);
    EXPECT_NE(Log().find(c.log_text), std::string::npos) << Log();
  }
  // The continued crash and the next one have GUIDs and areas of their
  // own, each with what the game wrote then; the parked case saw its worker
  // stand still.
  std::vector<std::string> guids = Uploads(3);
  ASSERT_EQ(guids.size(), 3u);
  std::vector<std::string> details;
  for (const std::string& guid : guids) {
    details.push_back(StoredFile(guid, "files/detail.dat"));
  }
  std::sort(details.begin(), details.end());
  EXPECT_EQ(details, (std::vector<std::string>{"detail bytes of the game",
                                               "parked", "second crash"}));
}

// A cancelled fault is raised again and ends the child: the named objects of
// its description (the area and the hand-over semaphore, under the report's
// GUID) go with it, and no next description is made behind its back.
TEST_F(CrashHandlerTest, CancelledFaultLeavesNoNamedObjects) {
  ASSERT_TRUE(StartEndpoint());
  const std::string marker = "PerCrashInit, generate guid=[";
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(RunChild("cancel-segv", TestBinDir()), 128 + SIGSEGV);
    const std::string log = Log();
    std::vector<std::string> guids;
    for (size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
      size_t begin = at + marker.size();
      guids.push_back(log.substr(begin, log.find(']', begin) - begin));
    }
    ASSERT_FALSE(guids.empty()) << log;
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      const std::string name = entry.path().filename().string();
      for (const std::string& guid : guids) {
        EXPECT_EQ(name.find(guid), std::string::npos) << name << " outlived it";
      }
    }
  }
}

// A game killed with its handler installed leaves its named objects; the
// next start of a handler removes those of every ended process.
TEST_F(CrashHandlerTest, ObjectsOfAnEndedProcessGoAtTheNextStart) {
  ASSERT_TRUE(StartEndpoint());
  const std::string records = dir_ + "/crash_objects";
  setenv("VELK_CRASH_OBJECT_DIR", records.c_str(), 1);
  const std::string marker = "PerCrashInit, generate guid=[";
  // The objects of one run: the process record and its locks carry the
  // pid, the description area and the hand-over semaphore each GUID.
  auto objects_of = [&](pid_t pid, const std::string& log) {
    const std::string pid_key = "_" + std::to_string(pid);
    std::vector<std::string> guids;
    for (size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
      size_t begin = at + marker.size();
      std::string guid = log.substr(begin, log.find(']', begin) - begin);
      std::erase(guid, '{');
      std::erase(guid, '}');
      guids.push_back(guid);
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      const std::string name = entry.path().filename().string();
      bool mine = false;
      if (name.find("VelkCrashReport") != std::string::npos) {
        size_t at = name.find(pid_key);
        size_t after = at + pid_key.size();
        mine =
            at != std::string::npos &&
            (after == name.size() || name[after] == '_' || name[after] == '.');
      }
      for (const std::string& guid : guids) {
        mine = mine || name.find(guid) != std::string::npos;
      }
      if (mine) found.push_back(name);
    }
    return found;
  };
  // The first game is killed once its handler is in place.
  const std::string first_log_path = dir_ + "/hang.log";
  platform::ChildProcess killed;
  std::string error;
  ASSERT_TRUE(killed.Start(
      TestBinDir() + "/crash_handler_child",
      {"hang", TestBinDir(), dir_ + "/unsent", endpoint_.url(), first_log_path},
      &error))
      << error;
  const pid_t first = killed.pid();
  for (int i = 0; i < 1000; ++i) {
    if (testing::ReadFile(first_log_path).find("hang: installed") !=
        std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  killed.Kill();
  const std::string first_log = testing::ReadFile(first_log_path);
  ASSERT_FALSE(objects_of(first, first_log).empty())
      << "the ended game left nothing to clean: " << first_log;
  ASSERT_EQ(RunChild("exit", TestBinDir()), 0);
  EXPECT_EQ(objects_of(first, first_log), std::vector<std::string>{});
  // What the second one left goes too, and no record stays behind.
  RemoveObjectsOfEndedProcesses(records);
  EXPECT_EQ(objects_of(pid_, Log()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(records));
  unsetenv("VELK_CRASH_OBJECT_DIR");
}

// The handler's threads went on through the exit handlers of a process
// that skipped crUninstall and crashed in what those had freed, so a game
// that leaves without finalizing sent a crash report now and then.
TEST_F(CrashHandlerTest, ExitWithoutUninstallIsCleanAndReportsNothing) {
  ASSERT_TRUE(StartEndpoint());
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(RunChild("exit", TestBinDir()), 0);
    EXPECT_EQ(Log().find("Handler called"), std::string::npos) << Log();
  }
  EXPECT_TRUE(Uploads(0).empty());
}

TEST_F(CrashHandlerTest, SenderThatEndsCountsAndOneThatNeverSignalsTimesOut) {
  ASSERT_TRUE(StartEndpoint());
  setenv("VELK_TEST_SENDER_WAIT_MS", "400", 1);
  EXPECT_EQ(RunChild("continue", FakeSender("exit 0")), 1);
  EXPECT_NE(Log().find("CrashHandler GenerateErrorReport Success."),
            std::string::npos)
      << Log();
  // It never reads the area, which is left to it: it removes it at its end.
  EXPECT_EQ(RunChild("segv", FakeSender(kSilentSender)), 1);
  std::string log = Log();
  EXPECT_NE(log.find("CrashHandler LaunchCrashSender, wait failed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error launching faultmail.exe, 1460"), std::string::npos)
      << log;
}

// An offline crash keeps its report for later; the next online run finds it
// and, at its removal, hands it to the sender, which uploads it.
TEST_F(CrashHandlerTest, OfflineReportIsResentByTheNextOnlineRun) {
  ASSERT_TRUE(StartEndpoint());
  setenv("VELK_CRASH_HOST_LIST_URL",
         (endpoint_.url() + "/bin_res/ossjson/velk_hosts.js").c_str(), 1);
  EXPECT_EQ(RunChild("offline-segv", TestBinDir()), 1);
  std::string offline = dir_ + "/unsent/Offline";
  std::vector<std::string> kept;
  for (int i = 0; i < 200 && kept.empty(); ++i) {
    if (fs::exists(offline)) {
      // The sender writes a file of its own first and renames it.
      for (const auto& entry : fs::directory_iterator(offline)) {
        if (entry.path().extension() == ".bin" &&
            entry.path().stem().string().size() == 36) {
          kept.push_back(entry.path().stem().string());
        }
      }
    }
    if (kept.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(endpoint_.HasUpload(kept[0]));

  EXPECT_EQ(RunChild("resend", TestBinDir()), 0);
  for (int i = 0; i < 200 && !endpoint_.HasUpload(kept[0]); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  unsetenv("VELK_CRASH_HOST_LIST_URL");
  EXPECT_TRUE(endpoint_.HasUpload(kept[0])) << Log();
  EXPECT_EQ(StoredFile(kept[0], "files/detail.dat"),
            "detail bytes of the game");
  EXPECT_NE(Log().find("CrashHandler SendOfflineDump"), std::string::npos);
}

// With the watch thread switched on beside the program, a post of the
// dump-request semaphore makes a report, and the program runs on.
TEST_F(CrashHandlerTest, DumpRequestGivesAReportAndTheGameRunsOn) {
  ASSERT_TRUE(StartEndpoint());
  setenv("VELK_CRASH_HOST_LIST_URL",
         (endpoint_.url() + "/bin_res/ossjson/velk_hosts.js").c_str(), 1);
  // The setting lies beside the module the component is linked into: here,
  // a copy of the program in a folder of its own.
  std::string folder = dir_ + "/watching";
  fs::create_directories(folder);
  fs::copy_file(TestBinDir() + "/crash_handler_child",
                folder + "/crash_handler_child");
  fs::copy_file(std::string(VELK_CRASH_TESTDATA) + "/watch_decimal.ini",
                folder + "/faultmail_config.ini");
  log_ = dir_ + "/watch.log";
  // A name of this test's own: every process of the machine shares the
  // built-in one, and a post to it would reach any other test's program
  // that watches it.
  const std::string request_name =
      std::string(kCrashDumpRequestName) + "_" + std::to_string(getpid());
  setenv("VELK_CRASH_DUMP_REQUEST_NAME", request_name.c_str(), 1);
  // Posts left from an earlier run would make the report before the program
  // has set anything up.
  platform::NamedSemaphore stale;
  if (stale.Open(request_name, nullptr)) {
    while (stale.Wait(0)) {
    }
  }
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start(
      folder + "/crash_handler_child",
      {"watch", TestBinDir(), dir_ + "/unsent", endpoint_.url(), log_},
      nullptr));
  // Posted by name, as another program would, once the program has set its
  // callback and data items up; a post that meets another object of that
  // name (every process shares it) is made again.
  auto count = [this](const std::string& text) {
    size_t n = 0;
    std::string log = Log();
    for (size_t at = log.find(text); at != std::string::npos;
         at = log.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 500 && count("New Data Success.") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int round = 0; round < 5 && count("GenerateErrorReport Success.") == 0;
       ++round) {
    // The watch thread makes it once it runs, which a loaded machine may
    // put off past the data items.
    platform::NamedSemaphore request;
    for (int i = 0; i < 500 && !request.Open(request_name, nullptr); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(request.valid()) << Log();
    EXPECT_TRUE(request.Post());
    // Long enough for a slow (instrumented, loaded) report: a second post
    // to a child that took the first makes a second report.
    for (int i = 0; i < 1000 && count("GenerateErrorReport Success.") == 0;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int exit_code = -1;
  EXPECT_TRUE(child.Wait(60000, &exit_code));
  unsetenv("VELK_CRASH_HOST_LIST_URL");
  unsetenv("VELK_CRASH_DUMP_REQUEST_NAME");
  // A post nobody took stays for no other process.
  while (stale.valid() && stale.Wait(0)) {
  }
  EXPECT_EQ(exit_code, 0) << Log();
  EXPECT_FALSE(platform::NamedSemaphore().Open(request_name, nullptr))
      << "the program's watch left the dump-request semaphore behind";
  std::vector<std::string> guids = Uploads(1);
  ASSERT_EQ(guids.size(), 1u);
  Json::Value meta = Meta(guids[0]);
  EXPECT_EQ(Number(meta, "exception_type"), kCrashTypeStructured);
  EXPECT_EQ(StoredFile(guids[0], "files/detail.dat"),
            "detail bytes of the game");
}

// The records of a report are packed in advance and sent on sockets opened
// in advance; the crash path patches in what it learns.
TEST_F(CrashHandlerTest, EachReportSendsItsQosRecordsToPulsed) {
  ASSERT_TRUE(StartEndpoint());
  struct Case {
    const char* name;
    bool silent_sender;
    std::vector<std::vector<int>> records;
  } kCases[] = {
      {"segv", false, {{0, 0, 0, 11, SIGSEGV}, {1, 0, 0, 11, SIGSEGV}}},
      {"cancel-abort", false, {{0, 0, 0, 7, SIGABRT}, {1, 2, 0, 7, SIGABRT}}},
      {"segv", true, {{0, 0, 0, 11, SIGSEGV}, {1, 3, 1460, 11, SIGSEGV}}},
      // Offline, the records wait until the process goes on, and are then
      // handed to the reporter; a process that ends takes them along.
      {"offline-abort", false, {{0, 0, 0, 7, SIGABRT}, {1, 0, 0, 7, SIGABRT}}},
      {"offline-segv", false, {}},
  };
  int run = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.silent_sender ? " silent" : ""));
    std::string pulsed_dir = dir_ + "/pulsed" + std::to_string(run++);
    fs::create_directories(pulsed_dir);
    PulsedProcess pulsed;
    ASSERT_TRUE(pulsed.Start(pulsed_dir));
    setenv("VELK_TEST_PULSED_PORT", std::to_string(pulsed.port()).c_str(), 1);
    if (c.silent_sender) setenv("VELK_TEST_SENDER_WAIT_MS", "300", 1);
    RunChild(c.name,
             c.silent_sender ? FakeSender(kSilentSender) : TestBinDir());
    unsetenv("VELK_TEST_PULSED_PORT");
    unsetenv("VELK_TEST_SENDER_WAIT_MS");
    const bool kept = std::string(c.name).rfind("offline", 0) == 0;
    auto records = pulsed.Records(c.records.empty() ? 1 : c.records.size());
    ASSERT_EQ(records.size(), c.records.size()) << Log();
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].first, c.records[i]) << i;
      EXPECT_EQ(records[i].second.size(), kept ? 41u : 36u);
      EXPECT_EQ(records[i].second.rfind("kept ", 0) == 0, kept);
      EXPECT_EQ(records[i].second, records[0].second);
    }
  }
}

}  // namespace
}  // namespace velk::crash
