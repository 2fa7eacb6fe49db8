// The remote storage's handlers of finished storage-service requests, on the
// game's thread: together the state machine of the upload, the download and
// the status check. Each reads the reply, then posts the next request or
// ends the flow with its status.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/paths.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// These retcodes are answers rather than plain failures in some steps: OnCreateFileResp meets the
// first two by creating a folder, and OnCreateDirResp takes the last two as success.
constexpr int32_t kNoSuchPath = -45078;
constexpr int32_t kParentMissing = -45077;
constexpr int32_t kFolderExists = -45043;
constexpr int32_t kFolderBusy = -45018;

// A missing folder is a valid answer, since it means nothing is stored there yet; callers then
// look at the number of files. For example -45078 passes and -45018 does not.
bool ValidListing(int32_t retcode) {
  return retcode == 0 || retcode == kNoSuchPath || retcode == kParentMissing;
}

// Both slashes matter, because OnListDirSuccess compares the whole path with this string.
std::u16string LabelFolderPath() {
  return u"/" + Utf8ToWide(kStorageLabelFolder) + u"/";
}

// Takes the next name of a queue (its last element).
std::u16string TakeLast(std::vector<std::u16string>* queue) {
  // Calling back() on an empty vector is undefined, so callers test for empty first. Names leave
  // from the end: a queue of a, b, c is handled as c, b, a.
  std::u16string name = std::move(queue->back());
  queue->pop_back();
  return name;
}

// Copies the working copy's description over the game's, replacing it.
bool CopyDescription(const std::u16string& from, const std::u16string& to) {
  const std::string source = platform::WidePathToNative(from);
  const std::string target = platform::WidePathToNative(to);
  // The error_code overloads keep these calls from throwing. Errors of the preparing steps are
  // dropped, and the copy at the end decides the result.
  std::error_code ec;
  // A read-only target would make the overwrite fail, so the owner's write permission is added
  // first.
  if (fs::exists(target, ec)) {
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  // Copying onto a symlink would write into the file it points to, so the link is removed and a
  // plain file takes its place.
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
  ec.clear();
  fs::create_directories(fs::path(target).parent_path(), ec);
  ec.clear();
  return fs::copy_file(source, target, fs::copy_options::overwrite_existing,
                       ec) &&
         !ec;
}

}  // namespace

// A null elapsed_ms marks a step without a transfer: size and file are then ignored, and the
// record has two integers and one string. With it, the record has four integers and two strings,
// in this fixed order.
void VelkRemoteStorage::ReportStep(int32_t step, int32_t result,
                                   const uint32_t* elapsed_ms, uint64_t size,
                                   const std::u16string& file) {
  qos::QosRecord record;
  record.qos_id = VelkRemoteStorage::kRemoteStorageQosId;
  record.int_values = {step, result};
  // Two 64-bit numbers take at most 20 digits each, so with the separator and the terminator 42
  // bytes are enough.
  char ids[64];
  std::snprintf(ids, sizeof(ids), "%llu;%llu",
                static_cast<unsigned long long>(game_id_),
                static_cast<unsigned long long>(user_id_));
  record.str_values = {ids};
  if (elapsed_ms != nullptr) {
    record.int_values.push_back(static_cast<int32_t>(*elapsed_ms));
    // The low 32 bits of the size are what is kept: a file of 5368709120 bytes is reported as
    // 1073741824, and a size of 2147483648 shows up as a negative number.
    record.int_values.push_back(static_cast<int32_t>(size & 0xFFFFFFFFu));
    record.str_values.push_back(WideToUtf8(file));
  }
  if (outside_.report_qos) outside_.report_qos(record);
}

static uint32_t ElapsedSince(VelkRemoteStorage* storage, uint32_t start) {
  const uint32_t now =
      storage->outside().tick_ms ? storage->outside().tick_ms() : 0;
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives
  // 32.
  return now - start;
}

