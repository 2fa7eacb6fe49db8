// The work's construction, closing and state, the uploader's listener side
// and the pieces the other space-work files share.
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

#include "sdk/common/guid_string.h"

namespace velk {

// Compares values, not times: if the upload took the name "A" and the game has since set "B", the
// name stays pending, but a name set to "B" and back to "A" is dropped. `taken` must be a separate
// object, because the loop walks its `changed` map while erasing from this one.
void SpaceWorkPendingEdits::ClearTaken(const SpaceWorkPendingEdits& taken) {
  // A kind stays pending when a setter changed it after the snapshot.
  auto same = [&](int kind) {
    switch (kind) {
      case kEditName:
        return name == taken.name;
      case kEditDescription:
        return description == taken.description;
      case kEditTags:
        return tags == taken.tags;
      case kEditPreview:
        return preview_path == taken.preview_path &&
               remove_preview == taken.remove_preview;
      case kEditAdditionalPreviews:
        return additional_previews == taken.additional_previews;
      case kEditVersion:
        return version == taken.version;
      case kEditShareLevel:
        return share_level == taken.share_level;
      // The four containers form one kind, so a new change to one of them keeps all four pending,
      // including entries the upload already took.
      case kEditMetadata:
        return set_metadata == taken.set_metadata &&
               remove_metadata == taken.remove_metadata &&
               add_game_ids == taken.add_game_ids &&
               remove_game_ids == taken.remove_game_ids;
      case kEditContent:
        return content_folder == taken.content_folder &&
               content_base_dir == taken.content_base_dir &&
               content_files == taken.content_files;
      case kEditAssociatedWorks:
        return associated_works == taken.associated_works;
    }
    return true;
  };
  for (const auto& [kind, flag] : taken.changed) {
    if (!Has(kind) || !same(kind)) continue;
    changed.erase(kind);
    switch (kind) {
      case kEditName:
        name.clear();
        break;
      case kEditDescription:
        description.clear();
        break;
      case kEditTags:
        tags.clear();
        break;
      case kEditPreview:
        preview_path.clear();
        remove_preview = false;
        break;
      case kEditAdditionalPreviews:
        additional_previews.clear();
        break;
      case kEditVersion:
        version.clear();
        break;
      case kEditShareLevel:
        // An enum has no empty value, so this goes back to the struct's default.
        share_level = kVelkSpaceWorkShareLevelPublic;
        break;
      case kEditMetadata:
        set_metadata.clear();
        remove_metadata.clear();
        add_game_ids.clear();
        remove_game_ids.clear();
        break;
      case kEditContent:
        content_folder.clear();
        content_base_dir.clear();
        content_files.clear();
        break;
      case kEditAssociatedWorks:
        associated_works.clear();
        break;
    }
  }
}

SpaceWork::Pimpl::Pimpl(SpaceWorkOutside outside,
                        std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper)
    : outside_(std::move(outside)),
      helper_(std::move(helper)),
      sync_qos_(outside_.counter_frequency) {
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
}

SpaceWork::Pimpl::~Pimpl() {
  Log(1, "[Spacework][~Pimpl]called");
  // No shared owner is left at this point, so shared_from_this() would throw; passing true skips
  // the unregistration that needs it.
  Close(true);
}

void SpaceWork::Pimpl::Initialize(const SpaceWorkConstruction& construction) {
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    user_data_path_ = construction.user_data_path;
    if (user_data_path_.empty() && outside_.exe_folder) {
      user_data_path_ = outside_.exe_folder();
    }
  }
  id_.set_id(construction.sw_id);
  game_id_ = construction.game_id;
  velk_id_ = construction.velk_id;
  creation_type_ = construction.type;
  type_ = construction.type;
  sync_qos_.work_id = construction.sw_id;
  // Cannot move into the constructor: shared_from_this() works only once a shared_ptr owns the
  // object.
  if (outside_.add_listener) outside_.add_listener(shared_from_this());
  if (id_.IsValid()) GenerateLocalPath();
}

// May run more than once, for instance explicitly and then from the destructor: the cancelling and
// clean-up are repeated, while the listener is removed only by a first, explicit call. An upload
// is merely asked to stop, whereas a download is ended here with an error result.
void SpaceWork::Pimpl::Close(bool from_destructor) {
  if (!from_destructor) {
    Log(1, "[SpaceWork][Release]called id = " + std::to_string(id_.id));
  }
  const bool first_close = !closed_.exchange(true);
  bool downloading = false;
  std::vector<uint32_t> tasks;
  std::shared_ptr<DownloadRun> run;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    if (upload_run_ != nullptr) upload_run_->cancel_requested = true;
    const int32_t state = sync_state_.load();
    run = download_run_;
    // A download still waiting for its first answer counts too: it must end
    // with its one result, not hang on a channel nobody listens to.
    downloading =
        (run != nullptr && (!run->finished_transfers.empty() ||
                            run->description_task_id != kNoTask)) ||
        (state >= kSyncStatePreparing && state <= kSyncStateInstalling);
    if (run != nullptr) tasks = run->Tasks();
  }
  // Sent outside the lock: a channel may answer on this very thread.
  for (uint32_t task : tasks) {
    std::string uuid;
    // Each cancel carries a uuid of its own; if none can be made, that task gets no cancel
    // message.
    if (GetGuidString(&uuid)) CancelDownload(task, uuid);
  }
  if (downloading) {
    InnerComplete(run.get(), false, kErrorUserSpaceDownloadError, 0);
  }
  const std::string temp = TempPaths().folder;
  // The path is empty while no local layout has been generated, and then there is nothing to
  // remove.
  if (!temp.empty()) RemoveDir(temp);
  {
    // Taken only after `transfer_lock_` has been released, because `completion_lock_` comes first
    // in the lock order.
    std::lock_guard<std::mutex> hold(completion_lock_);
    sync_mutex_.reset();
  }
  if (!from_destructor && first_close && outside_.remove_listener) {
    // shared_from_this() throws when no shared_ptr owns the object; swallowing that lets Close
    // finish normally.
    try {
      outside_.remove_listener(shared_from_this());
    } catch (...) {
    }
  }
}

