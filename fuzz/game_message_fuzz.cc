// Every package from the platform client is parsed as the game message
// envelope and may be traced; both see the peer's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::velk_game_protocol::VelkGameMessage message;
  std::string error;
  if (velk::ParseMessageFromArray(data, size, &message, &error)) {
    std::string text = velk::MessageLogText(message);
    return text.empty() && error.size() > 0;
  }
  return 0;
}
