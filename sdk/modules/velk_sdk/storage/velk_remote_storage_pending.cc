// The remote storage's operations whose work is not built yet: each answers
// its failure path, so every synchronisation still ends with its one result
// event.
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"

namespace velk {

// Storage-server mode
void VelkRemoteStorage::LoadDescriptionFile(const std::u16string&,
                                            StorageFileDescriptionMap*) {}
// Nothing is written and the return type has no room for a failure, so a caller learns of it only
// from a later step that does return a result, such as CalculateFileSize.
void VelkRemoteStorage::SaveDescriptionFile(const StorageFileDescriptionMap&) {}
// The map stays as the caller passed it, so its entries keep their earlier values.
void VelkRemoteStorage::UpdateDescriptionEntry(const std::u16string&,
                                               StorageFileDescriptionMap*) {}
// The size is zeroed along with the false result, so a caller that ignores the result does not
// read an uninitialised number. A null pointer is accepted.
bool VelkRemoteStorage::CalculateFileSize(std::u16string, uint64_t* size) {
  if (size != nullptr) *size = 0;
  return false;
}
// Zero cannot be told from an empty folder here, because the signature has no separate failure
// result.
uint64_t VelkRemoteStorage::GetDirectorySize(const std::u16string&) {
  return 0;
}
uint64_t VelkRemoteStorage::GetNeedUploadFilesSize() { return 0; }
bool VelkRemoteStorage::CheckQuota() { return false; }
uint64_t VelkRemoteStorage::GetUsedQuota() { return 0; }
bool VelkRemoteStorage::GetPebblecrestLocalFileSize(uint64_t* size) {
  if (size != nullptr) *size = 0;
  return false;
}
// Both outputs are optional and tested one by one, so a caller may pass null for the one it does
// not want.
bool VelkRemoteStorage::GetPebblecrestServerFileSize(uint64_t* size,
                                                     uint32_t* time_stamp) {
  if (size != nullptr) *size = 0;
  if (time_stamp != nullptr) *time_stamp = 0;
  return false;
}
// The answer is a sync status, not an ordering of the two versions, so callers must not read its
// sign as older or newer.
int32_t VelkRemoteStorage::CompareVersion(const std::string&,
                                          const std::string&, uint64_t) {
  return kRemoteStorageSyncError;
}
bool VelkRemoteStorage::GetFixedContentUser(uint64_t* user_id) {
  if (user_id != nullptr) *user_id = 0;
  return false;
}
bool VelkRemoteStorage::SaveFixedContentUser() { return false; }
// The digest array is left untouched, so the false result is the caller's one sign not to use it.
bool VelkRemoteStorage::GetFileSha(std::u16string, std::array<uint8_t, 20>*) {
  return false;
}
// False is not an error in the download flow: OnDownLoadSuccess then goes on to fetch the files,
// whereas a false from CheckFileMD5 ends that flow as failed.
bool VelkRemoteStorage::CheckClientFile(const std::u16string&) { return false; }
bool VelkRemoteStorage::CheckFileMD5(const std::u16string&,
                                     const std::u16string&) {
  return false;
}
bool VelkRemoteStorage::CopyFiles(const std::u16string&, const std::u16string&,
                                  bool) {
  return false;
}
bool VelkRemoteStorage::DeleteDirFile(const std::u16string&) { return false; }
// The operation ends at once with -1 as its call result. The reply is passed as a pointer to a
// member, so it still exists if it is read after this method returns.
void VelkRemoteStorage::DoListRequest() {
  FireSyncOperation(kRemoteStorageOpList, -1, &list_resp_);
}
// This shares list_resp_ with DoListRequest; the operation code is what tells the two listings
// apart.
void VelkRemoteStorage::DolistDir() {
  FireSyncOperation(kRemoteStorageOpListDir, -1, &list_resp_);
}
void VelkRemoteStorage::DoVersionRequest() {
  FireSyncOperation(kRemoteStorageOpQueryVersion, -1, &version_resp_);
}
void VelkRemoteStorage::DoDirCreate() {
  FireSyncOperation(kRemoteStorageOpCreateDir, -1, &dir_create_resp_);
}
void VelkRemoteStorage::DoFileCreate() {
  FireSyncOperation(kRemoteStorageOpCreateFile, -1, &file_create_resp_);
}
void VelkRemoteStorage::DoUploadFile() {
  FireSyncOperation(kRemoteStorageOpUploadFile, -1, &upload_resp_);
}
void VelkRemoteStorage::DoDownloadFile() {
  FireSyncOperation(kRemoteStorageOpDownLoadFile, -1, &m_Downloadresp);
}
std::string VelkRemoteStorage::EncodeServerName(const std::u16string&) {
  return std::string();
}
void VelkRemoteStorage::OnCompareResult(const ListResponse*, int32_t) {
  FireStatusCheckEvent(kRemoteStorageSyncError);
}
void VelkRemoteStorage::OnListRequstSuccess(const ListResponse*, int32_t) {
  FireDownFileEvent(kRemoteStorageDownloadFailed);
}
// A finished download can belong to a status check or to a real download, and comparing_ says
// which. It is cleared before the event fires, so whoever handles the event finds the check
// already over.
void VelkRemoteStorage::OnDownLoadSuccess(const DownLoadFileResponse*,
                                          int32_t) {
  if (comparing_) {
    comparing_ = false;
    FireStatusCheckEvent(kRemoteStorageSyncError);
    return;
  }
  FireDownFileEvent(kRemoteStorageDownloadFailed);
}
void VelkRemoteStorage::OnVersionQequestSuccess(const QueryVersionResponse*,
                                                int32_t) {
  FireUploadFileEvent(kRemoteStorageUploadFailed);
}
void VelkRemoteStorage::OnCreateDirResp(const DirCreateResponse*, int32_t) {
  FireUploadFileEvent(kRemoteStorageUploadFailed);
}
void VelkRemoteStorage::OnCreateFileResp(const FileCreateResponse*, int32_t) {
  FireUploadFileEvent(kRemoteStorageUploadFailed);
}
void VelkRemoteStorage::OnUploadSuccess(const UploadFileResponse*, int32_t) {
  FireUploadFileEvent(kRemoteStorageUploadFailed);
}
// Listing a folder is a step of the upload, so the failure goes out as an upload event, although
// the reply type is the one OnListRequstSuccess reports as a download.
void VelkRemoteStorage::OnListDirSuccess(const ListResponse*, int32_t) {
  FireUploadFileEvent(kRemoteStorageUploadFailed);
}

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
  // The exchange reads and clears the cancel flag in one step: a cancelled sync swallows this one
  // result without an event, and the next result is reported as usual.
  if (cancelled_.exchange(false)) return;
  is_syncing_ = false;
  // The direction is copied because the lambda may run later, when sync_direction_ could already
  // belong to another sync.
  const int32_t direction = sync_direction_;
  RunWhenProgressProcIdle([this, direction] {
    // Progress reaches 100 before the result event, so a listener sees the bar finish first.
    // Direction 1 is the upload; any other value counts as a download.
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
// This fires the check's result event itself, so a caller must not fire another one after it.
void VelkRemoteStorage::CompareWithServerDescription() {
  FireStatusCheckEvent(kRemoteStorageSyncError);
}

}  // namespace velk
