// The cr* entry points in this process: install's checks and results, the
// bounds of files and data items, and every entry point without a handler.
#include "sdk/common/crash/crash_report_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/crash/crash_utils.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

// Records what the handler reports; packs nothing for UDP.
class RecordingQosPort : public CrashQosPort {
 public:
  // Setters whose arguments no test reads back have empty bodies; what a test checks is stored
  // below.
  void SetBodyQosId(int32_t) override {}
  void SetVersion(uint16_t, uint16_t, uint16_t, uint16_t) override {}
  void SetCommonId1(uint64_t) override {}
  void SetCommonId2(uint64_t) override {}
  // The last key wins. It is stored under the lock, as a call may come from another thread than
  // the one that reads it through key_text().
  void SetKeyText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    key_text_ = text;
  }
  void SetCommonText1(const std::string&) override {}
  void SetCommonText4(const std::string&) override {}
  void SetKeyValue1(int32_t) override {}
  void SetKeyValue2(int32_t) override {}
  void set_client_mode(int32_t mode) override { mode_ = mode; }
  int32_t client_mode() override { return mode_; }
  // Copies the record to the end of the list, so the newest one is records.back(), and answers
  // true so that the caller takes it as accepted.
  bool Report(const qos::QosRecord& record) override {
    std::lock_guard<std::mutex> lock(lock_);
    records_.push_back(record);
    return true;
  }
  // False says that nothing was packed, and the packet is left untouched.
  bool PackUdp(const qos::QosRecord&, CrashQosPacket*) override {
    return false;
  }
  bool WaitForStop() override { return true; }
  // This call and the two after it each append a word of their own to one list, so a test can
  // compare which calls came and also their order, as in hold, release for later, write.
  void HoldOfflineSaves(bool hold) override {
    std::lock_guard<std::mutex> lock(lock_);
    saves_.push_back(hold ? "hold" : "release");
  }
  void ReleaseOfflineSavesForLater() override {
    std::lock_guard<std::mutex> lock(lock_);
    saves_.push_back("release for later");
  }
  void WritePendingOfflineSaves() override {
    std::lock_guard<std::mutex> lock(lock_);
    saves_.push_back("write");
  }
  // Returns a copy made under the lock, so a comparison works on a snapshot that later calls
  // cannot change.
  std::vector<std::string> saves() {
    std::lock_guard<std::mutex> lock(lock_);
    return saves_;
  }

  // The integer values of the records of one kind, in the order of arrival. An install that
  // succeeded ends with {1, 0, 0}; one refused over the sender folder ends with {1, 4, 0}.
  std::vector<std::vector<int32_t>> Ints(int32_t kind) {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::vector<int32_t>> out;
    for (const auto& r : records_) {
      if (r.qos_id == kind) out.push_back(r.int_values);
    }
    return out;
  }
  // Forgets records and saves, so a table case sees nothing of the case before it. The key text
  // and the client mode stay as they are.
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    records_.clear();
    saves_.clear();
  }
  std::string key_text() {
    std::lock_guard<std::mutex> lock(lock_);
    return key_text_;
  }

 private:
  std::mutex lock_;
  std::vector<qos::QosRecord> records_;
  std::vector<std::string> saves_;
  std::string key_text_;
  // Starts at 1, so that the 2 expected after crSetOfflineMode(true) can only come from that call.
  int32_t mode_ = 1;
};

// Gives each test a temporary folder and a recording port of its own. The port is set before a
// test can install, so it sees the install's records from the first one on.
class CrashReportApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = platform::TempDir() + "/crash_api_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. The pointer it
    // returns leads into pattern, and the assignment copies the text before pattern goes out of
    // scope.
    dir_ = mkdtemp(pattern.data());
    SetCrashQosPort(&qos_);
  }
  void TearDown() override {
    // The order matters: the uninstall still reports through the port, so the port is taken away
    // after it, and the folder, which holds the unsent reports, goes last. The result is ignored
    // because a test may have uninstalled already, which answers 1.
    crUninstall();
    SetCrashQosPort(nullptr);
    fs::remove_all(dir_);
  }

  // A record that installs as it stands. Tests change single fields of it, so a refusal can be put
  // down to the changed field.
  CrashInstallInfo Valid() const {
    CrashInstallInfo info;
    info.app_name = "VelkPlatformGame_7";
    // Needed here: the test executable has no version of its own to fall back on, and an empty
    // text is refused with 4.
    info.app_version = "1.2.3.4";
    info.sender_folder = TestBinDir();
    info.unsent_reports_folder = dir_ + "/unsent";
    info.flags = kCrashHandlerAll;
    info.log_level = 4;
    // The bytes all data items share. The bounds test counts on this number: 128 + 64 + 64 uses it
    // up exactly.
    info.detail_info_max_size = 256;
    info.vec_config = 3;
    return info;
  }

  std::string dir_;
  RecordingQosPort qos_;
};