// This opens the upload. The version, the queue, the name check and the local copy are all settled
// here, before the first request that changes anything on the server, so a failure up to that
// point leaves the server as it was.
void VelkRemoteStorage::OnVersionQequestSuccess(
    const QueryVersionResponse* response, int32_t call_result) {
  ReportStep(5, call_result);
  // DoVersionRequest presets the number to 0, so 0 means the service gave no version. The null
  // test has to stay first, as the second test reads the reply.
  if (response == nullptr || response->version_number() == 0 ||
      call_result != 0) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnVersionQequestSuccess]resp is null or "
        "resp->version_number() == 0");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  const unsigned long long version = response->version_number();
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnVersionQequestSuccess]uVersion is %llu;", version);
  // One version stamps every file of this upload. DoFileCreate puts it in front of each server
  // name and refuses to run while it is empty.
  run_.m_strUploadVersion = std::to_string(version);
  // Files found by the last status check replace the queue and are used up here, so a later upload
  // does not send them again. changed_files_ keeps the full list, because TakeLast empties the
  // queue as the upload goes on.
  if (!compare_upload_files_.empty()) {
    run_.upload_files_ = compare_upload_files_;
    changed_files_ = run_.upload_files_;
    compare_upload_files_.clear();
  }
  // An empty queue is accepted when just the description is to be sent; it then becomes the first
  // and last file of the run.
  if (run_.upload_files_.empty() && !upload_description_only_) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnVersionQequestSuccess]upload_files_.size()==0");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  // Two names of one server name would overwrite each other's versions.
  std::set<std::string> server_names = {kDescriptionConfNameUtf8};
  // The set starts with the description's own server name, so a game file that encodes to that
  // name is refused as well. The check covers the whole queue before anything is sent.
  for (const std::u16string& name : run_.upload_files_) {
    if (!server_names.insert(EncodeServerName(name)).second) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::OnVersionQequestSuccess] %s shares its server "
          "name with another file",
          WideToUtf8(name).c_str());
      FireUploadFileEvent(kRemoteStorageUploadFailed);
      return;
    }
  }
  // DoFileCreate reads the files from copy_dir_, so this copy has to succeed before the first
  // create request. The end of a download makes the same call with the two folders swapped and
  // true as the flag.
  if (!CopyFiles(copy_dir_, GetLegacySaveFolder(), false)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnVersionQequestSuccess]CopyFiles fail!");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  // The description goes last, after the files it describes, and OnUploadSuccess takes its name as
  // the sign that the queue is done.
  run_.cur_upload_file_ = run_.upload_files_.empty()
                              ? std::u16string(kDescriptionConfName)
                              : TakeLast(&run_.upload_files_);
  // When the status check has already found storage on the server, the folder listings are
  // skipped; otherwise the walk starts at the root.
  if (server_dirs_exist_) {
    SetConnState(kRemoteStorageOpCreateFile);
  } else {
    run_.list_dir_path_ = u"/";
    SetConnState(kRemoteStorageOpListDir);
  }
  SendRequestFromList();
}

// The listed path decides the next step: the root leads to the file's folder, and the file's
// folder or the label folder leads to a create request. With the root present and a first file
// a.dat, the next path is /a.dat/; if that is missing, mode 2 creates the folder, and the file
// follows.
void VelkRemoteStorage::OnListDirSuccess(const ListResponse* response,
                                         int32_t call_result) {
  ReportStep(3, call_result);
  if (response == nullptr || call_result != 0) {
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnListDirSuccess] retcode is %d; retmsg = %s;",
      response->retcode(), response->retmsg().c_str());
  // Any other retcode counts as a missing folder, including the preset one. That is enough here,
  // because the create request that follows gets its own reply and ends the upload if the service
  // refuses.
  const bool exists = response->retcode() == 0;
  if (run_.list_dir_path_ == u"/") {
    if (exists) {
      run_.list_dir_path_ = u"/" + run_.cur_upload_file_ + u"/";
      SetConnState(kRemoteStorageOpListDir);
    } else {
      run_.dir_create_mode_ = 1;
      SetConnState(kRemoteStorageOpCreateDir);
    }
  } else if (run_.list_dir_path_ == LabelFolderPath()) {
    if (exists) {
      // Mode 2 makes DoFileCreate build the path of the label file, and OnCreateFileResp then ends
      // the upload instead of sending content.
      run_.file_create_mode_ = 2;
      SetConnState(kRemoteStorageOpCreateFile);
    } else {
      run_.dir_create_mode_ = 3;
      SetConnState(kRemoteStorageOpCreateDir);
    }
  } else if (run_.list_dir_path_ == u"/" + run_.cur_upload_file_ + u"/") {
    if (exists) {
      SetConnState(kRemoteStorageOpCreateFile);
    } else {
      run_.dir_create_mode_ = 2;
      SetConnState(kRemoteStorageOpCreateDir);
    }
  }
  // SetConnState has to come first, as it names the request that is posted here.
  SendRequestFromList();
}

