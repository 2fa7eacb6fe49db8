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

/// The signed-in player: IVelkFactory::VelkPlayer (slot 0) answers it. The
/// factory's one object; the game never frees it. Every operation is called
/// on the game thread, after VelkInitialize. The order of the operations is
/// the binary interface; do not reorder.
class IVelkPlayer {
 public:
  /// Whether a user is signed in to the platform.
  virtual bool AlreadyLoggedIn() = 0;
  /// The signed-in user's id (0 without one).
  virtual VelkID GetVelkID() = 0;
  /// The player's data folder, UTF-8. Results: 0; kErrorInvalidParam (2) for
  /// a null output; kFailure (1) when the platform named none.
  virtual VelkResult GetPlayerDataPath(VelkString* path) = 0;
  /// Issues a session ticket that proves the player to a peer (which checks
  /// it with AsyncStartSessionWithPlayer).
  /// Answered by event 13001 kVelkEventSessionTicketGetSessionTicket
  /// (velk_event::AcquireSessionTicketResponse, carrying the ticket).
  /// Results: 0 posted; kErrorInvalidParam (2) refused;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncAcquireSessionTicket(const VelkString& user_data) = 0;
  /// Checks another player's ticket.
  /// Answered by event 13002 kVelkEventSessionTicketAuthSessionTicket
  /// (velk_event::StartSessionWithPlayerResponse); the same event comes again
  /// when the platform later says an accepted ticket lost its validity.
  /// Results: 0 posted; kErrorInvalidParam (2) for player 0;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncStartSessionWithPlayer(
      const VelkSessionTicket& player_ticket, VelkID player_velk_id,
      const VelkString& user_data) = 0;
  /// Ends the session begun with AsyncStartSessionWithPlayer for that player.
  virtual void TerminateSessionOfPlayer(VelkID player_velk_id) = 0;
  /// Withdraws a ticket of AsyncAcquireSessionTicket.
  virtual void AbandonSessionTicket(
      const VelkSessionTicket& session_ticket) = 0;
  /// The player's name, UTF-8. Results: 0; kErrorInvalidParam (2) for a null
  /// output.
  virtual VelkResult GetPlayerName(VelkString* name) = 0;
  /// True while the anti-addiction rules lower what the player earns.
  virtual bool IsGameRevenueLimited() = 0;
  /// The share of the revenue the player earns now; 1.0 is the full rate.
  virtual float GetRateOfGameRevenue() = 0;
  /// Asks whether the player is banned from the game.
  /// Answered by event 13004 kVelkEventQueryPlayerBannedStatus
  /// (velk_event::QueryPlayerBannedStatus). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncQueryPlayerBannedStatus(
      const VelkString& user_data) = 0;
  /// Builds the address that signs the player in to the web page `url`.
  /// Answered by event 13005 kVelkEventPlayerGetAuthenticateURL
  /// (velk_event::GetAuthenticateURLResult). Results: 0 posted;
  /// kErrorInvalidParam (2) for an empty address; kResultOfflineMode (8).
  virtual VelkResult AsyncGetAuthenticateURL(const VelkString& url,
                                             const VelkString& user_data) = 0;
  /// A value of the login metadata the platform handed over. Results: 0;
  /// kErrorInvalidParam (2) for a null output; kFailure (1) for an unknown
  /// key or an empty value.
  virtual VelkResult GetPlayerMetadata(const VelkString& key,
                                       VelkString* value) = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkPlayer() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_PLAYER_H_
