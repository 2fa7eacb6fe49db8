// The network's public object: see velk_network.h. Each operation answers
// its neutral value while there is no implementation; the network
// component's forwarding replaces the bodies, keeping the output checks in
// front of it.
#include "sdk/modules/velk_sdk_game/network/velk_network.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkNetwork& VelkNetwork::Instance() {
  static VelkNetwork network;
  return network;
}

VelkNetwork::VelkNetwork() = default;
VelkNetwork::~VelkNetwork() = default;

VelkResult VelkNetwork::AcceptSessionRequest(const VelkID& /*local_peer*/,
                                             const VelkID& /*remote_peer*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::SendData(const VelkID& /*local_peer*/,
                                 const VelkID& /*remote_peer*/,
                                 const void* /*data_buf*/,
                                 uint32_t /*data_len*/,
                                 uint32_t /*message_type*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::SendReliableData(const VelkID& /*local_peer*/,
                                         const VelkID& /*remote_peer*/,
                                         const void* /*data_buf*/,
                                         uint32_t /*data_len*/,
                                         uint32_t /*message_type*/) {
  return NeutralAnswer<VelkResult>();
}

bool VelkNetwork::IsDataReady(VelkID* local_peer, uint32_t* data_len,
                              uint32_t* /*message_type*/) {
  // The implementation writes the length unconditionally and the local id is
  // copied out after every call: a null one would be written through.
  if (local_peer == nullptr || data_len == nullptr) return false;
  return NeutralAnswer<bool>();
}

VelkResult VelkNetwork::ReadData(const VelkID& /*local_peer*/,
                                 VelkID* remote_peer, void* /*data_buf*/,
                                 uint32_t /*data_len*/,
                                 uint32_t /*message_type*/) {
  // The sender is copied out after every call that reaches the
  // implementation, and that call consumes the package: refuse before it.
  if (remote_peer == nullptr) return kErrorInvalidParam;
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::BlockMessageType(const VelkID& /*local_peer*/,
                                         uint32_t /*message_type*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::UnblockMessageType(const VelkID& /*local_peer*/,
                                           uint32_t /*message_type*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::CloseSession(const VelkID& /*local_peer*/,
                                     const VelkID& /*remote_peer*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::ResolveHostname(const VelkString& /*domain*/,
                                        VelkArray<VelkString>* /*ip_list*/) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkNetwork::GetSessionState(
    const VelkID& /*remote_peer*/, VelkNetworkSessionState* /*session_state*/) {
  return kFailure;
}

bool VelkNetwork::Initialize() { return NeutralAnswer<bool>(); }

void VelkNetwork::SetMasterVelkID(VelkID /*velk_id*/) {}

bool VelkNetwork::ActivateVelkID(VelkID /*velk_id*/) {
  return NeutralAnswer<bool>();
}

bool VelkNetwork::InactivateVelkID(VelkID /*velk_id*/) {
  return NeutralAnswer<bool>();
}

bool VelkNetwork::IsVelkIDActivate(VelkID /*velk_id*/) {
  return NeutralAnswer<bool>();
}

bool VelkNetwork::Uninitialize() { return NeutralAnswer<bool>(); }

}  // namespace velk