void VelkRemoteStorage::OnCreateDirResp(const DirCreateResponse* response,
                                        int32_t call_result) {
  ReportStep(1, call_result);
  if (response == nullptr || call_result != 0) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnCreateDirResp]resp  is null");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnCreateDirResp]resp->retcode = %d;strRetmsg = %s",
      response->retcode(), response->retmsg().c_str());
  const int32_t retcode = response->retcode();
  // A folder that already exists or is busy serves as well as a new one, so creating it twice does
  // not end the upload.
  if (retcode != 0 && retcode != kFolderExists && retcode != kFolderBusy) {
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  // Modes form a chain: after the root (1) comes the file's own folder (2), which takes one more
  // create request. After the label folder (3) comes the label file, and after mode 2 the file
  // itself.
  if (run_.dir_create_mode_ == 1) {
    run_.dir_create_mode_ = 2;
    SetConnState(kRemoteStorageOpCreateDir);
  } else if (run_.dir_create_mode_ == 3) {
    run_.file_create_mode_ = 2;
    SetConnState(kRemoteStorageOpCreateFile);
  } else {
    SetConnState(kRemoteStorageOpCreateFile);
  }
  SendRequestFromList();
}

void VelkRemoteStorage::OnCreateFileResp(const FileCreateResponse* response,
                                         int32_t call_result) {
  ReportStep(2, call_result);
  if (response == nullptr || call_result != 0) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnCreateFileResp]resp  is null");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnCreateFileResp]resp->retcode = %d;strRetmsg = %s",
      response->retcode(), response->retmsg().c_str());
  // These values are copied into run_ because the next DoFileCreate clears the reply. They are
  // taken before the retcode is looked at, so their presence does not mean the file was created.
  run_.file_create_info_.check_key = response->check_key();
  run_.file_create_info_.server_name = response->server_name();
  run_.file_create_info_.server_port = response->server_port();
  run_.file_create_info_.sha = response->sha();
  const int32_t retcode = response->retcode();
  // A missing path is repaired, not reported: the file's folder is created and OnCreateDirResp
  // returns to the file. This matters when server_dirs_exist_ skipped the listings and a new file
  // has no folder yet.
  if (retcode == kNoSuchPath || retcode == kParentMissing) {
    run_.dir_create_mode_ = 2;
    SetConnState(kRemoteStorageOpCreateDir);
    SendRequestFromList();
    return;
  }
  if (retcode != 0) {
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  // The label carries no content of its own, so its creation is the last step and no transfer
  // follows. The game's description is replaced after the server has accepted everything, so an
  // upload that fails earlier leaves the old one in place.
  if (run_.file_create_mode_ == 2) {
    // The label file exists: the upload is complete.
    if (!CopyDescription(copy_dir_ + u"/" + kDescriptionConfName,
                         description_conf_path_)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::OnCreateFileResp]CopyFile DescriptFile fail");
      FireUploadFileEvent(kRemoteStorageUploadFailed);
      return;
    }
    FireUploadFileEvent(kRemoteStorageOk);
    return;
  }
  if (run_.cur_upload_file_ != kDescriptionConfName) {
    // The lookup uses find, so a name without an entry does not add an empty one. The new time
    // reaches the server because the description is written from local_files_ later, when its own
    // turn comes.
    auto entry = run_.local_files_.find(run_.cur_upload_file_);
    if (entry != run_.local_files_.end()) {
      entry->second.timestamp =
          Utf8ToWide(std::to_string(VelkUtils::Instance().GetTimeFromServer()));
    }
  }
  SetConnState(kRemoteStorageOpUploadFile);
  SendRequestFromList();
}

