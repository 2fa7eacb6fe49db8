// Test helper: a heap configuration with file-device categories in a fresh
// folder, a fixed clock, and reading back what a device wrote.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_TEST_SUPPORT_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/lib_src/chronik/chronik.h"
#include "platform/file_system.h"

// Inline, so a test and the clock function share one variable: adding 60 here makes the next
// reading 60 seconds later, and SetUp puts the start value back.
inline int64_t g_chronik_test_seconds = 1700000000;

inline ChronikTime ChronikTestClock() { return {g_chronik_test_seconds, 345}; }

class ChronikFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chronik_test_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and is
    // copied only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    g_chronik_test_seconds = 1700000000;
    chronik_set_clock(&ChronikTestClock);
    conf_ = std::make_unique<CHRONIKConf>();
    // Zeroing has to come before the fields below, which it would wipe; it leaves Count at 0, so
    // the first AddFileCategory takes slot 0.
    std::memset(conf_.get(), 0, sizeof(CHRONIKConf));
    conf_->Magic = CHRONIK_CONF_MAGIC;
    conf_->PriorityHigh = conf_->PriorityLow = -1;
    ctx_ = std::make_unique<CHRONIKCtx>();
  }
  void TearDown() override {
    // The context is ended while the test clock and the folder are still in place.
    chronik_fini(ctx_.get());
    chronik_set_clock(nullptr);
    velk::platform::RemoveTree(folder_, true, true, nullptr);
  }

  // A category writing to the file `name` in the folder.
  CHRONIKCategory* AddFileCategory(const char* category, const char* name) {
    // The pointer handed back lies inside conf_ and lives only as long as it.
    CHRONIKCategory* c = &conf_->CategoryList[conf_->Count++];
    std::snprintf(c->Name, sizeof(c->Name), "%s", category);
    c->PriorityHigh = c->PriorityLow = -1;
    c->Device.Type = CHRONIK_DEV_FILE;
    std::snprintf(c->Device.File.Pattern, sizeof(c->Device.File.Pattern),
                  "%s/%s", folder_.c_str(), name);
    return c;
  }

  std::string Read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, just as an empty file does; Exists
    // tells them apart.
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  bool Exists(const std::string& name) const {
    return std::ifstream(folder_ + "/" + name).good();
  }

  std::string folder_;
  std::unique_ptr<CHRONIKConf> conf_;
  std::unique_ptr<CHRONIKCtx> ctx_;
};

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_TEST_SUPPORT_H_
