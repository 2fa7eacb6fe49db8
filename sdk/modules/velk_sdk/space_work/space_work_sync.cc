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
  // The message comes in by value, so cutting addresses here leaves the caller's copy whole for
  // sending. Each has_ check is needed because mutable_ on an absent part would create it, and the
  // log would then show a part the message never had.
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

// Fills a record of its own instead of sync_qos_, since a start may be refused while another sync
// is still collecting its figures there. The result is handed back so that a refusal can be
// written as one return statement.
VelkResult SpaceWork::Pimpl::FailStart(VelkResult result) {
  SpaceWorkDownloadQos qos(outside_.counter_frequency);
  qos.work_id = id_.id;
  qos.success = false;
  qos.result = result;
  if (outside_.base.report_qos) outside_.base.report_qos(qos.Fill());
  return result;
}

// Picks the direction from the pending edits, takes what keeps other syncs out, sets up a run
// object and posts the worker. kSuccess means only that the sync has begun; its outcome is sent by
// InnerComplete. A refused start fires no event, so the returned code is all the caller gets.
VelkResult SpaceWork::Pimpl::StartSync(const VelkString& user_data) {
  Log(1, "[SpaceWork][StartSync]called");
  const SpaceWorkPendingEdits edits = SnapshotEdits();
  // The direction is settled by this one snapshot: any changed edit makes the sync an upload, none
  // makes it a download. The same snapshot goes into the UploadRun, so an edit made after this
  // point cannot alter what is being sent.
  const bool upload = !edits.changed.empty();
  if (upload) {
    // Only an upload is refused here for being offline, and this return does not go through
    // FailStart, so no qos record is made for it.
    if (outside_.base.offline && outside_.base.offline()) {
      Log(1, "[SpaceWork][StartSync]upload in offline");
      return static_cast<VelkResult>(8);
    }
    // A version is demanded for a new work and for any change of content. A work with a valid id
    // whose edits leave the content alone passes without one.
    if ((!id_.IsValid() || edits.Has(kEditContent)) &&
        !edits.Has(kEditVersion)) {
      Log(5, "[SpaceWork][StartSync]No version set");
      return FailStart(kErrorUserSpaceNoVersionField);
    }
  }
  // Held from the state check until the new state is stored. Otherwise two starts could both see
  // an idle object, or InnerComplete could be halfway through clearing the last run while this one
  // is set up.
  std::unique_lock<std::mutex> hold(completion_lock_);
  // Any sync of this object keeps another out, new works included; a
  // refusal changes nothing of the running one.
  const int32_t state = sync_state_.load();
  if (state != kSyncStateIdle && state != kSyncStateCompleted) {
    hold.unlock();
    Log(5, "[SpaceWork][StartSync]sync hasn't completed");
    return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
  }
  // A work without an id has nothing to name the mark by, so for a new work the state check above
  // is the only guard.
  if (id_.IsValid()) {
    if (sync_mutex_ != nullptr) {
      hold.unlock();
      Log(5, "[SpaceWork][StartSync]sync hasn't completed");
      return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
    }
    // For id 42 the mark is named SpaceWorkSyncMutex42. Both a refused mark and an absent
    // take_sync_mark leave this null, and either way the start is refused: a work with a valid id
    // does not sync unmarked.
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
    if (!upload && download_run_ != nullptr &&
        !download_run_->running_transfers.empty()) {
      // The mark taken just above has to be given back, or the check of sync_mutex_ would refuse
      // later starts of this id although no sync holds it.
      sync_mutex_.reset();
      hold.unlock();
      Log(5, "[SpaceWork][StartSync]sync hasn't completed");
      return FailStart(kErrorUserSpaceSpaceWorkAlreadySyncing);
    }
  }
  // Building a std::string from a null pointer is undefined, so a null user_data becomes an empty
  // string.
  const std::string given =
      user_data.c_str() == nullptr ? "" : user_data.c_str();
  sync_qos_.Reset();
  sync_qos_.work_id = id_.id;
  sync_qos_.start = outside_.counter ? outside_.counter() : 0;
  // Restarts the silence count. With the tick of an earlier sync left in place, WatchSilentChannel
  // could end this one before its channel had a chance to answer.
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
  // The posted work holds this reference, so the object outlives the caller's release of it until
  // the worker returns.
  auto self = shared_from_this();
  if (upload) {
    auto run = std::make_shared<UploadRun>(edits);
    run->user_data = given;
    {
      std::lock_guard<std::mutex> transfers(transfer_lock_);
      // Read under the lock Close sets the current run's cancel under: an
      // upload begun as the object closes is cancelled either way.
      run->cancel_requested = closed_.load();
      upload_run_ = run;
    }
    // The state must be stored before the worker is posted: InnerComplete drops a result that
    // arrives while the state is idle or completed. The lock is released before posting because a
    // worker that ends quickly needs it in InnerComplete, and would deadlock if post ran it on
    // this thread.
    sync_state_ = kSyncStateUploading;
    hold.unlock();
    outside_.base.post([self, run] { self->UploadThreadProc(run); });
    return kSuccess;
  }
  auto run = std::make_shared<DownloadRun>();
  run->user_data = given;
  {
    std::lock_guard<std::mutex> transfers(transfer_lock_);
    download_run_ = run;
  }
  sync_state_ = kSyncStatePreparing;
  hold.unlock();
  outside_.base.post([self, run] { self->DownloadThreadProc(run); });
  return kSuccess;
}

