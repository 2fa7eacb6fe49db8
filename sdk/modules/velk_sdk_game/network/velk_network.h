// The public object of IVelkNetwork. It forwards to the game network
// component (velk_network_pimpl.h), passing the peer ids by value and mapping
// both sends onto one operation with a reliable flag; without an
// implementation it answers neutral values. The mediator and the game-server
// component start, stop and configure the module through it.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_VELK_NETWORK_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_VELK_NETWORK_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_network.h"

namespace velk {

// Game thread for the interface; the game-server component may call the id
// operations from its own tasks. Thread safety is the implementation's.
class VelkNetwork : public IVelkNetwork {
 public:
  class Pimpl;

  static VelkNetwork& Instance();
  VelkNetwork();
  // An object over `pimpl`; null answers neutral values (tests).
  explicit VelkNetwork(std::shared_ptr<Pimpl> pimpl);
  ~VelkNetwork() override;
  VelkNetwork(const VelkNetwork&) = delete;
  VelkNetwork& operator=(const VelkNetwork&) = delete;

  VelkResult AcceptSessionRequest(const VelkID& local_peer,
                                  const VelkID& remote_peer) override;
  VelkResult SendData(const VelkID& local_peer, const VelkID& remote_peer,
                      const void* data_buf, uint32_t data_len,
                      uint32_t message_type = 0) override;
  VelkResult SendReliableData(const VelkID& local_peer,
                              const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len,
                              uint32_t message_type = 0) override;
  // False, with nothing written and the implementation not asked, when
  // `local_peer` or `data_len` is null.
  bool IsDataReady(VelkID* local_peer, uint32_t* data_len,
                   uint32_t* message_type = nullptr) override;
  // 2 (kErrorInvalidParam), with the implementation not asked, when
  // `remote_peer` is null.
  VelkResult ReadData(const VelkID& local_peer, VelkID* remote_peer,
                      void* data_buf, uint32_t data_len,
                      uint32_t message_type = 0) override;
  VelkResult BlockMessageType(const VelkID& local_peer,
                              uint32_t message_type) override;
  VelkResult UnblockMessageType(const VelkID& local_peer,
                                uint32_t message_type) override;
  VelkResult CloseSession(const VelkID& local_peer,
                          const VelkID& remote_peer) override;
  VelkResult ResolveHostname(const VelkString& domain,
                             VelkArray<VelkString>* ip_list) override;
  // The component keeps no session state to report: 1 for any peer.
  VelkResult GetSessionState(const VelkID& remote_peer,
                             VelkNetworkSessionState* session_state) override;

  // VelkInitialize, when the platform asked for the network module.
  bool Initialize();
  // VelkInitialize in game mode, and the game-server component.
  void SetMasterVelkID(VelkID velk_id);
  // The game-server component, when its server opens and closes.
  bool ActivateVelkID(VelkID velk_id);
  bool InactivateVelkID(VelkID velk_id);
  // The game-server helper.
  bool IsVelkIDActivate(VelkID velk_id);
  // VelkFinalize.
  bool Uninitialize();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_VELK_NETWORK_H_
