// The file steps of an upload: the new version's description (its content
// listed from the game's files, or taken over from the previous version), the
// content files, the description file and the previews, each through the
// object-store uploader. Store addresses and signatures never reach the log.
#include <filesystem>

#include "sdk/common/file_util.h"
#include "sdk/common/json_text.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"
#include "sdk/modules/velk_sdk/storage/arca_upload_request.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"

namespace velk {
namespace {

// These codes come from the description and address steps themselves, not from the uploader's
// mapping. The upload tests compare with the bare numbers 13031 and 13033, so renumbering breaks
// them.
constexpr VelkResult kNoVersion = static_cast<VelkResult>(13030);
constexpr VelkResult kPreviousDescriptionMissing =
    static_cast<VelkResult>(13031);
constexpr VelkResult kPreviousDescriptionUnaddressed =
    static_cast<VelkResult>(13032);
constexpr VelkResult kNoUploadUrl = static_cast<VelkResult>(13033);
// An exclusive bound on the content folder's name plus the longest escaped path in it. With
// "content_5/" (10 bytes), a plain name of 249 bytes makes 259 and passes, while one of 250 makes
// 260 and is refused.
constexpr size_t kMaxStorePathBytes = 260;
// Also exclusive, but for the whole signed address a reader requests: download address, folder,
// escaped path, "?sign=" and signature.
constexpr size_t kMaxDownloadUrlBytes = 512;
constexpr size_t kSignQueryBytes = 6;  // "?sign="

}  // namespace

// Returns a copy made under data_lock_, so the caller can use the ticket after the lock is gone,
// even if run.write_ticket is replaced meanwhile.
std::string SpaceWork::Pimpl::UploadTicket(const UploadRun& run) {
  std::lock_guard<std::mutex> hold(data_lock_);
  return run.write_ticket;
}

// Returns true when the description and all content are stored and the caller may go on. False
// means InnerComplete has already been given the result, so the caller must not complete the run
// again. The item is changed in place: the raised version id is what the later edit sends to the
// service.
bool SpaceWork::Pimpl::UploadNewVersionFiles(UploadRun* run, bool is_new,
                                             SpaceWorkItem* item) {
  auto complete = [this, run](VelkResult result) {
    InnerComplete(run, false, result, 0);
    return false;
  };
  // An existing work moves to the next id before anything is named after it: id 4 leads to
  // content_5/ and description_5.json, next to the files of version 4 rather than over them. A new
  // work keeps the id it came with.
  if (!is_new) item->set_version_id(item->version_id() + 1);
  // Cancelling is checked here and again just before the transfer, since listing the content lies
  // between. Once a transfer runs, the uploader watches the same flag itself.
  if (run->cancel_requested.load()) {
    return complete(kErrorUserSpaceUserCancelSync);
  }
  if (VelkResult r = GenerateUploadDescFile(run, *item, is_new);
      r != kSuccess) {
    Log(5, "[SpaceWork][UploadNewVersionFiles]GenerateUploadDescFile failed");
    return complete(r);
  }
  const DescriptionContent& content = run->description.content;
  // Counted with "%" escaped, as each one then takes three bytes. A name of 245 letters and "%" in
  // content_5/ counts 10 + 245 + 3 = 258 and passes; with "%%" it counts 261 and is refused.
  const size_t path_length =
      content.root_dir.size() + EscapePercent(content.longest_path).size();
  if (path_length >= kMaxStorePathBytes) {
    Log(5, "[SpaceWork][UploadNewVersionFiles]file path longer than 512");
    return complete(kErrorUserSpaceFilePathTooLong);
  }
  // Checked before the first byte is sent, so a version whose files could not be requested within
  // the limit is never stored. The length of download_signature_ is what is counted for the
  // signature.
  if (path_length + download_signature_.size() + kSignQueryBytes +
          item->download_url().size() >=
      kMaxDownloadUrlBytes) {
    Log(5, "[SpaceWork][UploadNewVersionFiles]file download url > 512");
    return complete(kErrorUserSpaceFilePathTooLong);
  }
  if (run->cancel_requested.load()) {
    return complete(kErrorUserSpaceUserCancelSync);
  }
  if (VelkResult r = UploadContents(run, *item); r != kSuccess) {
    Log(5, "[SpaceWork][UploadNewVersionFiles]UploadFiles failed");
    return complete(r);
  }
  return true;
}

// Fills run->description from the edits and needs item.version_id() to be raised already. An
// existing work with unchanged content takes over the previous file list, a new one without
// content gets an empty list, and otherwise the files are listed from the game's folder, its file
// list or both. The version text comes from the edit first, then from the item; having neither is
// an error.
VelkResult SpaceWork::Pimpl::GenerateUploadDescFile(UploadRun* run,
                                                    const SpaceWorkItem& item,
                                                    bool is_new) {
  const SpaceWorkPendingEdits& edits = run->edits;
  SpaceWorkDescription& description = run->description;
  description.Forget();
  description.not_loaded = false;
  if (edits.Has(kEditVersion)) {
    description.base_info.version = edits.version;
  } else if (item.has_version()) {
    description.base_info.version = item.version();
  } else {
    Log(5, "[SpaceWork][GenerateUploadDescFile]Can not find version");
    return kNoVersion;
  }
  // LoadPreviousDescription later compares this number to tell which version an installed
  // description belongs to, so it must be the id used in the file names.
  description.base_info.internal_version = item.version_id();
  const bool content_unchanged = !edits.Has(kEditContent);
  // Equal times only add a log line; the steps below do not depend on it.
  if (item.create_time() == item.last_update_time()) {
    Log(1, "[SpaceWork][GenerateUploadDescFile]never updated");
  }
  if (!is_new && content_unchanged) {
    // The new version points at the previous content folder: without the
    // previous description it would list no file at all.
    if (VelkResult r = LoadPreviousDescription(item, &description.content);
        r != kSuccess) {
      return r;
    }
    // Set after the load, because the load replaces the whole content object and would overwrite
    // it. The flag makes UploadContents count no bytes and UploadDirInfo send no files, while
    // root_dir still names the old folder, such as content_4/ inside description_5.json.
    description.content.content_unchanged = 1;
    return kSuccess;
  }
  if (content_unchanged) {
    // A new work without content: a description without files.
    return kSuccess;
  }
  // A content edit that names neither a folder nor files is refused here instead of publishing a
  // version with an empty list.
  if (edits.content_folder.empty() && edits.content_files.empty()) {
    Log(5, "[SpaceWork][GenerateUploadDescFile]Empty content set");
    return kSpaceWorkFolderInaccessible;
  }
  DescriptionContent& content = description.content;
  // The trailing "/" is part of the value: UploadDirInfo joins root_dir and the file path without
  // adding a separator.
  content.root_dir = "content_" + std::to_string(item.version_id()) + "/";
  Log(1, "[SpaceWork][GenerateUploadDescFile]Parse content");
  if (!edits.content_folder.empty()) {
    // A "\\" in a folder the game names reads as a separator.
    std::string folder = edits.content_folder;
    ReplaceAll(folder, "\\", "/");
    if (VelkResult r =
            ParseFromFolder(&content, folder, FileLimitRule(), DescLog());
        r != kSuccess) {
      Log(5, "[SpaceWork][GenerateUploadDescFile]ParseFromFolder failed " +
                 edits.content_folder);
      return r;
    }
  }
  // Not an alternative to the folder above: when an edit carries both, both calls work on the same
  // content object, and a failure of either ends the step.
  if (!edits.content_files.empty()) {
    if (VelkResult r =
            ParseFromFileList(&content, edits.content_base_dir,
                              edits.content_files, FileLimitRule(), DescLog());
        r != kSuccess) {
      Log(5, "[SpaceWork][GenerateUploadDescFile]ParseFromFileList failed");
      return r;
    }
  }
  return kSuccess;
}

// The item already carries the new id, so the description wanted is that of the id one lower. It
// is fetched from the store with a read signature, and the installed copy is tried if that gives
// nothing usable. The caller's content is written only on success.
VelkResult SpaceWork::Pimpl::LoadPreviousDescription(
    const SpaceWorkItem& item, DescriptionContent* content) {
  // Guards the subtraction below: there is no version before id 0.
  if (item.version_id() == 0) {
    Log(5, "[SpaceWork][GenerateUploadDescFile]no previous version");
    return kPreviousDescriptionMissing;
  }
  SpaceWorkItem previous = item;
  previous.set_version_id(item.version_id() - 1);
  const std::string url = GetDescDownloadUrl(previous, DescLog());
  if (url.empty()) return kPreviousDescriptionUnaddressed;
  std::string sign;
  // The address and the signature are both required before the fallback is reached, so failing to
  // get either ends the step even if an installed copy exists.
  if (!GetTicket(GetTicketRequest::SIGN_TYPE_READ, &sign)) {
    Log(5,
        "[SpaceWork][GenerateUploadDescFile]GetDescDownloadUrl or SyncGetTickt "
        "failed");
    return kErrorUserSpaceGetTicketFailed;
  }
  SpaceWorkHttpAnswer answer;
  // The signature is encoded because characters such as "+" or "&" have a meaning of their own in
  // a query string.
  if (outside_.http_get) {
    answer = outside_.http_get(url + "?sign=" + UrlEncode(sign));
  }
  SpaceWorkDescription fetched;
  bool have = false;
  // No completed answer, a status other than 200 and a body that does not parse all leave have
  // false and lead to the installed copy.
  if (!answer.completed) {
    Log(5, "[SpaceWork][GenerateUploadDescFile]get desc failed");
  } else if (answer.status == 200) {
    Json::Value root;
    have = ParseJsonText(answer.body, &root) &&
           fetched.ParseFromJson(root, DescLog());
    if (!have) {
      Log(4, "[SpaceWork][GenerateUploadDescFile]parse old desc failed");
    }
  }
  if (!have) {
    // The installed copy's description serves when it is of that version.
    SpaceWorkDescription installed;
    // The id must match, since another version's list would point at another folder. When version
    // 5 is being made, an installed description serves only with internal_version 4.
    have =
        ParseDescriptionJsonFile(FormalPaths().description_file, &installed) &&
        installed.base_info.internal_version == previous.version_id();
    if (have) fetched = installed;
  }
  if (!have) return kPreviousDescriptionMissing;
  *content = fetched.content;
  return kSuccess;
}

// Stores the content files first and the description last, so the description never appears in the
// store before the files it lists. If a file fails, no description is sent for this version.
VelkResult SpaceWork::Pimpl::UploadContents(UploadRun* run,
                                            const SpaceWorkItem& item) {
  if (!item.has_upload_url()) {
    Log(5, "[SpaceWork][UploadContents]Do not has upload url");
    return kNoUploadUrl;
  }
  const SpaceWorkDescription& description = run->description;
  // Content taken over from the previous version sends no files, so its listed size must not count
  // as bytes to transfer.
  run->total_bytes = description.content.content_unchanged
                         ? 0
                         : description.content.TotalSize();
  if (VelkResult r = UploadDirInfo(run, item, description); r != kSuccess) {
    return r;
  }
  const std::string name =
      "description_" + std::to_string(item.version_id()) + ".json";
  const std::string text = description.ToText();
  Log(1, "[SpaceWork][UploadContents]desc content = \n" + text);
  // The empty source path goes with the text passed as content: the description is sent from
  // memory, without a file on disk.
  VelkResult r = UploadOneFile(run, item.upload_url() + name, "", text, false);
  if (r != kSuccess) {
    Log(5, "[SpaceWork][UploadContents]Upload desc to " + name + " failed");
  }
  return r;
}

// Stops at the first file that fails and returns its result. Files sent before it are not taken
// back here.
VelkResult SpaceWork::Pimpl::UploadDirInfo(
    UploadRun* run, const SpaceWorkItem& item,
    const SpaceWorkDescription& description) {
  const DescriptionContent& content = description.content;
  if (content.content_unchanged) {
    Log(1, "[SpaceWork][UploadDirInfo]" + content.root_dir + " no need upload");
    return kSuccess;
  }
  Log(1, "[SpaceWork][UploadDirInfo]upload " + content.root_dir + " begin");
  for (const auto& [path, entry] : content.files) {
    if (entry.is_empty) continue;  // listed under "empty_files" only
    // Only the file's path is encoded, so that a name such as dir/b%c.bin arrives in the store as
    // written instead of having its "%" read as an escape.
    const std::string destination =
        item.upload_url() + content.root_dir + UrlEncode(entry.path);
    if (VelkResult r =
            UploadOneFile(run, destination, entry.local_path, "", false);
        r != kSuccess) {
      Log(5, "[SpaceWork][UploadDirInfo]Upload to " + entry.path + " failed");
      return r;
    }
  }
  Log(1, "[SpaceWork][UploadDirInfo]upload " + content.root_dir + " end");
  return kSuccess;
}

// The upload address is required before the edits are looked at, so an item without one fails even
// when no picture was changed.
VelkResult SpaceWork::Pimpl::UploadPictures(UploadRun* run,
                                            const SpaceWorkItem& item) {
  const SpaceWorkPendingEdits& edits = run->edits;
  if (!item.has_upload_url()) {
    Log(5, "[SpaceWork][UploadPictures]Do not has upload url");
    return kNoUploadUrl;
  }
  const FileLimitRule rule = FileLimitRule::PreviewImage();
  if (edits.Has(kEditAdditionalPreviews)) {
    // Emptied first, so a repeated call does not append to the addresses of an earlier one. The
    // new addresses keep the order of the edit's list.
    run->uploaded_preview_urls.clear();
    for (size_t i = 0;
         i < edits.additional_previews.size() && i < kMaxAdditionalPreviews;
         ++i) {
      std::string address;
      if (VelkResult r = UploadOnePreview(run, edits.additional_previews[i],
                                          item, rule, &address);
          r != kSuccess) {
        Log(5, "[SpaceWork][UploadFiles]upload addtional preview failed");
        return r;
      }
      run->uploaded_preview_urls.push_back(address);
    }
  }
  // A preview that is to be removed needs no transfer.
  if (edits.Has(kEditPreview) && !edits.remove_preview) {
    if (VelkResult r = UploadOnePreview(run, edits.preview_path, item, rule,
                                        &run->uploaded_preview_url);
        r != kSuccess) {
      Log(5, "[SpaceWork][UploadFiles]upload preview failed");
      return r;
    }
  }
  return kSuccess;
}

// The checks run left to right and stop at the first that fails, so nothing is sent for a refused
// picture. The caller's address is set only after a successful upload.
VelkResult SpaceWork::Pimpl::UploadOnePreview(UploadRun* run,
                                              const std::string& local_path,
                                              const SpaceWorkItem& item,
                                              const FileLimitRule& rule,
                                              std::string* address) {
  std::string name;
  if (local_path.empty() || !FileLimit(rule, local_path, DescLog()) ||
      !std::filesystem::is_regular_file(local_path) ||
      !GenerateMd5Filename(local_path, &name)) {
    Log(5,
        "[SpaceWork][UploadFiles]addtional preview not allowed " + local_path);
    return kSpaceWorkFileRefused;
  }
  // Previews are the uploads made public, as the address handed back is built from download_url
  // without a signature. The upload itself goes to upload_url with the same name.
  if (VelkResult r = UploadOneFile(run, item.upload_url() + "previews/" + name,
                                   local_path, "", true);
      r != kSuccess) {
    Log(5, "[SpaceWork][UploadOnePreview]upload preview failed " + local_path);
    return r;
  }
  *address = item.download_url() + "previews/" + name;
  return kSuccess;
}

// Callers give either a source path or the content and leave the other empty. Success is told by a
// byte count other than zero, so an empty file would count as failed; this is why UploadDirInfo
// skips empty entries.
VelkResult SpaceWork::Pimpl::UploadOneFile(UploadRun* run,
                                           const std::string& destination,
                                           const std::string& source_path,
                                           const std::string& content,
                                           bool make_public) {
  ArcaUploadParam param;
  param.source_path = source_path;
  param.content = content;
  // Read anew for each file, so a ticket replaced during a long upload reaches the files that
  // follow.
  param.ticket = UploadTicket(*run);
  param.destination_url = destination;
  param.authority =
      make_public ? kArcaAuthorityPublicRead : kArcaAuthorityUnchanged;
  ArcaUploader uploader;
  // A weak reference, so the uploader's listener does not keep this object alive by itself.
  std::weak_ptr<ArcaListener> listener = weak_from_this();
  const uint64_t bytes =
      uploader.UploadFile(param, &run->cancel_requested, listener);
  // The finished file moves into the total and current_bytes restarts at zero, so it is not
  // counted in both. A failed transfer adds zero.
  run->finished_bytes += bytes;
  run->current_bytes = 0;
  if (bytes != 0) return kSuccess;
  const int32_t code = uploader.GetResultCode();
  // Only what a report may carry: hosts, not upload paths or signatures.
  sync_qos_.text2 = ArcaUrlForLog(uploader.GetResultString1());
  sync_qos_.text3 = ArcaUrlForLog(destination);
  sync_qos_.value13 = code;
  sync_qos_.text4 = ArcaReplyForLog(uploader.GetResultString2());
  // Turns the uploader's own code into a sync result: 15 becomes 13037 and 1 becomes 13005, for
  // example.
  return ConvertUploaderResult(code);
}

}  // namespace velk
