// Sync control: choosing the direction, keeping two syncs of one work id
// apart (also across processes), carrying the per-file transfers of the
// channel, progress, cancel, and the one completion of every sync.
#include <algorithm>
#include <chrono>
#include <thread>

#include "sdk/common/guid_string.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// The message's text form with every address cut before its signature.
std::string TextWithoutSignatures(VelkGameMessage message) {
  if (message.has_download_start_request()) {
    auto* r = message.mutable_download_start_request();
    r->set_remote_url(CutSignature(r->remote_url()));
  }
  if (message.has_download_start_response()) {
    auto* r = message.mutable_download_start_response();
    r->set_remote_url(CutSignature(r->remote_url()));
  }
  if (message.has_download_result()) {
    auto* r = message.mutable_download_result();
    r->set_remote_url(CutSignature(r->remote_url()));
  }
  return message.ShortDebugString();
}

}  // namespace

VelkResult SpaceWork::Pimpl::FailStart(VelkResult result) {
  SpaceWorkDownloadQos qos(outside_.counter_frequency);
  qos.work_id = id_.id;
  qos.success = false;
  qos.result = result;
  if (outside_.base.report_qos) outside_.base.report_qos(qos.Fill());
  return result;
}

VelkResult SpaceWork::Pimpl::StartSync(const VelkString& user_data) {
  Log(1, "[SpaceWork][StartSync]called");
  const SpaceWorkPendingEdits edits = SnapshotEdits();
  const bool upload = !edits.changed.empty();
  if (upload) {
    if (outside_.base.offline && outside_.base.offline()) {
      Log(1, "[SpaceWork][StartSync]upload in offline");
      return static_cast<VelkResult>(8);
    }
    if ((!id_.IsValid() || edits.Has(kEditContent)) &&
        !edits.Has(kEditVersion)) {
      Log(5, "[SpaceWork][StartSync]No version set");
      return FailStart(kErrorUserSpaceNoVersionField);
    }
  }
  std::unique_lock<std::mutex> hold(completion_lock_);
  // Any sync of this object keeps another out, new works included; a
  // refusal changes nothing of the running one.
  const int32_t state = sync_state_.load();
  if (state != kSyncStateIdle && state != kSyncStateCompleted) {
    hold.unlock();
    Log(5, "[SpaceWork][StartSync]sync hasn't completed");
    return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
  }
  if (id_.IsValid()) {
    if (sync_mutex_ != nullptr) {
      hold.unlock();
      Log(5, "[SpaceWork][StartSync]sync hasn't completed");
      return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
    }
    std::unique_ptr<SpaceWorkSyncMark> mark;
    if (outside_.take_sync_mark) {
      mark = outside_.take_sync_mark("SpaceWorkSyncMutex" +
                                     std::to_string(id_.id));
    }
    if (mark == nullptr) {
      hold.unlock();
      Log(5,
          "[SpaceWork][StartSync]another sync is doing with same space "
          "work id");
      return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
    }
    sync_mutex_ = std::move(mark);
  }
  {
    std::lock_guard<std::mutex> transfers(transfer_lock_);
    if (!upload && !running_transfers_.empty()) {
      sync_mutex_.reset();
      hold.unlock();
      Log(5, "[SpaceWork][StartSync]sync hasn't completed");
      return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
    }
  }
  sync_user_data_ = user_data.c_str() == nullptr ? "" : user_data.c_str();
  sync_qos_.Reset();
  sync_qos_.work_id = id_.id;
  sync_qos_.start = outside_.counter ? outside_.counter() : 0;
  ++sync_generation_;
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
  auto self = shared_from_this();
  if (upload) {
    upload_taken_edits_ = edits;
    upload_took_edits_ = true;
    sync_state_ = kSyncStateUploading;
    hold.unlock();
    outside_.base.post([self] { self->UploadThreadProc(); });
    return kSuccess;
  }
  upload_took_edits_ = false;
  sync_state_ = kSyncStatePreparing;
  hold.unlock();
  outside_.base.post([self] { self->DownloadThreadProc(); });
  return kSuccess;
}