// Sends straight to the pipe when there is one, else through the proxy, which gets a weak
// reference so that a waiting request does not keep this object alive. A missing callback counts
// as a failed send. Answers come separately, through OnReceivePlatformPackage.
bool SpaceWork::Pimpl::SendOnChannel(const VelkGameMessage& message) {
  const uint32_t pipe = outside_.pipe_id ? outside_.pipe_id() : 0;
  if (pipe != 0) {
    return outside_.send_package && outside_.send_package(pipe, message);
  }
  return outside_.proxy_package &&
         outside_.proxy_package(message, weak_from_this());
}

// The task id is known only from the answer, so the uuid is what ties the two together.
// OnStartDownload drops an answer whose uuid is neither noted by NotePendingStart nor set as the
// run's description_uuid. The request carries the full address; only the log line has it cut.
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

// Makes a new uuid for the cancel request itself; the transfer is named by its task id. If no uuid
// can be made, nothing is sent and the result is false.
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

// Sorts an answer by its uuid into one of three kinds: a file the current run waits for, a start
// left behind by an ended sync, or the description file of the current run. Anything else is
// ignored. A failed start of the current run ends the whole sync.
void SpaceWork::Pimpl::OnStartDownload(
    const velk_game_protocol::VelkDownloadStartResponse& r) {
  if (r.uuid().empty()) return;
  // An answer to a start of an ended sync: nobody waits for it, and the
  // task it started is cancelled.
  bool late = false;
  std::shared_ptr<DownloadRun> run;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    // The shared copy keeps the run alive for the code after the lock, where InnerComplete on
    // another thread may already have reset download_run_.
    run = download_run_;
    bool pending = false;
    if (run != nullptr) {
      auto found = std::find(run->pending_starts.begin(),
                             run->pending_starts.end(), r.uuid());
      pending = found != run->pending_starts.end();
      if (pending) {
        const int32_t state = sync_state_.load();
        // Relies on the numeric order of the states, with those of a download lying from preparing
        // to installing. InnerComplete stores the completed state before it takes transfer_lock_
        // to clear the run, so in that gap a pending uuid can still be found here.
        if (state < kSyncStatePreparing || state > kSyncStateInstalling) {
          // Asked for by a sync that is ending now.
          run->pending_starts.erase(found);
          late = true;
        } else if (r.result() == 0) {
          // Entered as running before it leaves the pending list, all under one lock.
          // OnDownloadResult takes two empty lists as a sign that the downloads are done, so it
          // must not see this file in neither.
          run->running_transfers[r.task_id()] = 0;
          run->pending_starts.erase(found);
          if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
          Log(2, "[SpaceWork]Start download one file success");
          return;
        }
      }
    }
    if (!pending) {
      // The erase doubles as the lookup, so a stale uuid is matched once and then forgotten.
      if (stale_starts_.erase(r.uuid()) != 0) {
        // Asked for by an ended sync whose start had not been answered yet.
        late = true;
      } else if (run == nullptr || run->description_uuid.empty() ||
                 r.uuid() != run->description_uuid) {
        return;
      }
    }
  }
  if (late || sync_state_.load() == kSyncStateCompleted) {
    // Only a start that succeeded has left a task to cancel.
    if (late && r.result() == 0) CancelDownload(r.task_id());
    return;
  }
  VelkGameMessage text;
  *text.mutable_download_start_response() = r;
  Log(2, "[SpaceWork][OnStartDownload]" + TextWithoutSignatures(text));
  if (r.result() != 0) {
    // Both values must be set before AbortDownloads, because InnerComplete reports sync_qos_ and
    // then resets it.
    sync_qos_.value2 = static_cast<int32_t>(r.result());
    sync_qos_.text2 = CutSignature(r.remote_url());
    Log(5, "[SpaceWork][OnStartDownload]Start download file failed with " +
               std::to_string(r.result()));
    AbortDownloads(run.get());
    return;
  }
  std::lock_guard<std::mutex> hold(transfer_lock_);
  // With this id set, CancelSync can tell that a download is under way before any file transfer
  // has started.
  run->description_task_id = r.task_id();
  Log(2, "[SpaceWork][OnStartDownload]Start download desc file success");
}

