// Server messages of the NAT online connection: the first two bytes pick the
// command (as the package head does), the rest is the body.
#include <cstddef>
#include <cstdint>

#include "p2p/direct/nat_online_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Folded onto the six server commands and a few neighbours.
  const uint16_t command = static_cast<uint16_t>(10100 + (data[0] % 16));
  auto message = velk::p2p::ParseNatServerBody(command, data + 2, size - 2);
  if (message != nullptr) {
    // A lenient 10112 answer is not complete: the partial form.
    message->SerializePartialAsString();
    if (command == velk::p2p::kNatCmdAppendUsersRsp) {
      for (const auto& element :
           static_cast<const velk::NatAppendUsersRsp&>(*message)
               .append_users_result()) {
        velk::p2p::IsAppendConfirmed(element);
      }
    }
  }
  return 0;
}
