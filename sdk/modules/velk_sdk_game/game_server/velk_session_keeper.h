// The session keeper of one game server: the session-ticket work that the
// server does under its own ticket, and its hearing of accepted tickets that
// lose their validity. A thin forwarder to its implementation
// (sdk/modules/velk_sdk_game/game_server/velk_session_keeper_pimpl.h); without
// one every operation answers its neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_SESSION_KEEPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_SESSION_KEEPER_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/common/velk_string.h"

namespace velk {

namespace share {
struct GameTicketSlotRecord;
}  // namespace share

// Called by its game server on the game thread; its tasks run on the pool.
// The implementation's lock guards its ticket record.
class VelkSessionKeeper {
 public:
  class Pimpl;

  // With an implementation of the library's.
  VelkSessionKeeper();
  // With `pimpl`, which may be null.
  explicit VelkSessionKeeper(std::shared_ptr<Pimpl> pimpl);
  ~VelkSessionKeeper();
  VelkSessionKeeper(const VelkSessionKeeper&) = delete;
  VelkSessionKeeper& operator=(const VelkSessionKeeper&) = delete;

  // Binds the keeper to its server and empties its ticket record; `value`
  // is not used.
  bool SetSession(uint64_t game_server_id, uint64_t game_id, uint32_t value);
  // Copies the server's whole ticket record, under the implementation's lock.
  void SetGameServerInfo(const share::GameTicketSlotRecord& ticket);
  VelkResult AsyncAcquireSessionTicket(const VelkString& user_data);
  VelkResult AsyncStartSessionWithPlayer(const VelkSessionTicket& player_ticket,
                                         VelkID player_velk_id,
                                         const VelkString& user_data);
  void TerminateSessionOfPlayer(VelkID player_velk_id);
  void AbandonSessionTicket(const VelkSessionTicket& session_ticket);
  // Leaves the pipe manager's listeners.
  void Uninit();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_SESSION_KEEPER_H_
