#include "p2p/relay/p2sp_rtrans_adapter.h"

#include <algorithm>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// Variadic arguments are not converted to match %llu, and uint64_t is unsigned long on some
// platforms.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

velk::LogLiteral Bool(bool value) {
  return value ? velk::LogLiteral("true") : velk::LogLiteral("false");
}

}  // namespace

P2spRtransAdapter::P2spRtransAdapter(INatRelayServerMgr* server_link,
                                     rtrans::ConnectionMgr* connections,
                                     uint32_t token)
    : server_link_(server_link), connections_(connections), token_(token) {}

// The connection was created with a pointer to this object, so it is given back before the object
// goes. After an explicit Stop this call only logs.
P2spRtransAdapter::~P2spRtransAdapter() { Stop(); }

bool P2spRtransAdapter::Start(uint64_t local_id, uint64_t peer_id,
                              uint32_t keep_alive_ms) {
  local_id_ = local_id;
  peer_id_ = peer_id;
  // A repeated Start without Stop keeps the existing connection and changes only the ids and the
  // interval.
  if (connection_ == nullptr && connections_ != nullptr) {
    connection_ = connections_->CreateConnection(this);
  }
  if (connection_ != nullptr) {
    // A setting of 3000 becomes 5000, while 8000 stays 8000.
    connection_->set_max_alive_interval(
        std::max(keep_alive_ms, kMinAliveIntervalMs));
  }
  VELK_LOGF_ERROR(
      "P2spRtransAdapter::Start, local_velk_id =%llu, peer_velk_id=%llu, "
      "token=%d",
      U64(local_id_), U64(peer_id_), static_cast<int>(token_));
  return connection_ != nullptr;
}

void P2spRtransAdapter::Stop() {
  VELK_LOGF_ERROR(
      "P2spRtransAdapter::Stop, local_velk_id =%llu, peer_velk_id=%llu, "
      "token=%d",
      U64(local_id_), U64(peer_id_), static_cast<int>(token_));
  if (connection_ != nullptr && connections_ != nullptr) {
    connections_->DestroyConnection(connection_);
  }
  // Cleared so that a repeated Stop does not destroy the connection twice and later sends are
  // refused.
  connection_ = nullptr;
}

bool P2spRtransAdapter::AppSend(const uint8_t* data, uint32_t size,
                                bool reliable, uint32_t message_type,
                                uint8_t message_flag) {
  if (connection_ == nullptr) {
    VELK_LOGF_ERROR("P2spRtransAdapter::AppSend, conn is null");
    return false;
  }
  bool handed = false;
  if (data != nullptr && size != 0 && connection_->adapter() != nullptr) {
    handed = reliable ? connection_->SendReliableData(data, size, message_type,
                                                      message_flag)
                      : connection_->SendUnreliableData(
                            data, size, message_type, message_flag);
  }
  // Every package of the session's, each way: stamped now and formatted on
  // the logger's writer.
  VELK_LOGFD_TRACE(
      "P2spRtransAdapter::AppSend, result=%s, data_size=%u, reliable=%s, "
      "message_type=%u, message_flag=%u, local_velk_id =%llu, "
      "peer_velk_id=%llu, token=%d",
      Bool(handed), size, Bool(reliable), message_type, unsigned{message_flag},
      U64(local_id_), U64(peer_id_), static_cast<int>(token_));
  return handed;
}

bool P2spRtransAdapter::OnNetRecieved(const uint8_t* data, uint32_t size) {
  VELK_LOGFD_TRACE(
      "P2spRtransAdapter::OnNetRecieved, data_size=%u, local_velk_id =%llu, "
      "peer_velk_id=%llu, token=%d",
      size, U64(local_id_), U64(peer_id_), static_cast<int>(token_));
  if (connection_ == nullptr) return false;
  connection_->OnRecvNetworkData(data, size);
  return true;
}

bool P2spRtransAdapter::NetSend(const uint8_t* buffer, uint32_t size,
                                bool rtrans_internal, uint32_t message_type,
                                uint8_t message_flag) {
  if (server_link_ == nullptr) return false;
  VELK_LOGFD_TRACE(
      "P2spRtransAdapter::NetSend, data_size=%u, message_type=%u, "
      "message_flag=%u, rtrans_internal=%s, local_velk_id =%llu, "
      "peer_velk_id=%llu, token=%d",
      size, message_type, unsigned{message_flag}, Bool(rtrans_internal),
      U64(local_id_), U64(peer_id_), static_cast<int>(token_));
  return server_link_->SendToPeer(local_id_, peer_id_, buffer, size,
                                  message_flag, rtrans_internal);
}

bool P2spRtransAdapter::RecvToApp(uint32_t, int reliable, uint32_t message_type,
                                  uint8_t message_flag, const uint8_t* data,
                                  uint32_t size) {
  if (server_link_ == nullptr) return true;
  VELK_LOGFD_TRACE(
      "P2spRtransAdapter::RecvToApp, data_size=%u, reliable=%s, "
      "message_type=%u, message_flag=%u, local_velk_id =%llu, "
      "peer_velk_id=%llu, token=%d",
      size, Bool(reliable != 0), message_type, unsigned{message_flag},
      U64(local_id_), U64(peer_id_), static_cast<int>(token_));
  if (reliable != 0) {
    return server_link_->RecvReliableFromPeer(peer_id_, local_id_, data, size,
                                              message_type, message_flag);
  }
  server_link_->RecvFromPeer(peer_id_, local_id_, data, size, message_type,
                             message_flag);
  return true;
}

}  // namespace velk::service
