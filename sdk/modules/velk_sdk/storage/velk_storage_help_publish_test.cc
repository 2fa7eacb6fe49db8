// Publishing the cloud-storage folder as a space work: one publish at a
// time, each ending in one event 6002 that carries the work's sync result
// and the game's user data; sync results of other works change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/public/velk_space_work_types.h"
#include "sdk/public/velk_storage_types.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

struct Shared : IVelkEvent {
  Shared() {
    CallbackMgr::Instance().AddCallback(kVelkEventStorageShareToSpaceWorkResult,
                                        this);
  }
  ~Shared() {
    CallbackMgr::Instance().RemoveCallback(
        kVelkEventStorageShareToSpaceWorkResult, this);
  }
  void OnVelkEvent(int32_t, EventBase* event) override {
    results.emplace_back(event->result, event->user_data.c_str());
  }
  void PumpFor(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      CallbackMgr::Instance().PeekEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool PumpUntil(size_t count) {
    for (int i = 0; i < 500 && results.size() < count; ++i) PumpFor(10);
    return results.size() >= count;
  }
  std::vector<std::pair<int32_t, std::string>> results;
};

TEST(StoragePublishTest, OnePublishAtATimeEachEndingInItsEvent) {
  std::string dir = fs::temp_directory_path().string() + "/velk_pub_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  CommonInfo& info = CommonInfo::Instance();
  info.SetLongValue(common_info_key::kVelkId, 0x0100000000000077ull);
  info.SetLongValue(common_info_key::kGameId, 4302);
  info.SetWStringValue(common_info_key::kUserDataPath, Utf8ToWide(dir));
  StorageXkqHelper& helper = StorageXkqHelper::Instance();
  Shared shared;
  VelkPublishFileToUserSpaceOption option;
  option.type = static_cast<EnumVelkSpaceWorkType>(5);  // still a type 0 work
  option.space_work_name = "my save";
  option.version = "1.0";

  ASSERT_EQ(helper.AsyncPublishFileToUserSpace(option, "first"), kSuccess);
  EXPECT_EQ(helper.AsyncPublishFileToUserSpace(option, "second"), kFailure);
  // Another work's sync result is not this publish's end.
  auto* foreign = new velk_event::SyncSpaceWorkResult();
  foreign->result = kSuccess;
  foreign->user_data = "not_a_publish_key";
  CallbackMgr::Instance().FireEvent(kVelkEventUserSpaceSyncResult, foreign);

  ASSERT_TRUE(shared.PumpUntil(1));
  shared.PumpFor(100);
  ASSERT_EQ(shared.results.size(), 1u);
  // The work's upload cannot run here: its failure is the publish's result.
  EXPECT_NE(shared.results[0].first, kSuccess);
  EXPECT_EQ(shared.results[0].second, "first");

  // The first publish has ended: the next may start.
  ASSERT_EQ(helper.AsyncPublishFileToUserSpace(option, "third"), kSuccess);
  ASSERT_TRUE(shared.PumpUntil(2));
  EXPECT_EQ(shared.results[1].second, "third");
  std::error_code ignored;
  fs::remove_all(dir, ignored);  // our own mkdtemp folder
}

}  // namespace
}  // namespace velk