void SpaceWork::Pimpl::OnDownloadProgress(
    const velk_game_protocol::VelkDownloadProgress& p) {
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    if (download_run_ != nullptr) {
      auto found = download_run_->running_transfers.find(p.task_id());
      if (found != download_run_->running_transfers.end()) {
        // The message carries a running total, so it replaces the old value: reports of 300 and
        // then 700 leave 700, not 1000.
        found->second = p.downloaded_bytes();
      }
    }
  }
  // Progress of a task not in the list still counts as a sign of life, which keeps
  // WatchSilentChannel from ending the sync.
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
}

// Takes a result only while downloads are starting or running, and only for a task listed as
// running. A repeated result is therefore dropped, since the first one took the task off the list.
// One failed file ends the whole sync; the last good one posts FinishDownload.
void SpaceWork::Pimpl::OnDownloadResult(
    const velk_game_protocol::VelkDownloadResult& r) {
  const int32_t state = sync_state_.load();
  if (state != kSyncStateStartingDownloads && state != kSyncStateDownloading) {
    return;
  }
  std::shared_ptr<DownloadRun> run;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    if (download_run_ == nullptr ||
        download_run_->running_transfers.count(r.task_id()) == 0) {
      return;
    }
    run = download_run_;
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
    AbortDownloads(run.get());
    return;
  }
  Log(2, "[SpaceWork]Download one file success");
  bool finish = false;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    run->running_transfers.erase(r.task_id());
    run->finished_transfers[r.task_id()] = r.total_bytes();
    // An ended run's last result installs nothing, whatever sync runs now.
    if (download_run_ == run && run->running_transfers.empty() &&
        run->pending_starts.empty()) {
      // The swap succeeds from the downloading state alone. While downloads are still being
      // started, two empty lists do not lead to an install. It also lets a single caller move the
      // state on, so FinishDownload is posted once for a run.
      int32_t expected = kSyncStateDownloading;
      finish =
          sync_state_.compare_exchange_strong(expected, kSyncStateInstalling);
    }
  }
  if (finish) {
    auto self = shared_from_this();
    outside_.base.post([self, run] { self->FinishDownload(run.get()); });
  }
}

// The tasks are copied first, because InnerComplete empties the lists, and the cancels are sent
// without holding transfer_lock_. Whether a cancel could be sent is not looked at: unlike
// CancelSync, this ends the sync as failed in any case.
void SpaceWork::Pimpl::AbortDownloads(DownloadRun* run) {
  std::vector<uint32_t> tasks;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    tasks = run->Tasks();
  }
  for (uint32_t task : tasks) CancelDownload(task);
  InnerComplete(run, false, kErrorUserSpaceDownloadError, 0);
}

