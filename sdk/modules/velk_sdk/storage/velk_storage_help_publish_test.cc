// Publishing the cloud-storage folder as a space work: one publish at a
// time, each ending in one event 6002 that carries the work's sync result
// and the game's user data; sync results of other works change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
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
    work_ids.push_back(
        static_cast<velk_event::ShareStorageToSpaceWorkResult*>(event)
            ->space_work_id.id);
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
  std::vector<uint64_t> work_ids;
};

// The folder is uploaded as a new work of the sandbox backend and store.
TEST(StoragePublishTest, OnePublishAtATimeEachEndingInItsEvent) {
  constexpr uint64_t kPlayer = 0x0100000000000077ull;
  constexpr uint64_t kGame = 4302;
  std::string error;
  auto backend = testing::StartServiceBackend(&error);
  ASSERT_TRUE(backend) << error;
  share::SetGameTicketSlot(
      sandbox::GameTicketSlotOf(backend->IssueGameCredential(kPlayer, kGame)));
  const auto& pki = sandbox::SharedTestPki();
  sandbox::SandboxObjectStore::Options options;
  options.cert_path = pki.server.cert_path;
  options.key_path = pki.server.key_path;
  sandbox::SandboxObjectStore store(options);
  ASSERT_TRUE(store.Start(&error)) << error;
  backend->UseObjectStore(&store);
  std::string dir = fs::temp_directory_path().string() + "/velk_pub_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  CommonInfo& info = CommonInfo::Instance();
  info.SetLongValue(common_info_key::kVelkId, kPlayer);
  info.SetLongValue(common_info_key::kGameId, kGame);
  info.SetWStringValue(common_info_key::kUserDataPath, Utf8ToWide(dir));
  StorageXkqHelper& helper = StorageXkqHelper::Instance();
  std::u16string root;
  helper.GetStorageRootPath(&root);
  std::string folder = WideToUtf8(root);
  ReplaceAll(folder, "\\", "/");
  fs::create_directories(folder);
  std::ofstream(folder + "save.dat") << "progress";
  Shared shared;
  VelkPublishFileToUserSpaceOption option;
  option.type = static_cast<EnumVelkSpaceWorkType>(5);  // still a type 0 work
  option.space_work_name = "my save";
  option.version = "1.0";
  const std::string preview = dir + "/preview.png";
  std::ofstream(preview) << "picture";
  option.preview_path_filename = preview.c_str();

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
  EXPECT_EQ(shared.results[0].first, kSuccess);
  EXPECT_EQ(shared.results[0].second, "first");
  const uint64_t id = shared.work_ids[0];
  ASSERT_NE(id, 0u);
  std::string bytes;
  EXPECT_TRUE(store.Object(id, "/content_1/save.dat", &bytes));
  EXPECT_EQ(bytes, "progress");

  // The first publish has ended: the next may start.
  ASSERT_EQ(helper.AsyncPublishFileToUserSpace(option, "third"), kSuccess);
  ASSERT_TRUE(shared.PumpUntil(2));
  EXPECT_EQ(shared.results[1].second, "third");
  EXPECT_EQ(shared.results[1].first, kSuccess);
  EXPECT_NE(shared.work_ids[1], id);  // each publish is a work of its own
  backend->UseObjectStore(nullptr);
  store.Stop();
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  std::error_code ignored;
  fs::remove_all(dir, ignored);  // our own mkdtemp folder
}

}  // namespace
}  // namespace velk
