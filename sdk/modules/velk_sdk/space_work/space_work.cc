#include "sdk/modules/velk_sdk/space_work/space_work.h"

#include <sstream>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {

SpaceWork::SpaceWork(std::shared_ptr<Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}

SpaceWork::~SpaceWork() = default;

SpaceWork* SpaceWork::Create(
    const SpaceWorkConstruction& construction, const SpaceWorkOutside& outside,
    std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper) {
  // One allocation for the object and its count, so that shared_from_this
  // works inside Initialize.
  auto pimpl = std::make_shared<Pimpl>(outside, std::move(helper));
  auto* work = new SpaceWork(pimpl);
  std::ostringstream line;
  line << "[SpaceWork][SpaceWork]this = " << static_cast<void*>(work)
       << ", id = " << construction.sw_id;
  pimpl->Log(1, line.str());
  pimpl->Initialize(construction);
  return work;
}

uint64_t SpaceWork::GetComponentVersion() { return 0; }

int32_t SpaceWork::Release() {
  if (pimpl_) {
    std::ostringstream line;
    line << "[Spacework][Release]this = " << static_cast<void*>(this)
         << " id = " << pimpl_->GetSpaceWorkID().id;
    pimpl_->Log(1, line.str());
    pimpl_->Close();
  }
  delete this;
  return 0;
}

void SpaceWork::Close() {
  if (pimpl_) pimpl_->Close();
}

const SpaceWorkID& SpaceWork::GetSpaceWorkID() {
  static const SpaceWorkID kNone;
  return pimpl_ ? pimpl_->GetSpaceWorkID() : kNone;
}

bool SpaceWork::IsContentBackupMissing() {
  return pimpl_ ? pimpl_->IsContentBackupMissing() : true;
}

bool SpaceWork::IsLocalContentNotChanged() {
  return pimpl_ ? pimpl_->IsLocalContentNotChanged() : false;
}

uint32_t SpaceWork::GetLastSyncActivityTick() {
  return pimpl_ ? pimpl_->GetLastSyncActivityTick() : 0;
}

bool SpaceWork::Editable() {
  if (!pimpl_) return NeutralAnswer<bool>();
  return pimpl_->Editable();
}

VelkResult SpaceWork::StartSync(const VelkString& user_data) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->StartSync(user_data);
}

VelkResult SpaceWork::GetSyncProgress(VelkSpaceWorkSyncProgress* progress) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetSyncProgress(progress);
}

VelkResult SpaceWork::CancelSync() {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->CancelSync();
}

VelkResult SpaceWork::GetWorkLocalFolder(VelkString* folder) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetWorkLocalFolder(folder);
}

VelkResult SpaceWork::AsyncUpdateMetadata(const VelkString& user_data) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->AsyncUpdateMetadata(user_data);
}

VelkResult SpaceWork::GetName(VelkString* name) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetName(name);
}

VelkResult SpaceWork::GetDescription(VelkString* description) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetDescription(description);
}

VelkResult SpaceWork::GetUrl(VelkString* url) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetUrl(url);
}

uint32_t SpaceWork::GetCreateTime() {
  if (!pimpl_) return NeutralAnswer<uint32_t>();
  return pimpl_->GetCreateTime();
}

uint32_t SpaceWork::GetLastUpdateTime() {
  if (!pimpl_) return NeutralAnswer<uint32_t>();
  return pimpl_->GetLastUpdateTime();
}

uint64_t SpaceWork::GetWorkFileSize() {
  if (!pimpl_) return NeutralAnswer<uint64_t>();
  return pimpl_->GetWorkFileSize();
}

VelkResult SpaceWork::GetTags(VelkArray<VelkString>* tags) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetTags(tags);
}

VelkResult SpaceWork::GetPreviewImage(VelkString* path) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetPreviewImage(path);
}

VelkResult SpaceWork::GetVersion(VelkString* version) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetVersion(version);
}

uint64_t SpaceWork::GetDownloadCount() {
  if (!pimpl_) return NeutralAnswer<uint64_t>();
  return pimpl_->GetDownloadCount();
}

uint64_t SpaceWork::GetSubscribedCount() {
  if (!pimpl_) return NeutralAnswer<uint64_t>();
  return pimpl_->GetSubscribedCount();
}

EnumVelkSpaceWorkShareLevel SpaceWork::GetShareLevel() {
  if (!pimpl_) return NeutralAnswer<EnumVelkSpaceWorkShareLevel>();
  return pimpl_->GetShareLevel();
}

int64_t SpaceWork::GetScore() {
  if (!pimpl_) return NeutralAnswer<int64_t>();
  return pimpl_->GetScore();
}

VelkResult SpaceWork::GetMetadata(const VelkString& key, VelkString* value) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetMetadata(key, value);
}

EnumVelkSpaceWorkVoteValue SpaceWork::GetMyVote() {
  if (!pimpl_) return NeutralAnswer<EnumVelkSpaceWorkVoteValue>();
  return pimpl_->GetMyVote();
}