bool SpaceWork::Pimpl::SendOnChannel(const VelkGameMessage& message) {
  const uint32_t pipe = outside_.pipe_id ? outside_.pipe_id() : 0;
  if (pipe != 0) {
    return outside_.send_package && outside_.send_package(pipe, message);
  }
  return outside_.proxy_package &&
         outside_.proxy_package(message, weak_from_this());
}

bool SpaceWork::Pimpl::StartDownload(const std::string& remote_url,
                                     const std::string& local_path,
                                     const std::string& uuid,
                                     uint32_t download_type) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST);
  auto* request = message.mutable_download_start_request();
  request->set_game_id(game_id_);
  request->set_uuid(uuid);
  request->set_remote_url(remote_url);
  request->set_local_path(local_path);
  request->set_download_type(download_type);
  Log(2, "[SpaceWork][StartDownload]" + TextWithoutSignatures(message));
  return SendOnChannel(message);
}

bool SpaceWork::Pimpl::CancelDownload(uint32_t task_id,
                                      const std::string& uuid) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST);
  auto* request = message.mutable_download_cancel_request();
  request->set_game_id(game_id_);
  request->set_uuid(uuid);
  request->set_task_id(task_id);
  Log(2, "[SpaceWork][CancelDownload]" + message.ShortDebugString());
  return SendOnChannel(message);
}

bool SpaceWork::Pimpl::CancelDownload(uint32_t task_id) {
  std::string uuid;
  if (!GetGuidString(&uuid)) return false;
  return CancelDownload(task_id, uuid);
}

void SpaceWork::Pimpl::OnReceivePlatformPackage(
    uint32_t pipe_id, const VelkGameMessage* message) {
  if (message == nullptr) {
    Log(5, "[SpaceWork][OnReceivePlatformPackage]pkg or pipe_id is invalid");
    return;
  }
  // The proxy answers with pipe id 0; it speaks for this process only.
  (void)pipe_id;
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE:
      OnStartDownload(message->download_start_response());
      break;
    case velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS:
      OnDownloadProgress(message->download_progress());
      break;
    case velk_game_protocol::VELK_XG_DOWNLOAD_RESULT:
      OnDownloadResult(message->download_result());
      break;
    default:
      break;
  }
}

void SpaceWork::Pimpl::OnStartDownload(
    const velk_game_protocol::VelkDownloadStartResponse& r) {
  if (r.uuid().empty()) return;
  uint32_t late_task = kNoTask;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    auto found =
        std::find(pending_starts_.begin(), pending_starts_.end(), r.uuid());
    if (found != pending_starts_.end()) {
      const int32_t state = sync_state_.load();
      if (state < kSyncStatePreparing || state > kSyncStateInstalling) {
        // Asked for by a sync that has ended since: nobody waits for it.
        pending_starts_.erase(found);
        if (r.result() == 0) late_task = r.task_id();
      } else if (r.result() == 0) {
        running_transfers_[r.task_id()] = 0;
        pending_starts_.erase(found);
        if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
        Log(2, "[SpaceWork]Start download one file success");
        return;
      }
    } else if (stale_starts_.erase(r.uuid()) != 0) {
      // Asked for by an ended sync whose start had not been answered yet.
      if (r.result() == 0) late_task = r.task_id();
    } else if (description_uuid_.empty() || r.uuid() != description_uuid_) {
      return;
    }
  }
  if (late_task != kNoTask || sync_state_.load() == kSyncStateCompleted) {
    if (late_task != kNoTask) CancelDownload(late_task);
    return;
  }
  VelkGameMessage text;
  *text.mutable_download_start_response() = r;
  Log(2, "[SpaceWork][OnStartDownload]" + TextWithoutSignatures(text));
  if (r.result() != 0) {
    sync_qos_.value2 = static_cast<int32_t>(r.result());
    sync_qos_.text2 = CutSignature(r.remote_url());
    Log(5, "[SpaceWork][OnStartDownload]Start download file failed with " +
               std::to_string(r.result()));
    AbortDownloads();
    return;
  }
  std::lock_guard<std::mutex> hold(transfer_lock_);
  description_task_id_ = r.task_id();
  Log(2, "[SpaceWork][OnStartDownload]Start download desc file success");
}

