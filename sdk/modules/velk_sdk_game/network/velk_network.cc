// The network's public object: see velk_network.h. Each operation forwards
// to the network component and answers its neutral value when there is
// none; the output checks stay in front of it.
#include "sdk/modules/velk_sdk_game/network/velk_network.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/network/velk_network_pimpl.h"

namespace velk {

VelkNetwork& VelkNetwork::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkNetwork* const network = new VelkNetwork;
  return *network;
}

VelkNetwork::VelkNetwork() : pimpl_(std::make_shared<Pimpl>()) {}
VelkNetwork::VelkNetwork(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkNetwork::~VelkNetwork() = default;

VelkResult VelkNetwork::AcceptSessionRequest(const VelkID& local_peer,
                                             const VelkID& remote_peer) {
  return ForwardOr(pimpl_, &Pimpl::AcceptSessionRequest, local_peer,
                   remote_peer);
}

VelkResult VelkNetwork::SendData(const VelkID& local_peer,
                                 const VelkID& remote_peer,
                                 const void* data_buf, uint32_t data_len,
                                 uint32_t message_type) {
  return ForwardOr(pimpl_, &Pimpl::SendData, local_peer, remote_peer, data_buf,
                   data_len, message_type, false);
}

VelkResult VelkNetwork::SendReliableData(const VelkID& local_peer,
                                         const VelkID& remote_peer,
                                         const void* data_buf,
                                         uint32_t data_len,
                                         uint32_t message_type) {
  return ForwardOr(pimpl_, &Pimpl::SendData, local_peer, remote_peer, data_buf,
                   data_len, message_type, true);
}

bool VelkNetwork::IsDataReady(VelkID* local_peer, uint32_t* data_len,
                              uint32_t* message_type) {
  // The implementation writes the length unconditionally and the local id is
  // copied out after every call: a null one would be written through.
  if (local_peer == nullptr || data_len == nullptr) return false;
  if (!pimpl_) return NeutralAnswer<bool>();
  VelkID ready;
  const bool found = pimpl_->IsDataReady(&ready, data_len, message_type);
  *local_peer = ready;  // 0 when nothing is ready
  return found;
}

VelkResult VelkNetwork::ReadData(const VelkID& local_peer, VelkID* remote_peer,
                                 void* data_buf, uint32_t data_len,
                                 uint32_t message_type) {
  // The sender is copied out after every call that reaches the
  // implementation, and that call consumes the package: refuse before it.
  if (remote_peer == nullptr) return kErrorInvalidParam;
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  VelkID sender;  // 0 unless a package was read
  const VelkResult result =
      pimpl_->ReadData(local_peer, &sender, data_buf, data_len, message_type);
  *remote_peer = sender;
  return result;
}

VelkResult VelkNetwork::BlockMessageType(const VelkID& local_peer,
                                         uint32_t message_type) {
  return ForwardOr(pimpl_, &Pimpl::BlockMessageType, local_peer, message_type);
}

VelkResult VelkNetwork::UnblockMessageType(const VelkID& local_peer,
                                           uint32_t message_type) {
  return ForwardOr(pimpl_, &Pimpl::UnblockMessageType, local_peer,
                   message_type);
}

VelkResult VelkNetwork::CloseSession(const VelkID& local_peer,
                                     const VelkID& remote_peer) {
  return ForwardOr(pimpl_, &Pimpl::CloseSession, local_peer, remote_peer);
}

VelkResult VelkNetwork::ResolveHostname(const VelkString& domain,
                                        VelkArray<VelkString>* ip_list) {
  return ForwardOr(pimpl_, &Pimpl::ResolveHostname, domain, ip_list);
}

VelkResult VelkNetwork::GetSessionState(
    const VelkID& /*remote_peer*/, VelkNetworkSessionState* /*session_state*/) {
  return kFailure;
}

bool VelkNetwork::Initialize() { return pimpl_ && pimpl_->Initialize(); }

void VelkNetwork::SetMasterVelkID(VelkID velk_id) {
  ForwardOr(pimpl_, &Pimpl::SetMasterVelkID, velk_id);
}

bool VelkNetwork::ActivateVelkID(VelkID velk_id) {
  return pimpl_ && pimpl_->ActivateVelkID(velk_id);
}

bool VelkNetwork::InactivateVelkID(VelkID velk_id) {
  return pimpl_ && pimpl_->InactivateVelkID(velk_id);
}

bool VelkNetwork::IsVelkIDActivate(VelkID velk_id) {
  return pimpl_ && pimpl_->IsVelkIDActivate(velk_id);
}

bool VelkNetwork::Uninitialize() { return pimpl_ && pimpl_->Uninitialize(); }

}  // namespace velk
