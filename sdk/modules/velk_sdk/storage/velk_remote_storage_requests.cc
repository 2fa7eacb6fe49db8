// The remote storage's storage-service requests that manage folders, files
// and versions. Each runs on the storage's serial queue and ends with one
// 210024 event carrying its result and its reply member.
#include <google/protobuf/text_format.h>

#include <array>

#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_transfer.h"

namespace velk {
namespace {

// A protobuf number defaults to 0, which the handlers read as success. Presetting another value
// keeps a reply that was not filled in from passing for one.
constexpr int32_t kPresetRetcode = -1000;

// One line of protobuf text; only the stamp's ids are in a request.
std::string OneLine(const google::protobuf::Message& message) {
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(message, &text);
  return text;
}

// The error code is dropped; callers learn whether the call went through and get the HTTP status
// for their log.
bool Call(const char* method, const google::protobuf::MessageLite& request,
          google::protobuf::MessageLite* response, int* http_status) {
  int error_code = 0;
  return remote_storage::ServiceCall()(method, request, response, http_status,
                                       &error_code);
}

}  // namespace

std::string VelkRemoteStorage::EncodeServerName(const std::u16string& name) {
  // The namespace has to be spelled out: the plain name would find this member first and call
  // itself without end.
  return velk::EncodeServerName(name);
}

void VelkRemoteStorage::DoListRequest() {
  run_.download_version_.clear();
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoListRequest]curlist_dir_name_ = %s;",
                  run_.curlist_dir_name_.c_str());
  ListRequest request;
  remote_storage::StampFor(user_id_, game_id_, request.mutable_stamp());
  // This name is already UTF-8 and is sent as it stands, unlike list_dir_path_, which DolistDir
  // has to convert.
  request.set_dirpath(run_.curlist_dir_name_);
  request.set_count(1);
  request.set_order(true);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::DoListRequest] invoke  before, request:%s.",
      OneLine(request).c_str());
  // The reply member is shared with DolistDir, so items of an earlier listing must go before the
  // call.
  list_resp_.Clear();
  int http_status = 0;
  const bool ok =
      Call("StorageServer.List", request, &list_resp_, &http_status);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::DoListRequest] invoke  after, response:%s.",
      OneLine(list_resp_).c_str());
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoListRequest]retcode:%d; retMsg:%s",
                  list_resp_.retcode(), list_resp_.retmsg().c_str());
  // The call result tells whether the call went through; the service's own verdict is the retcode
  // in the reply. Handlers therefore test the call result first.
  FireSyncOperation(kRemoteStorageOpList, ok ? 0 : 1, &list_resp_);
}

void VelkRemoteStorage::DolistDir() {
  list_resp_.Clear();
  list_resp_.set_retcode(kPresetRetcode);
  ListRequest request;
  remote_storage::StampFor(user_id_, game_id_, request.mutable_stamp());
  request.set_dirpath(WideToUtf8(run_.list_dir_path_));
  // The handler of this listing looks at the retcode alone, to learn whether the folder exists, so
  // the number of items has no bearing on the flow.
  request.set_count(10);
  request.set_order(true);
  int http_status = 0;
  const bool ok =
      Call("StorageServer.List", request, &list_resp_, &http_status);
  if (ok) {
    VELK_LOGF_TRACE("[VelkRemoteStorage::DolistDir] invoke is Success!");
  } else {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DolistDir] invoke is Fail:%d;",
                    http_status);
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::DolistDir]retcode:%d; retMsg:%s",
                  list_resp_.retcode(), list_resp_.retmsg().c_str());
  // Each request reports its own number when the call fails: 31 here, 14 for the version, 16 for a
  // folder and 17 for a file. ReportStep passes them on, so the failing step can be recognised.
  FireSyncOperation(kRemoteStorageOpListDir, ok ? 0 : 31, &list_resp_);
}

void VelkRemoteStorage::DoVersionRequest() {
  // Clearing the version first means that DoFileCreate refuses to run on an earlier upload's
  // version if this query fails.
  run_.m_strUploadVersion.clear();
  version_resp_.Clear();
  version_resp_.set_version_number(0);
  QueryVersionRequest request;
  remote_storage::StampFor(user_id_, game_id_, request.mutable_stamp());
  int http_status = 0;
  const bool ok =
      Call("StorageServer.QueryVersion", request, &version_resp_, &http_status);
  if (!ok) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoVersionRequest] invoke is Fail:%d;",
                    http_status);
  }
  FireSyncOperation(kRemoteStorageOpQueryVersion, ok ? 0 : 14, &version_resp_);
}

