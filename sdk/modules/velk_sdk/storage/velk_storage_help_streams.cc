// The storage helper's stream-file operations that run as tasks: listing the
// stream files of the player's storage by pattern and page, renaming and
// deleting them (events 6005, 6006 and 6007).
#include <regex>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/storage/storage_error.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_object.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help_pimpl.h"

namespace velk {
namespace {

// A name that holds this text anywhere is left out of the listing and of its total.
constexpr char kTempMarker[] = "velk_streamfile_tmp_";
// These two codes tell which operation could not open its file. They are returned by the starting
// call itself, and no event follows them.
constexpr VelkResult kErrorDeleteOpenFailed = static_cast<VelkResult>(1016);
constexpr VelkResult kErrorRenameOpenFailed = static_cast<VelkResult>(1017);

// Both fields are set here, so a rename or delete does not depend on the option's defaults.
VelkStreamFileOption PlainOpen() {
  VelkStreamFileOption option;
  option.unavaliabe_when_new_file_writing = false;
  option.open_type = 0;
  return option;
}

// The start the rename and delete share: offline refuses; otherwise the
// task holds one use of the file, opened to read.
VelkResult OpenForStreamTask(StorageXkqHelper& helper, const char* operation,
                             const VelkString& file_name,
                             VelkResult open_failed,
                             VelkStorageStreamFile** file) {
  // Checked before the open, so an offline call takes no use of the file and has nothing to give
  // back.
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::%s]Failed, Offlinemode",
        operation);
    return kErrorOfflineMode;
  }
  *file = static_cast<VelkStorageStreamFile*>(
      helper.OpenStreamFile(file_name, PlainOpen(), nullptr));
  if (*file == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::%s]OpenStreamFile "
        "Failed,filename:%s",
        operation, file_name.c_str());
    return open_failed;
  }
  // The caller now owns one use of *file. DoRenameImpl and DoDeleteImpl give it back with Release
  // once their event is fired.
  return kSuccess;
}

}  // namespace

// Reads the size from the file's record, where it is kept as text. "300" gives 300; an empty text,
// "-1" or "12a" returns false and leaves *size as it was.
bool StorageXkqHelper::Pimpl::GetDescribedFileSize(const std::string& file_name,
                                                   uint64_t* size) {
  StorageFileDescription description;
  if (!GetFileDescription(&description, Utf8ToWide(file_name))) return false;
  const std::string text = WideToUtf8(description.size);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *size = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Checks the state and the ids, then queues the listing. A refusal is told by the returned code
// alone; once kSuccess is returned, the outcome comes in an event from DoListStreamFileImpl. The
// order of the checks decides the code when several apply: offline wins over the app's switch, and
// that over the player's.
VelkResult StorageXkqHelper::AsyncListStreamFiles(
    const VelkString& contents, const VelkListStreamFileOption& option,
    const VelkString& user_data) {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::AsyncListStreamFiles] Call");
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncListStreamFiles]Failed, "
        "Offlinemode");
    return kErrorOfflineMode;
  }
  if (!IsCloudStorageEnabledForApp()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncListStreamFiles]"
        "IsCloudStorageEnabledForApp false");
    return kErrorCloudStorageOffForApp;
  }
  if (!IsCloudStorageEnabledForPlayer()) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncListStreamFiles]"
        "IsCloudStorageEnabledForPlayer false");
    return kErrorCloudStorageOffForPlayer;
  }
  CommonInfo& info = CommonInfo::Instance();
  UserSpaceRequiredDatas record;
  record.velk_id = info.GetLongValue(common_info_key::kVelkId);
  if (record.velk_id == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncListStreamFiles] velk id "
        "0");
    return kFailure;
  }
  record.game_id = info.GetLongValue(common_info_key::kGameId);
  if (record.game_id == 0) {
    VELK_LOG_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::AsyncListStreamFiles] game id "
        "0");
    return kFailure;
  }
  record.user_data_path =
      WideToUtf8(info.GetWStringValue(common_info_key::kUserDataPath)) +
      "\\cloud_storage";
  // Shared, because the task runs after this call has returned and still needs the handle.
  auto handle = std::make_shared<VelkArcaObject>(record, std::string(),
                                                 GetStorageID(record.game_id));
  const std::string pattern(contents.c_str(), contents.size());
  // The task captures copies and no pointer to the helper, so the listing does not depend on the
  // helper still being there.
  AsyncPostQueuedTask(
      [handle, pattern, option, user_data] {
        DoListStreamFileImpl(handle, pattern, option, user_data);
      },
      handle, 0);
  return kSuccess;
}

