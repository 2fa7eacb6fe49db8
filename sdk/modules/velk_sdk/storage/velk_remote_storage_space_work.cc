// The save space work of a remote storage: which games keep one, finding,
// opening or creating the player's work when a status check begins, the
// answers of its metadata refresh and transfers, and the upload of the save
// folder. Game thread: the handlers run in the delivery pass.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/save_work_content.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

using Storage = VelkRemoteStorage;

// Given to a brand-new save work, and also returned by BumpSaveVersion for a version that holds no
// dot.
constexpr char kFirstVersion[] = "1.0.0.1";

// The handlers recognise answers to their own requests by comparing the user data with the tags
// they sent along. A null text matches no tag.
bool IsText(const VelkString& text, const char* expected) {
  return text.c_str() != nullptr && std::strcmp(text.c_str(), expected) == 0;
}

// Maps a null text to an empty one, since neither a %s in a log line nor a std::string parameter
// such as that of BumpSaveVersion may be given a null pointer.
const char* TextOf(const VelkString& text) {
  return text.c_str() == nullptr ? "" : text.c_str();
}

// Backslashes read as slashes, each run of two collapsed.
std::string Slashed(std::string path) {
  // The slash step has to come last, because the two before it can produce new pairs.
  // UploadRemoteStorage appends a backslash to a folder that may already end in a slash: "saves/\"
  // turns into "saves//" and then "saves/".
  ReplaceAll(path, "\\\\", "\\");
  ReplaceAll(path, "\\", "/");
  ReplaceAll(path, "//", "/");
  return path;
}

// True when `path`, with its links resolved, lies below `folder`.
bool StaysBelow(const std::string& path, const std::string& folder) {
  std::error_code code;
  // The error_code overloads report a failure instead of throwing, and a path that cannot be
  // resolved counts as outside. weakly_canonical accepts paths whose last parts do not exist,
  // which matters for block files, as the upload checks those without first asking whether they
  // are there.
  const fs::path root = fs::weakly_canonical(fs::path(folder), code);
  if (code) return false;
  const fs::path resolved = fs::weakly_canonical(fs::path(path), code);
  if (code) return false;
  // With root /s/files, /s/files/a.sav gives "a.sav" and passes, while a link resolving to
  // /s/secret.txt gives "../secret.txt" and is refused. An empty result means no relative path
  // exists, and must be tested before begin() is read.
  const fs::path back = resolved.lexically_relative(root);
  return !back.empty() && *back.begin() != "..";
}

// The hook in outside() wins when it is set and returns a helper; otherwise the process-wide
// instance serves. Returning a reference spares the callers a null check.
UserSpaceBaseHelper& UserSpace(Storage& s) {
  UserSpaceBaseHelper* helper =
      s.outside().user_space ? s.outside().user_space() : nullptr;
  return helper != nullptr ? *helper : UserSpaceBaseHelper::GetInstance();
}

// Same choice as UserSpace, but typed as the interface: a hooked-in helper need not be a
// StorageXkqHelper, which is why OnReceiveUpdateMetadataResult casts before it loads the local
// description.
IStorageXkqHelper& StorageHelper(Storage& s) {
  IStorageXkqHelper* helper =
      s.outside().storage_helper ? s.outside().storage_helper() : nullptr;
  return helper != nullptr ? *helper : StorageXkqHelper::Instance();
}

}  // namespace

// The record that opens or creates the save space work: its local folder
// lies below the legacy save folder.
UserSpaceRequiredDatas Storage::SaveWorkRequiredDatas() const {
  UserSpaceRequiredDatas datas;
  datas.velk_id = user_id_;
  datas.game_id = game_id_;
  datas.user_data_path = WideToUtf8(GetLegacySaveFolder());
  return datas;
}