// Without a handler, the entry points that return a number answer 1 and crAddData answers null,
// whether or not its name is valid.
TEST_F(CrashReportApiTest, EntryPointsWithoutAHandlerChangeNothing) {
  std::string log = CaptureDebugOutput([] {
    CrashLogInit(0);
    EXPECT_EQ(crUninstall(), 1);
    EXPECT_EQ(crSetOfflineMode(true), 1);
    EXPECT_EQ(crSetCrashCallback(nullptr, nullptr), 1);
    EXPECT_EQ(crAddFile(u"/tmp/x.log"), 1);
    EXPECT_EQ(crAddData("detail", 8), nullptr);
    EXPECT_EQ(crAddData(nullptr, 8), nullptr);
  });
  // The entry points use two wordings of this message, "for this process" and "for current
  // process", and both have to turn up in the log.
  EXPECT_NE(log.find("Crash handler wasn't previously installed for this "
                     "process."),
            std::string::npos);
  EXPECT_NE(log.find("Crash handler wasn't previously installed for current "
                     "process."),
            std::string::npos);
  EXPECT_NE(log.find("Input parameter invalid"), std::string::npos);
  EXPECT_EQ(CurrentCrashHandler(), nullptr);
}

TEST_F(CrashReportApiTest, InstallChecksTheRecord) {
  const std::string missing = dir_ + "/no_sender_here";
  // One row for each changed record: the change, the result of crInstall and the QoS record that
  // names the failed step.
  struct Case {
    const char* name;
    std::function<void(CrashInstallInfo*)> change;
    int result;
    // The failed step's QoS record {1, step, value}; step 0: none.
    int32_t step;
    // The third number of the record. The zip archive case puts its flag there, 0x80000 or 524288;
    // the other rows expect 0.
    int32_t value;
  } kCases[] = {
      {"valid", [](CrashInstallInfo*) {}, 0, 0, 0},
      {"size one more", [](CrashInstallInfo* i) { i->size += 1; }, 1, 0, 0},
      {"no version on an executable without one",
       [](CrashInstallInfo* i) { i->app_version.clear(); }, 4, 1, 0},
      {"icon index -1",
       [](CrashInstallInfo* i) { i->custom_icon = "/x/game.ico, -1 "; }, 4, 2,
       0},
      {"icon without index",
       [](CrashInstallInfo* i) { i->custom_icon = "/x/game.ico"; }, 0, 0, 0},
      {"icon index 2",
       [](CrashInstallInfo* i) { i->custom_icon = "/x/game.ico,2"; }, 0, 0, 0},
      {"zip archives alone",
       [](CrashInstallInfo* i) { i->flags = kCrashStoreZipArchives; }, 4, 3,
       static_cast<int32_t>(kCrashStoreZipArchives)},
      {"zip archives with don't send",
       [](CrashInstallInfo* i) {
         // 0x80000 | 0x8000 gives 0x88000. The zip flag that is refused alone is accepted once
         // kCrashDontSendReport stands beside it.
         i->flags = kCrashStoreZipArchives | kCrashDontSendReport;
       },
       0, 0, 0},
      {"sender folder without the sender",
       [&missing](CrashInstallInfo* i) { i->sender_folder = missing; }, 4, 4,
       0},
      {"sender folder with a trailing separator",
       [](CrashInstallInfo* i) { i->sender_folder = TestBinDir() + "/"; }, 0, 0,
       0},
      {"unsent folder under a file",
       [this](CrashInstallInfo* i) {
         // A plain file takes the place of the parent folder, so the folder below it cannot be
         // created whatever rights the test runs with. The temporary stream closes at the end of
         // the statement, so the file exists before the install looks.
         std::ofstream(dir_ + "/file") << "x";
         i->unsent_reports_folder = dir_ + "/file/unsent";
       },
       4, 7, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this, records.back() could still be the record of an earlier row, and a row that
    // reported nothing would pass on it.
    qos_.Clear();
    CrashInstallInfo info = Valid();
    c.change(&info);
    EXPECT_EQ(crInstall(&info), c.result);
    auto records = qos_.Ints(kCrashQosKindInstall);
    // Three outcomes: a success reports {1, 0, 0}, a refused setting reports its step, and a wrong
    // record size answers 1 with no step, so for that row just the result and the missing handler
    // are checked.
    if (c.result == 0) {
      EXPECT_NE(CurrentCrashHandler(), nullptr);
      // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back(), (std::vector<int32_t>{1, 0, 0}));
      // The next row needs a process without a handler; with this one left in place its install
      // would answer 2.
      EXPECT_EQ(crUninstall(), 0);
    } else if (c.step != 0) {
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back(), (std::vector<int32_t>{1, c.step, c.value}));
    }
    // A failed install leaves no handler: a later one succeeds.
    EXPECT_EQ(CurrentCrashHandler(), nullptr);
  }
  CrashInstallInfo info = Valid();
  // A null record gets the same answer as one with a wrong size.
  EXPECT_EQ(crInstall(nullptr), 1);
  ASSERT_EQ(crInstall(&info), 0);
  CCrashHandler* first = CurrentCrashHandler();
  // The second install answers 2 and must keep the very same handler object, hence the pointer
  // comparison. TearDown removes it.
  EXPECT_EQ(crInstall(&info), 2);
  EXPECT_EQ(CurrentCrashHandler(), first);
}

