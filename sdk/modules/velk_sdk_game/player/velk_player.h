// The public object of IVelkPlayer: forwards every call to the player
// (velk_player_pimpl.h), and answers neutral values without one.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_VELK_PLAYER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_VELK_PLAYER_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/public/velk_player.h"

namespace velk {

// Game thread, as every entry point; thread safety beyond that is the
// implementation's.
class VelkPlayer : public IVelkPlayer {
 public:
  class Pimpl;

  static VelkPlayer& Instance();
  // With the library's player.
  VelkPlayer();
  // With `pimpl`, which may be null.
  explicit VelkPlayer(std::shared_ptr<Pimpl> pimpl);
  ~VelkPlayer() override;
  VelkPlayer(const VelkPlayer&) = delete;
  VelkPlayer& operator=(const VelkPlayer&) = delete;

  bool AlreadyLoggedIn() override;
  VelkID GetVelkID() override;
  VelkResult GetPlayerDataPath(VelkString* path) override;
  VelkResult AsyncAcquireSessionTicket(const VelkString& user_data) override;
  VelkResult AsyncStartSessionWithPlayer(const VelkSessionTicket& player_ticket,
                                         VelkID player_velk_id,
                                         const VelkString& user_data) override;
  void TerminateSessionOfPlayer(VelkID player_velk_id) override;
  void AbandonSessionTicket(const VelkSessionTicket& session_ticket) override;
  VelkResult GetPlayerName(VelkString* name) override;
  // The online-time manager's answer, asked only while the player has an
  // implementation.
  bool IsGameRevenueLimited() override;
  float GetRateOfGameRevenue() override;
  VelkResult AsyncQueryPlayerBannedStatus(const VelkString& user_data) override;
  VelkResult AsyncGetAuthenticateURL(const VelkString& url,
                                     const VelkString& user_data) override;
  VelkResult GetPlayerMetadata(const VelkString& key,
                               VelkString* value) override;

  // VelkInitialize.
  bool Init();
  // The platform-package handler, with the state the platform client sent.
  void UpdatePlatformState(uint32_t state);
  // The online-time manager.
  void SetRateOfGameRevenue(float rate);
  // The initialize-information handler, with the login metadata.
  VelkResult SetPlayerMetadata(const VelkArray<VelkKeyValue>& key_values);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_VELK_PLAYER_H_