void SpaceWork::Pimpl::OnDownloadProgress(
    const velk_game_protocol::VelkDownloadProgress& p) {
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    auto found = running_transfers_.find(p.task_id());
    if (found != running_transfers_.end()) {
      found->second = p.downloaded_bytes();
    }
  }
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
}

void SpaceWork::Pimpl::OnDownloadResult(
    const velk_game_protocol::VelkDownloadResult& r) {
  const int32_t state = sync_state_.load();
  if (state != kSyncStateStartingDownloads && state != kSyncStateDownloading) {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    if (running_transfers_.count(r.task_id()) == 0) return;
  }
  Log(2, "[SpaceWork][OnDownloadResult]sync_state=" + std::to_string(state));
  VelkGameMessage text;
  *text.mutable_download_result() = r;
  Log(2, "[SpaceWork][OnDownloadResult]" + TextWithoutSignatures(text));
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
  if (r.result() != 0) {
    sync_qos_.value2 = static_cast<int32_t>(r.result());
    sync_qos_.text2 = CutSignature(r.remote_url());
    Log(5, "[SpaceWork]Download one file failed with " +
               std::to_string(r.result()));
    AbortDownloads();
    return;
  }
  Log(2, "[SpaceWork]Download one file success");
  bool finish = false;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    running_transfers_.erase(r.task_id());
    finished_transfers_[r.task_id()] = r.total_bytes();
    if (running_transfers_.empty() && pending_starts_.empty()) {
      int32_t expected = kSyncStateDownloading;
      finish =
          sync_state_.compare_exchange_strong(expected, kSyncStateInstalling);
    }
  }
  if (finish) {
    auto self = shared_from_this();
    outside_.base.post([self] { self->FinishDownload(); });
  }
}

void SpaceWork::Pimpl::AbortDownloads() {
  std::vector<uint32_t> tasks;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    for (const auto& [task, bytes] : running_transfers_) tasks.push_back(task);
    if (description_task_id_ != kNoTask) tasks.push_back(description_task_id_);
  }
  for (uint32_t task : tasks) CancelDownload(task);
  InnerComplete(false, kErrorUserSpaceDownloadError, 0);
}

void SpaceWork::Pimpl::FinishDownload() {
  if (CheckDownloadContent()) {
    InnerComplete(true, kErrorUserSpaceDownloadError, 0);
  }
}

