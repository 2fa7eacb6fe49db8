// The download direction of a sync: refresh the item, skip when the
// installed copy is current, fetch the description, request every missing
// or wrong file on the channel, and install once the last one arrived.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "sdk/common/guid_string.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Reported when the offline hook says so, which is asked after the check of the installed copy: a
// current copy still syncs successfully while offline.
constexpr VelkResult kOffline = static_cast<VelkResult>(8);

}  // namespace

// Signatures are base64 texts: "+" must reach the store as itself, not as
// a space.
std::string SpaceWork::Pimpl::SignQuery() const {
  // The member keeps the raw signature and is encoded at each use. GetTicket must have filled it
  // first, which DownloadThreadProc does before it fetches the description.
  return UrlEncode(download_signature_);
}

// Runs one sync from start to either a result or a set of outstanding transfers. Failures are
// reported through InnerComplete with the run, not returned, so the helpers that answer false have
// already ended it.
void SpaceWork::Pimpl::DownloadThreadProc(
    const std::shared_ptr<DownloadRun>& run) {
  // A length equal to the limit is refused as well. Checking first means no metadata or ticket
  // request is made for a path that could not be written.
  if (TempPaths().description_file.size() >= kMaxLocalPathBytes) {
    Log(5, "[SpaceWork][DownloadThreadProc]desc file path too long");
    InnerComplete(run.get(), false, kErrorUserSpaceFilePathTooLong, 0);
    return;
  }
  if (!UpdateBeforeDownload(run.get())) return;
  SpaceWorkDescription formal;
  {
    // The check below reads files, so it works on a copy instead of holding data_lock_. The copy
    // is passed by pointer and stored back afterwards, with whatever the check changed in it.
    std::lock_guard<std::mutex> hold(data_lock_);
    formal = formal_description_;
  }
  bool preview_missing = false;
  const bool current = QuickCheckFormalContent(true, &formal, &preview_missing);
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    formal_description_ = formal;
  }
  run->preview_missing = preview_missing;
  if (current) {
    InnerComplete(run.get(), true, kSuccess, 0);
    return;
  }
  // The hook is optional; without one the sync goes on as if online.
  if (outside_.base.offline && outside_.base.offline()) {
    InnerComplete(run.get(), false, kOffline, 0);
    return;
  }
  if (!GetTicket(GetTicketRequest::SIGN_TYPE_READ, &download_signature_)) {
    Log(5, "[SpaceWork][DownloadThreadProc]get ticket failed");
    InnerComplete(run.get(), false, kErrorUserSpaceGetWorkDetailFailed, 0);
    return;
  }
  // DownloadContent's answer is not needed here: when transfers are under way, the result comes
  // later, from the channel.
  if (DownloadDescFile(run.get())) DownloadContent(run);
}

// Prepares what the later steps read: an item with a download URL, the installed description from
// disk, and the local paths. On false the run has already been completed.
bool SpaceWork::Pimpl::UpdateBeforeDownload(DownloadRun* run) {
  Log(2, "[SpaceWork][UpdateBeforeDownload]called");
  // An item that already has its URL saves the backend request. To force a refresh, the item must
  // have lost its URL.
  if (!ItemCopy().has_download_url()) {
    SpaceWorkUpdateFlags flags;
    flags.options = VelkSpaceWorkUpdateOptions();
    flags.options.with_detail = true;
    flags.need_update_item = true;
    const bool updated = DoUpdateMetadata(std::string(), flags, &sync_qos_);
    const SpaceWorkItem item = ItemCopy();
    // A successful update may still bring an item without a URL, and nothing could be fetched from
    // that, so both cases end the sync.
    if (!updated || !item.has_download_url()) {
      Log(5,
          "[SpaceWork][UpdateBeforeDownload]update failed or download url "
          "is empty \n" +
              DumpWithoutSecrets(item));
      InnerComplete(run, false, kErrorUserSpaceGetWorkDetailFailed, 0);
      return false;
    }
  }
  SpaceWorkDescription formal;
  // A failed parse is no error here: a work that was never installed has no description to read.
  ParseDescriptionJsonFile(FormalPaths().description_file, &formal);
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    formal_description_ = formal;
  }
  GenerateLocalPath();
  GeneratePreviewLocalPath(ItemCopy());
  return true;
}

