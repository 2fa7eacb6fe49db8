// A backend reply: the credential header vouching for the body, then the
// enciphered body. Both come off the network.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/modules/velk_share/auth/pb_authentication.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace {

velk::share::TicketSlots& Slots() {
  static velk::share::TicketSlots* slots = [] {
    auto* s = new velk::share::TicketSlots();
    velk::share::GameTicketSlotRecord ticket;
    ticket.user_id = 42;
    ticket.game_id = 7;
    ticket.key_id = 9001;
    ticket.session_key.fill(0x11);
    ticket.ticket_length = 8;
    s->SetGameTicket(ticket);
    return s;
  }();
  return *slots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes split the input into the header and the body.
  const size_t header_size = (data[0] | data[1] << 8) % (size - 1);
  const std::string_view header(reinterpret_cast<const char*>(data) + 2,
                                header_size);
  const std::string_view body(
      reinterpret_cast<const char*>(data) + 2 + header_size,
      size - 2 - header_size);
  for (bool plain : {false, true}) {
    velk::share::PbAuthentication auth(plain, 8192, &Slots());
    auth.InitTicket(nullptr);
    auth.GetCredential(body.size());
    auth.CheckResponseCredential(header, body.size());
    std::string out;
    auth.DecryptBody(body, &out);
  }
  return 0;
}
