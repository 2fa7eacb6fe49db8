// Test support for velk_api: a private folder per test with copies of
// velk_api and the stand-in implementation, a launch record for a fresh game
// id, and the stand-in's call log.
#ifndef VELK_LOADER_LOADER_TEST_SUPPORT_H_
#define VELK_LOADER_LOADER_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"

namespace velk::testing {

// A test writes its launch record and places an implementation as it needs, then calls LoadApi,
// and only after that Fn or Prepare, which look up exports in the loaded module. TearDown undoes
// it all in reverse.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = platform::TempDir() + "/velk_api_test.XXXXXX";
    // mkdtemp replaces the X's in place, so root_ can only be taken from pattern afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    log_path_ = root_ + "/calls.log";
    setenv("VELK_FAKE_LOG", log_path_.c_str(), 1);
    unsetenv("VELK_FAKE_PREPARE_ANSWER");
    static uint64_t counter = 0;
    // Process 1234 gets 5001234001 for its first test. Ids of processes running side by side stay
    // apart for up to 1000 tests each, as the counter then reaches the next process id's range.
    game_id_ =
        5000000000ull + static_cast<uint64_t>(getpid()) * 1000 + ++counter;
    api_dir_ = root_ + "/api";
    std::filesystem::create_directories(api_dir_);
    std::filesystem::copy_file(VELK_API_PATH, api_dir_ + "/libvelk_api.so");
  }

  void TearDown() override {
    if (api_ != nullptr) {
      // Finalizing has to come before the unload, because the function called lives in the module
      // being freed.
      if (auto finalize = Fn<void (*)()>("VelkFinalize")) finalize();
      platform::FreeModule(api_);
    }
    record_.Close();
    // With an error code the removal reports failure without throwing, so a leftover folder does
    // not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void PutImplementationIn(const std::string& folder,
                           const char* source = VELK_FAKE_IMPL_PATH) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(
        source, folder + "/libvelk_sdk_lumora_platform.so",
        std::filesystem::copy_options::overwrite_existing);
  }

  void WriteRecord(int32_t plat_flag, const std::u16string& path = u"") {
    VelkLaunchSharedMemory record;
    record.plat_flag = plat_flag;
    record.platform_path = path;
    std::string error;
    ASSERT_TRUE(WriteLaunchSharedMemory(game_id_, record, &record_, &error))
        << error;
  }

  void LoadApi() {
    std::string error;
    api_ = platform::LoadModule(api_dir_ + "/libvelk_api.so", &error);
    ASSERT_NE(api_, nullptr) << error;
  }

  template <typename F>
  F Fn(const char* name) {
    // The cast is unchecked: F must match the export's real signature, and a missing name must be
    // tested for before the call.
    return reinterpret_cast<F>(platform::GetModuleExport(api_, name));
  }

  bool Prepare(uint64_t game_id, std::vector<const char*> args = {}) {
    auto prepare = Fn<bool (*)(uint64_t, int32_t, const char* const*)>(
        "VelkPrepareEnvironment");
    return prepare(game_id, static_cast<int32_t>(args.size()),
                   args.empty() ? nullptr : args.data());
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    // If nothing has written the log yet, the stream fails to open and the result is an empty
    // list.
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string root_;
  std::string api_dir_;
  std::string log_path_;
  uint64_t game_id_ = 0;
  platform::SharedMemory record_;
  platform::ModuleHandle api_ = nullptr;
};

}  // namespace velk::testing

#endif  // VELK_LOADER_LOADER_TEST_SUPPORT_H_
