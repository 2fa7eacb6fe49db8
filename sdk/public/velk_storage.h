/// \file
/// Cloud storage: the game's cloud files (saves kept in its storage folder and
/// described to the platform), their file objects, the quota query (event
/// 6001) and the stream files of the cloud object store.
#ifndef VELK_SDK_PUBLIC_VELK_STORAGE_H_
#define VELK_SDK_PUBLIC_VELK_STORAGE_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_storage_types.h"

namespace velk {

/// One stream file of the cloud object store, made by
/// IVelkStorageHelper::OpenStreamFile; the game ends its use with Release.
/// A file opened to write through a temporary object becomes the file's
/// content at Close, replacing what it held (also when appending). Game
/// thread. The order of the operations is the binary interface; do not
/// reorder.
class IVelkStreamFile : public IVelkComponent {
 public:
  /// The file's name as the store keeps it: the game's name with "/" read
  /// as "\" and URL-encoded ("saves/a b.dat" is "saves%5Ca%20b.dat"), as
  /// the events 6005 to 6009 name files; OpenStreamFile takes the game's
  /// own name. Stays valid until the file's last Release; never null.
  virtual const VelkString& GetFilename() = 0;
  /// Reads `bytes_to_read` bytes from `offset`.
  /// Answered by event 6008 kVelkEventStorageAsyncReadStreamFileResult
  /// (velk_event::AsyncReadStreamFileResult). Results: 0 posted; 1013 (a
  /// code without a name) for 0 bytes, 104,857,600 bytes or more, or offset
  /// -1; kFailure (1) for a file no longer open. No event follows any code
  /// but 0.
  virtual VelkResult AsyncRead(int32_t offset, uint32_t bytes_to_read,
                               const VelkString& user_data) = 0;
  /// Writes the bytes after those written before.
  /// Answered by event 6009 kVelkEventStorageAsyncWriteStreamFileResult
  /// (velk_event::AsyncWriteStreamFileResult). Results: 0 posted; 1018 (a
  /// code without a name) for a file opened to read; 1012 (without a name)
  /// for a null buffer, 0 bytes, or 104,857,600 bytes or more; kFailure (1)
  /// for a file no longer open. No event follows any code but 0.
  virtual VelkResult AsyncWrite(const void* buff, uint32_t bytes_to_write,
                                const VelkString& user_data) = 0;
  /// The file's size in bytes as the file has learnt it: 0 until a first
  /// read or write asked the store (a listing, event 6005, gives the sizes).
  virtual uint64_t GetSize() = 0;
  /// Ends writing: what was written becomes the file's content, moved there
  /// on a worker (a failed move is logged). Results: 0; 1014 (a code without
  /// a name) when writes were still queued or running, which are dropped and
  /// leave the content as it was; 1015 (without a name) when a read was still
  /// running.
  virtual VelkResult Close() = 0;
  /// Stops the reads and writes still running.
  virtual void Cancel() = 0;
};

/// One open cloud file, made by IVelkStorageHelper::OpenFile or CreateFile.
/// The game's thread calls every operation; the asynchronous ones answer at
/// once and report through the events 6003 (read) and 6004 (write), in the
/// order they were asked for. A save is written beside its file and renamed
/// into place at Close, so a kill leaves the old save whole. The order of the
/// operations is the binary interface; do not reorder. The game ends the
/// object with Release, which saves what was written as Close does; the
/// asynchronous reads and writes still queued then are not run and are
/// answered as on a closed file.
class IVelkFile : public IVelkComponent {
 public:
  /// The name as the storage normalised it; valid while the object lives.
  virtual const VelkString& GetFilename() = 0;
  /// Reads at the current position; answers the count of bytes moved.
  /// `result`, when given, is 0 on success, else kErrorReadFailed (1004).
  virtual uint32_t Read(void* buffer, uint32_t size,
                        VelkResult* result = nullptr) = 0;
  /// Writes at the current position and ends the file after the bytes
  /// written; 0 bytes cut it there. Answers the count of bytes moved;
  /// `result`, when given, is 0 on success, else kErrorWriteFailed (1005).
  virtual uint32_t Write(const void* buffer, uint32_t size,
                         VelkResult* result = nullptr) = 0;
  /// Reads 1 to 104,857,600 bytes at the current position on a worker.
  /// Answered by event 6003 kVelkEventStorageAsyncReadFileResult
  /// (velk_event::AsyncReadFileResult). Results: 0 posted, also on a closed
  /// file (its event then carries no data); kFailure (1) for any other
  /// length.
  virtual VelkResult AsyncRead(uint32_t bytes_to_read,
                               const VelkString& user_data) = 0;
  /// Writes the bytes at the current position on a worker.
  /// Answered by event 6004 kVelkEventStorageAsyncWriteFileResult
  /// (velk_event::AsyncWriteFileResult). Results: 0 posted, also on a closed
  /// file (its event then carries kErrorWriteFailed, 1005); kFailure (1) for
  /// a null buffer, 0 bytes or more than 104,857,600.
  virtual VelkResult AsyncWrite(const void* buffer, uint32_t bytes_to_write,
                                const VelkString& user_data) = 0;
  /// The file's size in bytes.
  virtual uint32_t GetSize() = 0;
  /// Saves the file and its description; later reads and writes fail.
  virtual void Close() = 0;
};

/// The storage helper: IVelkFactory::VelkStorageHelper (slot 9) answers it.
/// Cloud files lie below `{user data path}/cloud_storage/` (or the platform's
/// storage folder when it names a storage id), described in
/// `files_description.json` beside them. The process's one storage helper;
/// the game never frees it. Game thread. The order of the operations is the
/// binary interface; do not reorder.
class IVelkStorageHelper {
 public:
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkStorageHelper() = default;

