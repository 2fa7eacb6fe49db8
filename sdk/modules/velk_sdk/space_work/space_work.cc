/*
 * Gives the game a space work object whose methods pass through to a shared Pimpl. MakeSpaceWork
 * combines the library's outside calls with those of the user-space helper and hands them to
 * Create, which builds the Pimpl, wraps it, logs and then initializes it. From there most calls go
 * through ForwardOr with pimpl_ and a member pointer, while a few spell out their own answer for a
 * missing Pimpl. Release ends the object: it logs, closes the Pimpl and deletes the wrapper, so
 * the pointer must not be used afterwards.
 */
#include "sdk/modules/velk_sdk/space_work/space_work.h"

#include <sstream>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/space_work/space_work_outside.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {

// The helper must not be null, since it is dereferenced at once. It is used twice: its outside
// supplies the base part, and the helper itself is passed on to the new work's Pimpl.
IVelkSpaceWork* MakeSpaceWork(
    const std::shared_ptr<UserSpaceBaseHelper::Pimpl>& helper,
    const SpaceWorkConstruction& construction) {
  // A local value, so replacing its base below changes the outside of this one work and leaves the
  // library's own as it was.
  SpaceWorkOutside outside = SpaceWorkOutside::Library();
  outside.base = helper->outside();
  return SpaceWork::Create(construction, outside, helper);
}

// Takes over the caller's share of the Pimpl. Create moves nothing in, so it keeps a share of its
// own for the logging and Initialize calls that follow.
SpaceWork::SpaceWork(std::shared_ptr<Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}

// Only lets go of this object's share of the Pimpl, which lives on while others hold one. The
// explicit Close belongs to Release, so a plain delete would leave that call out.
SpaceWork::~SpaceWork() = default;

SpaceWork* SpaceWork::Create(
    const SpaceWorkConstruction& construction, const SpaceWorkOutside& outside,
    std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper) {
  // One allocation for the object and its count, so that shared_from_this
  // works inside Initialize.
  auto pimpl = std::make_shared<Pimpl>(outside, std::move(helper));
  // A raw pointer that no smart pointer owns: the caller holds it until Release deletes it.
  auto* work = new SpaceWork(pimpl);
  std::ostringstream line;
  line << "[SpaceWork][SpaceWork]this = " << static_cast<void*>(work)
       << ", id = " << construction.sw_id;
  // Logged before Initialize, so the line with the address and id precedes anything that
  // initialization writes, and Release logs the same address and an id to pair it with.
  pimpl->Log(1, line.str());
  // Nothing is checked here, so the caller gets a non-null object whatever Initialize came to.
  pimpl->Initialize(construction);
  return work;
}

// A fixed 0 that does not depend on the Pimpl.
uint64_t SpaceWork::GetComponentVersion() { return 0; }

// Valid once, and only for an object made with new, as Create does. The id is read for the log
// before Close, while the Pimpl is still open.
int32_t SpaceWork::Release() {
  if (pimpl_) {
    std::ostringstream line;
    line << "[Spacework][Release]this = " << static_cast<void*>(this)
         << " id = " << pimpl_->GetSpaceWorkID().id;
    pimpl_->Log(1, line.str());
    // Closed explicitly because the delete below drops just one share: if another holder keeps the
    // Pimpl alive, its destructor would not run yet.
    pimpl_->Close();
  }
  // No member may be touched after this, and the return value is a plain constant for that reason.
  delete this;
  return 0;
}

// The Pimpl stays attached, so later calls still reach it. Close followed by Release calls
// Pimpl::Close twice, which therefore has to bear a repeat.
void SpaceWork::Close() {
  if (pimpl_) pimpl_->Close();
}

// The method returns a reference, so the answer for a missing Pimpl needs an object that outlives
// the call; the static, default-constructed id serves every such caller.
const SpaceWorkID& SpaceWork::GetSpaceWorkID() {
  static const SpaceWorkID kNone;
  return pimpl_ ? pimpl_->GetSpaceWorkID() : kNone;
}

// Without a Pimpl the answer is true, meaning no backup is there. The case is written out here, so
// moving it to ForwardOr would hand the choice to the shared neutral answer.
bool SpaceWork::IsContentBackupMissing() {
  return pimpl_ ? pimpl_->IsContentBackupMissing() : true;
}

bool SpaceWork::IsLocalContentNotChanged() {
  return ForwardOr(pimpl_, &Pimpl::IsLocalContentNotChanged);
}

uint32_t SpaceWork::GetLastSyncActivityTick() {
  return ForwardOr(pimpl_, &Pimpl::GetLastSyncActivityTick);
}

bool SpaceWork::Editable() { return ForwardOr(pimpl_, &Pimpl::Editable); }

// The result speaks for the start alone; how the sync itself ended arrives later as an event.
VelkResult SpaceWork::StartSync(const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::StartSync, user_data);
}

// The pointer is handed on unchecked, as in the other getters that forward an output pointer, so a
// null one is for the Pimpl to deal with.
VelkResult SpaceWork::GetSyncProgress(VelkSpaceWorkSyncProgress* progress) {
  return ForwardOr(pimpl_, &Pimpl::GetSyncProgress, progress);
}

