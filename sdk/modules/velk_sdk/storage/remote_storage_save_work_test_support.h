// Test set-up of a remote storage in the space-work mode: a private legacy
// save folder, a storage helper of its own for the storage ids, the result
// events as the hosting program sees them, and save space works made by the
// space-work test rig.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_SAVE_WORK_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_SAVE_WORK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_test_support.h"
#include "sdk/modules/velk_sdk/storage/storage_event_pump.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"

namespace velk::remote_storage_test {

namespace fs = std::filesystem;
using testing_remote_storage::Inside;

// The results the hosting program saw since the last Clear.
class RigResultLog : public testing_remote_storage::ResultLog {
 public:
  struct Entry {
    int32_t id = 0;
    int32_t code = 0;
    std::u16string content_folder;
  };

  std::vector<Entry> Results() {
    std::vector<Entry> out;
    const auto all = ResultLog::Results();
    for (size_t i = mark_; i < all.size(); ++i) {
      out.push_back({all[i].id, all[i].sync_result, all[i].content_folder});
    }
    return out;
  }
  void Clear() {
    testing_remote_storage::Settle();
    mark_ = ResultLog::Results().size();
  }

 private:
  size_t mark_ = 0;
};

// The only result since the last Clear, once the frames have run; fails the
// test when there is not exactly one.
inline RigResultLog::Entry OnlyResult(RigResultLog& log) {
  testing_remote_storage::Settle();
  const auto all = log.Results();
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? RigResultLog::Entry{} : all.back();
}

inline std::vector<RigResultLog::Entry> ResultsSoFar(RigResultLog& log) {
  testing_remote_storage::Settle();
  return log.Results();
}

// A save space work that says when the storage has let it go.
class TrackedWork : public SpaceWork {
 public:
  TrackedWork(std::shared_ptr<Pimpl> pimpl, std::shared_ptr<bool> gone)
      : SpaceWork(std::move(pimpl)), gone_(std::move(gone)) {}
  ~TrackedWork() override { *gone_ = true; }

 private:
  std::shared_ptr<bool> gone_;
};

inline void PutPath(char16_t* field, const std::string& path) {
  const std::u16string wide = Utf8ToWide(path);
  std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
}

// One remote storage over {dir}/u/cloud_storage for player 7.
class SaveStorageRig {
 public:
  static constexpr uint64_t kPlayer = 7;

  SaveStorageRig() = default;
  ~SaveStorageRig() { Stop(); }

  // `user_space` null: a helper that makes no works.
  void Start(uint64_t game_id, UserSpaceBaseHelper* user_space = nullptr,
             const std::string& fixed_folder = "", uint64_t player = kPlayer) {
    RemoteStorageOutside outside = RemoteStorageOutside::Library();
    outside.storage_helper = [this]() -> IStorageXkqHelper* {
      return &helper_;
    };
    UserSpaceBaseHelper* us = user_space ? user_space : &no_user_space_;
    outside.user_space = [us] { return us; };
    storage_ = VelkRemoteStorage::Create(outside);
    auto info = std::make_unique<StorageGameInfo>();
    std::memset(info.get(), 0, sizeof(StorageGameInfo));
    info->game_id = game_id;
    info->user_id = player;
    info->total_quota = 1 << 20;
    fs::create_directories(legacy());
    PutPath(info->file_path, legacy());
    if (!fixed_folder.empty()) {
      PutPath(info->fixed_file_path, fixed_folder);
      info->use_fixed_path = 1;
    }
    ASSERT_TRUE(storage_->Initial(info.get()));
  }
  // A queued progress procedure holds the storage, and so the work it was
  // given: it must let go while the test's work rig is still there.
  void Stop() {
    if (storage_ != nullptr) storage_->Release();
    storage_ = nullptr;
    testing_remote_storage::PumpUntil([this] { return *work_gone_; });
  }

  std::string root() const { return dir_.path(); }
  std::string legacy() const { return dir_.path() + "/u/cloud_storage"; }
  VelkRemoteStorage* storage() { return storage_; }
  StorageXkqHelper& helper() { return helper_; }
  RigResultLog& log() { return log_; }

  // Hands `work` to the storage as its open save space work.
  void GiveWork(const std::shared_ptr<SpaceWork::Pimpl>& work) {
    *work_gone_ = false;
    Inside(storage_).space_work_ = new TrackedWork(work, work_gone_);
  }

 private:
  testing::ScopedTempDir dir_;
  StorageXkqHelper helper_;
  UserSpaceBaseHelper no_user_space_{nullptr};
  RigResultLog log_;
  std::shared_ptr<bool> work_gone_ = std::make_shared<bool>(true);
  VelkRemoteStorage* storage_ = nullptr;
};

// A description document with the given entries, each named by its key.
inline void WriteDescription(const std::string& path,
                             StorageFileDescriptionMap entries) {
  for (auto& [name, d] : entries) d.file_name = name;
  ASSERT_TRUE(
      StorageXkqHelper::SaveDescriptionJsonFile(&entries, Utf8ToWide(path)));
}

inline StorageFileDescription Entry(const std::u16string& modify,
                                    const std::u16string& no_upload = u"0") {
  StorageFileDescription d;
  d.size = u"1";
  d.modify = modify;
  d.no_upload = no_upload;
  return d;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  testing::WriteFile(path, bytes);
}

}  // namespace velk::remote_storage_test

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_SAVE_WORK_TEST_SUPPORT_H_