void VelkRemoteStorage::OnUploadSuccess(const UploadFileResponse* response,
                                        int32_t call_result) {
  // Time and result are reported before any check, so failed transfers are counted too.
  const uint32_t elapsed = ElapsedSince(this, upload_start_tick_);
  ReportStep(7, call_result, &elapsed, upload_total_size_,
             run_.cur_upload_file_);
  // Result 19 is tested ahead of the null reply, so that a file over the limit gets its own status
  // even when no reply came with it.
  if (call_result == 19) {
    FireUploadFileEvent(kRemoteStorageUploadTooBig);
    return;
  }
  if (response == nullptr) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnUploadSuccess]resp  is null.");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  if (call_result != 0) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnUploadSuccess]error_code  is %d.",
                    call_result);
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::OnUploadSuccess]resp->retcode = %d",
                  response->retcode());
  // The flag decides whether the file counts as uploaded; the retcode above is just logged.
  if (response->flag() != 1) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnUploadSuccess]resp->flag() != 1");
    FireUploadFileEvent(kRemoteStorageUploadFailed);
    return;
  }
  // For a queue of a and b the order is b, a, the description and then the label file. Each
  // finished upload picks the next one here, and an empty queue brings up the description.
  if (run_.cur_upload_file_ != kDescriptionConfName) {
    run_.cur_upload_file_ = run_.upload_files_.empty()
                                ? std::u16string(kDescriptionConfName)
                                : TakeLast(&run_.upload_files_);
    if (server_dirs_exist_) {
      SetConnState(kRemoteStorageOpCreateFile);
    } else {
      run_.list_dir_path_ = u"/" + run_.cur_upload_file_ + u"/";
      SetConnState(kRemoteStorageOpListDir);
    }
  } else {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::OnUploadSuccess]m_strCurUploadFile is "
        "descriptfile");
    // The flag is set when the status check found a file in the label folder, so the folder is
    // known to exist and need not be listed.
    if (listing_sign_folder_) {
      run_.file_create_mode_ = 2;
      SetConnState(kRemoteStorageOpCreateFile);
    } else {
      run_.list_dir_path_ = LabelFolderPath();
      SetConnState(kRemoteStorageOpListDir);
    }
  }
  SendRequestFromList();
}

void VelkRemoteStorage::OnListRequstSuccess(const ListResponse* response,
                                            int32_t call_result) {
  if (response == nullptr || call_result != 0) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::OnListRequstSuccess] resp is null");
    FireDownFileEvent(kRemoteStorageDownloadFailed);
    return;
  }
  // The old version is dropped first, so that a listing without files does not leave an earlier
  // one behind.
  run_.download_version_.clear();
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnListRequstSuccess] retcode is %d;retmsg = %s;",
      response->retcode(), response->retmsg().c_str());
  if (!ValidListing(response->retcode())) {
    FireDownFileEvent(kRemoteStorageDownloadFailed);
    return;
  }
  if (response->files_size() > 0) {
    // One item is enough, since DoListRequest asks for a single one.
    const FileItem& item = response->files(0);
    // The version is read back from the file's name, which DoFileCreate builds as the version, an
    // underscore and the server name. An empty result means the name carries none, and the
    // download cannot go on without it.
    run_.download_version_ = ServerVersionOfName(item.name());
    if (run_.download_version_.empty()) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::OnListRequstSuccess] download_version_.size");
      FireDownFileEvent(kRemoteStorageDownloadFailed);
      return;
    }
    // Differing sizes mean that the last upload stopped midway, and its description could be cut
    // short.
    if (item.file_size() != item.file_length()) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::OnListRequstSuccess] last upload file is not "
          "complete");
      FireDownFileEvent(kRemoteStorageDownloadFailed);
      return;
    }
    // The description is fetched first because it holds the size and version of each other file.
    run_.cur_download_file_ = kDescriptionConfName;
    run_.cur_downloadfile_size_ = item.file_length();
    SetConnState(kRemoteStorageOpDownLoadFile);
    SendRequestFromList();
    ReportStep(4, 0);
    return;
  }
  // With no label file, the description's own folder is tried. Changing curlist_dir_name_ keeps
  // this to one extra round, as the next empty listing falls through to the end.
  if (run_.curlist_dir_name_ == kStorageLabelFolder) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::OnListRequstSuccess] lable file not exist in "
        "srv,list descript file dir");
    run_.curlist_dir_name_ = kDescriptionConfNameUtf8;
    SetConnState(kRemoteStorageOpList);
    SendRequestFromList();
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnListRequstSuccess]svr has not storage file");
  // A server without any storage is a normal state, so the download ends as a success with nothing
  // fetched.
  FireDownFileEvent(kRemoteStorageOk);
}

