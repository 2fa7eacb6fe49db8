// The process's one storage helper: the game's cloud files and their
// description map, the cloud-storage root of the running game, the storage
// ids and cloud-storage switches the platform client pushes (initialize
// information, command 137), the quota query and the crash marker.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_HELP_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_HELP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/storage/storage_file_description.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"
#include "sdk/public/velk_storage.h"

namespace velk {

// The platform client's remote storage of a game's folder.
class VelkRemoteStorage;
class VelkArcaObject;

// What the platform client (and the library's mediator) reach beyond the
// game's interface. The order continues the binary interface of
// IVelkStorageHelper; do not reorder.
class IStorageXkqHelper : public IVelkStorageHelper {
 public:
  // A new remote storage, held by the caller until its Release.
  virtual VelkRemoteStorage* CreateRemoteStorage() = 0;
  virtual void SetCloudStorageEnabledForPlayer(uint64_t game_id,
                                               bool enabled) = 0;
  virtual void SetCloudStorageEnabledForApp(uint64_t game_id, bool enabled) = 0;
  // Sends command 137 with the game's two switches to its pipe.
  virtual bool SyncCloudStorageEnabledInfoToGame(uint64_t game_id) = 0;
  // A storage id of 0 keeps the one stored before.
  virtual void SetStorageID(uint64_t game_id, uint64_t storage_id) = 0;
  // 0 when the platform named none.
  virtual uint64_t GetStorageID(uint64_t game_id) = 0;
};

// Threads: the game's thread calls the interface and the mediator's
// entries; the quota task runs on a pool worker and the file objects'
// reader and writer threads call the description operations. The
// description lock guards the description map (and may be held across the
// document's file input and output); the settings lock guards the storage
// ids and switches and is held only for a map operation. Neither is held
// while an event is fired.
class StorageXkqHelper : public IStorageXkqHelper, public IVelkEvent {
 public:
  // Built once, also under concurrent first calls.
  static StorageXkqHelper& Instance();

  // A helper of its own, for tests; the library uses Instance.
  StorageXkqHelper();
  ~StorageXkqHelper() override;
  StorageXkqHelper(const StorageXkqHelper&) = delete;
  StorageXkqHelper& operator=(const StorageXkqHelper&) = delete;

  // IVelkStorageHelper.
  IVelkFile* OpenFile(const VelkString& file_name,
                      VelkResult* result = nullptr) override;
  IVelkFile* CreateFile(const VelkString& file_name,
                        VelkResult* result = nullptr) override;
  bool IsFileExist(const VelkString& file_name) override;
  bool ListFiles(VelkArray<VelkString>* file_names) override;
  VelkResult RemoveFile(const VelkString& file_name) override;
  bool IsFileSyncedToCloud(const VelkString& file_name) override;
  VelkResult GetFileTimestamp(const VelkString& file_name,
                              uint64_t* time_stamp) override;
  uint32_t GetFileCount() override;
  VelkResult GetFileNameAndSize(uint32_t index, VelkString* file_name,
                                uint64_t* file_size) override;
  VelkResult AsyncQueryQuota() override;
  VelkResult SetSyncFileOption(const VelkString& file_name,
                               const VelkSyncFileOption& option) override;
  bool IsCloudStorageEnabledForApp() override;
  bool IsCloudStorageEnabledForPlayer() override;
  VelkResult AsyncPublishFileToUserSpace(
      const VelkPublishFileToUserSpaceOption& option,
      const VelkString& user_data) override;
  IVelkStreamFile* OpenStreamFile(const VelkString& file_name,
                                  const VelkStreamFileOption& option,
                                  VelkResult* result = nullptr) override;
  VelkResult AsyncListStreamFiles(const VelkString& contents,
                                  const VelkListStreamFileOption& option,
                                  const VelkString& user_data) override;
  VelkResult AsyncRenameStreamFile(const VelkString& file_name,
                                   const VelkString& new_file_name,
                                   const VelkString& user_data) override;
  VelkResult AsyncDeleteStreamFile(const VelkString& file_name,
                                   const VelkString& user_data) override;
  uint32_t GetVelkFileEnabledOS(const VelkString& file_name) override;
  VelkResult SetVelkFileEnabledOS(const VelkString& file_name,
                                  uint32_t os) override;

