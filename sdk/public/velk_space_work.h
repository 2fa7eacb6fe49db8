/// \file
/// One published or new space work: its published properties, the player's
/// pending edits, and the sync that downloads or uploads its content. The
/// user-space helper hands these out; the game ends each with Release.
#ifndef VELK_SDK_PUBLIC_VELK_SPACE_WORK_H_
#define VELK_SDK_PUBLIC_VELK_SPACE_WORK_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {

/// The order of the operations is the binary interface (slots 0 to 2 are
/// IVelkComponent's). Do not reorder. Game thread.
class IVelkSpaceWork : public IVelkComponent {
 public:
  virtual void Close() = 0;
  virtual const SpaceWorkID& GetSpaceWorkID() = 0;
  virtual bool Editable() = 0;
  virtual VelkResult StartSync(const VelkString& user_data) = 0;
  virtual VelkResult GetSyncProgress(VelkSpaceWorkSyncProgress* progress) = 0;
  virtual VelkResult CancelSync() = 0;
  virtual VelkResult GetWorkLocalFolder(VelkString* folder) = 0;
  virtual VelkResult AsyncUpdateMetadata(const VelkString& user_data) = 0;
  virtual VelkResult GetName(VelkString* name) = 0;
  virtual VelkResult GetDescription(VelkString* description) = 0;
  virtual VelkResult GetUrl(VelkString* url) = 0;
  virtual uint32_t GetCreateTime() = 0;
  virtual uint32_t GetLastUpdateTime() = 0;
  virtual uint64_t GetWorkFileSize() = 0;
  virtual VelkResult GetTags(VelkArray<VelkString>* tags) = 0;
  virtual VelkResult GetPreviewImage(VelkString* path) = 0;
  virtual VelkResult GetVersion(VelkString* version) = 0;
  virtual uint64_t GetDownloadCount() = 0;
  virtual uint64_t GetSubscribedCount() = 0;
  virtual EnumVelkSpaceWorkShareLevel GetShareLevel() = 0;
  virtual int64_t GetScore() = 0;
  virtual VelkResult GetMetadata(const VelkString& key, VelkString* value) = 0;
  virtual EnumVelkSpaceWorkVoteValue GetMyVote() = 0;
  virtual bool IsFavorite() = 0;
  virtual bool IsSubscribed() = 0;
  virtual VelkResult SetName(const VelkString& name) = 0;
  virtual VelkResult SetDescription(const VelkString& description) = 0;
  virtual VelkResult SetTags(const VelkArray<VelkString>& tags) = 0;
  virtual VelkResult SetPreviewImage(const VelkString& local_path) = 0;
  virtual VelkResult SetVersion(const VelkString& version) = 0;
  virtual VelkResult SetShareLevel(
      EnumVelkSpaceWorkShareLevel level = kVelkSpaceWorkShareLevelPublic) = 0;
  virtual VelkResult SetMetadata(const VelkString& key,
                                 const VelkString& value) = 0;
  virtual VelkResult SetContentFromFolder(const VelkString& folder) = 0;
  virtual VelkResult GetAllMetadata(VelkArray<VelkKeyValue>* metadata) = 0;
  virtual VelkResult GetAdditionalPreviewUrls(
      VelkArray<VelkString>* preview_urls) = 0;
  virtual VelkResult GetAssociatedSpaceWorks(VelkArray<SpaceWorkID>* ids) = 0;
  virtual VelkResult GetLanguages(VelkArray<VelkString>* languages) = 0;
  virtual VelkResult RemoveMetadata(const VelkString& key) = 0;
  virtual VelkResult SetAdditionalPreviews(
      const VelkArray<VelkString>& local_paths) = 0;
  virtual VelkResult SetAssociatedSpaceWorks(
      const VelkArray<SpaceWorkID>& ids) = 0;
  virtual VelkResult SetLanguages(const VelkArray<VelkString>& languages) = 0;
  virtual VelkResult GetPreviewUrl(VelkString* url) = 0;
  virtual VelkResult GetVoteDetail(
      VelkArray<VelkSpaceWorkVoteDetail>* details) = 0;
  virtual VelkResult GetUploaderIDs(VelkArray<VelkID>* ids) = 0;
  virtual VelkResult SetUpdateOptions(
      const VelkSpaceWorkUpdateOptions& options) = 0;
  virtual VelkResult GetStatistic(EnumVelkSpaceWorkStatisticType type,
                                  uint64_t* value) = 0;
  virtual VelkResult RemovePreviewImage() = 0;
  virtual EnumVelkSpaceWorkState GetState() = 0;
  virtual VelkResult AddAssociatedGameIDs(
      const VelkArray<VelkGameID>& game_ids) = 0;
  virtual VelkResult RemoveAssociatedGameIDs(
      const VelkArray<VelkGameID>& game_ids) = 0;
  virtual VelkResult GetAssociatedGameIDs(VelkArray<VelkGameID>* game_ids) = 0;
  virtual VelkResult GetLocalVersion(VelkString* version) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SPACE_WORK_H_
