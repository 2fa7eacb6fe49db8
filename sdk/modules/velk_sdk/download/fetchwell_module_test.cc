// The downloader library module: where it looks for the library, how it
// initialises the download object (read back from the sandbox library's
// journal) and what it gives back when a step fails.
#include "sdk/modules/velk_sdk/download/fetchwell_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sdk/common/string_util.h"

namespace velk::downloader {
namespace {

using sandbox::FetchwellSandbox;

// The module needs a callback to hand to the library, but these tests judge by the sandbox journal
// and not by reports, so it ignores them all.
class SilentCallback : public IDownloadCallBack {
 public:
  void OnDownloadTaskProgress(int32_t, uint32_t, const uint32_t*) override {}
  void OnDownloadTaskFail(int32_t, uint32_t) override {}
  void OnDownloadTaskSwitch(uint32_t, uint32_t) override {}
};

// The sandbox library below the build folder, found as below a platform
// client's folder.
Fetchwell_module::Outside SandboxOutside() {
  // Starts from the real functions and replaces only the two folders, so the real load with its
  // path check stays under test.
  Fetchwell_module::Outside outside = Fetchwell_module::LibraryOutside();
  std::string folder = FetchwellSandbox::InstallFolder();
  outside.platform_install_path = [folder] { return Utf8ToWide(folder); };
  // Answers true with a folder that does not exist. The fallback path is then built and tried but
  // cannot load, so a test that expects a failure does not succeed through it.
  outside.exe_directory = [](std::u16string* out) {
    *out = u"/nonexistent/velk/exe";
    return true;
  };
  return outside;
}

class FetchwellModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.loaded()) << sandbox_.error(); }
  std::unique_ptr<Fetchwell_module> Module(
      Fetchwell_module::Outside outside = SandboxOutside()) {
    // The concurrency of 10 comes back in the journal as "SetConcurrent 10".
    return std::make_unique<Fetchwell_module>(
        10, std::make_shared<SilentCallback>(), std::move(outside));
  }

  FetchwellSandbox sandbox_;
};