namespace {

// The "size" and "version" of `name` in the working copy's description.
void DescribedFile(const std::u16string& ini_path, const std::u16string& name,
                   uint64_t* size, std::string* version) {
  // A name without an entry gives the size 0 and the version "0", because strtoull turns the empty
  // default into 0.
  IniFile ini;
  ini.Load(platform::WidePathToNative(ini_path));
  const std::string section = WideToUtf8(name);
  *size = std::strtoull(ini.GetString(section, "size", "", 260).c_str(),
                        nullptr, 10);
  *version = ini.GetString(section, "version", "0", 260);
}

}  // namespace

void VelkRemoteStorage::OnDownLoadSuccess(const DownLoadFileResponse* response,
                                          int32_t call_result) {
  // Result 9 is handled like 0 from here on, but it is not reported as a transfer.
  if (call_result != 9) {
    const uint32_t elapsed = ElapsedSince(this, download_start_tick_);
    ReportStep(8, call_result, &elapsed, run_.cur_downloadfile_size_,
               run_.cur_download_file_);
  }
  // A failure during a status check ends the check, which awaits its own
  // result rather than a download's.
  auto fail = [this] {
    // The flag is read before it is cleared, because it decides which event ends the flow, and
    // exactly one of the two may fire.
    const bool checking = run_.comparing_;
    run_.comparing_ = false;
    if (checking) {
      FireStatusCheckEvent(kRemoteStorageSyncError);
    } else {
      FireDownFileEvent(kRemoteStorageDownloadFailed);
    }
  };
  if (call_result != 0 && call_result != 9) {
    fail();
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnDownLoadSuccess]cur_downloadfile_size_ == "
      "%" PRIu64 ";",
      run_.cur_downloadfile_size_);
  // An empty file has no content to wait for, so a null reply is an error just when a size was
  // expected.
  if (run_.cur_downloadfile_size_ != 0 && response == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnDownLoadSuccess]DOWNLOADFILESUCCESS strData is "
        "null");
    fail();
    return;
  }
  if (response != nullptr) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::OnDownLoadSuccess]resp->retcode = %d;strRetmsg = "
        "%s",
        response->retcode(), response->retmsg().c_str());
  }
  const std::u16string working_description =
      copy_dir_ + u"/" + kDescriptionConfName;
  // A status check needs nothing but the server's description. The comparison fires the check's
  // event, so the method returns here and no game files are fetched.
  if (run_.comparing_) {
    CompareWithServerDescription();
    run_.comparing_ = false;
    return;
  }
  if (run_.cur_download_file_ == kDescriptionConfName) {
    LoadDescriptionFile(working_description, &run_.copy_files_);
    // As in the upload, the list left by the status check replaces the queue and is used up once,
    // with the full list kept in changed_files_.
    if (!compare_download_files_.empty()) {
      run_.download_files_ = compare_download_files_;
      changed_files_ = run_.download_files_;
      compare_download_files_.clear();
    }
    // If the client's files already match the new description, no transfer is needed and replacing
    // the game's description completes the download.
    if (CheckClientFile(working_description)) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage::OnDownLoadSuccess]CheckClientFile true");
      if (!CopyDescription(working_description, description_conf_path_)) {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage::OnDownLoadSuccess]CopyFile DescriptFile fail");
        FireDownFileEvent(kRemoteStorageDownloadFailed);
        return;
      }
      FireDownFileEvent(kRemoteStorageOk);
      return;
    }
  } else {
    // The description is written again after each file, before DescribedFile below reads the next
    // entry from it.
    SaveDescriptionFile(run_.copy_files_);
    if (run_.download_files_.empty()) {
      // The order matters: the copy runs just when the check has passed, so files that fail it are
      // not handed on.
      if (CheckFileMD5(working_description, copy_dir_ + u"/files") &&
          CopyFiles(GetLegacySaveFolder(), copy_dir_, true)) {
        VELK_LOGF_TRACE(
            "[VelkRemoteStorage::OnDownLoadSuccess]all file download success");
        FireDownFileEvent(kRemoteStorageOk);
      } else {
        FireDownFileEvent(kRemoteStorageDownloadFailed);
      }
      return;
    }
  }
  // Only the description's branch gets here with an empty queue; there is nothing to fetch, and
  // the download is complete.
  if (run_.download_files_.empty()) {
    FireDownFileEvent(kRemoteStorageOk);
    return;
  }
  run_.cur_download_file_ = TakeLast(&run_.download_files_);
  if (!IsStorageNameInsideFolder(run_.cur_download_file_)) {
    // A name of the server's description that would leave the folder.
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnDownLoadSuccess] %s leaves the working copy",
        WideToUtf8(run_.cur_download_file_).c_str());
    FireDownFileEvent(kRemoteStorageDownloadFailed);
    return;
  }
  // Each file has its own version, which may be older than the description's: a description of
  // version 12 can list a file last uploaded as version 9. Both values are therefore read anew for
  // every file.
  DescribedFile(working_description, run_.cur_download_file_,
                &run_.cur_downloadfile_size_, &run_.download_version_);
  SetConnState(kRemoteStorageOpDownLoadFile);
  SendRequestFromList();
}