VelkResult SpaceWork::CancelSync() {
  return ForwardOr(pimpl_, &Pimpl::CancelSync);
}

VelkResult SpaceWork::GetWorkLocalFolder(VelkString* folder) {
  return ForwardOr(pimpl_, &Pimpl::GetWorkLocalFolder, folder);
}

VelkResult SpaceWork::AsyncUpdateMetadata(const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncUpdateMetadata, user_data);
}

VelkResult SpaceWork::GetName(VelkString* name) {
  return ForwardOr(pimpl_, &Pimpl::GetName, name);
}

VelkResult SpaceWork::GetDescription(VelkString* description) {
  return ForwardOr(pimpl_, &Pimpl::GetDescription, description);
}

VelkResult SpaceWork::GetUrl(VelkString* url) {
  return ForwardOr(pimpl_, &Pimpl::GetUrl, url);
}

// There is no result code beside the number, so a caller cannot tell from it alone whether a Pimpl
// answered. The same goes for the other getters that return a bare number.
uint32_t SpaceWork::GetCreateTime() {
  return ForwardOr(pimpl_, &Pimpl::GetCreateTime);
}

uint32_t SpaceWork::GetLastUpdateTime() {
  return ForwardOr(pimpl_, &Pimpl::GetLastUpdateTime);
}

uint64_t SpaceWork::GetWorkFileSize() {
  return ForwardOr(pimpl_, &Pimpl::GetWorkFileSize);
}

VelkResult SpaceWork::GetTags(VelkArray<VelkString>* tags) {
  return ForwardOr(pimpl_, &Pimpl::GetTags, tags);
}

VelkResult SpaceWork::GetPreviewImage(VelkString* path) {
  return ForwardOr(pimpl_, &Pimpl::GetPreviewImage, path);
}

VelkResult SpaceWork::GetVersion(VelkString* version) {
  return ForwardOr(pimpl_, &Pimpl::GetVersion, version);
}

uint64_t SpaceWork::GetDownloadCount() {
  return ForwardOr(pimpl_, &Pimpl::GetDownloadCount);
}

uint64_t SpaceWork::GetSubscribedCount() {
  return ForwardOr(pimpl_, &Pimpl::GetSubscribedCount);
}

EnumVelkSpaceWorkShareLevel SpaceWork::GetShareLevel() {
  return ForwardOr(pimpl_, &Pimpl::GetShareLevel);
}

// Signed, unlike the download and subscriber counts, so a score below zero can be passed back.
int64_t SpaceWork::GetScore() { return ForwardOr(pimpl_, &Pimpl::GetScore); }

VelkResult SpaceWork::GetMetadata(const VelkString& key, VelkString* value) {
  return ForwardOr(pimpl_, &Pimpl::GetMetadata, key, value);
}

EnumVelkSpaceWorkVoteValue SpaceWork::GetMyVote() {
  return ForwardOr(pimpl_, &Pimpl::GetMyVote);
}

bool SpaceWork::IsFavorite() { return ForwardOr(pimpl_, &Pimpl::IsFavorite); }

bool SpaceWork::IsSubscribed() {
  return ForwardOr(pimpl_, &Pimpl::IsSubscribed);
}

VelkResult SpaceWork::SetName(const VelkString& name) {
  return ForwardOr(pimpl_, &Pimpl::SetName, name);
}

VelkResult SpaceWork::SetDescription(const VelkString& description) {
  return ForwardOr(pimpl_, &Pimpl::SetDescription, description);
}

VelkResult SpaceWork::SetTags(const VelkArray<VelkString>& tags) {
  return ForwardOr(pimpl_, &Pimpl::SetTags, tags);
}

VelkResult SpaceWork::SetPreviewImage(const VelkString& local_path) {
  return ForwardOr(pimpl_, &Pimpl::SetPreviewImage, local_path);
}

VelkResult SpaceWork::SetVersion(const VelkString& version) {
  return ForwardOr(pimpl_, &Pimpl::SetVersion, version);
}

VelkResult SpaceWork::SetShareLevel(EnumVelkSpaceWorkShareLevel level) {
  return ForwardOr(pimpl_, &Pimpl::SetShareLevel, level);
}

// Key and value have the same type, so swapping them here would still compile; the order must
// match Pimpl::SetMetadata.
VelkResult SpaceWork::SetMetadata(const VelkString& key,
                                  const VelkString& value) {
  return ForwardOr(pimpl_, &Pimpl::SetMetadata, key, value);
}

VelkResult SpaceWork::SetContentFromFolder(const VelkString& folder) {
  return ForwardOr(pimpl_, &Pimpl::SetContentFromFolder, folder);
}

VelkResult SpaceWork::GetAllMetadata(VelkArray<VelkKeyValue>* metadata) {
  return ForwardOr(pimpl_, &Pimpl::GetAllMetadata, metadata);
}

