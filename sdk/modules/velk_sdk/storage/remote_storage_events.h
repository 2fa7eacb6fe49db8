// The remote storage's events: the outcome of a status check, a download and
// an upload, the progress of a transfer (all for the program that drives the
// storage), and the finished storage-service request that brings a reply
// from the task pool back to the game's thread. None has a public id.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_EVENTS_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"

namespace velk {

inline constexpr int32_t kRemoteStorageBeginSyncResult = 210001;
inline constexpr int32_t kRemoteStorageDownloadResult = 210002;
inline constexpr int32_t kRemoteStorageUploadResult = 210003;
inline constexpr int32_t kRemoteStorageSyncProgress = 210004;
inline constexpr int32_t kRemoteStorageSyncOperation = 210024;

// The remote storage's own status codes; not VelkResult values. The driving
// program acts on exactly these numbers.
enum RemoteStorageStatus : int32_t {
  kRemoteStorageOk = 0,
  kRemoteStorageSyncError = 1200,
  kRemoteStorageConflict = 1201,
  kRemoteStorageNeedDownload = 1202,
  kRemoteStorageNeedUpload = 1203,
  kRemoteStorageDownloadFailed = 1204,
  kRemoteStorageUploadFailed = 1205,
  kRemoteStorageUploadTooBig = 1206,
  kRemoteStorageDownloadCancelled = 1207,
  kRemoteStorageUploadCancelled = 1208,
  kRemoteStorageReplaceFailed = 1209,
  kRemoteStorageOtherPlayer = 1210,
  kRemoteStorageGameCrashed = 1211,
};

// UTF-16 code units of `StorageDownloadResult::content_folder`, NUL included.
inline constexpr uint32_t kRemoteStorageContentFolderUnits = 520;

// The driving program reads the fields at fixed places, so they lie back to
// back after the base part. Copy a field before binding a reference to it.
#pragma pack(push, 1)
class StorageBeginSyncResult : public VelkEvent<kRemoteStorageBeginSyncResult> {
 public:
  int32_t sync_result = 0;
  uint64_t server_file_size = 0;
  uint64_t local_file_size = 0;
  bool has_server_files = false;
  bool has_local_files = false;
  uint32_t server_time_stamp = 0;
};
#pragma pack(pop)

class StorageDownloadResult : public VelkEvent<kRemoteStorageDownloadResult> {
 public:
  int32_t sync_result = 0;
  int32_t file_count = 0;
  // Filled only for 1209 with an open save space work; else all zero.
  char16_t content_folder[kRemoteStorageContentFolderUnits] = {};
};

class StorageUploadResult : public VelkEvent<kRemoteStorageUploadResult> {
 public:
  int32_t sync_result = 0;
  int32_t file_count = 0;
};

class StorageSyncProgress : public VelkEvent<kRemoteStorageSyncProgress> {
 public:
  uint32_t progress = 0;   // percent
  uint32_t left_time = 0;  // seconds; 0 in the final report
};

// Which storage-service request finished.
enum RemoteStorageOperation : int32_t {
  kRemoteStorageOpList = 1,
  kRemoteStorageOpDownLoadFile = 2,
  kRemoteStorageOpQueryVersion = 3,
  kRemoteStorageOpCreateDir = 4,
  kRemoteStorageOpCreateFile = 5,
  kRemoteStorageOpUploadFile = 6,
  kRemoteStorageOpListDir = 7,
};

// `velk_id` stays 0. `storage` is the serial number of the remote storage
// that posted the request: several storages of one game may live in one
// process, and only the poster may act on the reply.
class RemoteStorageSyncOperation
    : public VelkEvent<kRemoteStorageSyncOperation> {
 public:
  // The poster's reply member (it outlives the event); may be null.
  const void* response = nullptr;
  int64_t call_result = 0;
  int32_t operation = 0;
  uint64_t storage = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_EVENTS_H_
