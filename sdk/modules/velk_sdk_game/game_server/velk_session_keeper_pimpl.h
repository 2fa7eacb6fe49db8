// The session keeper of one game server: the ticket work of velk_player_pimpl
// done under the server's own velk id and credential ticket record, with
// events 3005 and 3006, and the platform's notice (command 115) about a
// player the server accepted.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_SESSION_KEEPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_SESSION_KEEPER_PIMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"
#include "sdk/modules/velk_sdk_game/player/session_ticket_calls.h"

namespace velk {

// The public operations run on the game server's main thread, the Do methods
// on pool workers (each task holds the keeper, so a keeper whose server has
// closed lives until its tasks have run), OnReceivePlatformPackage on the
// game thread inside the pipe pump (the pipe manager's lock comes first).
// `lock_` guards the ids, the session type and the ticket record; a task
// copies them under it and never holds it across a call or while firing.
// `tracked_players_` has its own lock.
class VelkSessionKeeper::Pimpl : public INamedPipeListener,
                                 public std::enable_shared_from_this<Pimpl> {
 public:
  explicit Pimpl(SessionTicketOutside outside);
  ~Pimpl() override;

  bool Init(uint64_t velk_id, uint64_t game_id);
  void SetGameServerInfo(const share::GameTicketSlotRecord& ticket);
  void Uninit();
  VelkResult AsyncAcquireSessionTicket(const VelkString& user_data);
  VelkResult AsyncStartSessionWithPlayer(const VelkSessionTicket& ticket,
                                         VelkID player,
                                         const VelkString& user_data);
  void TerminateSessionOfPlayer(VelkID player);
  void AbandonSessionTicket(const VelkSessionTicket& ticket);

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

 private:
  // What a task works with, copied at once under `lock_`.
  struct Session {
    uint64_t velk_id = 0;
    uint64_t game_id = 0;
    int32_t session_type = 0;
    share::GameTicketSlotRecord ticket;
  };
  Session CopySession() const;
  void Post(std::function<void()> task);

  const SessionTicketOutside outside_;
  mutable std::mutex lock_;  // guards the four fields below
  uint64_t game_id_ = 0;
  uint64_t velk_id_ = 0;
  int32_t session_type_ = 0;
  share::GameTicketSlotRecord server_ticket_{};
  TrackedPlayers tracked_players_;
};

// With the library's outside.
std::shared_ptr<VelkSessionKeeper::Pimpl> MakeSharedVelkSessionKeeperPimpl();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_SESSION_KEEPER_PIMPL_H_