// The local copy is checked before the sync, so a work whose installed content passes reports
// Downloaded even while a sync runs. The answers for a running transfer combine two flags, so
// callers should test bits rather than compare for equality.
EnumVelkSpaceWorkState SpaceWork::Pimpl::GetState() {
  Log(1, "[SpaceWork][GetState]called");
  if (!id_.IsValid()) return kVelkSpaceWorkStateNone;
  // On a copy: the game's thread must not write what a running sync reads.
  SpaceWorkDescription formal;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    formal = formal_description_;
  }
  bool preview_missing = false;
  if (QuickCheckFormalContent(false, &formal, &preview_missing)) {
    return kVelkSpaceWorkStateDownloaded;
  }
  VelkSpaceWorkSyncProgress progress;
  // Without readable progress the work simply counts as needing a sync.
  if (GetSyncProgress(&progress) != kSuccess)
    return kVelkSpaceWorkStateNeedSync;
  if (progress.current_state == kVelkSpaceWorkSyncStateDownloading) {
    return static_cast<EnumVelkSpaceWorkState>(kVelkSpaceWorkStateNeedSync |
                                               kVelkSpaceWorkStateDownloading);
  }
  if (progress.current_state == kVelkSpaceWorkSyncStateUploading) {
    return static_cast<EnumVelkSpaceWorkState>(kVelkSpaceWorkStateNeedSync |
                                               kVelkSpaceWorkStateUploading);
  }
  return kVelkSpaceWorkStateNeedSync;
}

void SpaceWork::Pimpl::OnProgress(uint64_t total_bytes, uint64_t done_bytes,
                                  ArcaUploader*) {
  Log(1, "[SpaceWork][OnProgress]" + std::to_string(total_bytes) + ", " +
             std::to_string(done_bytes));
  if (const std::shared_ptr<UploadRun> upload = CurrentUpload()) {
    // Overwrites rather than adds: `done_bytes` is the running figure of the current transfer, and
    // a late report with no current upload is dropped.
    upload->current_bytes = done_bytes;
  }
  if (outside_.base.tick_ms) activity_tick_ = outside_.base.tick_ms();
}

bool SpaceWork::Pimpl::GetNewTicket(std::string* ticket, ArcaUploader*) {
  std::string sign;
  if (ticket == nullptr ||
      !GetTicket(GetTicketRequest::SIGN_TYPE_WRITE, &sign)) {
    return false;
  }
  // Fetched before `data_lock_` is taken, since `upload_run_` belongs to `transfer_lock_`, which
  // ranks earlier. Without a current upload the uploader still gets its ticket, but no run keeps
  // it.
  if (const std::shared_ptr<UploadRun> upload = CurrentUpload()) {
    std::lock_guard<std::mutex> hold(data_lock_);
    upload->write_ticket = sign;
  }
  *ticket = sign;
  return true;
}

bool SpaceWork::Pimpl::GetTicket(int32_t sign_type, std::string* sign) {
  if (helper_ == nullptr || sign == nullptr) return false;
  GetTicketRequest request;
  UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(),
                                        RequiredDatas());
  request.set_sw_id(id_.id);
  request.set_type(static_cast<GetTicketRequest::SignType>(sign_type));
  GetTicketResponse response;
  UserSpaceCall call = helper_->Call("GetTicket", request, &response);
  // The signature is a secret: only the outcome is logged.
  if (!call.ok() || response.sign().empty()) {
    Log(5, "[SpaceWork][GetTicket]failed with " + std::to_string(call.code) +
               " retcode=" + std::to_string(call.retcode));
    return false;
  }
  *sign = response.sign();
  return true;
}

UserSpaceRequiredDatas SpaceWork::Pimpl::RequiredDatas() const {
  UserSpaceRequiredDatas datas;
  datas.velk_id = velk_id_;
  datas.game_id = game_id_;
  return datas;
}

void SpaceWork::Pimpl::Log(int level, const std::string& line) const {
  if (!outside_.base.log) return;
  // Without a `log_enabled` function, every level is passed on.
  if (outside_.base.log_enabled && !outside_.base.log_enabled(level)) return;
  outside_.base.log(level, line);
}

DescriptionLog SpaceWork::Pimpl::DescLog() const {
  // Captures the bare pointer, so the returned function must not outlive this object.
  return [this](int level, const std::string& line) { Log(level, line); };
}

SpaceWorkItem SpaceWork::Pimpl::ItemCopy() {
  std::lock_guard<std::mutex> hold(data_lock_);
  return item_;
}

SpaceWorkPendingEdits SpaceWork::Pimpl::SnapshotEdits() {
  std::lock_guard<std::mutex> hold(edits_lock_);
  return edits_;
}

// Comparing and clearing happen under one hold of the setters' lock, so no edit can slip in
// between and be lost.
void SpaceWork::Pimpl::ClearTakenEdits(const SpaceWorkPendingEdits& taken) {
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.ClearTaken(taken);
}

}  // namespace velk
