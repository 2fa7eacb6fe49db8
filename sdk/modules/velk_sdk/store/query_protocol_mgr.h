// The query-protocol manager: synchronous and asynchronous backend queries
// that other modules and the platform's web pages make through the store
// (account id mapping, player information, prices, orders, subscriptions).
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

// The records of the users and account parts, declared there.
struct PlayerPersonalInfo;
struct PlayerBannedStatusInfo;

// The order of the operations is the binary interface, the destructor first.
// The Sync operations block on a backend call: never on the game thread.
class IQueryProtocolMgr {
 public:
  virtual ~IQueryProtocolMgr() = default;
  // JSON parameter texts; each answers the tag of its call result, 0 when
  // refused.
  virtual uint32_t PayProductRequest(const char* parameters) = 0;
  virtual uint32_t QueryOrderStatus(const char* parameters) = 0;
  virtual uint32_t QueryProductPrice(const char* parameters) = 0;
  virtual VelkResult SyncQueryXKQID(uint64_t game_id, uint64_t velk_id,
                                    uint64_t* xkq_id) = 0;
  // Appends to xkq_ids; 1 for a null array.
  virtual VelkResult SyncBatchQueryXKQID(uint64_t game_id,
                                         const VelkArray<VelkID>& velk_ids,
                                         VelkArray<uint64_t>* xkq_ids) = 0;
  virtual VelkResult SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                                     uint64_t* velk_id) = 0;
  virtual uint32_t AsyncQueryVelkID(uint64_t xkq_id, uint64_t game_id) = 0;
  virtual VelkResult AsyncGetPlayersInfo(uint64_t game_id, uint64_t velk_id,
                                         uint64_t xkq_id, bool friends_only,
                                         const VelkArray<VelkID>& velk_ids,
                                         const VelkString& user_data) = 0;
  virtual VelkResult SyncGetPlayersInfo(const VelkArray<VelkID>& velk_ids,
                                        VelkArray<PlayerPersonalInfo>* infos,
                                        bool friends_only) = 0;
  virtual uint32_t QueryUniversal(const char* service_method,
                                  const void* request, uint32_t request_size,
                                  uint64_t game_id) = 0;
  virtual VelkResult SyncQuerySubscribeWishPlayState(uint64_t game_id,
                                                     bool* is_subscribed) = 0;
  virtual void SetQuerySubscribeStateUrl(const std::string& url) = 0;
  virtual VelkResult SyncQueryPlayerBannedStatus(
      uint64_t game_id, uint64_t velk_id, PlayerBannedStatusInfo* status) = 0;
};

// Any thread; the manager's lock is the implementation's.
class QueryProtocolMgr : public IQueryProtocolMgr {
 public:
  class Pimpl;

  static QueryProtocolMgr& Instance();

  // Over `pimpl`; a null one answers neutral values.
  explicit QueryProtocolMgr(std::shared_ptr<Pimpl> pimpl);
  ~QueryProtocolMgr() override;
  QueryProtocolMgr(const QueryProtocolMgr&) = delete;
  QueryProtocolMgr& operator=(const QueryProtocolMgr&) = delete;

  uint32_t PayProductRequest(const char* parameters) override;
  uint32_t QueryOrderStatus(const char* parameters) override;
  uint32_t QueryProductPrice(const char* parameters) override;
  VelkResult SyncQueryXKQID(uint64_t game_id, uint64_t velk_id,
                            uint64_t* xkq_id) override;
  VelkResult SyncBatchQueryXKQID(uint64_t game_id,
                                 const VelkArray<VelkID>& velk_ids,
                                 VelkArray<uint64_t>* xkq_ids) override;
  VelkResult SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                             uint64_t* velk_id) override;
  uint32_t AsyncQueryVelkID(uint64_t xkq_id, uint64_t game_id) override;
  VelkResult AsyncGetPlayersInfo(uint64_t game_id, uint64_t velk_id,
                                 uint64_t xkq_id, bool friends_only,
                                 const VelkArray<VelkID>& velk_ids,
                                 const VelkString& user_data) override;
  VelkResult SyncGetPlayersInfo(const VelkArray<VelkID>& velk_ids,
                                VelkArray<PlayerPersonalInfo>* infos,
                                bool friends_only) override;
  uint32_t QueryUniversal(const char* service_method, const void* request,
                          uint32_t request_size, uint64_t game_id) override;
  VelkResult SyncQuerySubscribeWishPlayState(uint64_t game_id,
                                             bool* is_subscribed) override;
  void SetQuerySubscribeStateUrl(const std::string& url) override;
  VelkResult SyncQueryPlayerBannedStatus(
      uint64_t game_id, uint64_t velk_id,
      PlayerBannedStatusInfo* status) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_H_