void SpaceWork::Pimpl::InnerComplete(bool success, VelkResult result,
                                     uint32_t replace_result) {
  EventBase* event = nullptr;
  int32_t event_id = 0;
  {
    std::lock_guard<std::mutex> hold(completion_lock_);
    const int32_t state = sync_state_.load();
    if (state == kSyncStateCompleted || state == kSyncStateIdle) {
      Log(1, "[SpaceWork][InnerComplete]Called when no sync now");
      return;
    }
    if (success) {
      Log(2, "[SpaceWork][InnerComplete]" + std::to_string(id_.id) +
                 " complete sync success");
    } else {
      Log(5, "[SpaceWork][InnerComplete]" + std::to_string(id_.id) +
                 ", complete sync failed with " + std::to_string(result));
    }
    const SpaceWorkItem item = ItemCopy();
    sync_qos_.MeasureElapsed(outside_.counter ? outside_.counter() : 0);
    sync_qos_.success = success;
    sync_qos_.result = success ? 0 : result;
    sync_qos_.file_size = static_cast<uint32_t>(item.file_size());
    sync_qos_.kind = (id_.IsValid() ? static_cast<int32_t>(item.type())
                                    : static_cast<int32_t>(creation_type_)) +
                     1;
    {
      std::lock_guard<std::mutex> data(data_lock_);
      sync_qos_.text1 = CutSignature(description_url_);
    }
    if (state == kSyncStateUploading) {
      sync_qos_.upload = true;
      sync_qos_.bytes = static_cast<uint32_t>(upload_finished_bytes_.load() +
                                              upload_current_bytes_.load());
    } else {
      std::lock_guard<std::mutex> transfers(transfer_lock_);
      uint64_t bytes = 0;
      for (const auto& [task, n] : running_transfers_) bytes += n;
      for (const auto& [task, n] : finished_transfers_) bytes += n;
      sync_qos_.bytes = static_cast<uint32_t>(bytes);
    }
    sync_state_ = kSyncStateCompleted;
    last_sync_succeeded_ = success;
    preview_missing_ = false;
    if (result != kErrorUserSpaceReplaceOldFileFailed || success) {
      const std::string temp = TempPaths().folder;
      if (!temp.empty()) RemoveDir(temp);
    }
    {
      std::lock_guard<std::mutex> transfers(transfer_lock_);
      description_task_id_ = kNoTask;
      description_uuid_.clear();
      // Their answers may still come: the tasks they start are cancelled.
      stale_starts_.insert(pending_starts_.begin(), pending_starts_.end());
      pending_starts_.clear();
      running_transfers_.clear();
      finished_transfers_.clear();
    }
    new_description_.Forget();
    {
      std::lock_guard<std::mutex> data(data_lock_);
      formal_description_.Forget();
    }
    // Only what the upload sent is done with; edits made while it ran stay
    // for the next sync.
    if (upload_took_edits_) {
      ClearTakenEdits(upload_taken_edits_);
      upload_taken_edits_ = SpaceWorkPendingEdits();
      upload_took_edits_ = false;
    }
    upload_cancel_requested_ = closed_.load();
    upload_finished_bytes_ = 0;
    upload_current_bytes_ = 0;
    upload_total_bytes_ = 0;
    if (!(outside_.base.offline && outside_.base.offline()) &&
        outside_.base.report_qos) {
      outside_.base.report_qos(sync_qos_.Fill());
    }
    sync_qos_.Reset();

    // An opened save work knows its type from the item only; its result is
    // the cloud storage's, as for a new one.
    if (creation_type_ == kVelkSpaceWorkTypeGameSave ||
        item.type() == SPACE_WORK_TYPE_GAME_SAVE) {
      auto* e = new velk_event::SWInternalRemoteStorageSyncResult();
      e->id = id_;
      e->replace_result = replace_result;
      event = e;
      event_id = velk_event::kVelkInternalEventRemoteStorageSync;
    } else {
      auto* e = new velk_event::SyncSpaceWorkResult();
      e->id = id_;
      event = e;
      event_id = kVelkEventUserSpaceSyncResult;
    }
    event->game_id = VelkGameID(game_id_);
    event->velk_id = VelkID(velk_id_);
    event->result = success ? kSuccess : result;
    event->user_data = sync_user_data_.c_str();
    // Freed at every end, before the result is out, so that a handler may
    // start the next sync of this id at once.
    sync_mutex_.reset();
  }
  // The callback manager holds its own lock for a whole pass; firing
  // outside ours keeps a handler that cancels or releases from waiting on
  // us while we wait on it.
  if (outside_.base.fire_event) {
    outside_.base.fire_event(event_id, event);
  } else {
    delete event;
  }
}