// The install's QoS records are held for one write: an install that started
// its threads leaves that write to them, made once it has ended and by the
// uninstall at the latest; a failed one writes them as it ends.
TEST_F(CrashReportApiTest, InstallRecordsAreWrittenOnceTheInstallEnded) {
  const std::string missing = dir_ + "/no_sender_here";
  // Each row holds the complete list of calls on offline saves, so an extra call or a changed
  // order fails as well.
  struct Case {
    const char* name;
    std::string sender_folder;
    int result;
    std::vector<std::string> saves;
  } kCases[] = {
      {"installed", TestBinDir(), 0, {"hold", "release for later", "write"}},
      {"failed", missing, 4, {"hold", "release"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qos_.Clear();
    CrashInstallInfo info = Valid();
    info.sender_folder = c.sender_folder;
    EXPECT_EQ(crInstall(&info), c.result);
    // The uninstall has to come before the comparison. Until it returns, the write may not have
    // been made, and the list could end at "release for later".
    if (c.result == 0) {
      EXPECT_EQ(crUninstall(), 0);
    }
    EXPECT_EQ(qos_.saves(), c.saves);
  }
}

TEST_F(CrashReportApiTest, RecordsAreKeyedWithTheMachineIdHoweverAsked) {
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "asked ahead" : "asked by the install");
    if (ahead) {
      // The first pass calls Prefetch before crInstall and the second leaves it out. Both have to
      // end with the same key.
      MachineIdAhead().Prefetch();
    }
    CrashInstallInfo info = Valid();
    ASSERT_EQ(crInstall(&info), 0);
    // Read straight after crInstall without waiting, so the key must be set by the time the
    // install returns.
    EXPECT_EQ(qos_.key_text(), GetMacAddressText());
    EXPECT_EQ(crUninstall(), 0);
  }
}

