// The storage helper's cloud files: the file operations of the game's
// interface and the quota query.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/critical_section.h"
#include "platform/debug_output.h"
#include "platform/exclusive_file.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/signal_safe_file.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/storage/storage_error.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_file.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help_pimpl.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

namespace velk {

namespace fs = std::filesystem;
namespace key = common_info_key;

// ---- Cloud files

namespace {

// The game's name as the description map keys it.
std::u16string DescribedName(const VelkString& file_name) {
  // Normalize first, widen second: the methods below that look up a description all go through
  // here, so differently written forms of one name that normalize alike reach the same record.
  return Utf8ToWide(NormalizeStorageFileName(file_name.c_str()));
}

}  // namespace

namespace {

// Opening and creating differ in the flag, the preset result and the
// method name in the log.
IVelkFile* OpenOrCreate(StorageXkqHelper* helper, const VelkString& file_name,
                        VelkResult* result, bool create) {
  const char* method = create ? "CreateFile" : "OpenFile";
  VelkResult preset = create ? kErrorCreateFileFailed : kErrorOpenFileFailed;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::%s]Input Param1: %s, Param2 is a "
      "Output Param",
      method, file_name.c_str());
  if (result != nullptr) *result = preset;
  // The raw name goes to the file object, not the described one. The reference made here passes to
  // the caller on success and is given up below on failure.
  auto* file = new VelkStorageFile(helper, file_name);
  if (file->Initialize(create) == kSuccess) {
    if (result != nullptr) *result = kSuccess;
    VELK_LOGF_TRACE("[VelkRemoteStorage][StorageXkqHelper::%s]%s Succeed",
                    method, method);
    return file;
  }
  // The system's reason, as the file found it, not the one it answered.
  VelkResult mapped = MapWin32ErrorToResult(file->last_system_error(), preset);
  // The code is read from the file before it is released, and the caller gets the same value that
  // goes to the log. With a null result the null return is the caller's sole sign of failure.
  if (result != nullptr) *result = mapped;
  VELK_LOGF_ERROR(
      "[VelkRemoteStorage][StorageXkqHelper::%s]velk_file->initialize "
      "failed,error:%d",
      method, static_cast<int>(mapped));
  // Last use of the object: whatever is needed from it, such as its system error, has to be taken
  // before this call.
  file->Release();
  VELK_LOGF_TRACE("[VelkRemoteStorage][StorageXkqHelper::%s]%s Failed", method,
                  method);
  return nullptr;
}

}  // namespace

// The caller owns the returned file and gives it back with Release; null means failure. The result
// pointer is optional.
IVelkFile* StorageXkqHelper::OpenFile(const VelkString& file_name,
                                      VelkResult* result) {
  return OpenOrCreate(this, file_name, result, false);
}

IVelkFile* StorageXkqHelper::CreateFile(const VelkString& file_name,
                                        VelkResult* result) {
  return OpenOrCreate(this, file_name, result, true);
}

// True needs two things to agree: a record in the description and an entry on the disk. A file
// that lies in the folder without a record is reported as absent, and so is a record whose file is
// gone.
bool StorageXkqHelper::IsFileExist(const VelkString& file_name) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] Input Param1: %s",
      file_name.c_str());
  bool exists = false;
  if (file_name.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] Input Param1 "
        "Sizeis 0 or Input Param1 is NULL");
  } else {
    std::u16string name = DescribedName(file_name);
    StorageFileDescription description;
    // The order matters: a name that leads out of the files folder stops here, before a lookup or
    // a disk path is made from it.
    if (!IsStorageNameInsideFolder(name) ||
        !GetFileDescription(&description, name)) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage][VelkStorageFile::initialize]file not int "
          "description file: %s;",
          file_name.c_str());
    } else {
      std::u16string full_path;
      GetFileFullPath(name, &full_path);
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][StorageXkqHelper::IsFileExist]full_path;{};",
          full_path);
      std::error_code code;
      // With an error code this overload doesn't throw. A file that is simply missing gives false
      // with the code clear, so the branch below sees just real failures, such as a folder that
      // may not be read.
      exists = fs::exists(StorageNativePath(full_path), code);
      if (code) {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] "
            "filesystem_error: %s",
            code.message().c_str());
        exists = false;
      }
    }
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::IsFileExist] IsFileExist:%d",
      exists ? 1 : 0);
  return exists;
}

