// Test support for the cloud-storage tests: a private user data folder set
// as the running game's, a fresh helper over it, and the storage events
// pumped to the test.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/storage/storage_event_pump.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

namespace velk::testing_storage {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One copy of each storage event the test saw, in arrival order.
class EventLog : public IVelkEvent {
 public:
  struct Entry {
    int32_t id = 0;
    int32_t result = 0;
    std::string user_data;
    std::string data;
    uint32_t offset = 0;
    uint32_t length = 0;  // requested
    uint32_t written = 0;
    uint64_t total = 0;
    uint64_t available = 0;
  };

  EventLog() {
    for (int32_t id : kIds) CallbackMgr::Instance().AddCallback(id, this);
  }
  ~EventLog() {
    for (int32_t id : kIds) CallbackMgr::Instance().RemoveCallback(id, this);
  }

  void OnVelkEvent(int32_t id, EventBase* event) override {
    Entry entry;
    entry.id = id;
    entry.result = event->result;
    entry.user_data = event->user_data.c_str();
    if (id == kVelkEventStorageAsyncReadFileResult) {
      auto* read = static_cast<velk_event::AsyncReadFileResult*>(event);
      entry.data.assign(read->data.c_str(), read->data.size());
      entry.offset = read->offset;
      entry.length = read->try_read_length;
    } else if (id == kVelkEventStorageAsyncWriteFileResult) {
      auto* write = static_cast<velk_event::AsyncWriteFileResult*>(event);
      entry.offset = write->offset;
      entry.length = write->try_write_length;
      entry.written = write->written_length;
    } else if (id == kVelkEventStorageQueryQuotaResult) {
      auto* quota = static_cast<velk_event::AsyncQueryQuotaResult*>(event);
      entry.total = quota->total_quota;
      entry.available = quota->available_quota;
    }
    entries.push_back(entry);
  }

  // Pumps the callback manager until `count` events came or 10 s passed.
  bool WaitFor(size_t count) {
    return PumpEventsUntil([&] { return entries.size() >= count; }, 2000);
  }

  // Pumps for a while, for the tests that expect nothing.
  void Settle() {
    PumpEventsUntil([] { return false; }, 20);
  }

  // Drops the storage events still queued.
  static void WithdrawQueued() {
    for (int32_t id : kIds) {
      CallbackMgr::Instance().Withdraw(id,
                                       [](const EventBase*) { return true; });
    }
  }

  std::vector<Entry> entries;

 private:
  static constexpr int32_t kIds[] = {kVelkEventStorageQueryQuotaResult,
                                     kVelkEventStorageAsyncReadFileResult,
                                     kVelkEventStorageAsyncWriteFileResult};
};

// A user data folder of its own per test, the running game 1234, and a
// helper whose storage path is set up the way start-up does it.
class StorageTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kGameId = 1234;

  void SetUp() override {
    udp_ = fs::temp_directory_path() /
           ("velk_storage_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(udp_);
    fs::create_directories(udp_);
    CommonInfo& info = CommonInfo::Instance();
    info.SetLongValue(common_info_key::kGameId, kGameId);
    info.SetLongValue(common_info_key::kVelkId, 77);
    info.SetLongValue(common_info_key::kCloudQuota, 1);
    info.SetWStringValue(common_info_key::kUserDataPath,
                         Utf8ToWide(udp_.string()));
    VelkSDKGlobal::Instance().SetPlatformSystemState(1);
    helper_ = std::make_unique<StorageXkqHelper>();
  }

  void TearDown() override {
    helper_.reset();
    // The process's callback manager keeps what no pass handed out: the
    // next test of this program would see this one's answers.
    EventLog::WithdrawQueued();
    std::error_code ignored;
    fs::remove_all(udp_, ignored);
  }

  fs::path Root() const { return udp_ / "cloud_storage"; }
  fs::path Files() const { return Root() / "files"; }
  fs::path Document() const { return Root() / "files_description.json"; }

  // Creates the cloud file `name` with `bytes` through the helper.
  void Save(const char* name, const std::string& bytes) {
    VelkResult result = kFailure;
    IVelkFile* file = helper_->CreateFile(name, &result);
    ASSERT_NE(file, nullptr) << name;
    ASSERT_EQ(result, kSuccess);
    EXPECT_EQ(file->Write(bytes.data(), static_cast<uint32_t>(bytes.size())),
              bytes.size());
    file->Close();
    file->Release();
  }

  std::vector<std::string> Listed() {
    VelkArray<VelkString> names;
    EXPECT_TRUE(helper_->ListFiles(&names));
    std::vector<std::string> out;
    for (uint32_t i = 0; i < names.size(); ++i) {
      out.push_back(names.Item(i).c_str());
    }
    return out;
  }

  fs::path udp_;
  std::unique_ptr<StorageXkqHelper> helper_;
};

}  // namespace velk::testing_storage

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_TEST_SUPPORT_H_