VelkResult SpaceWork::Pimpl::GetSyncProgress(
    VelkSpaceWorkSyncProgress* progress) {
  if (progress == nullptr) {
    Log(5, "[SpaceWork][GetSyncProgress]input is NULL");
    return kErrorInvalidParam;
  }
  Log(1, "[SpaceWork][GetSyncProgress]called");
  const uint64_t item_size = ItemCopy().file_size();
  const int32_t state = sync_state_.load();
  if (state >= kSyncStatePreparing && state <= kSyncStateUploading) {
    Log(1, "[SpaceWork][GetSyncProgress]syncing");
    if (state == kSyncStateUploading) {
      progress->finished_bytes =
          upload_finished_bytes_.load() + upload_current_bytes_.load();
      progress->total_bytes = upload_total_bytes_.load();
      progress->current_state = kVelkSpaceWorkSyncStateUploading;
    } else {
      std::lock_guard<std::mutex> hold(transfer_lock_);
      uint64_t bytes = 0;
      for (const auto& [task, n] : running_transfers_) bytes += n;
      for (const auto& [task, n] : finished_transfers_) bytes += n;
      progress->finished_bytes = bytes;
      progress->total_bytes = item_size;
      progress->current_state = kVelkSpaceWorkSyncStateDownloading;
    }
    if (progress->finished_bytes > progress->total_bytes) {
      progress->finished_bytes = progress->total_bytes;
    }
    progress->progress =
        progress->total_bytes == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(progress->finished_bytes) /
                                 static_cast<double>(progress->total_bytes));
    return kSuccess;
  }
  Log(1, "[SpaceWork][GetSyncProgress]no sync working");
  progress->current_state = kVelkSpaceWorkSyncStateNone;
  progress->total_bytes = item_size;
  if (last_sync_succeeded_.load()) {
    Log(1, "[SpaceWork][GetSyncProgress]last sync success");
    progress->finished_bytes = item_size;
    progress->progress = 1.0f;
  } else {
    Log(1, "[SpaceWork][GetSyncProgress]last sync failed");
    progress->finished_bytes = 0;
    progress->progress = 0.0f;
  }
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::CancelSync() {
  Log(1, "[SpaceWork][CancelSync]called");
  if (sync_state_.load() == kSyncStateUploading) {
    upload_cancel_requested_ = true;
    Log(2, "[SpaceWork][CancelSync]cancel upload");
    return kSuccess;
  }
  std::vector<uint32_t> tasks;
  {
    std::lock_guard<std::mutex> hold(completion_lock_);
    std::lock_guard<std::mutex> transfers(transfer_lock_);
    if (running_transfers_.empty() && description_task_id_ == kNoTask) {
      Log(2, "[SpaceWork][CancelSync]no sync working now");
      return kErrorUserSpaceNoSyncingNow;
    }
    for (const auto& [task, bytes] : running_transfers_) tasks.push_back(task);
    if (description_task_id_ != kNoTask) tasks.push_back(description_task_id_);
  }
  bool all_sent = true;
  for (uint32_t task : tasks) {
    if (!CancelDownload(task)) {
      Log(5, "[SpaceWork][CancelSync]cancel task " + std::to_string(task) +
                 " failed");
      all_sent = false;
    }
  }
  if (!all_sent) {
    Log(5, "[SpaceWork][CancelSync]cancel failed");
    return kFailure;
  }
  InnerComplete(false, kErrorUserSpaceUserCancelSync, 0);
  Log(2, "[SpaceWork][CancelSync]cancel success");
  return kSuccess;
}

void SpaceWork::Pimpl::WatchSilentChannel() {
  const uint32_t limit = outside_.silent_channel_limit_ms;
  if (limit == 0 || !outside_.base.tick_ms) return;
  const uint64_t generation = sync_generation_.load();
  auto self = shared_from_this();
  outside_.base.post([self, generation, limit] {
    for (;;) {
      const int32_t state = self->sync_state_.load();
      if (self->sync_generation_.load() != generation ||
          (state != kSyncStateStartingDownloads &&
           state != kSyncStateDownloading)) {
        return;
      }
      const uint32_t silent =
          self->outside_.base.tick_ms() - self->activity_tick_.load();
      if (silent > limit) {
        self->Log(5, "[SpaceWork][WatchSilentChannel]no answer for " +
                         std::to_string(silent) + " ms");
        self->AbortDownloads();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

}  // namespace velk
