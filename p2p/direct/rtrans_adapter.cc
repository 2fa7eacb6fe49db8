// The direct mode's peer transport binding; see rtrans_adapter.h.
#include "p2p/direct/rtrans_adapter.h"

namespace velk::service {

RtransAdapter::RtransAdapter(RtransAdapterOwner* owner,
                             rtrans_v1::ConnectionMgr* connections,
                             uint64_t local_id, uint64_t peer_id)
    : owner_(owner),
      connections_(connections),
      local_id_(local_id),
      peer_id_(peer_id) {
  // Done in the body, once every member is set, since the connection is handed `this`. Without a
  // manager `connection_` stays null.
  if (connections_ != nullptr) {
    connection_ = connections_->CreateConnection(this);
  }
}

RtransAdapter::~RtransAdapter() {
  // A non-null `connection_` implies a non-null `connections_`, so one check covers both. `types_`
  // and `way_` still exist during this call.
  if (connection_ != nullptr) connections_->DestroyConnection(connection_);
  connection_ = nullptr;
}

bool RtransAdapter::NetSend(const uint8_t* buffer, uint32_t size) {
  if (owner_ == nullptr) return false;
  return owner_->SendRemotePacketToUser(*this, buffer, size);
}

bool RtransAdapter::RecvToApp(uint32_t package_seq, int reliable,
                              const uint8_t* data, uint32_t size) {
  // With no owner the payload counts as taken; otherwise the owner's answer is passed back, so a
  // refused reliable package can be offered again.
  return owner_ == nullptr ||
         owner_->PackageRecievedCallback(*this, data, size, reliable != 0,
                                         package_seq);
}

// Passes on the ids alone: destroying the binding here would destroy the connection still making
// this call.
void RtransAdapter::OnUnreachable() {
  if (owner_ != nullptr) owner_->OnRtransUnreachable(local_id_, peer_id_);
}

void RtransAdapter::OnRtt(uint32_t /*rtt_ms*/) {}

}  // namespace velk::service
