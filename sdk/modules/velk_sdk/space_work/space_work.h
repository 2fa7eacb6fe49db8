// The space-work object the user-space helper hands to the game: a thin
// forwarder over its implementation, which running syncs and updates hold
// after the game has released the object.
#ifndef VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_H_
#define VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/storage/save_work_content.h"
#include "sdk/modules/velk_sdk/user_space/space_work_maker.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_space_work.h"

namespace velk {

// Create takes this type by reference only, so the forward declaration is enough here. Code that
// builds one to pass in needs the full definition.
struct SpaceWorkOutside;

// Game thread. The content side is the remote storage's view of a save
// work; its functions come after slot 55.
class SpaceWork : public IVelkSpaceWork, public SaveWorkContent {
 public:
  // Incomplete in this header. A shared_ptr can be held, copied and destroyed without the full
  // type, because its deleter is fixed when the implementation is first wrapped, so files that
  // include this header need not see the definition.
  class Pimpl;

  // A null `pimpl` gives an object that answers neutral values.
  explicit SpaceWork(std::shared_ptr<Pimpl> pimpl);
  // Builds and initialises the implementation.
  static SpaceWork* Create(const SpaceWorkConstruction& construction,
                           const SpaceWorkOutside& outside,
                           std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper);
  ~SpaceWork() override;
  // A copy would be a second forwarder over the same implementation, with its own separate life.
  // Deleting the copy operations also suppresses the implicit moves, so the object stays where it
  // was built.
  SpaceWork(const SpaceWork&) = delete;
  SpaceWork& operator=(const SpaceWork&) = delete;

  // The overrides take the slots their base classes give them, so the order in which they are
  // listed here does not affect callers. A new virtual function is different: it adds a slot of
  // its own.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;
  void Close() override;
  // Hands out a reference and not a value, so a caller that needs the ID for longer than the
  // object should copy it.
  const SpaceWorkID& GetSpaceWorkID() override;
  bool Editable() override;
  VelkResult StartSync(const VelkString& user_data) override;
  VelkResult GetSyncProgress(VelkSpaceWorkSyncProgress* progress) override;
  VelkResult CancelSync() override;
  VelkResult GetWorkLocalFolder(VelkString* folder) override;
  VelkResult AsyncUpdateMetadata(const VelkString& user_data) override;
  VelkResult GetName(VelkString* name) override;
  VelkResult GetDescription(VelkString* description) override;
  VelkResult GetUrl(VelkString* url) override;
  // Getters that return the value itself have no room for an error, so a caller cannot tell a
  // neutral answer from a real one. Those with an out pointer report through their VelkResult.
  uint32_t GetCreateTime() override;
  uint32_t GetLastUpdateTime() override;
  uint64_t GetWorkFileSize() override;
  VelkResult GetTags(VelkArray<VelkString>* tags) override;
  VelkResult GetPreviewImage(VelkString* path) override;
  VelkResult GetVersion(VelkString* version) override;
  uint64_t GetDownloadCount() override;
  uint64_t GetSubscribedCount() override;
  EnumVelkSpaceWorkShareLevel GetShareLevel() override;
  int64_t GetScore() override;
  VelkResult GetMetadata(const VelkString& key, VelkString* value) override;
  EnumVelkSpaceWorkVoteValue GetMyVote() override;
  bool IsFavorite() override;
  bool IsSubscribed() override;
  VelkResult SetName(const VelkString& name) override;
  VelkResult SetDescription(const VelkString& description) override;
  VelkResult SetTags(const VelkArray<VelkString>& tags) override;
  VelkResult SetPreviewImage(const VelkString& local_path) override;
  VelkResult SetVersion(const VelkString& version) override;
  // A default argument is chosen by the static type of the call. This one serves calls made
  // through SpaceWork; a call through IVelkSpaceWork goes by the interface's own declaration.
  VelkResult SetShareLevel(EnumVelkSpaceWorkShareLevel level =
                               kVelkSpaceWorkShareLevelPublic) override;
  VelkResult SetMetadata(const VelkString& key,
                         const VelkString& value) override;
  VelkResult SetContentFromFolder(const VelkString& folder) override;
  VelkResult GetAllMetadata(VelkArray<VelkKeyValue>* metadata) override;
  VelkResult GetAdditionalPreviewUrls(
      VelkArray<VelkString>* preview_urls) override;
  VelkResult GetAssociatedSpaceWorks(VelkArray<SpaceWorkID>* ids) override;
  VelkResult GetLanguages(VelkArray<VelkString>* languages) override;
  VelkResult RemoveMetadata(const VelkString& key) override;
  VelkResult SetAdditionalPreviews(
      const VelkArray<VelkString>& local_paths) override;
  VelkResult SetAssociatedSpaceWorks(
      const VelkArray<SpaceWorkID>& ids) override;
  VelkResult SetLanguages(const VelkArray<VelkString>& languages) override;
  VelkResult GetPreviewUrl(VelkString* url) override;
  VelkResult GetVoteDetail(
      VelkArray<VelkSpaceWorkVoteDetail>* details) override;
  VelkResult GetUploaderIDs(VelkArray<VelkID>* ids) override;
  VelkResult SetUpdateOptions(
      const VelkSpaceWorkUpdateOptions& options) override;
  VelkResult GetStatistic(EnumVelkSpaceWorkStatisticType type,
                          uint64_t* value) override;
  VelkResult RemovePreviewImage() override;
  EnumVelkSpaceWorkState GetState() override;
  VelkResult AddAssociatedGameIDs(
      const VelkArray<VelkGameID>& game_ids) override;
  VelkResult RemoveAssociatedGameIDs(
      const VelkArray<VelkGameID>& game_ids) override;
  VelkResult GetAssociatedGameIDs(VelkArray<VelkGameID>* game_ids) override;
  VelkResult GetLocalVersion(VelkString* version) override;
  // Slot 55: only in this class.
  virtual VelkResult GetGameID(VelkGameID* game_id);

  // For the cloud-storage component.
  VelkResult GetContentBackupFolder(VelkString* folder);
  // The override mark makes a signature that drifts from the base fail to compile.
  // GetContentBackupFolder above has no such check.
  VelkResult GetContentFolder(VelkString* folder) override;
  bool IsContentBackupMissing() override;
  VelkResult SetFixedContentDownloadPath(const VelkString& path) override;
  VelkResult SetContentFileList(const VelkString& base_dir,
                                const VelkArray<VelkString>& paths) override;
  bool IsLocalContentNotChanged() override;
  uint32_t GetLastSyncActivityTick() override;

  // May be null, as the constructor admits it. The reference adds no owner, so work that can
  // outlast this object must copy the shared_ptr and not keep the reference.
  const std::shared_ptr<Pimpl>& pimpl() const { return pimpl_; }

 private:
  // The object's only data member. Each forwarding function has to allow for null here before it
  // dereferences, or the promise of neutral values breaks.
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_H_
