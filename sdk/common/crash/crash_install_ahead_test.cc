#include "sdk/common/crash/crash_install_ahead.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync_event.h"
#include "platform/thread.h"
#include "platform/thread_count_test_support.h"
#include "platform/thread_id.h"
#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/log_test_support.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

class CrashInstallAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    setenv("VELK_CRASH_OBJECT_DIR", (dir_ + "/objects").c_str(), 1);
    CrashQosSettings settings = GetCrashQosSettings();
    settings.cache_folder = dir_ + "/qos/";
    SetCrashQosSettings(settings);
  }
  void TearDown() override {
    InstallAhead().HoldThreadStartsForTesting(nullptr);
    InstallAhead().Discard();
    unsetenv("VELK_CRASH_OBJECT_DIR");
  }

  // The objects the record made ahead names, once it is written.
  std::vector<std::string> Recorded() {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(dir_ + "/objects")) {
        for (const auto& entry : fs::directory_iterator(dir_ + "/objects")) {
          const std::string name = entry.path().filename().string();
          if (name.ends_with(".new")) continue;
          std::ifstream in(entry.path());
          std::string word;
          std::string start;
          in >> word >> start;
          std::vector<std::string> files;
          for (std::string file; in >> file;) files.push_back(file);
          return files;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // Waits (bounded) until the process runs `count` threads: a joined thread
  // leaves the process's list a moment after the join.
  static bool ThreadCountBecomes(int count) {
    for (int i = 0; i < 200 && platform::ProcessThreadCount() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return platform::ProcessThreadCount() == count;
  }

  testing::ScopedTempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(CrashInstallAheadTest, NothingStartedGivesNothing) {
  EXPECT_EQ(InstallAhead().TakeProcess(), nullptr);
  EXPECT_EQ(InstallAhead().TakeReport(), nullptr);
  InstallAhead().Discard();
}

TEST_F(CrashInstallAheadTest, TakenPartsAreTheObjectsTheRecordNames) {
  InstallAhead().Start();
  std::unique_ptr<CrashAheadProcess> process = InstallAhead().TakeProcess();
  ASSERT_NE(process, nullptr);
  const std::string pid = "_" + std::to_string(getpid());
  const CrashProcessObjects& objects = process->process;
  ASSERT_NE(objects.mutex, nullptr);
  ASSERT_NE(objects.share, nullptr);
  EXPECT_FALSE(objects.share_existed);
  EXPECT_NE(objects.share_name.find(pid), std::string::npos);
  EXPECT_TRUE(fs::exists(objects.mutex_file));
  EXPECT_TRUE(fs::exists(objects.share_file));
  EXPECT_EQ(process->record_path.rfind(dir_ + "/objects/", 0), 0u);
  // A second start while a set waits to be taken makes no other.
  InstallAhead().Start();
  std::unique_ptr<CrashAheadReport> report = InstallAhead().TakeReport();
  ASSERT_NE(report, nullptr);
  ASSERT_NE(report->area, nullptr);
  EXPECT_EQ(report->area_size, 0xA00000u);
  EXPECT_EQ(fs::file_size(report->area_file), 0xA00000u);
  EXPECT_NE(report->area_file.find(report->guid_narrow), std::string::npos);
  EXPECT_TRUE(report->hand_over_made);
  EXPECT_TRUE(fs::exists(report->hand_over_file));
  std::unique_ptr<CrashObjectRecord> record = InstallAhead().TakeRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->path(), process->record_path);
  EXPECT_EQ(Recorded(),
            (std::vector<std::string>{
                report->area_file, report->hand_over_file, objects.share_file,
                objects.share_lock_file, objects.mutex_file}));
  // The install's first QoS save finds its folder.
  EXPECT_TRUE(fs::is_directory(dir_ + "/qos"));
  EXPECT_EQ(InstallAhead().TakeProcess(), nullptr);
  EXPECT_EQ(InstallAhead().TakeReport(), nullptr);
  EXPECT_EQ(InstallAhead().TakeRecord(), nullptr);
  // What the install would not take goes with the parts; the record stays
  // with whoever took it.
  const std::vector<std::string> files = Recorded();
  report.reset();
  process.reset();
  for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(record->path()));
  record->Remove();
}

TEST_F(CrashInstallAheadTest, DiscardLeavesNoNamedObjectBehind) {
  InstallAhead().Start();
  const std::vector<std::string> files = Recorded();
  ASSERT_EQ(files.size(), 5u);
  for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  InstallAhead().Discard();
  for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_empty(dir_ + "/objects"));
  // And a new start makes a new set.
  InstallAhead().Start();
  std::unique_ptr<CrashAheadReport> report = InstallAhead().TakeReport();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(fs::exists(report->area_file));
}