// With a fixed path the work is only told where downloads go. Otherwise its content is taken from
// the legacy save folder, which is created first so that a game without any saves still has a
// folder to hand over.
void Storage::GiveNewWorkItsContentFolder(IVelkSpaceWork* work) {
  if (game_info_.use_fixed_path) {
    // The works come from the library's helper: each has a content side.
    if (SaveWorkContent* content = SaveWorkContent::Of(work)) {
      content->SetFixedContentDownloadPath(WideToUtf8(FixedFilePath()).c_str());
    }
    return;
  }
  const std::u16string legacy = GetLegacySaveFolder();
  if (!IsDirectory(legacy)) {
    CreateDirectoryRecursively(legacy);
    VELK_LOG_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult]"
        " CreateDirectoryRecursively:{}",
        legacy);
  }
  work->SetContentFromFolder(WideToUtf8(legacy).c_str());
}

IVelkSpaceWork* Storage::CreateSaveWork() {
  // The storage holds one reference to its work, so the old one is given back before the pointer
  // is replaced. The result may be null, and both callers answer that with a sync error.
  if (space_work_ != nullptr) {
    space_work_->Release();
    space_work_ = nullptr;
  }
  space_work_ = UserSpace(*this).CreateSpaceWork(SaveWorkRequiredDatas(),
                                                 kVelkSpaceWorkTypeGameSave);
  return space_work_;
}

// After an upload: the legacy saves move in while the game has no storage
// id yet, and the work becomes the game's storage.
void Storage::BindSaveWork() {
  // After a normal upload this runs from a postponed callback, so the work is checked again here.
  if (space_work_ == nullptr) return;
  IStorageXkqHelper& helper = StorageHelper(*this);
  // The id has to be read before SetStorageID below: once the work is recorded the id is no longer
  // zero and the legacy saves would stay where they are. On later uploads the id is already set
  // and nothing is moved.
  if (!game_info_.use_fixed_path && helper.GetStorageID(game_id_) == 0) {
    CutFilesFromStorageToSpaceWork();
  }
  helper.SetStorageID(game_id_, space_work_->GetSpaceWorkID().id);
}

std::string VelkRemoteStorage::BumpSaveVersion(const std::string& version) {
  const size_t last = version.rfind('.');
  if (last == std::string::npos) return kFirstVersion;
  // With the only dot at index 0, last - 1 would wrap round to npos and rfind would find that same
  // dot again. So ".5" is treated as having one dot.
  const size_t before =
      last == 0 ? std::string::npos : version.rfind('.', last - 1);
  // Exactly one dot, as in "1.0": there is no third part to count up, so a fixed version is
  // returned.
  if (before == std::string::npos) return "1.1.0.1";
  uint64_t middle = 0;
  for (size_t i = before + 1;
       i < last && version[i] >= '0' && version[i] <= '9'; ++i) {
    middle = middle * 10 + static_cast<uint64_t>(version[i] - '0');
  }
  // The leading parts are always rewritten to "1.0."; only the text after the last dot is carried
  // over from the old version.
  return "1.0." + std::to_string(middle + 1) + "." + version.substr(last + 1);
}

// True for a single game id. When the query finds no work, that game sends a new description file
// through the request list instead of getting a save space work.
bool VelkRemoteStorage::IsNeedMoveToCalvaneCloud() {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::IsNeedMoveToCalvaneCloud] "
      "game_id:%llu",
      static_cast<unsigned long long>(game_id_));
  return game_id_ == kStorageServerGameId;
}

