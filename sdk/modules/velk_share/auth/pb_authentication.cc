/*
 * Builds the Base64 credential of a call from a game or platform ticket, encrypts and decrypts
 * bodies with that ticket's session key, and checks the credential that a reply carries.
 * InitTicket comes first, because it selects the ticket and copies the key the other steps use. In
 * a plain call GetCredential also stores the validator it sent, and CheckResponseCredential later
 * needs it, so both must run on the same object in that order. Failures show as an empty string or
 * false.
 */
#include "sdk/modules/velk_share/auth/pb_authentication.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdk/modules/velk_share/auth/base64.h"
#include "sdk/modules/velk_share/auth/content_length_crc.h"

namespace velk::share {
namespace {

constexpr size_t kMinCallBuffer = 8192;
constexpr size_t kCallBufferSlack = 64;
constexpr int kTraceLevel = 1;
constexpr int kErrorLevel = 5;

// Shared by all instances and atomic, so the sink can be changed while other threads log.
std::atomic<AuthLogSink> g_log_sink{nullptr};

void Log(int level, const char* line) {
  // Loaded once, so the pointer tested is the pointer called even if the sink is changed in
  // between.
  if (AuthLogSink sink = g_log_sink.load()) sink(level, line);
}

// The validator's random keeps the range 0..32767 that the backend has
// always seen, but is drawn from the cryptographic source: a value a peer
// could predict from the clock would let it forge a reply's validator.
bool DrawValidatorRandom(int32_t* out) {
  // Two bytes give 16 bits and the mask drops the highest: 0xFF and 0xFF become 32767. Each result
  // comes from exactly two byte pairs, so the mask favours none.
  uint8_t bytes[2];
  if (!TeaSecureRandomFill(bytes, sizeof(bytes))) return false;
  *out = ((int32_t{bytes[0]} << 8) | bytes[1]) & 0x7FFF;
  return true;
}

std::string BytesOf(const uint8_t* data, size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

PbAuthentication::PbAuthentication(bool plain_call, size_t call_buffer_size,
                                   const TicketSlots* slots)
    : plain_call_(plain_call),
      call_buffer_size_(call_buffer_size),
      slots_(slots != nullptr ? *slots : TicketSlots::Instance()) {}

size_t PbAuthentication::CallBufferSize(size_t body_length) {
  // Bodies of up to 8128 bytes get the minimum of 8192; a body of 10000 gets 10064.
  return std::max(body_length + kCallBufferSlack, kMinCallBuffer);
}

void PbAuthentication::SetLogSink(AuthLogSink sink) { g_log_sink = sink; }

void PbAuthentication::InitTicket(const GameTicketSlotRecord* game_ticket) {
  if (game_ticket != nullptr) {
    game_ticket_ = *game_ticket;
    // A ticket passed in stands alone: the platform ticket is cleared so that one from an earlier
    // call cannot be used.
    platform_ticket_ = PlatformTicketSlotRecord{};
  } else {
    game_ticket_ = slots_.GetGameTicket();
    platform_ticket_ = slots_.GetPlatformTicket();
  }
  // Cleared before the user check, so the key of an earlier ticket does not stay behind when no
  // user is found.
  session_key_.fill(0);
  if (!has_user()) return;

  // The game ticket wins when both are present. GetCredential makes the same test, which keeps the
  // ticket it sends and this key from the same record.
  const bool game = game_ticket_.user_id != 0;
  const auto& key =
      game ? game_ticket_.session_key : platform_ticket_.session_key;
  std::copy_n(key.begin(), kSessionKeySize, session_key_.begin());

  // The records' randoms stay out of the log.
  char line[128];
  std::snprintf(line, sizeof(line),
                "[InitTicket]%s, client_random: %u, server_random:%u",
                game ? "appstore_ticket" : "xkq_ticket", 0u, 0u);
  Log(kTraceLevel, line);
}

std::string PbAuthentication::GetCredential(size_t body_length) {
  velk::Credential credential;
  if (game_ticket_.user_id != 0) {
    credential.set_userid(game_ticket_.user_id);
    credential.set_userid_type(velk::EnumUserIdTypeVelkId);
    credential.set_gameid(game_ticket_.game_id);
    // The recorded length is capped at the array's size, so a larger number cannot make the copy
    // read past the end.
    const size_t length =
        std::min<size_t>(game_ticket_.ticket_length, kGameTicketSize);
    // With a length of 0 the credential still names the user and the game, but carries neither key
    // id nor ticket.
    if (game_ticket_.ticket_length != 0) {
      credential.set_keyid(game_ticket_.key_id);
      credential.set_encrypted_game_ticket(
          BytesOf(game_ticket_.encrypted_game_ticket.data(), length));
    }
  } else if (platform_ticket_.user_id == 0) {
    Log(kErrorLevel,
        "[PbAuthentication]GetCredential, velk id and xkq id is Empty");
    return {};
  } else {
    const auto& ticket = platform_ticket_;
    credential.set_userid(ticket.user_id);
    credential.set_userid_type(velk::EnumUserIdTypeXkqId);
    credential.set_gameid(0);
    const size_t length =
        std::min<size_t>(ticket.ticket_length, kPlatformTicketSize);
    credential.set_encrypted_xkq_ticket(BytesOf(ticket.ticket.data(), length));
    // Numbers the enumerations do not declare cannot be set on a proto2
    // field; such a field stays unset, as it would after a parse.
    if (velk::EnumAgentClientType_IsValid(ticket.agent_client_type)) {
      credential.set_agent_client_type(
          static_cast<velk::EnumAgentClientType>(ticket.agent_client_type));
    }
    if (velk::EnumClientType_IsValid(ticket.client_type)) {
      credential.set_client_type(
          static_cast<velk::EnumClientType>(ticket.client_type));
    }
    if (velk::EnumLoginAccountType_IsValid(ticket.login_account_type)) {
      credential.set_login_account_type(
          static_cast<velk::EnumLoginAccountType>(ticket.login_account_type));
    }
    const auto& region = ticket.personal_home_region;
    if (region[0] != '\0') {
      // The region may fill its whole array without a terminator, so the scan stops at the array's
      // size.
      const size_t region_length = strnlen(region.data(), region.size());
      credential.set_personal_home_region(
          std::string(region.data(), region_length));
    }
  }

  if (plain_call_) {
    int32_t random = 0;
    if (!DrawValidatorRandom(&random)) {
      Log(kErrorLevel, "[PbAuthentication]GetCredential, no random source");
      return {};
    }
    // Each plain call replaces the stored validator, so a reply is checked against the latest
    // credential built by this object.
    request_validator_.Clear();
    request_validator_.set_random(random);
    request_validator_.set_userid(credential.userid());
    request_validator_.set_gameid(credential.gameid());
    request_validator_.set_content_len_crc(
        ContentLengthCrc(static_cast<int32_t>(body_length)));
    // The same random goes into the credential in the clear and into the encrypted validator.
    credential.set_random(random);
    credential.set_encrypted_validator(EncryptValidator(request_validator_));
  }

  std::string text = Base64Encode(credential.SerializePartialAsString());
  // The limit applies to the Base64 text, which is a third longer than the bytes: 300 serialized
  // bytes need 400 characters.
  if (text.empty() || text.size() > call_buffer_size_) {
    Log(kErrorLevel,
        "[PbAuthentication]GetCredential, len <= 0 || len > out_buf_len_");
    return {};
  }
  return text;
}

std::string PbAuthentication::EncryptValidator(
    const velk::TicketValidator& validator) const {
  // Without a user there is no session key to encrypt with.
  if (!has_user()) return {};
  std::string cipher;
  if (!TeaEncrypt(validator.SerializePartialAsString(), session_key_,
                  &cipher) ||
      cipher.empty() || cipher.size() > call_buffer_size_) {
    return {};
  }
  return cipher;
}

bool PbAuthentication::EncryptBody(std::string_view body,
                                   std::string* out) const {
  if (out == nullptr || !has_user()) return false;
  std::string cipher;
  // An empty or oversized cipher counts as a failure. `*out` is assigned only after these checks,
  // so it keeps its old value on failure and may even be the string that `body` views.
  if (!TeaEncrypt(body, session_key_, &cipher) || cipher.empty() ||
      cipher.size() > call_buffer_size_) {
    return false;
  }
  *out = std::move(cipher);
  return true;
}

bool PbAuthentication::DecryptBody(std::string_view cipher,
                                   std::string* out) const {
  if (out == nullptr || !has_user()) return false;
  // Sized from the cipher, not from `call_buffer_size_`, so a reply may be larger than the buffer
  // chosen for the request.
  const size_t work_area = CallBufferSize(cipher.size());
  std::string plain;
  // An empty plain text is reported as a failure, so a successful call always yields at least one
  // byte.
  if (!TeaDecrypt(cipher, session_key_, work_area, &plain) || plain.empty()) {
    return false;
  }
  *out = std::move(plain);
  return true;
}

bool PbAuthentication::CheckResponseCredential(std::string_view header_value,
                                               size_t reply_body_length) const {
  // Without a validator of our own there is nothing the reply could echo.
  if (!request_validator_.has_random()) return false;
  const std::string bytes = Base64Decode(header_value);
  if (bytes.empty() || bytes.size() > call_buffer_size_) return false;

  velk::Credential credential;
  if (!credential.ParseFromString(bytes)) return false;
  std::string plain;
  // The validator is decrypted with the session key from InitTicket, so a reply encrypted under
  // another ticket's key does not give a matching validator.
  if (!DecryptBody(credential.encrypted_validator(), &plain)) return false;
  velk::TicketValidator validator;
  if (!validator.ParseFromString(plain)) return false;

  // The user and game ids must be those of the stored request validator, whereas the CRC is taken
  // over the length of the reply's own body.
  return validator.userid() == request_validator_.userid() &&
         validator.gameid() == request_validator_.gameid() &&
         validator.random() == credential.random() &&
         validator.content_len_crc() ==
             ContentLengthCrc(static_cast<int32_t>(reply_body_length));
}

}  // namespace velk::share
