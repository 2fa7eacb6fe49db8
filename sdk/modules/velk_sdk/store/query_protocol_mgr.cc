#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the store feature, which also brings the cut
// of the JSON texts at their first NUL. Until it does, pimpl_ stays null and
// every operation answers its neutral value.

namespace velk {

QueryProtocolMgr& QueryProtocolMgr::Instance() {
  static QueryProtocolMgr mgr;
  return mgr;
}

QueryProtocolMgr::QueryProtocolMgr() = default;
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

VelkResult QueryProtocolMgr::SyncQueryXKQID(uint64_t, uint64_t, uint64_t*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult QueryProtocolMgr::SyncBatchQueryXKQID(uint64_t,
                                                 const VelkArray<VelkID>&,
                                                 VelkArray<uint64_t>* xkq_ids) {
  // The implementation appends to the array: a null one never reaches it.
  if (xkq_ids == nullptr) return kFailure;
  return NeutralAnswer<VelkResult>();
}

VelkResult QueryProtocolMgr::SyncQueryVelkID(uint64_t, uint64_t, uint64_t*) {
  return NeutralAnswer<VelkResult>();
}

uint32_t QueryProtocolMgr::AsyncQueryVelkID(uint64_t, uint64_t) {
  return NeutralAnswer<uint32_t>();
}

VelkResult QueryProtocolMgr::AsyncGetPlayersInfo(uint64_t, uint64_t, uint64_t,
                                                 bool, const VelkArray<VelkID>&,
                                                 const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult QueryProtocolMgr::SyncGetPlayersInfo(const VelkArray<VelkID>&,
                                                VelkArray<PlayerPersonalInfo>*,
                                                bool) {
  return NeutralAnswer<VelkResult>();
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
    uint64_t, uint64_t, PlayerBannedStatusInfo*) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
