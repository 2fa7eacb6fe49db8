// A test program whose faulty child ends after its last test, for the
// collector's own test: in a suite's tear-down ("suite") or in a test
// environment's ("environment"). Its one test passes; only the child's
// report can fail the program. With "exit" its test ends the program at once
// through _exit, as a death test's child ends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace {

std::string g_mode;

void RunFaultyChild() {
  const char* bin = getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  velk::platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(
      child.Start(std::string(bin) + "/velk_sanitizer_fault_child", {}, &error))
      << error;
  int exit_code = 0;
  ASSERT_TRUE(child.Wait(60000, &exit_code));
}

class LateFaultTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (g_mode == "suite") RunFaultyChild();
  }
};

TEST_F(LateFaultTest, Passes) {
  if (g_mode == "exit") _exit(0);
  SUCCEED();
}

class LateFaultEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { RunFaultyChild(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_mode = argc > 1 ? argv[1] : "";
  if (g_mode == "environment") {
    ::testing::AddGlobalTestEnvironment(new LateFaultEnvironment);
  }
  return RUN_ALL_TESTS();
}