// Second step of a status check. A found work is opened and its metadata refreshed, which leaves
// the status to OnReceiveUpdateMetadataResult. Without one, the local files decide: a conflict or
// pending upload is reported at once with a work made ready, and otherwise a first upload starts
// whose end is reported by OnReceiveSyncSpaceWorkResult.
void VelkRemoteStorage::OnReceiveQuerySpaceWorksResult(EventBase* event) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult] "
      "Call");
  // The cast yields null both for a null event and for an event of another type.
  auto* answer = dynamic_cast<velk_event::AsyncQuerySpaceWorksResult*>(event);
  if (answer == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult]"
        " param NULL");
    return;
  }
  const bool at_start = IsText(answer->user_data, kQueryUserspaceUserData);
  const bool at_exit =
      IsText(answer->user_data, kQueryUserspaceUserDataWhenGameExit);
  // Answers can belong to another game or requester, so they are dropped without a status event. A
  // storage that has no game yet, with id 0, takes none.
  if (game_id_ == 0 || answer->game_id.id != game_id_ ||
      !(at_start || at_exit)) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult]"
        "result=%d, userdata not kQueryUserspaceUserData,or not "
        "kQueryUserspaceUserDataWhenGameExit,userdata:%s",
        static_cast<int>(answer->result), TextOf(answer->user_data));
    return;
  }
  const uint32_t count = answer->spacework_descriptors.size();
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult]"
      "result=%d, size:%u, userdata:%s",
      static_cast<int>(answer->result), count, TextOf(answer->user_data));
  ReportStorageQos(12, static_cast<int32_t>(answer->result));
  IStorageXkqHelper& helper = StorageHelper(*this);
  if (answer->result != kSuccess) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    if (at_start) {
      // With no answer from the server, the id is derived from the local folders, but only for the
      // check at game start. Zero means none was found and is not stored, so an id the helper
      // already knows is kept.
      storage_id_ = AnalyzeSpaceworkIdFromPath();
      if (storage_id_ != 0) helper.SetStorageID(game_id_, storage_id_);
    }
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult]"
        " param->result != kSuccess,analyze_storage_id:%llu",
        static_cast<unsigned long long>(storage_id_));
    return;
  }
  if (count > 0) {
    // Only the first descriptor is used. Its id is recorded before the work is opened, so it stays
    // known even if opening or refreshing fails.
    const SpaceWorkID id = answer->spacework_descriptors.Item(0).id;
    helper.SetStorageID(game_id_, id.id);
    // The pointer needs no reset here, since the next statement overwrites it; if opening fails it
    // becomes null rather than pointing at the released work.
    if (space_work_ != nullptr) space_work_->Release();
    space_work_ = UserSpace(*this).OpenSpaceWork(SaveWorkRequiredDatas(), id);
    if (space_work_ == nullptr) {
      FireStatusCheckEvent(kRemoteStorageSyncError);
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResul"
          "t] OpenSpaceWork Failed,id=%llu",
          static_cast<unsigned long long>(id.id));
      return;
    }
    if (game_info_.use_fixed_path) {
      if (SaveWorkContent* content = SaveWorkContent::Of(space_work_)) {
        content->SetFixedContentDownloadPath(
            WideToUtf8(FixedFilePath()).c_str());
      }
    }
    // The user data is passed on unchanged, because the metadata handler accepts its answer only
    // under one of the two query tags.
    const VelkResult posted =
        space_work_->AsyncUpdateMetadata(answer->user_data);
    // Success fires nothing yet: the status follows with the refresh's answer. On failure no
    // answer will come, so the work is released and the error reported here.
    if (posted == kSuccess) return;
    space_work_->Release();
    space_work_ = nullptr;
    FireStatusCheckEvent(kRemoteStorageSyncError);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveQuerySpaceWorksResult]"
        " AsyncUpdateMetadata Failed,rest=%u",
        static_cast<unsigned>(posted));
    return;
  }
  if (IsNeedMoveToCalvaneCloud()) {
    need_convert_description_ = true;
    if (CreateNewDescriptionFile()) {
      // The reset comes first, and the fields of the new run are filled in after it and before the
      // first request is sent.
      ResetSyncState();
      upload_description_only_ = false;
      run_.curlist_dir_name_ = kSignFolderName;
      run_.list_is_compare_ = true;
      SetConnState(1);
      SendRequestFromList();
    } else {
      // Read first, as firing the event or writing the log could overwrite errno.
      const int error = errno;
      FireStatusCheckEvent(kRemoteStorageSyncError);
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::"
          "OnReceiveQuerySpaceWorksResult]"
          " CreateNewDescriptionFile Failed, %d",
          error);
    }
    return;
  }
  const int32_t status = CheckFilesStatus(0);
  if (status == kRemoteStorageConflict || status == kRemoteStorageNeedUpload) {
    // Nothing is uploaded here: the driving program decides from the status.
    if (space_work_ != nullptr) {
      FireStatusCheckEvent(status);
      return;
    }
    if (CreateSaveWork() == nullptr) {
      FireStatusCheckEvent(kRemoteStorageSyncError);
      return;
    }
    // No version is set and no transfer starts here. The named work is kept so that a later
    // UploadRemoteStorage, which fails without one, can set the version and send it.
    space_work_->SetName(kRemoteStorageWorkName);
    space_work_->SetShareLevel(kVelkSpaceWorkShareLevelPrivate);
    GiveNewWorkItsContentFolder(space_work_);
    FireStatusCheckEvent(status);
    return;
  }
  if (CreateSaveWork() == nullptr) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    return;
  }
  GiveNewWorkItsContentFolder(space_work_);
  space_work_->SetVersion(kFirstVersion);
  space_work_->SetName(kRemoteStorageWorkName);
  space_work_->SetShareLevel(kVelkSpaceWorkShareLevelPrivate);
  // The tag tells the transfer handler that this is a first upload, so its end is reported as the
  // status of the check and not as an upload result.
  const char* first =
      at_exit ? kFirstUploadUserDataWhenGameExit : kFirstUploadUserData;
  if (space_work_->StartSync(first) != kSuccess) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnReceiveQuerySpaceWorksResult];StartSync Failed");
  }
}