void SpaceWork::Pimpl::FinishDownload(DownloadRun* run) {
  if (CheckDownloadContent(run)) {
    // The error code has no effect here: with success set, InnerComplete reports 0 in the qos
    // record and kSuccess in the event.
    InnerComplete(run, true, kErrorUserSpaceDownloadError, 0);
  }
}

// Must not be called with transfer_lock_ held, as a std::mutex cannot be taken twice by one
// thread. The returned reference keeps the run usable after InnerComplete has reset upload_run_.
std::shared_ptr<SpaceWork::Pimpl::UploadRun> SpaceWork::Pimpl::CurrentUpload() {
  std::lock_guard<std::mutex> hold(transfer_lock_);
  return upload_run_;
}

bool SpaceWork::Pimpl::IsCurrentDownload(const DownloadRun* run) {
  std::lock_guard<std::mutex> hold(transfer_lock_);
  // Without the null check, a null run would match an empty download_run_ and count as current.
  // WatchSilentChannel passes null once its run is gone.
  return run != nullptr && download_run_.get() == run;
}

void SpaceWork::Pimpl::NotePendingStart(DownloadRun* run,
                                        const std::string& uuid) {
  std::lock_guard<std::mutex> hold(transfer_lock_);
  // The sync may have ended while its worker was still asking for files. The uuid then goes to the
  // stale starts, so that OnStartDownload cancels the task when the answer comes. The run is
  // touched only when it is the current one.
  if (download_run_.get() == run) {
    run->pending_starts.push_back(uuid);
  } else {
    stale_starts_.insert(uuid);
  }
}

