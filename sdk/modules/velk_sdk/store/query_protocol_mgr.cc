#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "velk_id_message.pb.h"

// The account id mapping is built; the rest of the manager joins with the
// store feature, which also brings the cut of the JSON texts at their first
// NUL. Until it does, those operations answer their neutral values.

namespace velk {

namespace {

// What the synchronous mappings answer when the backend call failed.
constexpr VelkResult kQueryIdFailed = static_cast<VelkResult>(50);

}  // namespace

// No state of its own yet: every mapping goes to the backend, from the
// caller's (worker) thread.
class QueryProtocolMgr::Pimpl {
 public:
  VelkResult SyncQueryXKQID(uint64_t game_id, uint64_t velk_id,
                            uint64_t* xkq_id) {
    VELK_LOGF_TRACE(
        "[QueryProtocolMgr]SyncQueryXKQID, game_id = [%llu], velk_id = [%llu]",
        static_cast<unsigned long long>(game_id),
        static_cast<unsigned long long>(velk_id));
    GetXkqidRequest request;
    request.set_openid(velk_id);
    request.set_game_id(game_id);
    GetXkqidResponse reply;
    int http_status = 0;
    int error_code = 0;
    if (!service::Invoke("VelkIDServer.GetXkqid", request, &reply, &http_status,
                         &error_code)) {
      VELK_LOGF_ERROR(
          "[QueryProtocolMgr]SyncQueryXKQID, invoke failed, "
          "result = [%d]",
          error_code != 0 ? error_code : http_status);
      return kQueryIdFailed;
    }
    // The reply's own result is not the mapping's: a reply without the id
    // maps to 0, which callers treat as no account.
    if (xkq_id != nullptr) *xkq_id = reply.xkq_id();
    return kSuccess;
  }

  VelkResult SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                             uint64_t* velk_id) {
    VELK_LOGF_TRACE(
        "[QueryProtocolMgr]SyncQueryVelkID, xkq_id = [%llu], game_id = [%llu]",
        static_cast<unsigned long long>(xkq_id),
        static_cast<unsigned long long>(game_id));
    QueryVelkidRequest request;
    request.set_game_id(game_id);
    request.set_xkq_id(xkq_id);
    QueryVelkidResponse reply;
    int http_status = 0;
    if (!service::Invoke("VelkIDServer.QueryVelkid", request, &reply,
                         &http_status, nullptr)) {
      VELK_LOGF_ERROR(
          "[QueryProtocolMgr]SyncQueryVelkID, invoke failed, result = [%d]",
          http_status);
      return kQueryIdFailed;
    }
    if (velk_id != nullptr) *velk_id = reply.velkid();
    return kSuccess;
  }
};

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
  return ForwardOr(pimpl_, &Pimpl::SyncQueryXKQID, game_id, velk_id, xkq_id);
}

VelkResult QueryProtocolMgr::SyncBatchQueryXKQID(uint64_t,
                                                 const VelkArray<VelkID>&,
                                                 VelkArray<uint64_t>* xkq_ids) {
  // The implementation appends to the array: a null one never reaches it.
  if (xkq_ids == nullptr) return kFailure;
  return NeutralAnswer<VelkResult>();
}

VelkResult QueryProtocolMgr::SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                                             uint64_t* velk_id) {
  return ForwardOr(pimpl_, &Pimpl::SyncQueryVelkID, xkq_id, game_id, velk_id);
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