void VelkRemoteStorage::OnCompareResult(const ListResponse* response,
                                        int32_t call_result) {
  if (response == nullptr || call_result != 0) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnCompareResult] retcode = %d, retmsg = %s;",
      response->retcode(), response->retmsg().c_str());
  if (!ValidListing(response->retcode())) {
    FireStatusCheckEvent(kRemoteStorageSyncError);
    return;
  }
  // The local changes are gathered before the server's answer is used, since they alone decide the
  // status when the server holds nothing.
  std::vector<std::u16string> sections;
  if (!ReadIniSectionNames(description_conf_path_, &sections)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::OnCompareResult] read description file failed");
    FireStatusCheckEvent(kRemoteStorageSyncError);
    return;
  }
  {
    IniFile ini;
    ini.Load(platform::WidePathToNative(description_conf_path_));
    for (const std::u16string& section : sections) {
      const std::string modify =
          ini.GetString(WideToUtf8(section), "modify", "0", 260);
      // A missing entry defaults to "0", and text that is not a number parses as 0, so both count
      // as unchanged.
      if (std::strtol(modify.c_str(), nullptr, 10) == 1) {
        changed_files_.push_back(section);
      }
    }
  }
  if (response->files_size() > 0) {
    // These flags let the next upload skip its folder listings. The label folder has a flag of its
    // own, because the file may have been found in the description's folder instead.
    server_dirs_exist_ = true;
    if (run_.curlist_dir_name_ == kStorageLabelFolder)
      listing_sign_folder_ = true;
    const FileItem& item = response->files(0);
    const std::string version = ServerVersionOfName(item.name());
    // Without a version there is nothing to compare with, so the check asks for an upload.
    if (version.empty()) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::OnCompareResult] strSvrVersion.size() == 0;");
      FireStatusCheckEvent(kRemoteStorageNeedUpload);
      return;
    }
    // The local flags no longer decide once a server description exists; the comparison with it
    // does.
    changed_files_.clear();
    LoadDescriptionFile(description_conf_path_, &server_files_);
    // The flag has to be set before the request is posted, as it makes OnDownLoadSuccess compare
    // the description instead of starting a real download.
    run_.comparing_ = true;
    run_.download_version_ = version;
    compared_version_ = version;
    run_.cur_download_file_ = kDescriptionConfName;
    run_.cur_downloadfile_size_ = item.file_length();
    SetConnState(kRemoteStorageOpDownLoadFile);
    SendRequestFromList();
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnCompareResult] stroage file is not in srv");
  if (!changed_files_.empty()) {
    // The list moves to compare_upload_files_, where OnVersionQequestSuccess picks it up as the
    // queue of the next upload and fills changed_files_ again.
    compare_upload_files_ = changed_files_;
    changed_files_.clear();
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::OnCompareResult]client has storage "
        "file\xEF\xBC\x8C"
        "and modify=1");
    FireStatusCheckEvent(kRemoteStorageNeedUpload);
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::OnCompareResult]client has storage "
      "file\xEF\xBC\x8C"
      "and modify=0");
  // Nothing on the server and nothing changed here means there is nothing to synchronise.
  FireStatusCheckEvent(kRemoteStorageOk);
}

}  // namespace velk