// Names are added to whatever the array already holds; it isn't cleared here. After a false for
// lack of room it may hold part of the listing, so the caller shouldn't use it as complete.
bool StorageXkqHelper::ListFiles(VelkArray<VelkString>* file_names) {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::ListFiles]Param1 is a Output "
      "Param");
  if (file_names == nullptr) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::ListFiles] Input Param is NULL");
    return false;
  }
  // The path itself serves the log alone; the call is made for its answer, since without a root
  // folder there is nothing to list.
  std::u16string root;
  if (!pimpl_->GetStorageRootPath(&root)) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::ListFiles] Root Path Not "
        "Exist:{}",
        root);
    return false;
  }
  if (!pimpl_->AppendListedFiles(file_names)) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::ListFiles] no room for the "
        "names");
    return false;
  }
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::ListFiles]ListFiles Succeed");
  return true;
}

uint32_t StorageXkqHelper::GetFileCount() {
  VELK_LOG_TRACE("[VelkRemoteStorage] [StorageXkqHelper::GetFileCount]Call");
  std::u16string root;
  // A root that is missing and can't be made counts as zero files rather than as an error, which
  // matches GetFileNameAndSize refusing each index in that case.
  uint32_t count =
      pimpl_->GetStorageRootPath(&root) ? pimpl_->ListedFileCount() : 0;
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::GetFileCount] Count=:%u", count);
  return count;
}

// The index follows the order of the listing as it stands at this call. Adding or removing a file
// between two calls can shift later entries, so a loop that removes files while it counts upwards
// would skip some.
VelkResult StorageXkqHelper::GetFileNameAndSize(uint32_t index,
                                                VelkString* file_name,
                                                uint64_t* file_size) {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::GetFileNameAndSize] Call");
  if (file_name == nullptr || file_size == nullptr) {
    VELK_LOG_TRACE(
        "[VelkRemoteStorage] [StorageXkqHelper::GetFileNameAndSize] file_name "
        "or file_size is NULL");
    return kErrorInvalidParam;
  }
  // A game lists a folder by index, so this is one look-up and one stat of
  // the file; without a root folder nothing is listed.
  std::u16string root;
  VelkString name;
  // Short-circuit keeps the listing untouched when there is no root. Both cases give the
  // out-of-range result, and neither output has been written yet.
  if (!pimpl_->GetStorageRootPath(&root) ||
      !pimpl_->ListedFileAt(index, &name)) {
    VELK_LOG_TRACE(
        "[VelkRemoteStorage] [StorageXkqHelper::GetFileNameAndSize]index out "
        "of range");
    return kErrorFileQueryIndexOutofRange;
  }
  *file_name = name;
  if (file_name->size() == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileNameAndSize]file_name."
        "size() == 0;");
    return kErrorFileNotFound;
  }
  // Nothing is put between the root and the subfolder, so the root has to end in a separator
  // already.
  std::u16string full_path = root + u"files\\" + Utf8ToWide(name.c_str());
  // One stat: the size of anything but a regular file is an error.
  std::error_code code;
  uint64_t size = fs::file_size(StorageNativePath(full_path), code);
  // On error file_size yields the largest unsigned value, so the code is checked before the size
  // is stored. The name has been written by then, while the caller's size stays as it was.
  if (code) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileNameAndSize]"
        "GetFileAttributesExW: {} failed; getlastError = {};",
        full_path, platform::Win32ErrorOfErrno(code.value()));
    return kFailure;
  }
  *file_size = size;
  return kSuccess;
}