// The thread that made the parts takes one job after them, so whoever gives
// it starts no thread; the job is waited for through the thread handed over,
// not by Discard, which removes the parts all the same.
TEST_F(CrashInstallAheadTest, TheThreadThatMadeThePartsTakesOneJob) {
  const int baseline = platform::BaselineThreadCount();
  platform::Thread handed;
  EXPECT_FALSE(InstallAhead().RunOnThread([] {}, &handed)) << "none started";
  EXPECT_FALSE(handed.started());

  InstallAhead().Start();
  const std::vector<std::string> files = Recorded();
  ASSERT_EQ(files.size(), 5u);
  platform::SyncEvent release(true, false);
  std::atomic<uint32_t> ran_on{0};
  ASSERT_TRUE(InstallAhead().RunOnThread(
      [&] {
        ran_on = platform::CurrentThreadId();
        release.Wait();
      },
      &handed));
  ASSERT_TRUE(handed.started());
  EXPECT_EQ(platform::ProcessThreadCount(), baseline + 1);
  platform::Thread other;
  EXPECT_FALSE(InstallAhead().RunOnThread([] {}, &other)) << "given already";
  EXPECT_FALSE(other.started());
  EXPECT_FALSE(handed.Join(0));

  InstallAhead().Discard();
  for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(handed.Join(0)) << "the job runs on past the discard";
  release.Set();
  ASSERT_TRUE(handed.Join(5000));
  EXPECT_EQ(ran_on.load(), handed.id());
  EXPECT_TRUE(ThreadCountBecomes(baseline));
}

// An install that comes before the thread's first turn does not wait for it:
// the thread, once it runs, makes none of the parts and still takes its job.
// One that comes once the thread has begun takes what it made.
TEST_F(CrashInstallAheadTest, AnInstallWaitsOnlyForAThreadThatHasBegun) {
  const int baseline = platform::BaselineThreadCount();
  platform::SyncEvent gate(true, false);
  InstallAhead().HoldThreadStartsForTesting(&gate);
  InstallAhead().Start();
  EXPECT_EQ(InstallAhead().TakeProcessUnlessUnbegun(), nullptr);
  EXPECT_EQ(InstallAhead().TakeReport(), nullptr);
  std::atomic<uint32_t> ran_on{0};
  platform::Thread handed;
  ASSERT_TRUE(InstallAhead().RunOnThread(
      [&] { ran_on = platform::CurrentThreadId(); }, &handed));
  gate.Set();
  ASSERT_TRUE(handed.Join(5000));
  EXPECT_EQ(ran_on.load(), handed.id());
  EXPECT_TRUE(!fs::exists(dir_ + "/objects") || fs::is_empty(dir_ + "/objects"))
      << "the thread made parts nobody takes";
  EXPECT_TRUE(ThreadCountBecomes(baseline));

  // Begun: the parts it makes are waited for and handed over.
  InstallAhead().Start();
  ASSERT_EQ(Recorded().size(), 5u);
  std::unique_ptr<CrashAheadProcess> process =
      InstallAhead().TakeProcessUnlessUnbegun();
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(fs::exists(process->process.mutex_file));
  EXPECT_NE(InstallAhead().TakeReport(), nullptr);
}

// The handler object comes from the thread only when it was made before the
// install came for it; an install that came first makes its own, and the
// thread then makes none.
TEST_F(CrashInstallAheadTest, AHandlerIsTakenOnlyOnceMade) {
  struct Case {
    const char* name;
    bool taken_before_made;
  } kCases[] = {{"made first", false}, {"asked first", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::SyncEvent gate(true, false);
    InstallAhead().HoldThreadStartsForTesting(&gate);
    InstallAhead().Start();
    if (c.taken_before_made) {
      EXPECT_EQ(InstallAhead().TakeHandlerIfMade(), nullptr);
    }
    // The job runs once the thread is done with the set.
    platform::Thread handed;
    ASSERT_TRUE(InstallAhead().RunOnThread([] {}, &handed));
    gate.Set();
    ASSERT_TRUE(handed.Join(5000));
    std::unique_ptr<CCrashHandler> handler = InstallAhead().TakeHandlerIfMade();
    EXPECT_EQ(handler != nullptr, !c.taken_before_made);
    EXPECT_EQ(InstallAhead().TakeHandlerIfMade(), nullptr) << "taken twice";
    EXPECT_NE(InstallAhead().TakeProcess(), nullptr);
    InstallAhead().HoldThreadStartsForTesting(nullptr);
    InstallAhead().Discard();
  }
}

// A thread given no job ends with the discard (or with the next start) and
// takes none after it.
TEST_F(CrashInstallAheadTest, AThreadGivenNoJobEnds) {
  const int baseline = platform::BaselineThreadCount();
  for (bool by_discard : {true, false}) {
    SCOPED_TRACE(by_discard ? "discard" : "next start");
    InstallAhead().Start();
    ASSERT_NE(InstallAhead().TakeReport(), nullptr);
    ASSERT_NE(InstallAhead().TakeProcess(), nullptr);
    EXPECT_EQ(platform::ProcessThreadCount(), baseline + 1) << "it waits";
    if (by_discard) {
      InstallAhead().Discard();
      EXPECT_TRUE(ThreadCountBecomes(baseline));
      platform::Thread handed;
      EXPECT_FALSE(InstallAhead().RunOnThread([] {}, &handed));
      EXPECT_FALSE(handed.started());
    } else {
      InstallAhead().Start();
      ASSERT_NE(InstallAhead().TakeReport(), nullptr);
      EXPECT_TRUE(ThreadCountBecomes(baseline + 1)) << "one, the new one";
      InstallAhead().Discard();
      EXPECT_TRUE(ThreadCountBecomes(baseline));
    }
  }
}

}  // namespace
}  // namespace velk::crash
