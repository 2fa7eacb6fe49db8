// The user-space base helper's implementation: subscriptions, favourites,
// votes, removal, queries and search over "UserSpaceServer." calls, and the
// caches they share (items, vote tallies, the in-review list).
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_BASE_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_BASE_HELPER_PIMPL_H_

#include <google/protobuf/message.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/common/velk_settings.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/user_space/query_space_work_qos.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/modules/velk_sdk/user_space/user_space_outside.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk {

// What a metadata update asks of the service; the queries ask for the
// detail alone.
struct UpdateMetaInternalOptions {
  bool with_detail = false;
  bool with_metadata = false;
  bool check_has_subscribed = false;
  bool check_has_favorited = false;
  bool with_my_vote = false;
  bool with_vote_detail = false;

  static UpdateMetaInternalOptions DetailOnly() {
    UpdateMetaInternalOptions o;
    o.with_detail = true;
    return o;
  }
};

inline constexpr uint32_t kMetaCacheLifeMs = 3600000;
inline constexpr uint32_t kMetaCacheRefusedLifeMs = 60000;
inline constexpr uint32_t kVoteCacheLifeMs = 86400000;
inline constexpr uint32_t kSubscriptionRefreshMs = 60000;
inline constexpr uint32_t kQueryPageSize = 30;
inline constexpr size_t kSubscribeBatchSize = 40;
inline constexpr size_t kSearchTextMaxBytes = 128;
inline constexpr size_t kSearchListMaxEntries = 10;
inline constexpr size_t kPageUrlBufferSize = 2048;
// Results the helper answers beside the common ones.
inline constexpr VelkResult kUserSpaceOffline = static_cast<VelkResult>(8);
inline constexpr VelkResult kUserSpaceFilterOverLimit =
    static_cast<VelkResult>(9);

// One cached answer about a work; never changed once stored, so holders keep
// a valid entry after it was replaced or erased.
struct UserSpaceBaseHelper::SpaceWorkMeta {
  uint32_t stored_tick = 0;
  uint32_t time_to_live = kMetaCacheLifeMs;
  SpaceWorkItem item;
  UpdateMetaInternalOptions options = UpdateMetaInternalOptions::DetailOnly();
  uint32_t call_code = 0;
  int32_t retcode = 0;
  bool no_item = false;
  bool in_review = false;
};

using SpaceWorkMetaPtr =
    std::shared_ptr<const UserSpaceBaseHelper::SpaceWorkMeta>;
using SpaceWorkMetaMap = std::map<uint64_t, SpaceWorkMetaPtr>;
using VoteDetails = std::vector<VelkSpaceWorkVoteDetail>;

// The outcome of one "UserSpaceServer." call.
struct UserSpaceCall {
  bool replied = false;  // the reply arrived and decoded
  int32_t retcode = 0;
  // The channel's code when it has one, else the HTTP status.
  int32_t code = 0;
  bool ok() const { return replied && retcode == 0; }
};