// Ends uploads and downloads alike, and the first caller for a run wins: later ones find the state
// completed or their run no longer current, and return without an event. completion_lock_ is taken
// before transfer_lock_, the order StartSync and CancelSync also use; the reverse order anywhere
// could deadlock.
void SpaceWork::Pimpl::InnerComplete(const SyncRun* run, bool success,
                                     VelkResult result,
                                     uint32_t replace_result) {
  EventBase* event = nullptr;
  int32_t event_id = 0;
  {
    std::lock_guard<std::mutex> hold(completion_lock_);
    const int32_t state = sync_state_.load();
    bool current = false;
    {
      std::lock_guard<std::mutex> transfers(transfer_lock_);
      // Comparing with the current runs stops a late worker of an ended sync from completing the
      // one that has since begun.
      current = run != nullptr &&
                (run == download_run_.get() || run == upload_run_.get());
    }
    if (state == kSyncStateCompleted || state == kSyncStateIdle || !current) {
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
    // A work without an id takes its type from creation_type_ instead of the item. The reported
    // kind is the type plus one, so type 0 is reported as 1.
    sync_qos_.kind = (id_.IsValid() ? static_cast<int32_t>(item.type())
                                    : static_cast<int32_t>(creation_type_)) +
                     1;
    {
      std::lock_guard<std::mutex> data(data_lock_);
      sync_qos_.text1 = CutSignature(description_url_);
    }
    // Has to be fetched before upload_run_ is reset below, since its byte counts and its edits are
    // both needed after this point.
    const std::shared_ptr<UploadRun> upload = CurrentUpload();
    if (state == kSyncStateUploading) {
      sync_qos_.upload = true;
      // Finished files plus the part of the current one: 4000 bytes done and 500 of the next file
      // sent give 4500.
      sync_qos_.bytes = static_cast<uint32_t>(
          upload == nullptr
              ? 0
              : upload->finished_bytes.load() + upload->current_bytes.load());
    } else {
      std::lock_guard<std::mutex> transfers(transfer_lock_);
      const uint64_t bytes =
          download_run_ == nullptr ? 0 : download_run_->TransferredBytes();
      sync_qos_.bytes = static_cast<uint32_t>(bytes);
    }
    sync_state_ = kSyncStateCompleted;
    last_sync_succeeded_ = success;
    // The temporary folder is kept in one case only, a failure to replace the old files, so what
    // was downloaded is still there afterwards. An empty path is not passed on to RemoveDir.
    if (result != kErrorUserSpaceReplaceOldFileFailed || success) {
      const std::string temp = TempPaths().folder;
      if (!temp.empty()) RemoveDir(temp);
    }
    {
      std::lock_guard<std::mutex> transfers(transfer_lock_);
      if (download_run_ != nullptr) {
        // The run may live on in a worker or a watch of its own: it keeps no
        // transfer for them to cancel or count.
        DownloadRun& ended = *download_run_;
        ended.description_task_id = kNoTask;
        ended.description_uuid.clear();
        // Their answers may still come: the tasks they start are cancelled.
        stale_starts_.insert(ended.pending_starts.begin(),
                             ended.pending_starts.end());
        ended.pending_starts.clear();
        ended.running_transfers.clear();
        ended.finished_transfers.clear();
        download_run_.reset();
      }
      upload_run_.reset();
    }
    {
      std::lock_guard<std::mutex> data(data_lock_);
      formal_description_.Forget();
    }
    // Only what the upload sent is done with; edits made while it ran stay
    // for the next sync.
    if (upload != nullptr) ClearTakenEdits(upload->edits);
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
    // The shared runs were reset above, so run stays valid here only because the caller holds a
    // reference. Posted workers, CancelSync, the message handlers and the silence watch each keep
    // one for the length of the call.
    event->user_data = run->user_data.c_str();
    // Freed at every end, before the result is out, so that a handler may
    // start the next sync of this id at once.
    sync_mutex_.reset();
  }
  // The callback manager holds its own lock for a whole pass; firing
  // outside ours keeps a handler that cancels or releases from waiting on
  // us while we wait on it.
  if (outside_.base.fire_event) {
    // The event is not touched again after this call. Without a callback nobody takes it, so it is
    // deleted below.
    outside_.base.fire_event(event_id, event);
  } else {
    delete event;
  }
}

// Reports the running sync from its run object, or else the outcome of the last one. An upload
// takes its total from the run, a download from the item's file size.
VelkResult SpaceWork::Pimpl::GetSyncProgress(
    VelkSpaceWorkSyncProgress* progress) {
  if (progress == nullptr) {
    Log(5, "[SpaceWork][GetSyncProgress]input is NULL");
    return kErrorInvalidParam;
  }
  Log(1, "[SpaceWork][GetSyncProgress]called");
  const uint64_t item_size = ItemCopy().file_size();
  const int32_t state = sync_state_.load();
  // A range test that depends on the order of the states: every state of a running sync lies from
  // preparing to uploading.
  if (state >= kSyncStatePreparing && state <= kSyncStateUploading) {
    Log(1, "[SpaceWork][GetSyncProgress]syncing");
    if (state == kSyncStateUploading) {
      const std::shared_ptr<UploadRun> upload = CurrentUpload();
      // The state was read without a lock, so the upload may have ended since and its run be gone.
      // Zeros are reported then.
      if (upload != nullptr) {
        progress->finished_bytes =
            upload->finished_bytes.load() + upload->current_bytes.load();
        progress->total_bytes = upload->total_bytes.load();
      } else {
        progress->finished_bytes = 0;
        progress->total_bytes = 0;
      }
      progress->current_state = kVelkSpaceWorkSyncStateUploading;
    } else {
      std::lock_guard<std::mutex> hold(transfer_lock_);
      const uint64_t bytes =
          download_run_ == nullptr ? 0 : download_run_->TransferredBytes();
      progress->finished_bytes = bytes;
      progress->total_bytes = item_size;
      progress->current_state = kVelkSpaceWorkSyncStateDownloading;
    }
    // The two figures come from different sources and can disagree. With 1050 bytes moved of a
    // stated 1000, this reports 1000 and a progress of 1.0.
    if (progress->finished_bytes > progress->total_bytes) {
      progress->finished_bytes = progress->total_bytes;
    }
    // An unknown or empty total gives 0 instead of a division by zero. Otherwise 250 of 1000 bytes
    // give 0.25.
    progress->progress =
        progress->total_bytes == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(progress->finished_bytes) /
                                 static_cast<double>(progress->total_bytes));
    return kSuccess;
  }
  // With no sync running, a successful last sync shows the full item size and 1.0, a failed one
  // shows 0 of that size.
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

// An upload is only asked to stop, while a download is cancelled task by task and completed from
// here. For an upload, kSuccess therefore means that the request was noted, not that the sync has
// ended.
VelkResult SpaceWork::Pimpl::CancelSync() {
  Log(1, "[SpaceWork][CancelSync]called");
  if (sync_state_.load() == kSyncStateUploading) {
    if (const std::shared_ptr<UploadRun> upload = CurrentUpload()) {
      upload->cancel_requested = true;
    }
    Log(2, "[SpaceWork][CancelSync]cancel upload");
    return kSuccess;
  }
  std::vector<uint32_t> tasks;
  std::shared_ptr<DownloadRun> run;
  {
    // Both locks are taken in the same order as in StartSync and InnerComplete. They must be
    // released before the InnerComplete call below, which takes them again.
    std::lock_guard<std::mutex> hold(completion_lock_);
    std::lock_guard<std::mutex> transfers(transfer_lock_);
    run = download_run_;
    if (run == nullptr || (run->running_transfers.empty() &&
                           run->description_task_id == kNoTask)) {
      Log(2, "[SpaceWork][CancelSync]no sync working now");
      return kErrorUserSpaceNoSyncingNow;
    }
    tasks = run->Tasks();
  }
  bool all_sent = true;
  for (uint32_t task : tasks) {
    // A failed cancel does not stop the loop, so the remaining tasks still get theirs.
    if (!CancelDownload(task)) {
      Log(5, "[SpaceWork][CancelSync]cancel task " + std::to_string(task) +
                 " failed");
      all_sent = false;
    }
  }
  // InnerComplete is not called on this path, so this call leaves the sync running and its run in
  // place, and CancelSync can be tried again.
  if (!all_sent) {
    Log(5, "[SpaceWork][CancelSync]cancel failed");
    return kFailure;
  }
  // If the sync ended by itself after the locks were released, this call does nothing and kSuccess
  // is still returned.
  InnerComplete(run.get(), false, kErrorUserSpaceUserCancelSync, 0);
  Log(2, "[SpaceWork][CancelSync]cancel success");
  return kSuccess;
}

// Ends a download whose channel has sent nothing for longer than the limit; a limit of 0 or a
// missing tick source turns the watch off. It must be started once the state has reached the
// starting of downloads, because in an earlier state the loop returns at its first check. The weak
// reference leaves the run free to go when its sync ends.
void SpaceWork::Pimpl::WatchSilentChannel(
    const std::weak_ptr<DownloadRun>& run) {
  const uint32_t limit = outside_.silent_channel_limit_ms;
  if (limit == 0 || !outside_.base.tick_ms) return;
  auto self = shared_from_this();
  outside_.base.post([self, run, limit] {
    for (;;) {
      {
        // The watch of an ended sync ends with it, whatever sync runs now.
        const std::shared_ptr<DownloadRun> watched = run.lock();
        const int32_t state = self->sync_state_.load();
        if (!self->IsCurrentDownload(watched.get()) ||
            (state != kSyncStateStartingDownloads &&
             state != kSyncStateDownloading)) {
          return;
        }
        // Unsigned subtraction stays right when a 32-bit tick wraps: a last sign of life at
        // 4294967200 and a tick of 104 now give 200 ms.
        const uint32_t silent =
            self->outside_.base.tick_ms() - self->activity_tick_.load();
        if (silent > limit) {
          self->Log(5, "[SpaceWork][WatchSilentChannel]no answer for " +
                           std::to_string(silent) + " ms");
          self->AbortDownloads(watched.get());
          return;
        }
      }
      // The sleep lies outside the inner block so that the strong reference to the run is dropped
      // before it. Silence is noticed about 100 ms late at worst, on top of the limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

}  // namespace velk
