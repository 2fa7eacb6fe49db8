// The client-message dispatch and the handling pass of the operation items.
#include "p2p/relay/relay_link_dispatch.h"

#include <utility>

#include "relay_client_comm.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

void DispatchClientMessage(INatRelayServerMgr* link, uint64_t local_id,
                           uint64_t peer_id, const RelayClientMessage& message,
                           const uint8_t* payload, uint32_t payload_length) {
  INatRelaySessMgr* sessions = link->sess_mgr();
  switch (message.cmd()) {
    case VELK_CLIENT_MSG_CONNECT_REQ:
      if (message.has_conn_req()) {
        link->OnConnectReq(local_id, peer_id, message.conn_req());
      }
      break;
    case VELK_CLIENT_MSG_CONNECT_RSP:
      if (message.has_conn_rsp()) {
        link->OnConnectRsp(local_id, peer_id, message.conn_rsp());
      }
      break;
    case VELK_CLIENT_MSG_DISCONN:
      if (message.has_disconn()) {
        link->OnDisconn(local_id, peer_id, message.disconn());
      }
      break;
    case VELK_CLIENT_MSG_GAMEDATA:
      if (sessions == nullptr) break;
      sessions->RecvInPackage(local_id, peer_id, payload, payload_length);
      // Looked up after the hand-over: the transport may have ended the
      // session on what it received.
      if (ISessData* session = sessions->FindSession(local_id, peer_id)) {
        session->OnReceive(payload_length);
      }
      break;
    case VELK_CLIENT_MSG_ADDR_CHANGED:
    case VELK_CLIENT_MSG_INFO_CHANGE:
      if (sessions != nullptr) {
        sessions->RecvInPackage(local_id, peer_id, payload, payload_length);
      }
      break;
    case VELK_CLIENT_MSG_HEARTBEAT_REQ:
      // Every session's link test brings one every 100 ms: three integers
      // the logger stamps now and formats off the reading thread, within
      // the statement's budget.
      VELK_LOGI_TRACE(
          "P2S HEARTBEAT req, local_velk_id={}, peer_velk_id={}, "
          "p2s_token={}",
          local_id, peer_id, message.token());
      if (sessions != nullptr &&
          sessions->FindSession(local_id, peer_id) != nullptr) {
        link->MakeP2sHeartbeatRsp(local_id, peer_id);
      }
      break;
    case VELK_CLIENT_MSG_HEARTBEAT_RSP:
      VELK_LOGI_TRACE(
          "P2S HEARTBEAT rsp, local_velk_id={}, peer_velk_id={}, "
          "p2s_token={}",
          local_id, peer_id, message.token());
      if (sessions != nullptr) {
        if (ISessData* session = sessions->FindSession(local_id, peer_id)) {
          session->OnP2sHeartbeatRsp();
        }
      }
      break;
    default:
      // 4 and 5 are never sent; anything else is not ours to act on.
      break;
  }
}

void OperationItemPass::Run(INatRelayServerMgr* link, const char* call_from) {
  TakeQueued();
  RunPending(link, call_from);
}

bool OperationItemPass::RunWith(INatRelayServerMgr* link,
                                std::unique_ptr<NatOperationItem> item,
                                const char* call_from) {
  TakeQueued();
  if (!pending_.empty()) {
    pending_.push_back(std::move(item));
    RunPending(link, call_from);
    return false;
  }
  // Alone (the game's steady sends): run as the pass would, without a turn
  // through the pending list.
  if (item != nullptr && !item->ProcessIt(link)) {
    pending_.push_back(std::move(item));
  }
  return true;
}

void OperationItemPass::TakeQueued() {
  if (source_ == nullptr) return;
  OperationItemList taken;
  source_->TakeOperationItems(&taken);
  pending_.splice(pending_.end(), taken);
}

void OperationItemPass::RunPending(INatRelayServerMgr* link,
                                   const char* call_from) {
  if (pending_.empty()) return;
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::HandleOperationItems. count=%u, call_from=%s",
      static_cast<unsigned>(pending_.size()),
      call_from != nullptr ? call_from : "");
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (*it == nullptr || (*it)->ProcessIt(link)) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velk::service