// Last step of a check that found a work. A server copy with content is judged by comparing
// versions; an empty one by the local files, after the legacy saves have moved in.
void VelkRemoteStorage::OnReceiveUpdateMetadataResult(EventBase* event) {
  auto* answer =
      dynamic_cast<velk_event::SWInternalRemoteStorageUpdateMetaResult*>(event);
  if (answer == nullptr) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveUpdateMetadataResult] "
        "param NULL");
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveUpdateMetadataResult] "
      "Call. ret:%d, userdata:%s",
      static_cast<int>(answer->result), TextOf(answer->user_data));
  if (answer->game_id.id != game_id_) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveUpdateMetadataResult] "
        "game id is not the same");
    return;
  }
  // The id check drops a late answer for a work that has since been replaced, which would
  // otherwise be read against the wrong one.
  if (space_work_ == nullptr ||
      !(IsText(answer->user_data, kQueryUserspaceUserData) ||
        IsText(answer->user_data, kQueryUserspaceUserDataWhenGameExit)) ||
      answer->id.id != space_work_->GetSpaceWorkID().id) {
    return;
  }
  ReportStorageQos(14, static_cast<int32_t>(answer->result));
  if (answer->result != kSuccess) {
    space_work_->Release();
    space_work_ = nullptr;
    FireStatusCheckEvent(kRemoteStorageSyncError);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveUpdateMetadataResult] "
        "failed.result=%d",
        static_cast<int>(answer->result));
    return;
  }
  const uint64_t server_size = space_work_->GetWorkFileSize();
  // Done before the status is worked out, so that CheckFilesStatus below sees the files where the
  // move left them.
  if (server_size == 0 && !game_info_.use_fixed_path) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveUpdateMetadataResult] "
        "GetWorkFileSize == 0");
    CutFilesFromStorageToSpaceWork();
  }
  auto* own_helper = dynamic_cast<StorageXkqHelper*>(&StorageHelper(*this));
  if (!game_info_.use_fixed_path && own_helper != nullptr) {
    const std::u16string description =
        GetStorageFolder() + u"\\files_description.json";
    if (!own_helper->LoadLocalDescriptionJsonFile(description)) {
      // An unreadable description does not end the check by itself; a missing one, for example,
      // goes on to the status. Only a denied access does, so the file is probed again to learn the
      // reason.
      std::error_code code;
      const fs::file_status found =
          fs::status(fs::path(platform::WidePathToNative(description)), code);
      (void)found;
      if (code) {
        VELK_LOGF_TRACE(
            "[VelkRemoteStorage][VelkRemoteStorage::"
            "OnReceiveUpdateMetadataResul"
            "t] ParseLocalDescriptionJsonFile Failed,error=%d",
            code.value());
      }
      if (code == std::errc::permission_denied) {
        FireStatusCheckEvent(kRemoteStorageSyncError);
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage][VelkRemoteStorage::"
            "OnReceiveUpdateMetadataResul"
            "t] NO ACCESS");
        return;
      }
    }
  }
  if (server_size != 0) {
    VelkString local_version;
    VelkString server_version;
    space_work_->GetLocalVersion(&local_version);
    space_work_->GetVersion(&server_version);
    const int32_t status = CompareVersion(TextOf(local_version),
                                          TextOf(server_version), server_size);
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveUpdateMetadataResult] "
        "CompareVersion:%d ",
        status);
    FireStatusCheckEvent(status);
    return;
  }
  // An empty server work offers nothing to download.
  const int32_t status = CheckFilesStatus(0);
  FireStatusCheckEvent(status == kRemoteStorageNeedDownload ? 0 : status);
}