// The file goes first, then its blocks, then the record, then the document is saved. Any failure
// returns before the last two steps, so the record stays until everything it names has been
// deleted.
VelkResult StorageXkqHelper::RemoveFile(const VelkString& file_name) {
  std::u16string name = DescribedName(file_name);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::RemoveFile]Param1 is a input "
      "Param, %s",
      file_name.c_str());
  StorageFileDescription description;
  if (!IsStorageNameInsideFolder(name) ||
      !GetFileDescription(&description, name)) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage]RemoveFile,file does not exist in the description "
        "file,file_name=%s",
        file_name.c_str());
    return kErrorFileNotFound;
  }
  // Logs the result and hands the same value back, so each later exit is a single return
  // statement.
  auto fail = [&](VelkResult result) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage]RemoveFile,failed with %lu ,file_name=%s",
        static_cast<unsigned long>(result), file_name.c_str());
    return result;
  };
  if (file_name.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::FileDelete] file_name_.size() "
        "== 0;");
    return fail(kErrorFileNotFound);
  }
  std::u16string full_path;
  GetFileFullPath(name, &full_path);
  fs::path native = StorageNativePath(full_path);
  std::error_code code;
  fs::file_status status = fs::status(native, code);
  // False for a missing file and also for one whose status couldn't be read. The code tells the
  // two apart where it is set; where it is clear, the plain file-not-found number stands in for
  // it.
  if (!fs::exists(status)) {
    uint32_t error = code ? platform::Win32ErrorOfErrno(code.value())
                          : platform::kWin32FileNotFound;
    return fail(MapWin32ErrorToResult(error, kErrorFileNotFound));
  }
  // Only files go: a folder of the files folder is never taken for one.
  auto delete_file = [&](const fs::path& path, const std::u16string& shown) {
    std::error_code removed;
    // The folder test comes first because remove would also take an empty folder. Remove returns
    // false, too, when nothing was there, so a file that vanished since the status check counts as
    // a failure.
    if (fs::is_directory(path, removed) || !fs::remove(path, removed)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage]RemoveFile,DeleteFileW failed with %lu "
          ",file_name=%s",
          static_cast<unsigned long>(
              platform::Win32ErrorOfErrno(removed.value())),
          WideToUtf8(shown).c_str());
      return false;
    }
    return true;
  };
  if (!delete_file(native, name)) return fail(kErrorFileDelete);
  // Blocks are separate files named by the record and resolved against the same folder as the main
  // file. A record without blocks skips the loop.
  for (const StorageFileBlock& block : description.file_blocks) {
    std::u16string block_path;
    GetFileFullPath(block.file_name, &block_path);
    fs::path block_native = StorageNativePath(block_path);
    std::error_code block_code;
    if (!fs::exists(fs::status(block_native, block_code))) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage]RemoveFile,GetFileAttributesW failed with %lu "
          ",file_name=%s",
          static_cast<unsigned long>(
              block_code ? platform::Win32ErrorOfErrno(block_code.value())
                         : platform::kWin32FileNotFound),
          WideToUtf8(block.file_name).c_str());
      // A missing block fails the whole removal, with the delete error rather than file-not-found,
      // and the blocks after it are not tried.
      return fail(kErrorFileDelete);
    }
    if (!delete_file(block_native, block.file_name)) {
      return fail(kErrorFileDelete);
    }
  }
  // The record must leave the map before the save, or the saved document would still list the
  // file.
  RemoveFileDescription(name);
  SaveLocalDescriptionJsonFile();
  return kSuccess;
}

bool StorageXkqHelper::IsFileSyncedToCloud(const VelkString& file_name) {
  std::u16string root;
  GetStorageRootPath(&root);
  // The folder is tested directly instead of through the answer of the call above, so the path has
  // to be filled in for the test to pass.
  if (!IsDirectory(root)) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::FilePersisted]Root Path Not "
        "Exist:{}",
        root);
    return false;
  }
  StorageFileDescription description;
  if (!GetFileDescription(&description, DescribedName(file_name))) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::IsFileSyncedToCloud]"
        "IsFileSyncedToCloudCan't find file,%s",
        file_name.c_str());
    return false;
  }
  // The flag is text and is compared as such: anything other than exactly "0", an empty value
  // included, counts as not synced.
  if (description.modify != u"0") return false;
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::FilePersisted]FilePersisted true");
  return true;
}

VelkResult StorageXkqHelper::GetFileTimestamp(const VelkString& file_name,
                                              uint64_t* time_stamp) {
  std::u16string name = DescribedName(file_name);
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::GetFileTimestamp]Call, "
      "file_name:%s",
      file_name.c_str());
  if (time_stamp == nullptr) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileTimestamp]time_stamp is "
        "NULL,file_name:%s",
        file_name.c_str());
    return kFailure;
  }
  StorageFileDescription description;
  if (!GetFileDescription(&description, name)) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][StorageXkqHelper::GetFileTimestamp]"
        "GetFileTimestampCan't find file,%s",
        file_name.c_str());
    return kFailure;
  }
  // The record keeps the timestamp as text. Zero is the starting value, so text for which the
  // conversion stores nothing is reported as 0 with success.
  uint64_t value = 0;
  StringToNumber(WideToUtf8(description.timestamp), &value);
  VELK_LOGF_TRACE(
      "[StorageXkqHelper]GetFileTimestamp,timestamp=%llu,file_name=%s",
      static_cast<unsigned long long>(value), file_name.c_str());
  *time_stamp = value;
  return kSuccess;
}

