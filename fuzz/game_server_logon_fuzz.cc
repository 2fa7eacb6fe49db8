// The anonymous credential of a game server's logon and renewal replies, as
// the service channel decodes them with the required-field check, then
// checked and copied into the records the server's calls go under. The first
// byte picks the reply, the rest is its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk_game/game_server/game_server_credential.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace {

size_t g_touched = 0;

void Touch(const velk::share::GameTicketSlotRecord& ticket) {
  // Every byte the record claims must lie inside it.
  for (uint16_t i = 0; i < ticket.ticket_length; ++i) {
    g_touched += ticket.encrypted_game_ticket.at(i);
  }
  for (uint8_t byte : ticket.session_key) g_touched += byte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  if (data[0] % 2 == 0) {
    velk::LogOnAnonymousResponse reply;
    if (!reply.ParseFromString(body) || reply.result() != 0) return 0;
    velk::appstore::GameAuthorityInfo record;
    if (velk::CredentialRecordFromLogOn(reply, &record, &error)) {
      Touch(velk::TicketFromCredentialRecord(record));
    } else {
      g_touched += error.size();
    }
  } else {
    velk::RenewAnonymousCredentialResponse reply;
    if (!reply.ParseFromString(body) || reply.result() != 0) return 0;
    velk::share::GameTicketSlotRecord ticket;
    if (velk::TicketFromRenewal(reply, &ticket, &error)) {
      Touch(ticket);
    } else {
      g_touched += error.size();
    }
  }
  return 0;
}