  /// Opens a cloud file, owned by the caller, or null. Names use "/" or "\"
  /// between folders; a name that leaves the storage folder (a ".." part, a
  /// leading separator, a drive) or names a folder (a last part empty or
  /// ".") is refused with kErrorOpenFileFailed (1002). `result`, when given,
  /// receives 0, or why the file could not be opened (kErrorFileNotFound,
  /// 1000, and up).
  virtual IVelkFile* OpenFile(const VelkString& file_name,
                              VelkResult* result = nullptr) = 0;
  /// Creates the file, or empties the one of that name; as OpenFile, with
  /// kErrorCreateFileFailed (1003) for a refused name and for the name of a
  /// folder that is there.
  virtual IVelkFile* CreateFile(const VelkString& file_name,
                                VelkResult* result = nullptr) = 0;
  /// Whether the cloud file exists.
  virtual bool IsFileExist(const VelkString& file_name) = 0;
  /// Appends the cloud files' names; the list is not emptied first. False
  /// for a null list.
  virtual bool ListFiles(VelkArray<VelkString>* file_names) = 0;
  /// Removes a cloud file. Results: 0; kErrorFileNotFound (1000); another
  /// file error (1000 and up) when it cannot be removed.
  virtual VelkResult RemoveFile(const VelkString& file_name) = 0;
  /// False while the file has changes the cloud has not taken yet.
  virtual bool IsFileSyncedToCloud(const VelkString& file_name) = 0;
  /// The file's last change, seconds since 1970. Results: 0; kFailure (1)
  /// for a null output or a file not described.
  virtual VelkResult GetFileTimestamp(const VelkString& file_name,
                                      uint64_t* time_stamp) = 0;
  /// The number of cloud files.
  virtual uint32_t GetFileCount() = 0;
  /// The name and size of file `index`. Results: 0;
  /// kErrorFileQueryIndexOutofRange (1008) unless `index` is below
  /// GetFileCount; kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetFileNameAndSize(uint32_t index, VelkString* file_name,
                                        uint64_t* file_size) = 0;
  /// Asks the cloud for the player's quota.
  /// Answered by event 6001 kVelkEventStorageQueryQuotaResult
  /// (velk_event::AsyncQueryQuotaResult). Results: 0 posted;
  /// kResultOfflineMode (8) while the platform is offline.
  virtual VelkResult AsyncQueryQuota() = 0;
  /// Sets whether the file goes to the cloud. Results: 0; kFailure (1) for a
  /// file that `files_description.json` does not describe.
  virtual VelkResult SetSyncFileOption(const VelkString& file_name,
                                       const VelkSyncFileOption& option) = 0;
  /// Whether the platform enables cloud storage for the game.
  virtual bool IsCloudStorageEnabledForApp() = 0;
  /// Whether the player enabled cloud storage for the game.
  virtual bool IsCloudStorageEnabledForPlayer() = 0;
  /// Publishes the cloud-storage folder as a space work of the player.
  /// Answered by event 6002 kVelkEventStorageShareToSpaceWorkResult
  /// (velk_event::ShareStorageToSpaceWorkResult). Results: 0 posted;
  /// kFailure (1) without a player or game, while a publish still runs, or
  /// when the work cannot be made; otherwise the code of the work's
  /// IVelkSpaceWork::StartSync (e.g. kResultOfflineMode, 8). No event follows
  /// any code but 0.
  virtual VelkResult AsyncPublishFileToUserSpace(
      const VelkPublishFileToUserSpaceOption& option,
      const VelkString& user_data) = 0;
  /// Opens a stream file of the object store, owned by the caller, or null;
  /// null offline, for a name that is too long (over 255 bytes in the
  /// store's form, GetFilename's, where each byte the URL encoding escapes
  /// counts three) or on failure; `result`, when given, receives 0 or why it
  /// could not be opened (8 offline, 1020 for the name too long).
  virtual IVelkStreamFile* OpenStreamFile(const VelkString& file_name,
                                          const VelkStreamFileOption& option,
                                          VelkResult* result = nullptr) = 0;
  /// Lists the stream files whose names in the store (GetFilename's form)
  /// match `contents`: "*" stands for any run of characters and the rest is
  /// read as a regular expression; a pattern that is none lists no file.
  /// Answered by event 6005 kVelkEventStorageAsyncListStreamFileResult
  /// (velk_event::AsyncListFileResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline; 1021 (a code without a name) when the
  /// platform keeps cloud storage off for the game, 1022 when the player
  /// does; kFailure (1) without a player. No event follows any code but 0.
  virtual VelkResult AsyncListStreamFiles(
      const VelkString& contents, const VelkListStreamFileOption& option,
      const VelkString& user_data) = 0;
  /// Renames a stream file.
  /// Answered by event 6006 kVelkEventStorageAsyncRenameStreamFileResult
  /// (velk_event::AsyncRenameStreamFileResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline; 1017 (a code without a name) when the
  /// file cannot be opened. No event follows any code but 0.
  virtual VelkResult AsyncRenameStreamFile(const VelkString& file_name,
                                           const VelkString& new_file_name,
                                           const VelkString& user_data) = 0;
  /// Deletes a stream file.
  /// Answered by event 6007 kVelkEventStorageAsyncDeleteStreamFileResult
  /// (velk_event::AsyncDeleteStreamFileResult). Results: 0 posted;
  /// kResultOfflineMode (8) offline; 1016 (a code without a name) when the
  /// file cannot be opened. No event follows any code but 0.
  virtual VelkResult AsyncDeleteStreamFile(const VelkString& file_name,
                                           const VelkString& user_data) = 0;
  /// Kept for older games: always 0.
  virtual uint32_t GetVelkFileEnabledOS(const VelkString& file_name) = 0;
  /// Kept for older games: stores nothing. Results: always 0.
  virtual VelkResult SetVelkFileEnabledOS(const VelkString& file_name,
                                          uint32_t os) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STORAGE_H_
