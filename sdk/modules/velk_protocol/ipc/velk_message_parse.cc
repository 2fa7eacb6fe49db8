// Parsing of pipe payloads; see velk_message_parse.h.
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"

#include <google/protobuf/message_lite.h>

#include <climits>

namespace velk {

bool ParseMessageFromArray(const void* data, std::size_t size,
                           google::protobuf::MessageLite* message,
                           std::string* error) {
  auto fail = [message, error](std::string why) {
    message->Clear();
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  // The library counts in int; a longer buffer would be cut silently.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    return fail("payload of " + std::to_string(size) + " bytes is too large");
  }
  if (data == nullptr && size != 0) return fail("no payload buffer");
  if (!message->ParsePartialFromArray(data, static_cast<int>(size))) {
    return fail("malformed payload of " + std::to_string(size) + " bytes");
  }
  if (!message->IsInitialized()) {
    return fail("missing required fields: " +
                message->InitializationErrorString());
  }
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace velk
