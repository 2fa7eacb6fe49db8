/*
 * Copies credentials from two protobuf messages into plain records with fixed arrays. Both
 * builders work alike: reset the record, copy the numbers, then pass the key and the ticket
 * through one bounded copy helper. A refusal there resets the record again, so the caller sees a
 * filled record or a blank one, not a mixture.
 */
#include "sdk/modules/velk_sdk_game/mediator/credential_record.h"

#include <cstring>

namespace velk {
namespace {

// Copies exactly the field's bytes; what the field lacks stays zero, so a
// short key never pulls in the bytes that follow it in memory.
bool CopyBytes(const std::string& field, uint8_t* out, uint32_t room,
               const char* name, uint32_t* size, std::string* error) {
  // A field that fills its room exactly still fits: 16 key bytes pass, 17 are refused. The key
  // array is one byte longer than this bound, so its last byte stays zero; the ticket arrays have
  // no spare byte, and readers must go by ticket_size.
  if (field.size() > room) {
    if (error != nullptr) {
      *error = std::string(name) + " holds " + std::to_string(field.size()) +
               " bytes, more than its " + std::to_string(room);
    }
    return false;
  }
  if (!field.empty()) std::memcpy(out, field.data(), field.size());
  if (size != nullptr) *size = static_cast<uint32_t>(field.size());
  return true;
}

}  // namespace

bool BuildGameCredentialRecord(
    const velk_game_protocol::VelkGameAuthorityInfo& info,
    GameCredentialRecord* record, std::string* error) {
  *record = GameCredentialRecord();
  record->game_id = info.game_id();
  record->velk_id = info.velk_id();
  const auto& credential = info.game_credential();
  record->credential_game_id = credential.game_id();
  record->credential_velk_id = credential.velk_id();
  // An absent field leaves the record's 0, so readers cannot tell it from a field sent as 0.
  if (credential.has_key_id()) record->key_id = credential.key_id();
  if (credential.has_client_random()) {
    record->client_random = credential.client_random();
  }
  if (credential.has_server_random()) {
    record->server_random = credential.server_random();
  }
  // The key goes first and || stops at its refusal, so `error` names one field even when both are
  // too long.
  if (!CopyBytes(credential.session_key(), record->session_key,
                 kSessionKeyBytes, "session_key", nullptr, error) ||
      !CopyBytes(credential.encrypted_game_ticket(), record->ticket,
                 kGameTicketBytes, "encrypted_game_ticket",
                 &record->ticket_size, error)) {
    *record = GameCredentialRecord();
    return false;
  }
  return true;
}

// `record` must not be null; `error` may be, and a refusal then shows only in the return value.
bool BuildPlatformTicketRecord(
    const velk_game_protocol::VelkPlatformTicketInfo& info,
    PlatformTicketRecord* record, std::string* error) {
  *record = PlatformTicketRecord();
  record->xkq_id = info.xkq_id();
  if (info.has_client_random()) record->client_random = info.client_random();
  if (info.has_server_random()) record->server_random = info.server_random();
  if (!CopyBytes(info.session_key(), record->session_key, kSessionKeyBytes,
                 "session_key", nullptr, error) ||
      !CopyBytes(info.ticket(), record->ticket, kPlatformTicketBytes, "ticket",
                 &record->ticket_size, error)) {
    *record = PlatformTicketRecord();
    return false;
  }
  return true;
}

}  // namespace velk
