// Publishing the player's cloud-storage folder as a new space work of user
// space, and telling the game the new work's id (event 6002) once its upload
// ended. Game thread only: the callback manager delivers the sync results
// during the game's event pump.
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help_pimpl.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_storage_types.h"

namespace velk {
namespace {

namespace key = common_info_key;

// Function-local static, so it is built once even when first calls race. The count starts at 1 and
// rises by one with each publish, which keeps the keys of two publishes by the same helper apart.
std::atomic<int32_t>& PublishCounter() {
  static std::atomic<int32_t> counter{1};
  return counter;
}

}  // namespace

// Fills a new space work from the option and starts its upload. kSuccess only means that the
// upload has started; its outcome arrives later through OnVelkEvent. The failing returns fire no
// event, so the caller must read the returned code.
VelkResult StorageXkqHelper::AsyncPublishFileToUserSpace(
    const VelkPublishFileToUserSpaceOption& option,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::FileShareToSpaceWork] Call");
  std::u16string root;
  GetStorageRootPath(&root);
  CommonInfo& info = CommonInfo::Instance();
  const uint64_t velk_id = info.GetLongValue(key::kVelkId);
  const uint64_t game_id = info.GetLongValue(key::kGameId);
  // A work belongs to one player and one game. With either id still 0 the publish is refused
  // before any work is created.
  if (velk_id == 0 || game_id == 0) return kFailure;
  Pimpl& p = *pimpl_;
  // A work still held here means that an earlier publish has not ended.
  if (p.publishing_space_work_ != nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage] [StorageXkqHelper::FileShareToSpaceWork] Still in "
        "publish");
    return kFailure;
  }
  UserSpaceRequiredDatas record;
  record.velk_id = velk_id;
  record.game_id = game_id;
  record.user_data_path =
      WideToUtf8(info.GetWStringValue(key::kUserDataPath)) + "\\cloud_storage";
  // The option's type is not used: the folder is always a work of type 0.
  IVelkSpaceWork* work = UserSpaceBaseHelper::GetInstance().CreateSpaceWork(
      record, static_cast<EnumVelkSpaceWorkType>(0));
  if (work == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage] [StorageXkqHelper::FileShareToSpaceWork] Create "
        "CreateSpaceWork Failed");
    return kFailure;
  }
  // From here the pointer is both the busy mark and the hold on the work. It must be cleared
  // together with each Release.
  p.publishing_space_work_ = work;
  work->SetName(option.space_work_name);
  work->SetDescription(option.description);
  work->SetPreviewImage(option.preview_path_filename);
  work->SetVersion(option.version);
  work->SetTags(option.tags);
  const std::string folder = WideToUtf8(root);
  work->SetContentFromFolder(folder.c_str());
  work->SetShareLevel(static_cast<EnumVelkSpaceWorkShareLevel>(option.level));
  work->SetMetadata(option.key_value.key, option.key_value.value);

  // The helper's address as a number, then the counter: a helper at address 4096 making the third
  // publish gives "4096_3". At most 20 digits, the underscore, 11 characters and the ending zero
  // are needed, so 64 bytes are enough.
  char publish_key[64];
  std::snprintf(
      publish_key, sizeof(publish_key), "%llu_%d",
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
      PublishCounter().fetch_add(1));
  // Recorded before StartSync, so the key is known by the time a result can arrive. The text is
  // copied by length, because the game's string need not outlive this call.
  p.publish_requests_[publish_key] =
      std::string(user_data.c_str(), user_data.size());
  const VelkResult code = work->StartSync(publish_key);
  if (code != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage] [StorageXkqHelper::FileShareToSpaceWork] "
        "StartSync Failed");
    // The refused work is given back and the busy mark cleared, or each later publish would be
    // turned away.
    work->Release();
    p.publishing_space_work_ = nullptr;
  }
  return code;
}

void StorageXkqHelper::OnVelkEvent(int32_t event_id, EventBase* event) {
  if (event_id != kVelkEventUserSpaceSyncResult || event == nullptr) return;
  // Only the sync results of our own publishes: a game's own works end in
  // 4005 too.
  const std::string publish_key(event->user_data.c_str(),
                                event->user_data.size());
  auto found = pimpl_->publish_requests_.find(publish_key);
  if (found == pimpl_->publish_requests_.end()) return;
  OnReceiveShareStorageToSpaceWork(event, found->second);
}

void StorageXkqHelper::OnReceiveShareStorageToSpaceWork(
    EventBase* sync_result, const std::string& user_data) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::OnReceiveShareStorageToSpaceWork]"
      " Call");
  // The cast relies on OnVelkEvent, which lets only sync result events through to this method.
  const auto* sync = static_cast<velk_event::SyncSpaceWorkResult*>(sync_result);
  auto* event = new velk_event::ShareStorageToSpaceWorkResult();
  event->velk_id = sync->velk_id;
  event->game_id = sync->game_id;
  event->result = sync->result;
  event->space_work_id = sync->id;
  event->user_data.assign(user_data.data(),
                          static_cast<uint32_t>(user_data.size()));
  CallbackMgr::Instance().FireEvent(kVelkEventStorageShareToSpaceWorkResult,
                                    event);
  // Done for a failed upload as for a good one: either way the publish is over and the next may
  // start.
  if (pimpl_->publishing_space_work_ != nullptr) {
    pimpl_->publishing_space_work_->Release();
    pimpl_->publishing_space_work_ = nullptr;
  }
}

}  // namespace velk