void VelkRemoteStorage::OnReceiveSyncSpaceWorkResult(EventBase* event) {
  auto* answer =
      dynamic_cast<velk_event::SWInternalRemoteStorageSyncResult*>(event);
  if (answer == nullptr) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResult] "
        "param NULL");
    return;
  }
  if (answer->game_id.id != game_id_) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResult] "
        "game id is not the same");
    return;
  }
  // Without a work there is nothing this transfer could apply to, so its answer is dropped.
  if (space_work_ == nullptr) return;
  const int result = static_cast<int>(answer->result);
  const bool ok = answer->result == kSuccess;
  const bool download =
      IsText(answer->user_data, kDownloadRemoteStorageUserData);
  const bool upload = IsText(answer->user_data, kUploadRemoteStorageUserData);
  if (download || upload) {
    ReportStorageQos(download ? 16 : 15, result);
    is_syncing_ = false;
    // Three outcomes: success, a cancelled transfer, a real failure. The cancel flag is looked at
    // only on failure, and exchange clears it in the same step, so one cancel silences one failed
    // answer and the next failure is reported again.
    if (ok) {
      // The final report and the result wait for the progress procedure,
      // without holding up this delivery pass that its events wait for.
      RunWhenProgressProcIdle([this, download] {
        FireSyncProgress(100, 0);
        if (download) {
          FireDownFileEvent(0);
        } else {
          // Binding comes before the result event, so the storage id is already recorded when the
          // hosting program hears of the success.
          BindSaveWork();
          FireUploadFileEvent(0);
        }
      });
    } else if (cancelled_.exchange(false)) {
      // The cancel itself recorded the status; no event.
      if (download) {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResul"
            "t] Download failed. CancelSync result=%d",
            result);
      } else {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResul"
            "t] Upload failed. CancelSync result=%d",
            result);
      }
    } else if (download) {
      // Codes 2 to 8 mean the download arrived but could not replace the old content, so 2 and 8
      // give the replace error while 0 and 9 give the plain download error.
      const uint32_t replace = answer->replace_result;
      FireDownFileEvent(replace >= 2 && replace <= 8
                            ? kRemoteStorageReplaceFailed
                            : kRemoteStorageDownloadFailed);
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResult]"
          " Download failed.result=%d",
          result);
    } else {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResult]"
          " Upload failed.result=%d",
          result);
      FireUploadFileEvent(kRemoteStorageUploadFailed);
    }
    return;
  }
  // The first upload belongs to a status check, so both its success and its failure go out as
  // status events.
  const bool first_at_start = IsText(answer->user_data, kFirstUploadUserData);
  if (!first_at_start &&
      !IsText(answer->user_data, kFirstUploadUserDataWhenGameExit)) {
    return;
  }
  ReportStorageQos(first_at_start ? 13 : 17, result);
  if (!ok) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkRemoteStorage::OnReceiveSyncSpaceWorkResult] "
        "First Upload failed.result=%d",
        result);
    FireStatusCheckEvent(kRemoteStorageSyncError);
    return;
  }
  BindSaveWork();
  FireStatusCheckEvent(0);
}