// Walks the store's entries, keeps the names that match, and puts the asked page of them into one
// event. That event is fired on the failing path too, so the game gets an answer to each queued
// listing.
void StorageXkqHelper::DoListStreamFileImpl(
    std::shared_ptr<VelkArcaObject> handle, const std::string& pattern,
    const VelkListStreamFileOption& option, const VelkString& user_data) {
  std::string expression = pattern;
  // Only the star is translated; the rest is read as an expression. "*.sav" becomes ".*.sav",
  // which also matches "dir/d.sav", and in "sav?e1.sav" the question mark makes the "v" optional.
  ReplaceAll(expression, "*", ".*");
  std::vector<VelkArcaObject> entries;
  const int32_t code = handle->List(&entries);
  auto* event = new velk_event::AsyncListFileResult();
  // The request's own values are echoed, so the game can tell which page this answer belongs to.
  event->user_data = user_data;
  event->start_index = option.start_index;
  event->try_list_file_num = option.num_files;
  event->all_file_num = 0;
  if (code != kArcaOk) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::DoListStreamFileImpl] List "
        "File Failed.error:%d",
        code);
    event->result = kFailure;
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
    return;
  }
  // Compiled once for the whole listing; a pattern that is no expression
  // fails every name alike.
  std::regex matcher;
  // A bad pattern does not end the task. The walk goes on, logs each name it reaches, and the
  // event still reports kSuccess with an empty list and a total of 0.
  bool compiled = true;
  try {
    matcher = std::regex(expression, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    compiled = false;
  }
  // Counts the matches seen so far, including those before and after the page.
  uint32_t count = 0;
  // By index, and with the size read anew each round, because folders append their contents to
  // this same vector. That may move its storage, which would break iterators. It also places a
  // folder's files after the entries already waiting: "dir/d.sav" comes after the top-level names.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].GetStateFlag()) {
      std::vector<VelkArcaObject> inner;
      // A folder that cannot be listed is passed over; the rest of the listing still succeeds.
      if (entries[i].List(&inner) == kArcaOk) {
        for (auto& e : inner) entries.push_back(std::move(e));
      }
      continue;
    }
    std::string name = entries[i].GetName();
    // The match covers the whole name, so a leading slash would defeat a pattern such as
    // "save1.sav".
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name.find(kTempMarker) != std::string::npos) continue;
    bool matched = false;
    bool failed = !compiled;
    if (compiled) {
      try {
        // Matching can throw as well as compiling. The exception is caught per name, so one
        // failing name does not lose the others.
        matched = std::regex_match(name, matcher);
      } catch (const std::regex_error&) {
        failed = true;
      }
    }
    if (failed) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][StorageXkqHelper::DoListStreamFileImpl] List "
          "File Failedmatch failed.filename:%s,pattern:%s",
          name.c_str(), expression.c_str());
      continue;
    }
    if (!matched) continue;
    // UINT32_MAX asks for all matches from the start index on. Added to a start of 2 it would wrap
    // to 1 and leave the page empty, hence the separate test.
    const bool unlimited = option.num_files == UINT32_MAX;
    // With start 2 and number 2, the matches counted 2 and 3 are taken, which are the third and
    // the fourth.
    if (count >= option.start_index &&
        (unlimited || count < static_cast<uint32_t>(option.start_index +
                                                    option.num_files))) {
      VelkStreamFileInfo info;
      info.filename = VelkString(name.c_str());
      uint64_t size = 0;
      // A file whose size cannot be read is still listed, with size 0. Only files of the page are
      // asked for their size.
      if (entries[i].Stat(&size) != kArcaOk) size = 0;
      info.file_size = size;
      event->file_list.push_back(info);
    }
    ++count;
    // The total of all matches rather than the page's length, so a game can work out how many
    // pages there are.
    event->all_file_num = count;
  }
  event->result = kSuccess;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// Opens the file during the call, so a file that does not open is reported at once with the