// Fetches the description into the temp folder, where DownloadContent parses it. This goes through
// the HTTP hook, not through the transfer channel.
bool SpaceWork::Pimpl::DownloadDescFile(DownloadRun* run) {
  Log(2, "[SpaceWork][DownloadDescFile]called");
  const SpaceWorkLocalPaths temp = TempPaths();
  // Leftovers of an earlier sync must go first, or CheckDownloadContent could find old files
  // beside the ones this run fetches.
  RemoveDir(temp.folder);
  const SpaceWorkItem item = ItemCopy();
  const std::string url = GetDescDownloadUrl(item, DescLog());
  {
    // The URL is stored before the signed query is appended, so the stored text does not carry
    // this sync's signature.
    std::lock_guard<std::mutex> hold(data_lock_);
    description_url_ = url;
  }
  const std::string request_url = url + "?sign=" + SignQuery();
  std::string uuid;
  if (!GetGuidString(&uuid)) {
    InnerComplete(run, false, kErrorUserSpaceDownloadError, 0);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    run->description_uuid = uuid;
    run->description_task_id = kNoTask;
  }
  sync_state_ = kSyncStateFetchingDescription;
  SpaceWorkHttpAnswer answer;
  if (outside_.http_get) answer = outside_.http_get(request_url);
  // The status is recorded but not judged. A completed answer whose body is no description ends
  // with the same result, when DownloadContent fails to parse it.
  if (!answer.completed) {
    sync_qos_.text2 = CutSignature(request_url);
    sync_qos_.value4 = answer.status;
    InnerComplete(run, false, kErrorUserSpaceDescFileInvalid, 0);
    return false;
  }
  std::error_code ec;
  // The error code is not looked at: if the folder can't be made, opening the file fails too and
  // the stream test below reports it.
  fs::create_directories(fs::path(temp.folder), ec);
  std::ofstream out(fs::path(temp.description_file),
                    std::ios::binary | std::ios::trunc);
  out << answer.body;
  // Closing flushes the buffer, so a write error such as a full disk may show only now. The stream
  // must be tested after this, not before.
  out.close();
  if (!out) {
    Log(5,
        "[SpaceWork][DownloadDescFile]can not write " + temp.description_file);
    InnerComplete(run, false, kErrorUserSpaceDescFileInvalid, 0);
    return false;
  }
  return true;
}