VelkResult SpaceWork::GetAdditionalPreviewUrls(
    VelkArray<VelkString>* preview_urls) {
  return ForwardOr(pimpl_, &Pimpl::GetAdditionalPreviewUrls, preview_urls);
}

VelkResult SpaceWork::GetAssociatedSpaceWorks(VelkArray<SpaceWorkID>* ids) {
  return ForwardOr(pimpl_, &Pimpl::GetAssociatedSpaceWorks, ids);
}

VelkResult SpaceWork::GetLanguages(VelkArray<VelkString>* languages) {
  return ForwardOr(pimpl_, &Pimpl::GetLanguages, languages);
}

VelkResult SpaceWork::RemoveMetadata(const VelkString& key) {
  return ForwardOr(pimpl_, &Pimpl::RemoveMetadata, key);
}

VelkResult SpaceWork::SetAdditionalPreviews(
    const VelkArray<VelkString>& local_paths) {
  return ForwardOr(pimpl_, &Pimpl::SetAdditionalPreviews, local_paths);
}

VelkResult SpaceWork::SetAssociatedSpaceWorks(
    const VelkArray<SpaceWorkID>& ids) {
  return ForwardOr(pimpl_, &Pimpl::SetAssociatedSpaceWorks, ids);
}

VelkResult SpaceWork::SetLanguages(const VelkArray<VelkString>& languages) {
  return ForwardOr(pimpl_, &Pimpl::SetLanguages, languages);
}

VelkResult SpaceWork::GetPreviewUrl(VelkString* url) {
  return ForwardOr(pimpl_, &Pimpl::GetPreviewUrl, url);
}

VelkResult SpaceWork::GetVoteDetail(
    VelkArray<VelkSpaceWorkVoteDetail>* details) {
  return ForwardOr(pimpl_, &Pimpl::GetVoteDetail, details);
}

VelkResult SpaceWork::GetUploaderIDs(VelkArray<VelkID>* ids) {
  return ForwardOr(pimpl_, &Pimpl::GetUploaderIDs, ids);
}

VelkResult SpaceWork::SetUpdateOptions(
    const VelkSpaceWorkUpdateOptions& options) {
  return ForwardOr(pimpl_, &Pimpl::SetUpdateOptions, options);
}

VelkResult SpaceWork::GetStatistic(EnumVelkSpaceWorkStatisticType type,
                                   uint64_t* value) {
  return ForwardOr(pimpl_, &Pimpl::GetStatistic, type, value);
}

VelkResult SpaceWork::RemovePreviewImage() {
  return ForwardOr(pimpl_, &Pimpl::RemovePreviewImage);
}

// Names its state for a missing Pimpl directly, so a change to the shared neutral answers does not
// reach this method.
EnumVelkSpaceWorkState SpaceWork::GetState() {
  if (!pimpl_) return kVelkSpaceWorkStateNone;
  return pimpl_->GetState();
}

VelkResult SpaceWork::AddAssociatedGameIDs(
    const VelkArray<VelkGameID>& game_ids) {
  return ForwardOr(pimpl_, &Pimpl::AddAssociatedGameIDs, game_ids);
}

VelkResult SpaceWork::RemoveAssociatedGameIDs(
    const VelkArray<VelkGameID>& game_ids) {
  return ForwardOr(pimpl_, &Pimpl::RemoveAssociatedGameIDs, game_ids);
}

VelkResult SpaceWork::GetAssociatedGameIDs(VelkArray<VelkGameID>* game_ids) {
  return ForwardOr(pimpl_, &Pimpl::GetAssociatedGameIDs, game_ids);
}

VelkResult SpaceWork::GetLocalVersion(VelkString* version) {
  return ForwardOr(pimpl_, &Pimpl::GetLocalVersion, version);
}

VelkResult SpaceWork::GetGameID(VelkGameID* game_id) {
  return ForwardOr(pimpl_, &Pimpl::GetGameID, game_id);
}

VelkResult SpaceWork::GetContentBackupFolder(VelkString* folder) {
  return ForwardOr(pimpl_, &Pimpl::GetContentBackupFolder, folder);
}

// Builds its answer here from the Pimpl's FormalPaths instead of forwarding to a member of the
// same name, and so makes both checks itself. The missing Pimpl is tested first: with no Pimpl and
// a null folder the caller gets the neutral answer, not kErrorInvalidParam.
VelkResult SpaceWork::GetContentFolder(VelkString* folder) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  if (folder == nullptr) return kErrorInvalidParam;
  *folder = pimpl_->FormalPaths().content_folder.c_str();
  // Success means the path was handed over; whether the folder exists on disk is not looked at
  // here.
  return kSuccess;
}

VelkResult SpaceWork::SetFixedContentDownloadPath(const VelkString& path) {
  return ForwardOr(pimpl_, &Pimpl::SetFixedContentDownloadPath, path);
}

VelkResult SpaceWork::SetContentFileList(const VelkString& base_dir,
                                         const VelkArray<VelkString>& paths) {
  return ForwardOr(pimpl_, &Pimpl::SetContentFileList, base_dir, paths);
}

}  // namespace velk
