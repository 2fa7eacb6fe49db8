#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"

#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"
#include "sdk/modules/velk_sdk/store/query_protocol_players.h"
#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The account id mapping and the player look-ups are built
// (query_protocol_ids.cc, query_protocol_players.cc); the rest of the manager
// joins with the store feature, which also brings the cut of the JSON texts
// at their first NUL. Until it does, those operations answer their neutral
// values.

namespace velk {

// No state of its own yet: the mappings and look-ups go to the backend.
class QueryProtocolMgr::Pimpl {};

QueryProtocolMgr& QueryProtocolMgr::Instance() {
  static QueryProtocolMgr mgr;
  return mgr;
}

QueryProtocolMgr::QueryProtocolMgr() : pimpl_(std::make_shared<Pimpl>()) {}
QueryProtocolMgr::~QueryProtocolMgr() = default;

uint32_t QueryProtocolMgr::PayProductRequest(const char*) {
  return NeutralAnswer<uint32_t>();
}

uint32_t QueryProtocolMgr::QueryOrderStatus(const char*) {
  return NeutralAnswer<uint32_t>();
}

uint32_t QueryProtocolMgr::QueryProductPrice(const char*) {
  return NeutralAnswer<uint32_t>();
}

VelkResult QueryProtocolMgr::SyncQueryXKQID(uint64_t game_id, uint64_t velk_id,
                                            uint64_t* xkq_id) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncQueryXKQID(game_id, velk_id, xkq_id);
}

VelkResult QueryProtocolMgr::SyncBatchQueryXKQID(
    uint64_t game_id, const VelkArray<VelkID>& velk_ids,
    VelkArray<uint64_t>* xkq_ids) {
  // The implementation appends to the array: a null one never reaches it.
  if (xkq_ids == nullptr || !pimpl_) return kFailure;
  return query_protocol::SyncBatchQueryXKQID(game_id, velk_ids, xkq_ids);
}

VelkResult QueryProtocolMgr::SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                                             uint64_t* velk_id) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncQueryVelkID(xkq_id, game_id, velk_id);
}

uint32_t QueryProtocolMgr::AsyncQueryVelkID(uint64_t xkq_id, uint64_t game_id) {
  if (!pimpl_) return NeutralAnswer<uint32_t>();
  return query_protocol::AsyncQueryVelkID(xkq_id, game_id);
}

VelkResult QueryProtocolMgr::AsyncGetPlayersInfo(
    uint64_t game_id, uint64_t velk_id, uint64_t xkq_id, bool friends_only,
    const VelkArray<VelkID>& velk_ids, const VelkString& user_data) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::AsyncGetPlayersInfo(game_id, velk_id, xkq_id,
                                             friends_only, velk_ids, user_data);
}

VelkResult QueryProtocolMgr::SyncGetPlayersInfo(
    const VelkArray<VelkID>& velk_ids, VelkArray<PlayerPersonalInfo>* infos,
    bool friends_only) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncGetPlayersInfo(velk_ids, infos, friends_only);
}

uint32_t QueryProtocolMgr::QueryUniversal(const char*, const void*, uint32_t,
                                          uint64_t) {
  return NeutralAnswer<uint32_t>();
}

VelkResult QueryProtocolMgr::SyncQuerySubscribeWishPlayState(uint64_t, bool*) {
  return NeutralAnswer<VelkResult>();
}

void QueryProtocolMgr::SetQuerySubscribeStateUrl(const std::string&) {}

VelkResult QueryProtocolMgr::SyncQueryPlayerBannedStatus(
    uint64_t game_id, uint64_t velk_id, PlayerBannedStatusInfo* status) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return query_protocol::SyncQueryPlayerBannedStatus(game_id, velk_id, status);
}

}  // namespace velk