  // IStorageXkqHelper.
  VelkRemoteStorage* CreateRemoteStorage() override;
  void SetCloudStorageEnabledForPlayer(uint64_t game_id, bool enabled) override;
  void SetCloudStorageEnabledForApp(uint64_t game_id, bool enabled) override;
  bool SyncCloudStorageEnabledInfoToGame(uint64_t game_id) override;
  void SetStorageID(uint64_t game_id, uint64_t storage_id) override;
  uint64_t GetStorageID(uint64_t game_id) override;

  // IVelkEvent: the space-work results of a publication to user space.
  void OnVelkEvent(int32_t event_id, EventBase* event) override;
  // The end of a publish of the storage folder: event 6002.
  void OnReceiveShareStorageToSpaceWork(EventBase* sync_result,
                                        const std::string& user_data);

  // A game the platform never named has both switches on.
  bool IsCloudStorageEnabledForAppOf(uint64_t game_id);
  bool IsCloudStorageEnabledForPlayerOf(uint64_t game_id);
  // Command 137 for the running game; anything else changes nothing.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  void ReceiveCloudStorageEnableInfo(
      const velk_game_protocol::VelkCloudStorageEnableInfo& info);

  // After the initialize information: creates the root, loads the
  // description document, drops the records of missing files and removes
  // the copies a killed save left. It also prepares the crash marker's path
  // and text. Without the user data folder it touches no file and keeps no
  // record.
  void InitStoragePath();
  // Ends with a separator; created when missing.
  void GetStorageRootPath(std::u16string* out);
  // The files folder followed by `file_name`; answers 0, or 1 while the
  // platform has not named the user data folder.
  VelkResult GetFileFullPath(const std::u16string& file_name,
                             std::u16string* out);

  // Writes the crash marker of the running game. Async-signal-safe: it uses
  // what InitStoragePath prepared and reports only to the debug output;
  // false before InitStoragePath or when the file cannot be written.
  bool SaveGameCrashedIdentifyFile();

  // The document functions, on any map and path; the caller guards the map.
  // Parsing adds to the map and never clears it.
  static bool ParseDescriptionJsonFile(StorageFileDescriptionMap* map,
                                       const std::u16string& path);
  static bool SaveDescriptionJsonFile(const StorageFileDescriptionMap* map,
                                      const std::u16string& path);
  // The helper's saves append changed records to a journal beside the
  // document; this writes them into the document at `path` and removes the
  // journal (parsing does the same first). For readers of the document's
  // bytes. False when the document cannot be read; both then stay.
  static bool FoldDescriptionJournal(const std::u16string& path);

  // The helper's own map, each under the description lock.
  bool GetFileDescription(StorageFileDescription* out,
                          const std::u16string& file_name);
  void SetFileDescription(const StorageFileDescription& description);
  void RemoveFileDescription(const std::u16string& file_name);
  void ListDescribedFileNames(std::vector<std::u16string>* out);
  bool LoadLocalDescriptionJsonFile(const std::u16string& path);
  bool SaveLocalDescriptionJsonFile();
  // After a file's close: the records changed since the last save appended
  // to the journal beside the document and put on the disk, at the cost of
  // one line rather than the whole document; the document is written whole
  // instead when the journal is long or cannot be written.
  bool SaveClosedFileDescription();
  void RemoveMissingFilesFromLocalDescriptionJsonFile();
  // The fresh copies that saves and document writes killed before their
  // rename left in the files folder and beside the document, removed; a
  // copy a live writer holds and a described file stay.
  void RemoveLeftOverFileCopies();

  class Pimpl;

 private:
  // On a pool worker: the bytes below the files folder against the quota,
  // as event 6001.
  static void DoQueryQuota(const std::u16string& files_folder);
  // The stream-file tasks, each on a pool worker of its own queue. The
  // rename and the delete run with the helper's state held for them.
  static void DoListStreamFileImpl(std::shared_ptr<VelkArcaObject> handle,
                                   const std::string& pattern,
                                   const VelkListStreamFileOption& option,
                                   const VelkString& user_data);
  static void DoRenameImpl(VelkStorageStreamFile* file,
                           const VelkString& new_name,
                           const VelkString& user_data);
  static void DoDeleteImpl(Pimpl* state, VelkStorageStreamFile* file,
                           const VelkString& user_data);

  std::shared_ptr<Pimpl> pimpl_;
};

// The factory's door to the helper.
IStorageXkqHelper* StorageHelperInstance();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_HELP_H_
