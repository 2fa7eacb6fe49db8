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

/// Made by the storage helper's OpenStreamFile; the game ends its use with
/// Release. The order of the operations is the binary interface; do not
/// reorder.
class IVelkStreamFile : public IVelkComponent {
 public:
  /// Stays valid until the file's last Release; never null.
  virtual const VelkString& GetFilename() = 0;
  virtual VelkResult AsyncRead(int32_t offset, uint32_t bytes_to_read,
                               const VelkString& user_data) = 0;
  virtual VelkResult AsyncWrite(const void* buff, uint32_t bytes_to_write,
                                const VelkString& user_data) = 0;
  virtual uint64_t GetSize() = 0;
  virtual VelkResult Close() = 0;
  virtual void Cancel() = 0;
};

/// One open cloud file. The game's thread calls every operation; the
/// asynchronous ones answer at once and report through the events 6003 (read)
/// and 6004 (write), in the order they were asked for. The order of the
/// operations is the binary interface; do not reorder. The game ends the
/// object with Release.
class IVelkFile : public IVelkComponent {
 public:
  /// The name as the storage normalised it; valid while the object lives.
  virtual const VelkString& GetFilename() = 0;
  /// At the current position; the count of bytes moved. `result`, when
  /// given, is 0 on success, else 1004 (read) or 1005 (write).
  virtual uint32_t Read(void* buffer, uint32_t size,
                        VelkResult* result = nullptr) = 0;
  /// Ends the file after the bytes written; 0 bytes cut it there.
  virtual uint32_t Write(const void* buffer, uint32_t size,
                         VelkResult* result = nullptr) = 0;
  /// 1 to 104,857,600 bytes per request; 1 for any other length.
  virtual VelkResult AsyncRead(uint32_t bytes_to_read,
                               const VelkString& user_data) = 0;
  virtual VelkResult AsyncWrite(const void* buffer, uint32_t bytes_to_write,
                                const VelkString& user_data) = 0;
  virtual uint32_t GetSize() = 0;
  /// Saves the file's description; later reads and writes fail.
  virtual void Close() = 0;
};

/// The process's one storage helper, from the factory; the game never frees
/// it. The order of the operations is the binary interface; do not reorder.
class IVelkStorageHelper {
 public:
  virtual ~IVelkStorageHelper() = default;

  /// Names use "/" or "\" between folders. `result`, when given, receives
  /// 0, or why the file could not be opened (1000 and up).
  virtual IVelkFile* OpenFile(const VelkString& file_name,
                              VelkResult* result = nullptr) = 0;
  /// Creates the file, or empties the one of that name.
  virtual IVelkFile* CreateFile(const VelkString& file_name,
                                VelkResult* result = nullptr) = 0;
  virtual bool IsFileExist(const VelkString& file_name) = 0;
  /// Appends the cloud files' names; the list is not emptied first.
  virtual bool ListFiles(VelkArray<VelkString>* file_names) = 0;
  virtual VelkResult RemoveFile(const VelkString& file_name) = 0;
  /// False while the file has changes the cloud has not taken yet.
  virtual bool IsFileSyncedToCloud(const VelkString& file_name) = 0;
  virtual VelkResult GetFileTimestamp(const VelkString& file_name,
                                      uint64_t* time_stamp) = 0;
  virtual uint32_t GetFileCount() = 0;
  /// `index` below GetFileCount, else 1008.
  virtual VelkResult GetFileNameAndSize(uint32_t index, VelkString* file_name,
                                        uint64_t* file_size) = 0;
  /// Event 6001 follows an answer of 0; 8 while the platform is offline.
  virtual VelkResult AsyncQueryQuota() = 0;
  virtual VelkResult SetSyncFileOption(const VelkString& file_name,
                                       const VelkSyncFileOption& option) = 0;
  virtual bool IsCloudStorageEnabledForApp() = 0;
  virtual bool IsCloudStorageEnabledForPlayer() = 0;
  virtual VelkResult AsyncPublishFileToUserSpace(
      const VelkPublishFileToUserSpaceOption& option,
      const VelkString& user_data) = 0;
  virtual IVelkStreamFile* OpenStreamFile(const VelkString& file_name,
                                          const VelkStreamFileOption& option,
                                          VelkResult* result = nullptr) = 0;
  virtual VelkResult AsyncListStreamFiles(
      const VelkString& contents, const VelkListStreamFileOption& option,
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncRenameStreamFile(const VelkString& file_name,
                                           const VelkString& new_file_name,
                                           const VelkString& user_data) = 0;
  virtual VelkResult AsyncDeleteStreamFile(const VelkString& file_name,
                                           const VelkString& user_data) = 0;
  /// Kept for older games: always 0.
  virtual uint32_t GetVelkFileEnabledOS(const VelkString& file_name) = 0;
  virtual VelkResult SetVelkFileEnabledOS(const VelkString& file_name,
                                          uint32_t os) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STORAGE_H_