// Any thread. Each lock is held only around one lookup or store, never
// across a backend call or a file access, and never with another.
class UserSpaceBaseHelper::Pimpl
    : public std::enable_shared_from_this<UserSpaceBaseHelper::Pimpl> {
 public:
  explicit Pimpl(UserSpaceOutside outside);
  ~Pimpl();
  Pimpl(const Pimpl&) = delete;
  Pimpl& operator=(const Pimpl&) = delete;

  // Subscriptions.
  VelkResult AsyncSubscribeSpaceWorks(const UserSpaceRequiredDatas& datas,
                                      const VelkArray<SpaceWorkID>& ids,
                                      bool subscribe,
                                      const VelkString& user_data);
  void SyncSubscribeSpaceWorks(const UserSpaceRequiredDatas& datas,
                               const std::vector<uint64_t>& ids, bool subscribe,
                               const VelkString& user_data);
  VelkResult AsyncGetMySubscribedWorks(const UserSpaceRequiredDatas& datas,
                                       uint32_t offset, uint32_t max_works,
                                       EnumVelkSpaceWorkType type,
                                       const VelkQueryWorkFileOptions& options,
                                       const VelkString& user_data);
  VelkResult GetMySubscribedWorks(const UserSpaceRequiredDatas& datas,
                                  uint32_t offset, uint32_t max_works,
                                  EnumVelkSpaceWorkType type,
                                  QueryMySubscribedSpaceWorksResult* result);
  uint32_t GetMySubscribedWorksCount(const UserSpaceRequiredDatas& datas,
                                     EnumVelkSpaceWorkType type,
                                     VelkResult* result);
  void FireSubscriptionCallBack(
      const velk_game_protocol::VelkSWSubscriptionNotify& notice);
  void RefreshSubscriptionList(const UserSpaceRequiredDatas& datas);
  bool QuerySubscribedWorksLocally(const QuerySpaceWorkRequest& request,
                                   QuerySpaceWorkResponse* response);
  // Registers (add) or consumes the GUID of a batch this process sent; true
  // when added, or when exactly one registration was consumed.
  bool TrackOwnSubscribeRequest(const std::string& guid, bool add);

  // Favourites, votes and removal.
  VelkResult AsyncGetMyFavoritesWorks(const UserSpaceRequiredDatas& datas,
                                      uint32_t offset, uint32_t max_works,
                                      EnumVelkSpaceWorkType type,
                                      const VelkQueryWorkFileOptions& options,
                                      const VelkString& user_data);
  VelkResult AsyncModifyFavoritesWorks(
      const UserSpaceRequiredDatas& datas, const VelkArray<SpaceWorkID>& ids,
      EnumVelkModifyFavoritesSpaceWorkType modify_flag,
      const VelkString& user_data);
  VelkResult AsyncVoteSpaceWork(const UserSpaceRequiredDatas& datas,
                                SpaceWorkID id, EnumVelkSpaceWorkVoteValue vote,
                                const VelkString& user_data);
  VelkResult AsyncRemoveSpaceWork(const UserSpaceRequiredDatas& datas,
                                  SpaceWorkID id, const VelkString& user_data);

  // Queries and search.
  VelkResult AsyncQuerySpaceWorks(const UserSpaceRequiredDatas& datas,
                                  const VelkSpaceWorkFilter& filter,
                                  uint32_t offset, uint32_t max_works,
                                  EnumVelkSpaceWorkOrderBy order,
                                  const VelkQueryWorkFileOptions& options,
                                  const VelkString& user_data);
  VelkResult AsyncSearchSpaceWork(const UserSpaceRequiredDatas& datas,
                                  const VelkSpaceWorkSearchFilter& filter,
                                  const VelkQueryWorkFileOptions& options,
                                  const VelkArray<EnumVelkSpaceWorkType>& types,
                                  uint32_t offset, uint32_t max_works,
                                  const VelkString& user_data);
  // Appends the descriptors of one page of ids; false when the items could
  // not be had.
  bool FillSpaceWorkDescriptors(const UserSpaceRequiredDatas& datas,
                                const std::vector<uint64_t>& ids,
                                const VelkQueryWorkFileOptions& options,
                                const UpdateMetaInternalOptions& internal,
                                const std::vector<EnumVelkSpaceWorkType>& types,
                                VelkArray<VelkSpaceWorkDescriptor>* out);

  // Page addresses; each "%I64u" takes the next number.
  void SetSpaceWorkPageUrl(const std::string& url);
  void SetSpaceWorkDetailPageUrl(const std::string& url);
  std::string FormatSpaceWorkPageUrl(uint64_t game_id) const;
  std::string FormatSpaceWorkDetailPageUrl(uint64_t game_id,
                                           uint64_t work_id) const;

  // Caches.
  void SetMetadataCache(
      uint64_t velk_id, uint64_t sw_id,
      std::shared_ptr<UserSpaceBaseHelper::SpaceWorkMeta> meta);
  SpaceWorkMetaPtr GetMetadataCache(uint64_t velk_id, uint64_t sw_id,
                                    const UpdateMetaInternalOptions& options);
  void RemoveMetadataCache(uint64_t velk_id, uint64_t sw_id);
  // 0, or 13001 when the items could not be had.
  VelkResult UpdateMetadata(const UserSpaceRequiredDatas& datas,
                            const std::set<uint64_t>& ids,
                            const UpdateMetaInternalOptions& options,
                            SpaceWorkMetaMap* out);
  void SetVoteDetailCache(uint64_t sw_id, const VoteDetails& details);
  bool GetVoteDetailCache(uint64_t sw_id, VoteDetails* details);
  bool SyncQueryVoteDetail(const std::set<uint64_t>& ids,
                           std::map<uint64_t, VoteDetails>* out);
  // The works the platform lists as in review for the game and player.
  void LoadInCheckQueryIds(const UserSpaceRequiredDatas& datas,
                           std::set<uint64_t>* ids);

  // Fills the request's stamp for the caller's player and game.
  static void MakeStamp(SessionStamp* stamp,
                        const UserSpaceRequiredDatas& datas);

  const UserSpaceOutside& outside() const { return outside_; }

  // One "UserSpaceServer." call on this thread.
  UserSpaceCall Call(const std::string& method,
                     const google::protobuf::Message& request,
                     google::protobuf::Message* response);
  void Log(int level, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));
  bool LogEnabled(int level) const;
  // The message's dump for a trace line; empty while traces go nowhere.
  std::string Dump(const google::protobuf::Message& message) const;
  // Reports the record with the result of a refused call.
  void ReportRefused(const std::shared_ptr<QuerySpaceWorkQos>& qos,
                     VelkResult result);
  void ReportFinished(const std::shared_ptr<QuerySpaceWorkQos>& qos);

 private:
  std::shared_ptr<VelkSettings> GetSubscriptionSettings(
      const UserSpaceRequiredDatas& datas);
  UserSpaceCall QueryItems(const char* method,
                           const UserSpaceRequiredDatas& datas,
                           const std::set<uint64_t>& ids,
                           const UpdateMetaInternalOptions& options,
                           QueryItemsResponse* response);
  void ReadItemsOffline(const UserSpaceRequiredDatas& datas,
                        const std::set<uint64_t>& ids,
                        QueryItemsResponse* response);
  void WriteItemFiles(const UserSpaceRequiredDatas& datas,
                      const QueryItemsResponse& response);
  void DoModifyFavoritesWorks(const UserSpaceRequiredDatas& datas,
                              const std::vector<uint64_t>& ids,
                              EnumVelkModifyFavoritesSpaceWorkType modify_flag,
                              const VelkString& user_data);
  void DoVoteSpaceWork(const UserSpaceRequiredDatas& datas, uint64_t id,
                       EnumVelkSpaceWorkVoteValue vote,
                       const VelkString& user_data);
  void DoRemoveSpaceWork(const UserSpaceRequiredDatas& datas, uint64_t id,
                         const VelkString& user_data);
  void SyncSearchSpaceWork(const UserSpaceRequiredDatas& datas,
                           const VelkSpaceWorkSearchFilter& filter,
                           const VelkQueryWorkFileOptions& options,
                           const std::vector<EnumVelkSpaceWorkType>& types,
                           uint64_t offset, uint64_t end,
                           const VelkString& user_data,
                           std::shared_ptr<QuerySpaceWorkQos> qos);

  const UserSpaceOutside outside_;

  std::mutex subscription_lock_;  // guards the two fields below
  std::map<int32_t, std::vector<uint64_t>> subscriptions_by_type_;
  std::set<uint64_t> subscribed_ids_;
  std::atomic<uint32_t> last_refresh_tick_{0};

  std::mutex settings_lock_;  // guards settings_stores_
  std::map<std::u16string, std::shared_ptr<VelkSettings>> settings_stores_;

  std::mutex own_request_lock_;  // guards own_requests_
  std::multiset<std::string> own_requests_;

  std::mutex url_lock_;  // guards the two templates
  std::string page_url_;
  std::string detail_page_url_;

  std::mutex meta_lock_;  // guards meta_cache_
  std::map<std::string, SpaceWorkMetaPtr> meta_cache_;

  struct VoteEntry {
    VoteDetails details;
    uint32_t stored_tick = 0;
  };
  std::mutex vote_lock_;  // guards vote_cache_
  std::map<uint64_t, VoteEntry> vote_cache_;

  std::once_flag in_check_once_;
  std::unique_ptr<VelkSettings> in_check_store_;
};

