// The remote storage's operations whose work is not built yet: each answers
// its failure path, so every synchronisation still ends with its one result
// event.
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"

namespace velk {

// Space-work mode
bool VelkRemoteStorage::IsNeedMoveToCalvaneCloud() {
  return game_id_ == kStorageServerGameId;
}
void VelkRemoteStorage::OnReceiveQuerySpaceWorksResult(EventBase*) {
  FireStatusCheckEvent(kRemoteStorageSyncError);
}
void VelkRemoteStorage::OnReceiveUpdateMetadataResult(EventBase*) {
  FireStatusCheckEvent(kRemoteStorageSyncError);
}
void VelkRemoteStorage::OnReceiveSyncSpaceWorkResult(EventBase*) {
  if (cancelled_.exchange(false)) return;
  is_syncing_ = false;
  const int32_t direction = sync_direction_;
  RunWhenProgressProcIdle([this, direction] {
    FireSyncProgress(100, 0);
    if (direction == 1) {
      FireUploadFileEvent(kRemoteStorageUploadFailed);
    } else {
      FireDownFileEvent(kRemoteStorageDownloadFailed);
    }
  });
}
void VelkRemoteStorage::UploadRemoteStorage() {
  FireUploadFileEvent(kRemoteStorageUploadFailed);
}
int32_t VelkRemoteStorage::CheckCloudStorageDirStatus() { return 0; }
int32_t VelkRemoteStorage::CheckFilesStatus(uint64_t) { return 0; }
void VelkRemoteStorage::CutFilesFromStorageToSpaceWork() {}
void VelkRemoteStorage::SetFilesToNormal() {}
bool VelkRemoteStorage::CreateNewDescriptionFile() { return false; }
void VelkRemoteStorage::PurgeRemovedDescriptionEntries() {}
void VelkRemoteStorage::CompareWithServerDescription() {
  FireStatusCheckEvent(kRemoteStorageSyncError);
}

}  // namespace velk