// Makes the list of files from the description on disk, gives it to the work with a raised version
// and starts the transfer. Each early exit fires the upload failure itself; after a successful
// start the result comes through OnReceiveSyncSpaceWorkResult.
void VelkRemoteStorage::UploadRemoteStorage() {
  if (space_work_ == nullptr) {
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::UploadRemoteStorage];space_work_ NULL");
    return;
  }
  space_work_->SetName(kRemoteStorageWorkName);
  space_work_->SetShareLevel(kVelkSpaceWorkShareLevelPrivate);
  // The added separator makes the folder end in a slash, which the plain concatenations below rely
  // on.
  const std::string folder = Slashed(WideToUtf8(GetStorageFolder()) + "\\");
  VelkString current;
  space_work_->GetVersion(&current);
  space_work_->SetVersion(BumpSaveVersion(TextOf(current)).c_str());
  const std::string description = Slashed(folder + "files_description.json");
  StorageFileDescriptionMap map;
  StorageXkqHelper::ParseDescriptionJsonFile(&map, Utf8ToWide(description));
  const std::string files_folder = folder + "files";
  VelkArray<VelkString> list;
  // The names come from the description on disk, which a download may have
  // replaced: a path that would leave the files folder, by its name or by a
  // link, ends the upload before anything is read.
  auto add = [&](const std::u16string& name, bool must_exist) {
    // False ends the whole upload, while true without an entry in the list just skips the name.
    // The name is judged before the disk is touched, so a bad name fails even if no such file
    // exists.
    if (!IsStorageNameInsideFolder(name)) return false;
    const std::string path = Slashed(files_folder + "/" + WideToUtf8(name));
    std::error_code code;
    if (must_exist && !fs::exists(fs::path(path), code)) return true;
    if (!StaysBelow(path, files_folder)) return false;
    list.push_back(VelkString(path.c_str()));
    return true;
  };
  bool contained = true;
  for (const auto& [name, d] : map) {
    if (d.no_upload == u"1" || d.remove == u"1") continue;
    if (!d.file_blocks.empty()) {
      for (const StorageFileBlock& block : d.file_blocks) {
        // Calling add on the left of && keeps it running for the remaining blocks after one has
        // failed. Blocks are listed even when their file is absent, unlike plain files.
        contained = add(block.file_name, false) && contained;
      }
    } else {
      contained = add(d.file_name, true) && contained;
    }
  }
  if (!contained) {
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::UploadRemoteStorage];a described file lies "
        "outside the files folder");
    return;
  }
  // With a fixed path the whole folder is the content and the list goes unused, though a name that
  // leaves the files folder has still ended the upload above.
  if (game_info_.use_fixed_path) {
    space_work_->SetContentFromFolder(WideToUtf8(FixedFilePath()).c_str());
  } else {
    std::error_code code;
    if (fs::exists(fs::path(description), code)) {
      list.push_back(VelkString(description.c_str()));
    }
    if (SaveWorkContent* content = SaveWorkContent::Of(space_work_)) {
      content->SetContentFileList(folder.c_str(), list);
    }
  }
  // Set before the start, so that it cannot overwrite the reset done by the transfer's answer; a
  // failed start takes it back.
  is_syncing_ = true;
  if (space_work_->StartSync(kUploadRemoteStorageUserData) != kSuccess) {
    is_syncing_ = false;
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::UploadRemoteStorage];StartSync Failed");
    return;
  }
  // Reached only once the transfer is under way, so no progress is reported for an upload that did
  // not start. Direction 1 stands for an upload.
  sync_direction_ = 1;
  StartFireProgressProc();
}

}  // namespace velk