// Compares the fetched description with the installed files and requests what differs. True means
// the run was completed here or its transfers were started; it does not mean that new files are
// installed.
bool SpaceWork::Pimpl::DownloadContent(
    const std::shared_ptr<DownloadRun>& run) {
  Log(2, "[SpaceWork][DownloadContent]called");
  const SpaceWorkLocalPaths temp = TempPaths();
  const SpaceWorkLocalPaths formal_paths = FormalPaths();
  SpaceWorkDescription& new_description = run->new_description;
  new_description.Forget();
  if (!ParseDescriptionJsonFile(temp.description_file, &new_description)) {
    Log(5, "[SpaceWork][DownloadContent]parse desc file " +
               temp.description_file + " failed");
    InnerComplete(run.get(), false, kErrorUserSpaceDescFileInvalid, 0);
    return false;
  }
  run->files_to_download.clear();
  // The check runs against the installed folder, not the temp one, and collects the entries to
  // fetch, so unchanged files are not transferred again.
  const bool match =
      CheckLocalContent(new_description.content.files,
                        formal_paths.content_folder, &run->files_to_download);
  const SpaceWorkItem item = ItemCopy();
  // A new version can list exactly the files already installed. Then only the description is
  // renewed, with the internal version taken from the item rather than from the fetched text.
  if (match) {
    SpaceWorkDescription formal = new_description;
    formal.base_info.internal_version = item.version_id();
    {
      std::lock_guard<std::mutex> hold(data_lock_);
      formal_description_ = formal;
    }
    // Either the creation type or the item's type is enough to make this a game save, and for a
    // save the cleaning step is left out.
    if (creation_type_ != kVelkSpaceWorkTypeGameSave &&
        item.type() != SPACE_WORK_TYPE_GAME_SAVE &&
        !CleanInvalidFormalFiles(formal)) {
      InnerComplete(run.get(), false, kErrorUserSpaceReplaceOldFileFailed, 0);
      return false;
    }
    if (!RewriteFormalContent(&formal, true)) {
      InnerComplete(run.get(), false, kErrorUserSpaceReplaceOldFileFailed, 0);
      return false;
    }
  }
  std::error_code ec;
  if (!formal_paths.preview_file.empty()) {
    // Looks again on disk, as files may have been cleaned since the quick check. With an empty
    // preview path the earlier finding stands.
    run->preview_missing = !fs::exists(fs::path(formal_paths.preview_file), ec);
  }
  if (match && !run->preview_missing) {
    InnerComplete(run.get(), true, kSuccess, 0);
    return true;
  }
  // Takes the longer of the preview path and the deepest content path. With a folder of 200 bytes,
  // a longest entry of 90 and a preview path of 250, the 290 of the content path is compared. This
  // covers the installed paths before a transfer is spent on them.
  const size_t longest =
      std::max(formal_paths.preview_file.size(),
               formal_paths.content_folder.size() +
                   new_description.content.longest_path.size());
  if (longest >= kMaxLocalPathBytes) {
    Log(5, "[SpaceWork][DownloadContent]path to long");
    InnerComplete(run.get(), false, kErrorUserSpaceFilePathTooLong, 0);
    return false;
  }
  sync_state_ = kSyncStateStartingDownloads;
  // A missing preview without a URL is not an error: there is nothing to request, so the sync
  // succeeds.
  if (new_description.content.files.empty() && item.preview_url().empty()) {
    InnerComplete(run.get(), true, kSuccess, 0);
    return true;
  }
  // The watch starts before the first request, so that a channel that never answers still brings
  // the run to an end.
  WatchSilentChannel(run);
  if (!DownloadFiles(run.get(), run->files_to_download,
                     new_description.content.root_dir, temp.content_folder) ||
      !DownloadPreview(run.get(), temp.preview_file)) {
    AbortDownloads(run.get());
    return false;
  }
  bool finish = false;
  {
    std::lock_guard<std::mutex> hold(transfer_lock_);
    // An ended run moves no state: the sync that runs now may be another.
    if (download_run_ == run) {
      // The exchange moves the state only if it is still the starting one; a state changed
      // meanwhile is left alone.
      int32_t expected = kSyncStateStartingDownloads;
      sync_state_.compare_exchange_strong(expected, kSyncStateDownloading);
      // Nothing may be left to wait for, as when the table held just empty files: no later arrival
      // would trigger the install, so it is started here. The exchange to kSyncStateInstalling
      // lets this thread install only if it made that move itself.
      if (run->pending_starts.empty() && run->running_transfers.empty()) {
        expected = kSyncStateDownloading;
        finish =
            sync_state_.compare_exchange_strong(expected, kSyncStateInstalling);
      }
    }
  }
  // Called after transfer_lock_ is released, since the mutex is not recursive and the install
  // should not hold up the channel.
  if (finish) FinishDownload(run.get());
  return true;
}

// Creates the empty files itself and requests the others. On false some transfers may already be
// running; the caller aborts them.
bool SpaceWork::Pimpl::DownloadFiles(DownloadRun* run,
                                     const ContentFileMap& table,
                                     const std::string& root_dir,
                                     const std::string& base_folder) {
  const SpaceWorkItem item = ItemCopy();
  // The same base the description came from: one separator before the
  // content folder, whether or not the service wrote it.
  std::string base = item.download_url();
  if (!base.empty() && base.back() != '/' && base.back() != '\\') {
    base.push_back('/');
  }
  for (const auto& [path, entry] : table) {
    // Plain concatenation: the folder must end with a separator.
    const std::string local = base_folder + path;
    std::error_code ec;
    if (entry.is_empty) {
      fs::create_directories(fs::path(local).parent_path(), ec);
      if (ec) {
        Log(5, "[SpaceWork][DownloadFiles]create dir " + local +
                   " for empty file failed");
        return false;
      }
      // symlink_status looks at the link itself, so a dangling link is found and removed too.
      // O_NOFOLLOW below then makes the open fail should a link stand there again, instead of
      // truncating its target.
      if (fs::exists(fs::symlink_status(fs::path(local), ec)) &&
          !fs::remove(fs::path(local), ec)) {
        Log(5, "[SpaceWork][DownloadFiles]remove exist file " + local +
                   " for create empty file failed with " +
                   std::to_string(ec.value()));
        return false;
      }
      int fd =
          ::open(local.c_str(),
                 O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) {
        Log(5, "[SpaceWork][DownloadFiles]create empty file " + local +
                   " failed with " + std::to_string(errno));
        return false;
      }
      ::close(fd);
      continue;
    }
    // Names are stored percent-encoded, the way the upload put them.
    const std::string url =
        base + root_dir + UrlEncode(path) + "?sign=" + SignQuery();
    // A cancel or a release may have ended the sync meanwhile.
    if (!IsCurrentDownload(run)) return false;
    std::string uuid;
    if (!GetGuidString(&uuid)) return false;
    // Noted before the request goes out, because an answer can arrive on another thread before
    // StartDownload returns and must find its uuid.
    NotePendingStart(run, uuid);
    fs::create_directories(fs::path(local).parent_path(), ec);
    // The comparison is strict: a file of exactly kSmallFileBytes gets type 0, one a byte shorter
    // gets type 1.
    const uint32_t type = entry.size < kSmallFileBytes ? 1 : 0;
    if (!StartDownload(url, local, uuid, type)) {
      Log(5, "[SpaceWork][DownloadFiles]can not start download " +
                 CutSignature(url) + " to " + local);
      return false;
    }
  }
  return true;
}

