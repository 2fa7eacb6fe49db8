// The state of the storage helper, shared by the files that implement it:
// the settings and folders, the cloud files and the description document.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_HELP_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_HELP_PIMPL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/paths.h"
#include "platform/signal_safe_file.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/storage/storage_file_description.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"
#include "sdk/public/velk_space_work.h"

namespace velk {

class VelkStorageStreamFile;

inline constexpr char16_t kDescriptionFileName[] = u"files_description.json";

// A wide storage path as this system names it.
inline std::filesystem::path StorageNativePath(const std::u16string& path) {
  return std::filesystem::path(platform::WidePathToNative(path));
}

inline uint64_t RunningGameId() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
}

// The state of the helper. `descriptions_lock_` guards `file_descriptions_`
// and `listed_files_`;
// `settings_lock_` the storage ids and switches; `stream_files_lock_` the
// open stream files. The crash marker fields are written by InitStoragePath
// on the game's thread and published through `marker_ready_`.
//
// The stream files' host is this state, not the helper's public object: the
// helper's queued tasks hold it until they have run, so a file such a task
// releases last still finds it when the game let go of the helper first.
class StorageXkqHelper::Pimpl final : public StreamFileHost {
 public:
  ~Pimpl();
  // Folds the journal last appended to into its document; the process-wide
  // helper, never destroyed, calls it from its exit hook.
  void FoldJournalAtExit();

  // StreamFileHost. RemoveOpenStreamFile forgets an open stream file; the
  // file itself is not touched.
  uint64_t GetStorageID(uint64_t game_id) override;
  void RemoveOpenStreamFile(const VelkString& file_name) override;
  bool GetDescribedFileSize(const std::string& file_name,
                            uint64_t* size) override;

  // What the helper's public methods of the same names do. The root's
  // answer is true when it is a folder (there already or made now).
  bool GetStorageRootPath(std::u16string* out);
  bool GetFileDescription(StorageFileDescription* out,
                          const std::u16string& file_name);
  void RemoveFileDescription(const std::u16string& file_name);
  // The map written whole; with `may_append` only the records changed since
  // the last save, as journal lines, unless a whole save is due.
  bool SaveLocalDescriptionJsonFile(bool may_append);

  // The cloud files a game lists (neither stream files nor removed ones),
  // in the description map's order: the count, the name at `index` (false
  // past the end) and all names appended (false when the heap had no room:
  // `names` then holds them only in part).
  uint32_t ListedFileCount();
  bool ListedFileAt(uint32_t index, VelkString* name);
  bool AppendListedFiles(VelkArray<VelkString>* names);

  // With `descriptions_lock_` held: the record of `file_name` goes (null
  // `now`) or becomes `now`, in the map and the listing alike; the listing
  // made afresh from the map.
  void SetDescriptionLocked(const std::u16string& file_name,
                            const StorageFileDescription* now);
  void RebuildListedLocked();
  // With `descriptions_lock_` held: the records changed since the last save
  // appended to the journal beside the document at `path` and put on the
  // disk. False when they could not be, or when the journal is due to be
  // folded: the caller then saves the map whole.
  bool AppendChangesLocked(const std::u16string& path);

  std::mutex settings_lock_;
  std::map<uint64_t, uint64_t> storage_ids_;
  std::map<uint64_t, bool> app_storage_enabled_;
  std::map<uint64_t, bool> player_storage_enabled_;

  platform::CriticalSection descriptions_lock_;
  StorageFileDescriptionMap file_descriptions_;
  // The listed records of `file_descriptions_` in its key order, with the
  // names already in the game's UTF-8: a listing by index is then a look-up,
  // not a walk of the map per call. Changed only beside the map.
  struct ListedFile {
    std::u16string key;
    std::string name;
  };
  std::vector<ListedFile> listed_files_;
  // The names whose records changed since the last save, and whether the
  // map must be written whole (loaded, rebuilt or never saved yet) rather
  // than as journal lines. Guarded by `descriptions_lock_`.
  std::set<std::u16string> changed_;
  bool whole_save_due_ = true;
  // The document whose journal this helper appended to: folded at the end.
  std::u16string journal_document_;

  std::mutex stream_files_lock_;
  // Ordered as the SDK orders its strings: bytewise, then by length.
  std::map<std::string, VelkStorageStreamFile*> stream_files_;

  // The publish of the storage folder as a space work (game thread only):
  // the game's user data of each publish by its key, and the work of the
  // publish in progress (owned; null when none).
  std::map<std::string, std::string> publish_requests_;
  IVelkSpaceWork* publishing_space_work_ = nullptr;

  std::atomic<bool> marker_ready_{false};
  uint64_t marker_game_id_ = 0;
  char marker_folder_[platform::kSignalSafePathMax] = {};
  char marker_path_[platform::kSignalSafePathMax] = {};
  char marker_text_[64] = {};
  size_t marker_text_size_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_HELP_PIMPL_H_
