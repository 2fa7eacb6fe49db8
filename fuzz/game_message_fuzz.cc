// Every package from the platform client is parsed as the game message
// envelope and may be traced; both see the peer's bytes. The pipe's parse,
// whose required-field check follows the body's fields, must answer as the
// library's own check does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::velk_game_protocol::VelkGameMessage message;
  std::string error;
  const bool parsed = velk::ParseMessageFromArray(data, size, &message, &error);
  velk::velk_game_protocol::VelkGameMessage piped;
  std::string piped_error;
  if (velk::ParseGameMessageFromArray(data, size, &piped, &piped_error) !=
          parsed ||
      piped_error != error ||
      piped.SerializePartialAsString() != message.SerializePartialAsString()) {
    std::abort();
  }
  if (parsed) {
    std::string text = velk::MessageLogText(message);
    return text.empty() && error.size() > 0;
  }
  return 0;
}