// The paged "UserSpaceServer.QuerySpaceWork" calls over [offset, end) on
// this thread, for the listings of events 4001, 4002 and 4003 (the first
// answers from the local list while offline). A null `event` is made and
// fired; a given one stays the caller's. Answers the event's result.
template <typename Event>
VelkResult RunSpaceWorkQuery(
    UserSpaceBaseHelper::Pimpl* pimpl, const UserSpaceRequiredDatas& datas,
    const VelkSpaceWorkFilter& filter, uint64_t offset, uint64_t end,
    EnumVelkSpaceWorkOrderBy order, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data, std::shared_ptr<QuerySpaceWorkQos> qos,
    const UpdateMetaInternalOptions& internal, Event* event);

// [offset, offset + max_works) with the end kept within 2^32.
uint64_t QueryRangeEnd(uint32_t offset, uint32_t max_works);

// Exposed for the tests and the fuzz target.

// Each "%I64u" of `pattern`, in order, takes the next of `values` in
// decimal; the rest is copied. Empty when the text would not fit the page
// buffer.
std::string FormatI64uTemplate(const std::string& pattern,
                               const std::vector<uint64_t>& values);
// The space-work ids of a settings list: decimal texts; other elements and
// texts that are no number are skipped, and so is 0 when `skip_zero`.
// False when the value is neither null nor an array.
bool ParseSpaceWorkIdTexts(const Json::Value& value, bool skip_zero,
                           std::vector<uint64_t>* ids);
// Writes over `to` each field that `from` sets: a repeated field is
// replaced whole, a message merged the same way, unknown fields are not
// carried.
void MergeSpaceWorkItemFields(const google::protobuf::Message& from,
                              google::protobuf::Message* to);
// Empties each repeated number or text field of the item itself whose only
// element is 0 or the empty text.
void ClearDefaultOnlyRepeatedFields(SpaceWorkItem* item);
// "<app folder>\sw_meta_cache\<game>_<work>"; empty while the folder is
// unknown.
std::u16string MakeMetaCacheFilePath(uint64_t game_id, uint64_t sw_id);
// The message in text form without what grants access: stamps, signatures,
// signed addresses and upload locations.
std::string DumpWithoutSecrets(const google::protobuf::Message& message);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_BASE_HELPER_PIMPL_H_
