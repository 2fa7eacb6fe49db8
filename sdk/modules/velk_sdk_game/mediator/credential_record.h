// The fixed-size credential records the start-up information fills for the
// game-credential store: the game's credential (a game, or a game server on a
// game ticket) and the platform ticket (a game server on a platform ticket).
// Both hold secrets: never log a byte of them.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_CREDENTIAL_RECORD_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_CREDENTIAL_RECORD_H_

#include <cstdint>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {

inline constexpr uint32_t kSessionKeyBytes = 16;
inline constexpr uint32_t kGameTicketBytes = 1024;
inline constexpr uint32_t kPlatformTicketBytes = 256;

struct GameCredentialRecord {
  uint64_t game_id = 0;  // of the authority information
  uint64_t velk_id = 0;
  uint64_t credential_game_id = 0;
  uint64_t credential_velk_id = 0;
  uint64_t key_id = 0;
  // The key, zero-padded, and the zero that ends it.
  uint8_t session_key[kSessionKeyBytes + 1] = {};
  uint8_t ticket[kGameTicketBytes] = {};
  uint32_t ticket_size = 0;
  uint32_t client_random = 0;
  uint32_t server_random = 0;
};

struct PlatformTicketRecord {
  uint64_t xkq_id = 0;
  uint8_t session_key[kSessionKeyBytes + 1] = {};
  uint8_t ticket[kPlatformTicketBytes] = {};
  uint32_t ticket_size = 0;
  uint32_t client_random = 0;
  uint32_t server_random = 0;
};

// Fills `record` (cleared first) from `info`. A session key longer than 16
// bytes or a ticket longer than the record's room is refused: false, the
// record cleared, and `error` names the field (never its content).
bool BuildGameCredentialRecord(
    const velk_game_protocol::VelkGameAuthorityInfo& info,
    GameCredentialRecord* record, std::string* error);
bool BuildPlatformTicketRecord(
    const velk_game_protocol::VelkPlatformTicketInfo& info,
    PlatformTicketRecord* record, std::string* error);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_CREDENTIAL_RECORD_H_