bool SpaceWork::IsFavorite() {
  if (!pimpl_) return NeutralAnswer<bool>();
  return pimpl_->IsFavorite();
}

bool SpaceWork::IsSubscribed() {
  if (!pimpl_) return NeutralAnswer<bool>();
  return pimpl_->IsSubscribed();
}

VelkResult SpaceWork::SetName(const VelkString& name) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetName(name);
}

VelkResult SpaceWork::SetDescription(const VelkString& description) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetDescription(description);
}

VelkResult SpaceWork::SetTags(const VelkArray<VelkString>& tags) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetTags(tags);
}

VelkResult SpaceWork::SetPreviewImage(const VelkString& local_path) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetPreviewImage(local_path);
}

VelkResult SpaceWork::SetVersion(const VelkString& version) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetVersion(version);
}

VelkResult SpaceWork::SetShareLevel(EnumVelkSpaceWorkShareLevel level) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetShareLevel(level);
}

VelkResult SpaceWork::SetMetadata(const VelkString& key,
                                  const VelkString& value) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetMetadata(key, value);
}

VelkResult SpaceWork::SetContentFromFolder(const VelkString& folder) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetContentFromFolder(folder);
}

VelkResult SpaceWork::GetAllMetadata(VelkArray<VelkKeyValue>* metadata) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetAllMetadata(metadata);
}

VelkResult SpaceWork::GetAdditionalPreviewUrls(
    VelkArray<VelkString>* preview_urls) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetAdditionalPreviewUrls(preview_urls);
}

VelkResult SpaceWork::GetAssociatedSpaceWorks(VelkArray<SpaceWorkID>* ids) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetAssociatedSpaceWorks(ids);
}

VelkResult SpaceWork::GetLanguages(VelkArray<VelkString>* languages) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetLanguages(languages);
}

VelkResult SpaceWork::RemoveMetadata(const VelkString& key) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->RemoveMetadata(key);
}

VelkResult SpaceWork::SetAdditionalPreviews(
    const VelkArray<VelkString>& local_paths) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetAdditionalPreviews(local_paths);
}

VelkResult SpaceWork::SetAssociatedSpaceWorks(
    const VelkArray<SpaceWorkID>& ids) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetAssociatedSpaceWorks(ids);
}

VelkResult SpaceWork::SetLanguages(const VelkArray<VelkString>& languages) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetLanguages(languages);
}

VelkResult SpaceWork::GetPreviewUrl(VelkString* url) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetPreviewUrl(url);
}

VelkResult SpaceWork::GetVoteDetail(
    VelkArray<VelkSpaceWorkVoteDetail>* details) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetVoteDetail(details);
}

VelkResult SpaceWork::GetUploaderIDs(VelkArray<VelkID>* ids) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetUploaderIDs(ids);
}

VelkResult SpaceWork::SetUpdateOptions(
    const VelkSpaceWorkUpdateOptions& options) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetUpdateOptions(options);
}

VelkResult SpaceWork::GetStatistic(EnumVelkSpaceWorkStatisticType type,
                                   uint64_t* value) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetStatistic(type, value);
}

VelkResult SpaceWork::RemovePreviewImage() {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->RemovePreviewImage();
}

EnumVelkSpaceWorkState SpaceWork::GetState() {
  if (!pimpl_) return kVelkSpaceWorkStateNone;
  return pimpl_->GetState();
}

VelkResult SpaceWork::AddAssociatedGameIDs(
    const VelkArray<VelkGameID>& game_ids) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->AddAssociatedGameIDs(game_ids);
}

VelkResult SpaceWork::RemoveAssociatedGameIDs(
    const VelkArray<VelkGameID>& game_ids) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->RemoveAssociatedGameIDs(game_ids);
}

VelkResult SpaceWork::GetAssociatedGameIDs(VelkArray<VelkGameID>* game_ids) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetAssociatedGameIDs(game_ids);
}

VelkResult SpaceWork::GetLocalVersion(VelkString* version) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetLocalVersion(version);
}

VelkResult SpaceWork::GetGameID(VelkGameID* game_id) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetGameID(game_id);
}

VelkResult SpaceWork::GetContentBackupFolder(VelkString* folder) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->GetContentBackupFolder(folder);
}

VelkResult SpaceWork::GetContentFolder(VelkString* folder) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  if (folder == nullptr) return kErrorInvalidParam;
  *folder = pimpl_->FormalPaths().content_folder.c_str();
  return kSuccess;
}

VelkResult SpaceWork::SetFixedContentDownloadPath(const VelkString& path) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetFixedContentDownloadPath(path);
}

VelkResult SpaceWork::SetContentFileList(const VelkString& base_dir,
                                         const VelkArray<VelkString>& paths) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->SetContentFileList(base_dir, paths);
}

}  // namespace velk
