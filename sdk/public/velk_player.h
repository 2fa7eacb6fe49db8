/// \file
/// The signed-in player: login state and id, data folder and name, session
/// tickets for proving the player to a peer, the revenue rate and the login
/// metadata.
#ifndef VELK_SDK_PUBLIC_VELK_PLAYER_H_
#define VELK_SDK_PUBLIC_VELK_PLAYER_H_

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// The order of the operations is the binary interface; do not reorder.
class IVelkPlayer {
 public:
  virtual bool AlreadyLoggedIn() = 0;
  virtual VelkID GetVelkID() = 0;
  /// UTF-8.
  virtual VelkResult GetPlayerDataPath(VelkString* path) = 0;
  /// The ticket comes as event 13001.
  virtual VelkResult AsyncAcquireSessionTicket(const VelkString& user_data) = 0;
  /// The check comes as event 13002.
  virtual VelkResult AsyncStartSessionWithPlayer(
      const VelkSessionTicket& player_ticket, VelkID player_velk_id,
      const VelkString& user_data) = 0;
  virtual void TerminateSessionOfPlayer(VelkID player_velk_id) = 0;
  virtual void AbandonSessionTicket(
      const VelkSessionTicket& session_ticket) = 0;
  virtual VelkResult GetPlayerName(VelkString* name) = 0;
  /// True while the anti-addiction rules lower what the player earns.
  virtual bool IsGameRevenueLimited() = 0;
  /// 1.0 is the full rate.
  virtual float GetRateOfGameRevenue() = 0;
  virtual VelkResult AsyncQueryPlayerBannedStatus(
      const VelkString& user_data) = 0;
  virtual VelkResult AsyncGetAuthenticateURL(const VelkString& url,
                                             const VelkString& user_data) = 0;
  virtual VelkResult GetPlayerMetadata(const VelkString& key,
                                       VelkString* value) = 0;
  virtual ~IVelkPlayer() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_PLAYER_H_