VelkResult StorageXkqHelper::SetSyncFileOption(
    const VelkString& file_name, const VelkSyncFileOption& option) {
  std::u16string name = DescribedName(file_name);
  VELK_LOGF_TRACE("[StorageXkqHelper]SetSyncFileOption Call,file_name=%s",
                  file_name.c_str());
  StorageFileDescription description;
  if (!GetFileDescription(&description, name)) {
    VELK_LOGF_TRACE(
        "[StorageXkqHelper]SetSyncFileOption,file does not exist in the "
        "description file,file_name=%s",
        file_name.c_str());
    return kFailure;
  }
  // The record is a local copy, so the change takes effect only through the set that follows, and
  // the save must come after that. The option is negative: true is stored as "1" and means the
  // file is not uploaded.
  description.no_upload = option.sync_file_not_to_remote ? u"1" : u"0";
  SetFileDescription(description);
  SaveLocalDescriptionJsonFile();
  return kSuccess;
}

// ---- Quota

VelkResult StorageXkqHelper::AsyncQueryQuota() {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage] [StorageXkqHelper::AsyncQueryQuota] Call");
  // Refused before a task is posted, so no event follows and the return value is the whole answer.
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncQueryQuota]Failed, "
        "Offlinemode");
    return kErrorOfflineMode;
  }
  // The folder is taken here, so the task needs nothing of the helper.
  std::u16string files_folder;
  GetFileFullPath(u"", &files_folder);
  // The folder is captured by value because the task may run after this method has returned.
  // Success here means only that the task was posted; the figures arrive with the event that
  // DoQueryQuota fires.
  AsyncPostTask([files_folder] { DoQueryQuota(files_folder); }, nullptr);
  return kSuccess;
}

// Adds up the regular files below the folder, subfolders included, and sends the outcome as an
// event. Errors end in the event as well, since there is no caller waiting for a return value.
void StorageXkqHelper::DoQueryQuota(const std::u16string& files_folder) {
  VELK_LOG_TRACE("[VelkRemoteStorage] [StorageXkqHelper::DoQueryQuota] Call");
  CommonInfo& info = CommonInfo::Instance();
  auto* event = new velk_event::AsyncQueryQuotaResult();
  event->velk_id = info.GetLongValue(key::kVelkId);
  event->game_id = info.GetLongValue(key::kGameId);
  event->result = kSuccess;
  // File sizes are summed in bytes, so the setting is scaled to match: a stored 2048 becomes
  // 2,097,152 bytes.
  event->total_quota = info.GetLongValue(key::kCloudQuota) * 1024;
  event->available_quota = 0;
  uint64_t used = 0;
  // The iterator's constructor and its steps in the loop can throw. Catching here makes sure the
  // event below is still fired.
  try {
    fs::path folder = StorageNativePath(files_folder);
    std::error_code code;
    // A folder that doesn't exist yet leaves the sum at zero, so the full quota is reported as
    // available.
    if (fs::is_directory(folder, code)) {
      for (const fs::directory_entry& entry :
           fs::recursive_directory_iterator(folder)) {
        // A code per entry keeps one unreadable or just deleted file from ending the walk; it is
        // left out of the sum. The check before adding matters, as a failed size is the largest
        // unsigned value and would wrap the total.
        std::error_code entry_code;
        if (entry.is_regular_file(entry_code)) {
          uint64_t size = entry.file_size(entry_code);
          if (!entry_code) used += size;
        }
      }
    }
  } catch (const std::exception& e) {
    VELK_LOGF_ERROR("[StorageXkqHelper::DoQueryQuota] filesystem_error: %s",
                    e.what());
    // A partial sum is dropped, so a walk that broke off reports the whole quota as available.
    used = 0;
  }
  // The values are unsigned, so comparing first keeps the subtraction from wrapping. With a total
  // of 1,024,000 bytes, 1,000,000 used leaves 24,000 and exactly 1,024,000 leaves 0 with success;
  // one byte more keeps the preset 0 and turns the result into quota exceeded.
  if (used <= event->total_quota) {
    event->available_quota = event->total_quota - used;
  } else {
    event->result = kErrorQuotaExceeded;
  }
  // Fired last, once every field is set, and the event isn't touched here afterwards.
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

}  // namespace velk
