// A game server's anonymous credential as the backend hands it out (logon
// and renewal replies), checked once and turned into the records that the
// server's backend calls authenticate with. The credential's session key and
// ticket are secrets: nothing here logs them, and errors name the field only.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_CREDENTIAL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_CREDENTIAL_H_

#include <string>

#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {

// The game-credential store's record of a new server, from a logon reply
// with result 0: the game id, the server id and the credential. A session
// key over 16 bytes or a ticket over 1,024 does not fit the record and is
// refused rather than cut: false, `record` cleared, `error` names the field.
bool CredentialRecordFromLogOn(const LogOnAnonymousResponse& reply,
                               appstore::GameAuthorityInfo* record,
                               std::string* error);

// The ticket record a server's calls go under, from its credential record.
share::GameTicketSlotRecord TicketFromCredentialRecord(
    const appstore::GameAuthorityInfo& record);

// The new ticket record from a renewal reply with result 0; a missing
// server id or credential gives zeros. Refused as above.
bool TicketFromRenewal(const RenewAnonymousCredentialResponse& reply,
                       share::GameTicketSlotRecord* ticket, std::string* error);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_CREDENTIAL_H_