// Walks one handler through the limits of both lists. The steps build on each other, since every
// accepted data item uses up part of the 256 bytes from Valid().
TEST_F(CrashReportApiTest, FilesAndDataItemsKeepTheirBounds) {
  CrashInstallInfo info = Valid();
  ASSERT_EQ(crInstall(&info), 0);
  // The path need not exist: it is accepted here by name alone. The file part, game.log, is what a
  // second path must not repeat.
  EXPECT_EQ(crAddFile(u"/var/log/a/game.log"), 0);
  // Another folder, the same name in the report.
  EXPECT_EQ(crAddFile(u"/var/log/b/game.log"), 2);
  // A path with a wildcard may be added twice, as it does not stand for one name in the report.
  EXPECT_EQ(crAddFile(u"/var/log/*.dmp"), 0);
  EXPECT_EQ(crAddFile(u"/var/log/*.dmp"), 0);
  // With a handler installed, a null path answers 2, the same as a repeated name; without a
  // handler, adding a file answers 1.
  EXPECT_EQ(crAddFile(nullptr), 2);

  // An empty name is refused and takes nothing from the budget, otherwise the sums below would not
  // come out.
  EXPECT_EQ(crAddData("", 8), nullptr);
  CrashDataItem* comment = crAddData("comment", 128);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->capacity, 128u);
  // A new item has its full capacity but no valid bytes yet.
  EXPECT_EQ(comment->valid_length, 0u);
  std::string log = CaptureDebugOutput([] {
    CrashLogInit(0);
    // 128 + 129 = 257 is one byte over the 256, so the item is refused and the 128 bytes in use
    // stay as they were.
    EXPECT_EQ(crAddData("detail", 129), nullptr);
  });
  EXPECT_NE(log.find("there is no enough space to allocate"),
            std::string::npos);
  EXPECT_NE(log.find("Invalid property name specified."), std::string::npos);
  // Up to the bound exactly.
  CrashDataItem* detail = crAddData("detail", 64);
  ASSERT_NE(detail, nullptr);
  uint8_t* first_area = detail->data;
  // Marks the last byte of the area, index 63 of 64, to see below that a repeated call neither
  // frees nor overwrites it.
  first_area[63] = 0x5A;
  // The same name gives back the same item, but its new area is charged again: 128 + 64 + 64 =
  // 256.
  CrashDataItem* again = crAddData("detail", 64);
  ASSERT_EQ(again, detail);
  // The first area stays usable for a caller that kept it.
  EXPECT_NE(detail->data, nullptr);
  EXPECT_EQ(first_area[63], 0x5A);
  // One byte more would make 257. Had the repeated item not been charged, 192 bytes would be in
  // use and this call would succeed.
  EXPECT_EQ(crAddData("more", 1), nullptr);
}

TEST_F(CrashReportApiTest, UninstallBelongsToTheInstallingThread) {
  CrashInstallInfo info = Valid();
  ASSERT_EQ(crInstall(&info), 0);
  // No result of crUninstall in these tests is -1, so it would show that the thread never stored
  // one.
  int from_other = -1;
  // join() comes before the value is read, so the two threads do not touch it at the same time.
  std::thread([&from_other] { from_other = crUninstall(); }).join();
  EXPECT_EQ(from_other, 2);
  EXPECT_NE(CurrentCrashHandler(), nullptr);
  // The refused uninstall must leave a working handler behind: the call is accepted and the port's
  // mode moves from 1 to 2.
  EXPECT_EQ(crSetOfflineMode(true), 0);
  EXPECT_EQ(qos_.client_mode(), 2);
  EXPECT_EQ(crUninstall(), 0);
  EXPECT_EQ(CurrentCrashHandler(), nullptr);
}

TEST_F(CrashReportApiTest, UninstallPutsThePreviousSignalHandlersBack) {
  // What was there before is not always the default: a runtime such as a
  // sanitizer may have put handlers of its own on some of these.
  constexpr int kSignals[] = {SIGILL, SIGSEGV, SIGFPE, SIGABRT, SIGBUS};
  // The word struct is needed because a function of the same name hides the type. A null new
  // action makes sigaction just read the current one, and that must happen before the install
  // replaces it.
  struct sigaction before[std::size(kSignals)] = {};
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &before[i]);
  }
  // The stop requests are the game's: the install leaves them as they were.
  constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction stop_before[std::size(kStopSignals)] = {};
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &stop_before[i]);
  }
  CrashInstallInfo info = Valid();
  ASSERT_EQ(crInstall(&info), 0);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction during {};
    sigaction(kSignals[i], nullptr, &during);
    // On Linux sa_sigaction shares its storage with sa_handler, so the comparison holds for a
    // default action or a plain handler too.
    EXPECT_NE(during.sa_sigaction, before[i].sa_sigaction) << kSignals[i];
    // Handled on the alternate stack, so a stack overflow is reported too.
    EXPECT_NE(during.sa_flags & SA_ONSTACK, 0) << kSignals[i];
  }
  // The flags from Valid() include kCrashSigint (0x400 lies within 0x1FFF), and SIGINT must still
  // be left alone.
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction during {};
    sigaction(kStopSignals[i], nullptr, &during);
    EXPECT_EQ(during.sa_sigaction, stop_before[i].sa_sigaction)
        << kStopSignals[i];
  }
  EXPECT_EQ(crUninstall(), 0);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction after {};
    sigaction(kSignals[i], nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before[i].sa_sigaction) << kSignals[i];
    // SA_SIGINFO decides with which arguments the handler is called, so the address alone would
    // not prove that the old action is back.
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, before[i].sa_flags & SA_SIGINFO)
        << kSignals[i];
  }
}