// Every function of Outside is replaced here, so the paths can be made up. The load function notes
// each path it is asked for, and the list must match in order and length; a first candidate that
// loads must end the search.
TEST_F(FetchwellModuleTest, LibraryIsLookedForInTheCandidatesInOrder) {
  struct Case {
    const char* name;
    std::u16string install;
    std::u16string set_path;
    const char* loads;  // the one path that loads, or null
    std::vector<std::string> tried;
  } kCases[] = {
      {"install folder, then the fallback",
       u"/plat",
       u"",
       nullptr,
       {"/plat/plch/Fetchw/Fetchwell/libFetchwell.so",
        "/exe/Fetchwell/libFetchwell.so"}},
      {"no install folder",
       u"",
       u"",
       nullptr,
       {"/exe/../../plch/Fetchw/Fetchwell/libFetchwell.so",
        "/exe/Fetchwell/libFetchwell.so"}},
      {"set path replaces the resolution",
       u"/plat",
       u"/own/libFetchwell.so",
       nullptr,
       {"/own/libFetchwell.so", "/exe/Fetchwell/libFetchwell.so"}},
      {"first candidate loads",
       u"/plat",
       u"",
       "/plat/plch/Fetchw/Fetchwell/libFetchwell.so",
       {"/plat/plch/Fetchw/Fetchwell/libFetchwell.so"}},
      {"fallback loads",
       u"",
       u"",
       "/exe/Fetchwell/libFetchwell.so",
       {"/exe/../../plch/Fetchw/Fetchwell/libFetchwell.so",
        "/exe/Fetchwell/libFetchwell.so"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> tried;
    Fetchwell_module::Outside outside;
    outside.platform_install_path = [&c] { return c.install; };
    outside.exe_directory = [](std::u16string* out) {
      *out = u"/exe";
      return true;
    };
    outside.load = [&](const std::string& path) -> platform::ModuleHandle {
      tried.push_back(path);
      if (c.loads == nullptr || path != c.loads) return nullptr;
      // Loads the real sandbox library whatever the made-up path says, because init goes on to
      // look up the export and set up the object.
      return platform::LoadModule(FetchwellSandbox::LibraryPath());
    };
    auto module = Module(outside);
    // Must come before is_ready, since the path is read only during an initialisation.
    if (!c.set_path.empty()) module->SetFetchwellPath(c.set_path);
    EXPECT_EQ(module->is_ready(), c.loads != nullptr) << c.name;
    EXPECT_EQ(tried, c.tried) << c.name;
  }
}

TEST_F(FetchwellModuleTest, OnlyAnAbsolutePathOfAFileIsLoaded) {
  std::string folder =
      FetchwellSandbox::InstallFolder() + "/plch/Fetchw/Fetchwell";
  // This names a file that exists, so only its being relative can be the reason for the refusal.
  // The folder and the missing file cover the other two ways to fail.
  std::string relative =
      std::filesystem::relative(FetchwellSandbox::LibraryPath()).string();
  for (const std::string& path : {relative, folder, folder + "/missing.so"}) {
    auto module = Module();
    module->SetFetchwellPath(Utf8ToWide(path));
    EXPECT_FALSE(module->is_ready()) << path;
  }
  // No attempt got as far as the export, so all three were stopped at the load.
  EXPECT_TRUE(sandbox_.Calls("GetFetchwellDownloader").empty());
  auto module = Module();
  // The same file by its absolute path does load, which shows that the refusals above were due to
  // the paths and not to the library.
  module->SetFetchwellPath(Utf8ToWide(FetchwellSandbox::LibraryPath()));
  EXPECT_TRUE(module->is_ready());
}

TEST_F(FetchwellModuleTest, InitRecordHoldsTheOptionInItsLastFourBytes) {
  // Four different bytes, so a wrong byte order cannot pass unnoticed.
  FetchwellInitRecord record = BuildFetchwellInitRecord(0xA1B2C3D4u);
  ASSERT_EQ(record.size(), 832u);
  const uint8_t head[8] = {0x32, 0x08, 0, 0, 1, 0, 0, 0};  // 2098, 1
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(record[i], head[i]) << i;
  // Stops at the first byte that is not zero; otherwise a shifted record could print up to 820
  // failures.
  for (size_t i = 8; i < 828; ++i) ASSERT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[828], 0xD4);
  EXPECT_EQ(record[829], 0xC3);
  EXPECT_EQ(record[830], 0xB2);
  EXPECT_EQ(record[831], 0xA1);
}

TEST_F(FetchwellModuleTest, InitialisationCallsTheLibraryInOrder) {
  auto module = Module();
  // Set before is_ready because the record is built during initialisation. The 77 must come back
  // as the last number of the Init entry, after the tag 2098 and the version 1.
  module->set_init_option(77);
  ASSERT_TRUE(module->is_ready());
  EXPECT_NE(module->get_downloader(), nullptr);
  std::vector<std::string> expected = {
      "GetFetchwellDownloader", "SetCallback",           "Init 2098 1 77",
      "SetConcurrent 10",       "ApplyStartupSetting 2", "ApplyStartupSwitch 1",
      "SetOption 1 0"};
  EXPECT_EQ(sandbox_.Journal(), expected);
  // Initialised once; a second check calls nothing.
  EXPECT_TRUE(module->is_ready());
  EXPECT_EQ(sandbox_.Journal().size(), expected.size());
}

// Each case makes one step fail, checks how far the attempt got, then lifts the failure and lets
// the same module try again. With fail_init there is no Uninit, since nothing was initialised;
// with fail_set_concurrent there is one. With fail_create_object no object was handed out, so the
// next attempt has nothing to release.
TEST_F(FetchwellModuleTest, FailedStepLeavesTheModuleNotReadyAndIsRetried) {
  struct Case {
    const char* failure;
    // The journal of the failed attempt after GetFetchwellDownloader, and
    // what the next attempt gives back first.
    std::vector<std::string> failed_attempt;
    std::vector<std::string> next_attempt_starts;
  } kCases[] = {
      {"fail_create_object", {}, {"GetFetchwellDownloader", "SetCallback"}},
      {"fail_init",
       {"SetCallback", "Init 2098 1 0"},
       {"Release", "GetFetchwellDownloader"}},
      {"fail_set_concurrent",
       {"SetCallback", "Init 2098 1 0", "SetConcurrent 10", "Uninit"},
       {"Release", "GetFetchwellDownloader"}},
  };
  for (const Case& c : kCases) {
    // Clears the journal and the failure set by the case before. It also drops the entries that
    // the previous module's destructor wrote at the end of its round.
    sandbox_.Set("reset", 0);
    sandbox_.Set(c.failure, 1);
    auto module = Module();
    EXPECT_FALSE(module->is_ready()) << c.failure;
    EXPECT_EQ(module->get_downloader(), nullptr) << c.failure;
    std::vector<std::string> journal = sandbox_.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "GetFetchwellDownloader");
    EXPECT_EQ(std::vector<std::string>(journal.begin() + 1, journal.end()),
              c.failed_attempt)
        << c.failure;

    // Lifts the failure and empties the journal, so what follows belongs to the second attempt
    // alone.
    sandbox_.Set("reset", 0);
    EXPECT_TRUE(module->is_ready()) << c.failure;
    journal = sandbox_.Journal();
    ASSERT_GE(journal.size(), 2u);
    // Only the first two entries are compared, because the rest is the normal order that another
    // test checks. Release has to come before the export is asked again, or the old object would
    // be lost.
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 2),
              c.next_attempt_starts)
        << c.failure;
    // Exactly one release where an object was left over, so it is not given back twice.
    EXPECT_EQ(sandbox_.Calls("Release").size(),
              c.next_attempt_starts.front() == "Release" ? 1u : 0u);
  }
}

TEST_F(FetchwellModuleTest, UninitShutsDownOnlyAnInitialisedObject) {
  auto module = Module();
  module->uninit();
  EXPECT_TRUE(sandbox_.Journal().empty());

  ASSERT_TRUE(module->is_ready());
  // Drops the entries of the initialisation, so the journal then holds only what the two uninit
  // calls do.
  sandbox_.Set("reset", 0);
  module->uninit();
  // The second call must add nothing: the object is gone, and a further Release would go to an
  // object that was already given up.
  module->uninit();
  EXPECT_EQ(sandbox_.Journal(),
            (std::vector<std::string>{"Uninit", "Release"}));
  EXPECT_EQ(module->get_downloader(), nullptr);
  // The next check makes a new object of the library that stayed loaded.
  EXPECT_TRUE(module->is_ready());
  // One call and not two, because the reset above removed the entry of the first initialisation.
  EXPECT_EQ(sandbox_.Calls("GetFetchwellDownloader").size(), 1u);
}

}  // namespace
}  // namespace velk::downloader
