// The authentication of one backend call: turns the current ticket into the
// credential header value, encrypts the request body and decrypts the reply
// with the ticket's session key, and checks the credential header that a
// plain (unencrypted) call's reply carries.
//
// Use, on the calling thread, in this order:
//   PbAuthentication auth(plain,
//   PbAuthentication::CallBufferSize(body.size())); auth.InitTicket(nullptr);
//   // or a borrowed game ticket std::string header =
//   auth.GetCredential(body.size());  // empty: 1030002 auth.EncryptBody(body,
//   &cipher);        // false: 1030003 auth.DecryptBody(reply, &plain_reply);
//   // false: 1030004 auth.CheckResponseCredential(reply_header, reply.size());
//   // plain calls
#ifndef VELK_SHARE_AUTH_PB_AUTHENTICATION_H_
#define VELK_SHARE_AUTH_PB_AUTHENTICATION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "sdk/common/tea_cipher.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk::share {

// Receives the log lines of the credential code (level 1 trace, 5 error).
// No line ever holds a key, a ticket or a credential.
using AuthLogSink = void (*)(int level, const char* line);

class PbAuthentication {
 public:
  // `slots` defaults to the library-wide slots.
  PbAuthentication(bool plain_call, size_t call_buffer_size,
                   const TicketSlots* slots = nullptr);
  PbAuthentication(const PbAuthentication&) = delete;
  PbAuthentication& operator=(const PbAuthentication&) = delete;

  // max(body length + 64, 8192): the bound on every encoded or encrypted
  // form the call produces.
  static size_t CallBufferSize(size_t body_length);

  // Process-wide; null drops the lines.
  static void SetLogSink(AuthLogSink sink);

  // With `game_ticket`, uses it alone; else copies both current slots.
  void InitTicket(const GameTicketSlotRecord* game_ticket);

  // The base64 credential header value; empty when no ticket has a user or
  // the encoding does not fit the call buffer.
  std::string GetCredential(size_t body_length);

  bool EncryptBody(std::string_view body, std::string* out) const;
  bool DecryptBody(std::string_view cipher, std::string* out) const;

  // True when the reply's header echoes this call's validator and vouches
  // for a body of `reply_body_length` bytes.
  bool CheckResponseCredential(std::string_view header_value,
                               size_t reply_body_length) const;

  bool has_user() const {
    return game_ticket_.user_id != 0 || platform_ticket_.user_id != 0;
  }
  const velk::TicketValidator& request_validator() const {
    return request_validator_;
  }

 private:
  std::string EncryptValidator(const velk::TicketValidator& validator) const;

  const bool plain_call_;
  const size_t call_buffer_size_;
  const TicketSlots& slots_;
  PlatformTicketSlotRecord platform_ticket_;
  GameTicketSlotRecord game_ticket_;
  velk::TicketValidator request_validator_;
  TeaKey session_key_{};
};

}  // namespace velk::share

#endif  // VELK_SHARE_AUTH_PB_AUTHENTICATION_H_
