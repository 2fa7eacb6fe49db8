// Test helper: a fresh private data folder for pocket, named by
// POCKET_DATA_PATH for the test's lifetime, and fresh base settings.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_TEST_FOLDER_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_TEST_FOLDER_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "framework/lib_src/hoardr/pocket_segment.h"
#include "platform/file_system.h"

class PocketFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pocket_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("POCKET_DATA_PATH", folder_.c_str(), 1);
    pocket_base_defaults(pocket_base_get());
  }
  void TearDown() override {
    velk::platform::RemoveTree(folder_, true, true, nullptr);
    unsetenv("POCKET_DATA_PATH");
  }

  std::string folder_;
};

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_TEST_FOLDER_H_