// True also covers the cases with nothing to fetch: no URL, a preview already in place, or no
// local path.
bool SpaceWork::Pimpl::DownloadPreview(DownloadRun* run,
                                       const std::string& local_path) {
  const SpaceWorkItem item = ItemCopy();
  if (item.preview_url().empty() || !run->preview_missing ||
      local_path.empty()) {
    return true;
  }
  const std::string url = item.preview_url() + "?sign=" + SignQuery();
  std::string uuid;
  if (!GetGuidString(&uuid)) return false;
  NotePendingStart(run, uuid);
  std::error_code ec;
  fs::create_directories(fs::path(local_path).parent_path(), ec);
  if (!StartDownload(url, local_path, uuid, 1)) {
    Log(5, "[SpaceWork][DownloadPreview]can not start download " +
               CutSignature(url) + " to " + local_path);
    return false;
  }
  return true;
}

// Verifies the downloaded files and moves them into the installed copy. On failure it completes
// the run; on true the run is still open and the caller reports the success.
bool SpaceWork::Pimpl::CheckDownloadContent(DownloadRun* run) {
  Log(2, "[SpaceWork][CheckDownloadContent]called");
  const SpaceWorkLocalPaths temp = TempPaths();
  const SpaceWorkLocalPaths formal_paths = FormalPaths();
  // The temp folder holds just the requested files, so the check uses that list, not the whole
  // description. No list of bad entries is wanted, hence the null.
  if (!CheckLocalContent(run->files_to_download, temp.content_folder,
                         nullptr)) {
    Log(5, "[SpaceWork][CheckDownloadContent]download file invalid");
    InnerComplete(run, false, kErrorUserSpaceDownloadError, 0);
    return false;
  }
  SpaceWorkDescription formal = run->new_description;
  uint32_t replace_result = 0;
  bool ok = false;
  const bool game_save = creation_type_ == kVelkSpaceWorkTypeGameSave ||
                         ItemCopy().type() == SPACE_WORK_TYPE_GAME_SAVE;
  if (game_save) {
    // 0 means replaced. On 1 the old files are back, so the installed description is read again
    // and rewritten to fit them, while the sync still fails because ok stays false.
    replace_result = ReplaceStrictly(temp, run->files_to_download,
                                     run->preview_missing, formal_paths);
    if (replace_result == 0) {
      ok = RewriteFormalContent(&formal, false);
    } else if (replace_result == 1) {
      SpaceWorkDescription restored;
      ParseDescriptionJsonFile(formal_paths.description_file, &restored);
      RewriteFormalContent(&restored, false);
    }
  } else {
    // The order matters: files are replaced first, then the folder is cleaned against the new
    // description, and the description is rewritten last. The first failure stops the chain.
    ok = ReplaceNormally(temp, run->files_to_download, run->preview_missing,
                         formal_paths) &&
         CleanInvalidFormalFiles(formal) &&
         RewriteFormalContent(&formal, false);
  }
  if (!ok) {
    {
      // The state on disk is no longer certain, so the description in memory is dropped; the next
      // sync reads it from disk again.
      std::lock_guard<std::mutex> hold(data_lock_);
      formal_description_.Forget();
    }
    Log(5, "[SpaceWork][CheckDownloadContent]replace failed");
    // The replace result is 0 for ordinary works, and also for a save whose files were replaced
    // but whose description could not be rewritten.
    InnerComplete(run, false, kErrorUserSpaceReplaceOldFileFailed,
                  replace_result);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    formal_description_ = formal;
  }
  return true;
}

}  // namespace velk
