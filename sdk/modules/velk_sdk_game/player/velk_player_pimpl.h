// The player behind IVelkPlayer: the signed-in user's login state, ids, name,
// data folder, login metadata and revenue rate; its session tickets and the
// checks of other players' tickets; the ban-status query and the
// authenticate address; and the platform's notice (command 115) that a ticket
// this user accepted lost its validity, as event 13002.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_VELK_PLAYER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_VELK_PLAYER_PIMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/modules/velk_sdk_game/player/session_ticket_calls.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"

namespace velk {

// The game thread runs every public operation, the mediator's calls and
// OnReceivePlatformPackage (inside the pipe pump, under the pipe manager's
// lock, so that lock comes before the locks here). The Do methods run on pool
// workers. `lock_` guards `game_revenue_`; `tracked_players_` has its own.
// Neither is held across a backend call or while an event is fired. `game_id_`,
// `is_login_` and `metadata_` belong to the game thread; `game_id_` is set by
// Init before any task is posted.
class VelkPlayer::Pimpl : public INamedPipeListener,
                          public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(SessionTicketOutside outside);
  ~Pimpl() override;

  bool Init();
  void UpdatePlatformState(uint32_t state);
  void SetRateOfGameRevenue(float rate);
  VelkResult SetPlayerMetadata(const VelkArray<VelkKeyValue>& key_values);

  bool AlreadyLoggedIn();
  VelkID GetVelkID();
  VelkResult GetPlayerDataPath(VelkString* path);
  VelkResult GetPlayerName(VelkString* name);
  float GetRateOfGameRevenue();
  VelkResult GetPlayerMetadata(const VelkString& key, VelkString* value);

  VelkResult AsyncAcquireSessionTicket(const VelkString& user_data);
  VelkResult AsyncStartSessionWithPlayer(const VelkSessionTicket& ticket,
                                         VelkID player,
                                         const VelkString& user_data);
  void TerminateSessionOfPlayer(VelkID player);
  void AbandonSessionTicket(const VelkSessionTicket& ticket);
  VelkResult AsyncQueryPlayerBannedStatus(const VelkString& user_data);
  VelkResult AsyncGetAuthenticateURL(const VelkString& url,
                                     const VelkString& user_data);

  void OnReceivePlatformPackage(
      uint32_t pipe_id,
      const velk_game_protocol::VelkGameMessage* message) override;

  // Pool workers.
  void DoAcquireSessionTicket(uint64_t velk_id, uint64_t game_id,
                              const VelkString& user_data);
  void DoStartAuthSessionTicket(const VelkSessionTicket& ticket,
                                uint64_t player, const VelkString& user_data);
  void DoTerminateAuthSessionTicket(uint64_t player);
  void DoAbandonSessionTicket(const VelkSessionTicket& ticket, uint64_t velk_id,
                              uint64_t game_id);
  void DoQueryPlayerBannedStatus(const VelkString& user_data);
  void DoGetAuthenticateURL(const VelkString& url, const VelkString& user_data);

 private:
  const SessionTicketOutside outside_;
  mutable std::mutex lock_;  // guards game_revenue_
  uint64_t game_id_ = 0;
  TrackedPlayers tracked_players_;
  bool is_login_ = true;
  bool initialized_ = false;
  float game_revenue_ = 1.0f;
  VelkArray<VelkKeyValue> metadata_;
};

// The authenticate address: `url`, then "?" (or "&" when it already has a
// query), the ids, and the ticket percent-encoded.
std::string AuthenticateUrl(const std::string& url, uint64_t velk_id,
                            uint64_t game_id, const std::string& ticket);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_VELK_PLAYER_PIMPL_H_
