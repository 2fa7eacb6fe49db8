// What each operation item does on the relay worker.
#include "p2p/p2sp/nat_operation_item.h"

#include <utility>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/package_handler.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

bool NatOperActivateUser::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  VelkIdMgr* ids = connection->id_mgr();
  // Id 0 or a missing id manager changes nothing, yet the item still counts as done, so it is not
  // run again.
  if (local_id_ != 0 && ids != nullptr) ids->AddVelkId(local_id_);
  return true;
}

bool NatOperDeactivateUser::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  VelkIdMgr* ids = connection->id_mgr();
  if (local_id_ != 0 && ids != nullptr) ids->DeleteVelkId(local_id_);
  return true;
}

bool NatOperBlockMessageType::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  // Only the value 1 blocks; every other value lifts the block. The table belongs to the
  // PackageHandler singleton, so the connection serves here only as the condition for running.
  if (block_ == 1) {
    PackageHandler::Instance().AddBlockMsgType(local_id_, message_type_,
                                               message_flag_);
  } else {
    PackageHandler::Instance().RemoveBlockMsgType(local_id_, message_type_,
                                                  message_flag_);
  }
  return true;
}

bool NatOperCloseSession::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  connection->CloseClientSession(local_id_, peer_id_);
  return true;
}

bool NatOperSetLocalNatType::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  // Without a session manager the type is dropped and the item is done, unlike a package to send,
  // which waits for one.
  if (INatRelaySessMgr* sessions = connection->sess_mgr()) {
    sessions->UpdateLocalNatType(nat_type_);
  }
  return true;
}

bool NatOperAcceptRequest::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  // The response's result is not looked at, so an accept is tried once and never queued again.
  connection->MakeConnectRsp(local_id_, peer_id_);
  return true;
}

bool NatOperSendPackage::ProcessIt(INatRelayServerMgr* connection) {
  if (connection == nullptr) return false;
  INatRelaySessMgr* sessions = connection->sess_mgr();
  if (sessions == nullptr) return false;
  bool peer_pending = false;
  // The receiver is checked before the sender, so a package to an own id is delivered even when
  // the sending id is not activated. IsLocalId answers true only for an activated id, hence the
  // separate look at the pending mark.
  if (sessions->IsLocalId(peer_id_, &peer_pending) || peer_pending) {
    VELK_LOGF_TRACE(
        "NatOperSendPackage::ProcessIt, the target velk id is on this side, "
        "peer_velk_id=%llu",
        static_cast<unsigned long long>(peer_id_));
    // The receiving id is ours: it gets the package from the sender as
    // from a peer, so address and link messages take their own way too.
    connection->RecvFromPeer(
        local_id_, peer_id_, reinterpret_cast<const uint8_t*>(data_.data()),
        static_cast<uint32_t>(data_.size()), message_type_, message_flag_);
    return true;
  }
  bool local_pending = false;
  if (sessions->IsLocalId(local_id_, &local_pending)) {
    // Moving the data out is allowed because this branch ends in true and the item never runs
    // again. The age keeps its default of 0, so time spent in the queue is not counted in it.
    PendingPackage package;
    package.data = std::move(data_);
    package.reliable = reliable_;
    package.message_type = message_type_;
    package.message_flag = message_flag_;
    // The ticket is told only when nothing of the package is held any more. Otherwise it stays
    // with the item and goes when the item is deleted.
    if (sessions->RequestToSendPackage(local_id_, peer_id_,
                                       std::move(package)) &&
        ticket_) {
      ticket_->Left();
    }
    return true;
  }
  // The data has not been moved on this path, so the item can run again in full at a later pass.
  if (local_pending) {
    VELK_LOGF_TRACE(
        "NatOperSendPackage::ProcessIt, the local_velk_id is not activated, "
        "local_velk_id=%llu",
        static_cast<unsigned long long>(local_id_));
    return false;
  }
  VELK_LOGF_TRACE(
      "NatOperSendPackage::ProcessIt, the local velk_d is not valid, delete "
      "it. local_velk_id=%llu",
      static_cast<unsigned long long>(local_id_));
  // True lets the caller delete the item; false would bring a package with an unknown sender back
  // at every pass.
  return true;
}

}  // namespace velk::service
