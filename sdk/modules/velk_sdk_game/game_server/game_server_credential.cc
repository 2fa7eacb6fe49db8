// The anonymous credential's records: see game_server_credential.h.
#include "sdk/modules/velk_sdk_game/game_server/game_server_credential.h"

#include <algorithm>
#include <cstring>

namespace velk {
namespace {

// The session key's room leaves one byte for the zero that ends it.
constexpr size_t kMaxSessionKeyBytes = share::kSessionKeySize;
// The ticket may fill its room completely: its length is stored beside it, so no ending zero is
// needed.
constexpr size_t kMaxTicketBytes = share::kGameTicketSize;

// Sizes equal to the limits pass. The session key is checked first, so if both fields are too
// long, `error` names only the key. `error` is written only on refusal.
bool Fits(const AnonymousServerCredential& credential, std::string* error) {
  if (credential.session_key().size() > kMaxSessionKeyBytes) {
    *error = "session_key longer than " + std::to_string(kMaxSessionKeyBytes) +
             " bytes (" + std::to_string(credential.session_key().size()) + ")";
    return false;
  }
  if (credential.encrypted_ticket().size() > kMaxTicketBytes) {
    *error = "encrypted_ticket longer than " + std::to_string(kMaxTicketBytes) +
             " bytes (" + std::to_string(credential.encrypted_ticket().size()) +
             ")";
    return false;
  }
  return true;
}

template <size_t N>
void CopyBytes(const std::string& from, std::array<uint8_t, N>* to) {
  // The smaller of both sizes bounds the copy. Bytes past the source keep their old value, so
  // callers start from a freshly reset record to get zeros there.
  std::memcpy(to->data(), from.data(), std::min(from.size(), N));
}

}  // namespace

bool CredentialRecordFromLogOn(const LogOnAnonymousResponse& reply,
                               appstore::GameAuthorityInfo* record,
                               std::string* error) {
  *record = appstore::GameAuthorityInfo{};
  const AnonymousServerCredential& credential = reply.credential();
  // The record has been reset above, so a refusal leaves it cleared and not half filled.
  if (!Fits(credential, error)) return false;
  record->game_id = reply.gameid();
  record->velk_id = reply.anon_gameserver_id();
  appstore::GameCredentialRecord& part = record->game_credential;
  // The credential carries its own game and user ids, kept apart from the reply's ids set above;
  // neither pair is compared with the other.
  part.game_id = credential.game_id();
  part.velk_id = credential.velkid();
  part.key_id = credential.keyid();
  CopyBytes(credential.session_key(), &part.session_key);
  part.ticket_len = static_cast<uint32_t>(credential.encrypted_ticket().size());
  CopyBytes(credential.encrypted_ticket(), &part.encrypted_game_ticket);
  return true;
}

share::GameTicketSlotRecord TicketFromCredentialRecord(
    const appstore::GameAuthorityInfo& record) {
  const appstore::GameCredentialRecord& part = record.game_credential;
  share::GameTicketSlotRecord ticket;
  ticket.game_id = record.game_id;
  ticket.user_id = record.velk_id;
  ticket.credential_user_id = part.velk_id;
  ticket.credential_game_id = part.game_id;
  ticket.key_id = part.key_id;
  ticket.session_key = part.session_key;
  // This length comes from a record that did not pass through Fits here, so it is capped before it
  // is narrowed to 16 bits. Without the cap, 70000 would wrap to 4464; with it, the result is
  // 1024.
  ticket.ticket_length = static_cast<uint16_t>(
      std::min<uint32_t>(part.ticket_len, share::kGameTicketSize));
  ticket.encrypted_game_ticket = part.encrypted_game_ticket;
  ticket.client_random = part.client_random;
  ticket.server_random = part.client_random;
  ticket.ticket_expire_time = part.server_random;
  return ticket;
}

bool TicketFromRenewal(const RenewAnonymousCredentialResponse& reply,
                       share::GameTicketSlotRecord* ticket,
                       std::string* error) {
  const AnonymousServerCredential& credential = reply.credential();
  // Checked before the ticket is reset, so a refused renewal leaves the caller's ticket as it was.
  if (!Fits(credential, error)) return false;
  *ticket = share::GameTicketSlotRecord{};
  ticket->game_id = reply.gameserver().gameid();
  ticket->user_id = reply.gameserver().velkid();
  ticket->credential_user_id = credential.velkid();
  ticket->credential_game_id = credential.game_id();
  ticket->key_id = credential.keyid();
  CopyBytes(credential.session_key(), &ticket->session_key);
  // Fits has already limited the size to the ticket's room, so the cast to 16 bits loses nothing.
  ticket->ticket_length =
      static_cast<uint16_t>(credential.encrypted_ticket().size());
  CopyBytes(credential.encrypted_ticket(), &ticket->encrypted_game_ticket);
  return true;
}

}  // namespace velk