// Two copies of the library in one process find each other through the
// per-process record: its counter counts the installed copies, and the most
// recent one is the last instance until it goes.
TEST_F(CrashReportApiTest, TwoLibraryCopiesShareTheProcessRecord) {
  // One loaded library and the functions it exports. They return int, and the paths go in as C
  // strings, so no C++ object crosses the library border.
  struct Copy {
    platform::ModuleHandle module = nullptr;
    int (*install)(const char*, const char*) = nullptr;
    int (*uninstall)() = nullptr;
    int (*is_last)() = nullptr;
    int (*is_first)() = nullptr;
  } copies[2];
  const char* names[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    // The copies are two files because loading the same file twice would give the same module,
    // with one set of globals, and not two instances.
    copies[i].module = platform::LoadModule(
        TestBinDir() + "/libvelk_crash_copy_" + names[i] + ".so", &error);
    ASSERT_NE(copies[i].module, nullptr) << error;
    copies[i].install = reinterpret_cast<int (*)(const char*, const char*)>(
        platform::GetModuleExport(copies[i].module, "CopyInstall"));
    copies[i].uninstall = reinterpret_cast<int (*)()>(
        platform::GetModuleExport(copies[i].module, "CopyUninstall"));
    copies[i].is_last = reinterpret_cast<int (*)()>(
        platform::GetModuleExport(copies[i].module, "CopyIsLastInstance"));
    copies[i].is_first = reinterpret_cast<int (*)()>(
        platform::GetModuleExport(copies[i].module, "CopyIsFirst"));
    // A lookup that found nothing would leave a null pointer; stop here before one is called.
    ASSERT_TRUE(copies[i].install && copies[i].uninstall && copies[i].is_last &&
                copies[i].is_first);
  }
  std::string share_name =
      "VelkCrashReport{23216CE1-F671-4F2D-81E1-7D41BB3485E3}_" +
      std::to_string(getpid());
  // Opens the record anew at each call and reads the four counter bytes at offset 20496 under its
  // lock. It answers 0 when the record cannot be mapped.
  auto counter = [&share_name] {
    CommonAppUtils::Shared_mem_obj share(share_name, kCrashProcessShareSize,
                                         share_name + "_lock");
    uint8_t* record = share.Lock(CommonAppUtils::kLockReadOnly);
    uint32_t value = 0;
    if (record != nullptr) std::memcpy(&value, record + 20496, 4);
    share.Unlock();
    return value;
  };
  const std::string sender = TestBinDir();
  const std::string unsent = dir_ + "/unsent";
  ASSERT_EQ(copies[0].install(sender.c_str(), unsent.c_str()), 0);
  EXPECT_EQ(counter(), 1u);
  EXPECT_EQ(copies[0].is_first(), 1);
  EXPECT_EQ(copies[0].is_last(), 1);
  ASSERT_EQ(copies[1].install(sender.c_str(), unsent.c_str()), 0);
  EXPECT_EQ(counter(), 2u);
  EXPECT_EQ(copies[1].is_first(), 0);
  EXPECT_EQ(copies[1].is_last(), 1);
  // Being last moves to the newer copy, while being first stays with the copy that made the
  // record.
  EXPECT_EQ(copies[0].is_last(), 0);
  EXPECT_EQ(copies[1].uninstall(), 0);
  EXPECT_EQ(counter(), 1u);
  // With the second copy gone, the first is the last instance again, without a new install.
  EXPECT_EQ(copies[0].is_last(), 1);
  EXPECT_EQ(copies[0].uninstall(), 0);
  // The first copy made the record and took it down with it.
  EXPECT_FALSE(CommonAppUtils::Shared_mem_obj::Exists(share_name));
  // The copies stay loaded until the process ends, as a game keeps the SDK
  // library: each keeps objects that live as long as the process (its QoS
  // reporter and settings), which an unload would strand where no leak
  // checker can tell them from a leak.
}

}  // namespace
}  // namespace velk::crash