void VelkRemoteStorage::DoDirCreate() {
  dir_create_resp_.Clear();
  dir_create_resp_.set_retcode(kPresetRetcode);
  // The test covers all three modes, although just the last branch uses the name. The event is
  // fired even though nothing was sent, because the flow advances on it.
  if (run_.cur_upload_file_.empty()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoDirCreate] cur_upload_file_ is empty!");
    FireSyncOperation(kRemoteStorageOpCreateDir, 16, &dir_create_resp_);
    return;
  }
  std::string path;
  // Mode 1 creates the root, 3 the label folder, and any other value the folder of the current
  // file: a file whose server name is a gets /a/.
  if (run_.dir_create_mode_ == 1) {
    path = "/";
  } else if (run_.dir_create_mode_ == 3) {
    path = std::string("/") + kStorageLabelFolder + "/";
  } else {
    path = "/" + EncodeServerName(run_.cur_upload_file_) + "/";
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoDirCreate] req.set_path:%s",
                  path.c_str());
  DirCreateRequest request;
  remote_storage::StampFor(user_id_, game_id_, request.mutable_stamp());
  request.set_path(path);
  // An existing folder is kept as it is; OnCreateDirResp accepts the retcode that reports it.
  request.set_to_over_write(false);
  int http_status = 0;
  const bool ok =
      Call("StorageServer.CreateDir", request, &dir_create_resp_, &http_status);
  if (!ok) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoDirCreate] invoke  is Fail:%d;",
                    http_status);
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoDirCreate]retcode:%d;retMsg:%s",
                  dir_create_resp_.retcode(),
                  dir_create_resp_.retmsg().c_str());
  FireSyncOperation(kRemoteStorageOpCreateDir, ok ? 0 : 16, &dir_create_resp_);
}

void VelkRemoteStorage::DoFileCreate() {
  file_create_resp_.Clear();
  file_create_resp_.set_retcode(kPresetRetcode);
  // Every exit goes through this lambda, so each path fires the event once and the upload is not
  // left waiting.
  auto end = [this](int32_t result) {
    VELK_LOGF_TRACE("[VelkRemoteStorage::DoFileCreate]retcode:%d;retMsg:%s",
                    file_create_resp_.retcode(),
                    file_create_resp_.retmsg().c_str());
    FireSyncOperation(kRemoteStorageOpCreateFile, result, &file_create_resp_);
  };
  if (run_.cur_upload_file_.empty() || run_.m_strUploadVersion.empty()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoFileCreate] cur_upload_file_ length:%zu, "
        "m_strUploadVersion length:%zu",
        run_.cur_upload_file_.size(), run_.m_strUploadVersion.size());
    end(17);
    return;
  }
  // The description has a fixed name and lies outside the files folder, so it is exempt from the
  // check made on game file names.
  const bool description = run_.cur_upload_file_ == kDescriptionConfName;
  if (!description && !IsStorageNameInsideFolder(run_.cur_upload_file_)) {
    VELK_LOGF_ERROR(
        "VelkRemoteStorage::DoFileCreate]filesystem_error: %s leaves the "
        "working copy",
        WideToUtf8(run_.cur_upload_file_).c_str());
    end(17);
    return;
  }
  const std::string server_name = EncodeServerName(run_.cur_upload_file_);
  // With version 12 and server name a, the path is /a/12_a. In mode 2 the current file is still
  // the description, so the label folder receives a file named after the version and the
  // description.
  const std::string path = run_.file_create_mode_ == 2
                               ? std::string("/") + kStorageLabelFolder + "/" +
                                     run_.m_strUploadVersion + "_" + server_name
                               : "/" + server_name + "/" +
                                     run_.m_strUploadVersion + "_" +
                                     server_name;
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoFileCreate]req.set_path(%s)",
                  path.c_str());
  // The description sent is the one written now.
  if (description) {
    // This has to come before the size and digest below, which are taken from the written file.
    // Earlier files have updated local_files_ by now, which is why the description is sent after
    // them.
    SaveDescriptionFile(run_.local_files_);
  } else {
    UpdateDescriptionEntry(run_.cur_upload_file_, &run_.local_files_);
  }
  // The description sits at the top of the working copy, the game's files in its files folder.
  const std::u16string local =
      description ? copy_dir_ + u"/" + kDescriptionConfName
                  : copy_dir_ + u"/files/" + run_.cur_upload_file_;
  uint64_t size = 0;
  // A file that cannot be measured ends the step before anything is registered on the server.
  if (!CalculateFileSize(local, &size)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoFileCreate] m_strCurUploadFile:%s is not exsit",
        WideToUtf8(local).c_str());
    end(17);
    return;
  }
  // A digest of zeros would register content the upload cannot match.
  std::array<uint8_t, 20> sha{};
  if (!GetFileSha(local, &sha)) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoFileCreate] GetFileSha false");
    end(17);
    return;
  }
  FileCreateRequest request;
  remote_storage::StampFor(user_id_, game_id_, request.mutable_stamp());
  request.set_path(path);
  // The digest travels as 20 raw bytes, not as hex text. The length is passed explicitly because a
  // zero byte inside would otherwise cut the string short.
  request.set_sha(
      std::string(reinterpret_cast<const char*>(sha.data()), sha.size()));
  request.set_file_size(size);
  // Each version has a path of its own, so a new upload does not need to replace an earlier file.
  request.set_to_over_write(false);
  request.set_auto_finish(true);
  int http_status = 0;
  const bool ok = Call("StorageServer.CreateFile", request, &file_create_resp_,
                       &http_status);
  if (ok) {
    VELK_LOGF_TRACE("[VelkRemoteStorage::DoFileCreate] invoke  is Success!");
  } else {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoFileCreate] invoke  is Fail:%d",
                    http_status);
  }
  end(ok ? 0 : 17);
}

}  // namespace velk