// rename's own code. The rename itself runs in the queued task and ends in an event.
VelkResult StorageXkqHelper::AsyncRenameStreamFile(
    const VelkString& file_name, const VelkString& new_file_name,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::AsyncRenameStreamFile] "
      "Callfile_name:%s, new_name:%s, user_data:%s",
      file_name.c_str(), new_file_name.c_str(), user_data.c_str());
  VelkStorageStreamFile* file = nullptr;
  const VelkResult opened = OpenForStreamTask(
      *this, "AsyncRenameStreamFile", file_name, kErrorRenameOpenFailed, &file);
  if (opened != kSuccess) return opened;
  // The task holds the helper's state (its owner) until it has run: the
  // file's last release reaches that state, and the game may let go of the
  // helper first.
  AsyncPostQueuedTask(
      [file, new_file_name, user_data] {
        DoRenameImpl(file, new_file_name, user_data);
      },
      pimpl_, 0);
  return kSuccess;
}

void StorageXkqHelper::DoRenameImpl(VelkStorageStreamFile* file,
                                    const VelkString& new_name,
                                    const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkRemoteStorage][StorageXkqHelper::DoRenameImpl] Call");
  // Read before the rename, so the event and the log line carry the name the file had until then.
  const VelkString old_name = file->GetFilename();
  // The target is named as OpenStreamFile names, so the moved file opens
  // again under the name the game gave.
  const std::string target = UrlEncode(
      NormalizeStorageFileName(std::string(new_name.c_str(), new_name.size())));
  // A new name of "b\c" is passed here as "b%5Cc", while the event below repeats it as the game
  // wrote it.
  const VelkResult code = file->AsyncRename(VelkString(target.c_str()));
  auto* event = new velk_event::AsyncRenameStreamFileResult();
  event->old_filename = old_name;
  event->new_filename = new_name;
  event->user_data = user_data;
  event->result = code;
  if (code != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::DoRenameImpl] rename "
        "failed,old_name:%s, new_name:%s",
        old_name.c_str(), new_name.c_str());
  }
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  // Gives back the use that OpenForStreamTask took. It comes last, as the file may be gone
  // afterwards.
  file->Release();
}

VelkResult StorageXkqHelper::AsyncDeleteStreamFile(
    const VelkString& file_name, const VelkString& user_data) {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][StorageXkqHelper::AsyncDeleteStreamFile] Call");
  VelkStorageStreamFile* file = nullptr;
  const VelkResult opened = OpenForStreamTask(
      *this, "AsyncDeleteStreamFile", file_name, kErrorDeleteOpenFailed, &file);
  if (opened != kSuccess) return opened;
  // Held as the rename's task holds it.
  Pimpl* state = pimpl_.get();
  AsyncPostQueuedTask(
      [state, file, user_data] { DoDeleteImpl(state, file, user_data); },
      pimpl_, 0);
  return kSuccess;
}

// Deletes the file, reports the result and forgets the open file. The release stays at the end
// because the file's name is needed up to the line before it.
void StorageXkqHelper::DoDeleteImpl(Pimpl* state, VelkStorageStreamFile* file,
                                    const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkRemoteStorage][StorageXkqHelper::DoDeleteImpl] Call");
  const VelkResult code = file->Delete();
  auto* event = new velk_event::AsyncDeleteStreamFileResult();
  event->filename = file->GetFilename();
  event->user_data = user_data;
  event->result = code;
  // The record is dropped and the document saved only when the delete worked, so a file that
  // remains keeps its description.
  if (code == kSuccess) {
    state->RemoveFileDescription(Utf8ToWide(file->GetFilename().c_str()));
    state->SaveLocalDescriptionJsonFile(false);
  } else {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][StorageXkqHelper::DoDeleteImpl] delete "
        "failed,name:%s",
        file->GetFilename().c_str());
  }
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  // Takes the name out of the open files, so the next open of it makes a new object even while a
  // game still holds this one.
  state->RemoveOpenStreamFile(file->GetFilename());
  file->Release();
}

}  // namespace velk
