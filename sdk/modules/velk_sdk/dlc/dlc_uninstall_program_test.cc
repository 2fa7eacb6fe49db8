/*
 * Runs real scripts from fixture folders and judges them by the files they leave behind. Each test
 * works on copies in a temporary folder, so the fixtures stay unchanged. A marker file shows that
 * a script ran and its absence that it did not, which is why the tests look at it beside the
 * returned result.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_uninstall_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk/modules/velk_sdk/dlc/dlc_test_support.h"

namespace velk {
namespace {

using testing_dlc::ReadAll;

namespace fs = std::filesystem;

class UninstallProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Leftovers of an earlier
    // process with the same id are removed first.
    dir_ = fs::temp_directory_path() /
           ("velk_dlc_program_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A copy of a fixture folder, so what its program writes stays here.
  fs::path Fixture(const std::string& name) {
    fs::copy(fs::path(VELK_DLC_TESTDATA) / name, dir_ / name,
             fs::copy_options::recursive);
    return dir_ / name;
  }

  fs::path dir_;
};

TEST_F(UninstallProgramTest, ProgramRunsOnlyWhenItStaysInsideTheFolder) {
  struct Case {
    const char* fixture;
    bool ok;
  } kCases[] = {
      {"dlc_ok", true},        {"dlc_empty_value", true},  // no program to run
      {"dlc_missing", false},  {"dlc_dotdot", false},
      {"dlc_absolute", false},
  };
  // Copied ahead of the loop so that the script the ".." case points at exists; its refusal then
  // cannot come from an absent file.
  Fixture("dlc_ok");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    // Copying a fixture twice would fail on the files already there, so an existing copy is used
    // again.
    fs::path folder =
        fs::exists(dir_ / c.fixture) ? dir_ / c.fixture : Fixture(c.fixture);
    EXPECT_EQ(RunUninstallProgram(folder, 10000), c.ok);
  }
  // The ".." variant names dlc_ok's script: it must not have run for it.
  EXPECT_EQ(ReadAll(dir_ / "dlc_ok" / "uninstalled.marker"), "removed\n");
  // With the marker gone, a second run of the ".." case alone shows whether that case starts the
  // script.
  fs::remove(dir_ / "dlc_ok" / "uninstalled.marker");
  EXPECT_FALSE(RunUninstallProgram(dir_ / "dlc_dotdot", 10000));
  EXPECT_FALSE(fs::exists(dir_ / "dlc_ok" / "uninstalled.marker"));
}

TEST_F(UninstallProgramTest, FolderWithoutConfigurationHasNothingToRun) {
  fs::create_directories(dir_ / "plain");
  EXPECT_TRUE(RunUninstallProgram(dir_ / "plain", 1000));
  fs::path program;
  std::string error;
  // True together with an empty path is how the resolver says there is nothing to run.
  EXPECT_TRUE(ResolveUninstallProgram(dir_ / "plain", &program, &error));
  EXPECT_TRUE(program.empty());
}

TEST_F(UninstallProgramTest, LinkOutOfTheFolderOrToAFolderIsRefused) {
  fs::path outside = Fixture("dlc_ok");
  fs::path folder = dir_ / "linked";
  fs::create_directories(folder / "sub");
  // The name "escape.sh" has no ".." and is relative, so it passes the text checks; it takes the
  // comparison of resolved paths to refuse it.
  fs::create_symlink(outside / "post_uninstall.sh", folder / "escape.sh");
  std::ofstream(folder / "install-config.ini")
      << "[UnInstallConfig]\nuninstall_post_event=escape.sh\n";
  fs::path program;
  std::string error;
  EXPECT_FALSE(ResolveUninstallProgram(folder, &program, &error));
  EXPECT_NE(error.find("leaves the DLC folder"), std::string::npos) << error;
  EXPECT_FALSE(RunUninstallProgram(folder, 10000));
  EXPECT_FALSE(fs::exists(outside / "uninstalled.marker"));

  // Opening the stream again truncates the file, and the temporary closes it at the end of the
  // statement, before it is read. "sub" exists inside the folder, so it gets as far as the last
  // check.
  std::ofstream(folder / "install-config.ini")
      << "[UnInstallConfig]\nuninstall_post_event=sub\n";
  EXPECT_FALSE(ResolveUninstallProgram(folder, &program, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(UninstallProgramTest, ProgramGetsNoArgumentsStreamsOrDescriptors) {
  fs::path folder = Fixture("dlc_fds");
  fs::path leak = dir_ / "leak.txt";
  // Opened the old way, without close-on-exec.
  int fd = open(leak.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The descriptor is still open here, so the program would inherit it if nothing closed it on the
  // way.
  EXPECT_TRUE(RunUninstallProgram(folder, 10000));
  close(fd);
  EXPECT_EQ(ReadAll(folder / "tools" / "std.txt"),
            "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(ReadAll(folder / "tools" / "argc.txt"), "0\n");
  std::string fds = ReadAll(folder / "tools" / "fds.txt");
  // An empty listing would make the next check pass without proving anything.
  EXPECT_FALSE(fds.empty());
  EXPECT_EQ(fds.find(leak.string()), std::string::npos) << fds;
}

TEST_F(UninstallProgramTest, ProgramThatNeverEndsIsKilledAtTheLimit) {
  fs::path folder = Fixture("dlc_hang");
  // The limit of 200 ms keeps the test short; the result is false because the program had to be
  // killed.
  EXPECT_FALSE(RunUninstallProgram(folder, 200));
}

TEST_F(UninstallProgramTest, TimeLimitIsASetting) {
  struct Case {
    const char* value;
    int expected;
  } kCases[] = {
      {nullptr, kDefaultUninstallProgramTimeoutMs},
      {"1500", 1500},
      {"-5", kDefaultUninstallProgramTimeoutMs},
      {"soon", kDefaultUninstallProgramTimeoutMs},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // A null value stands for the variable being unset, which setenv cannot express.
    if (c.value == nullptr) {
      unsetenv("VELK_DLC_UNINSTALL_TIMEOUT_MS");
    } else {
      setenv("VELK_DLC_UNINSTALL_TIMEOUT_MS", c.value, 1);
    }
    EXPECT_EQ(UninstallProgramTimeoutMs(), c.expected);
  }
  // The environment belongs to the whole process, so the last value must not reach later tests.
  unsetenv("VELK_DLC_UNINSTALL_TIMEOUT_MS");
}

}  // namespace
}  // namespace velk
