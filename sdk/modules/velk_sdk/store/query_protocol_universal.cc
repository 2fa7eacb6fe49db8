// The manager's universal query: any backend call, its request and reply as
// bytes, signed with the running game's credential or another game's.
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_results.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk {

namespace {

// The one failure code a listener sees, whether the ticket was missing or the call failed; the log
// tells the two apart.
constexpr VelkResult kUniversalFailed = static_cast<VelkResult>(50);

// Checks the half-open range from `begin` up to but not including `end`. An empty range is
// refused, which rules out ".Method" and "Service.".
bool IsNamePart(const std::string& text, size_t begin, size_t end) {
  if (begin == end) return false;
  for (size_t i = begin; i < end; ++i) {
    // `isalnum` is undefined for negative values, and a plain char past 127 can be negative, so
    // the byte is made unsigned first.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// "Service.Method": the name becomes part of the request path, so nothing
// that could change the path ("/", "?", "%", "..", spaces) may pass.
bool IsCallName(const std::string& name) {
  // Exactly one point is allowed. "AntiCheatServer.QueryPlayerIsBanned" passes; "A.B.C" fails at
  // the second search, and "A/B.C" fails because "/" is not a name character.
  size_t point = name.find('.');
  return point != std::string::npos &&
         name.find('.', point + 1) == std::string::npos &&
         IsNamePart(name, 0, point) && IsNamePart(name, point + 1, name.size());
}

}  // namespace

// Returns the tag that the result event will carry, or 0 when nothing was posted. The caller
// matches the two to find its answer.
uint32_t QueryProtocolMgr::Pimpl::QueryUniversal(const char* service_method,
                                                 const void* request,
                                                 uint32_t request_size,
                                                 uint64_t game_id) {
  if (service_method == nullptr || request == nullptr || request_size == 0) {
    VELK_LOG_ERROR("[QueryProtocolMgr]QueryUniversal, param invalid");
    return 0;
  }
  std::string name(service_method);
  if (!IsCallName(name)) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]QueryUniversal, service_method is not "
        "Service.Method");
    return 0;
  }
  uint32_t tag = CallbackMgr::Instance().NextHandlerId();
  // 0 is the refusal value, so it cannot serve as a tag and the query stops here.
  if (tag == 0) return 0;
  // Copied with its explicit size, so the bytes may contain zeros and the caller may reuse the
  // buffer after the return.
  std::string bytes(static_cast<const char*>(request), request_size);
  std::lock_guard<std::mutex> hold(lock_);
  // A plain pointer: the manager lives until the library unloads.
  Pimpl* self = this;
  outside_.post(
      [self, name = std::move(name), bytes = std::move(bytes), tag, game_id] {
        self->DoQueryUniversal(name, bytes, tag, game_id);
      });
  return tag;
}

// Every path through here ends by firing one result under `tag`, failures included, so a caller
// that received a tag can wait for its event.
void QueryProtocolMgr::Pimpl::DoQueryUniversal(
    const std::string& service_method, const std::string& request, uint32_t tag,
    uint64_t game_id) {
  auto out = std::make_shared<VelkQueryUniversalProtoResult>();
  out->tag = tag;
  out->result = kSuccess;
  share::GameTicketSlotRecord ticket;
  bool have_ticket = true;
  // Game 0 stands for the running game: no ticket is looked up, and a null one is passed to the
  // call below.
  if (game_id != 0 && !GetGameTicket(game_id, &ticket)) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]DoQueryUniversal, get game:%" PRIu64
                    " ticket failed",
                    game_id);
    have_ticket = false;
  }
  if (have_ticket) {
    std::string reply;
    // The caller's bytes go as they are: the call stamps nothing.
    service::ServiceCall call(outside_);
    // The callback writes both codes through its pointers and returns whether the send succeeded;
    // `call` is asked about the outcome afterwards.
    call.Run([&](int* http_status, int* channel_code) {
      const service::InvokeRawResult sent = outside_.invoke_raw(
          service_method, &reply, service::kInvokeTimeoutSeconds,
          game_id != 0 ? &ticket : nullptr, service::kInvokeRetries, request);
      *http_status = sent.rsp_code;
      *channel_code = sent.error_code;
      return sent.success;
    });
    // Success needs the reply to have arrived and to have been copied into the result. If the copy
    // fails, the query fails too and the response is cleared, so no partial bytes go out with the
    // error.
    if (call.arrived() &&
        out->response.assign(reply.data(),
                             static_cast<uint32_t>(reply.size()))) {
      out->result = kSuccess;
    } else {
      VELK_LOGF_ERROR(
          "[QueryProtocolMgr]DoQueryUniversal, invoke failed, result = [%d]",
          call.failure_code());
      out->result = kUniversalFailed;
      out->response.clear();
    }
  } else {
    out->result = kUniversalFailed;
  }
  // The ticket holds a session key. A plain memset just before the object dies could be dropped by
  // the compiler, which this call prevents. It stands after both branches, so it runs on failure
  // too.
  OPENSSL_cleanse(&ticket, sizeof(ticket));
  CallbackMgr::Instance().FireEventWithTag(kCallResultQueryUniversalProtoResult,
                                           out, tag);
}

// Turns another game's stored credential into the ticket form the call takes. On false `ticket` is
// left as it was, and the caller must not sign with it.
bool QueryProtocolMgr::Pimpl::GetGameTicket(
    uint64_t game_id, share::GameTicketSlotRecord* ticket) {
  if (ticket == nullptr) {
    VELK_LOG_ERROR("[QueryProtocolMgr]GetGameTicket, velk_ticket_info is null");
    return false;
  }
  AppstoreInfo::GameAuthorityInfo info;
  bool found = outside_.game_credential(game_id, &info) == 0;
  if (found) {
    const appstore::GameCredentialRecord& c = info.game_credential;
    *ticket = share::GameTicketSlotRecord{};
    ticket->game_id = info.game_id;
    ticket->user_id = info.velk_id;
    ticket->credential_user_id = c.velk_id;
    ticket->credential_game_id = c.game_id;
    ticket->key_id = c.key_id;
    // The destination's size sets the length, so the credential's key array must be at least that
    // long.
    std::memcpy(ticket->session_key.data(), c.session_key.data(),
                ticket->session_key.size());
    // A length larger than the ticket's buffer is cut to that buffer. The copy below uses the cut
    // length, so it cannot write past the end.
    ticket->ticket_length = static_cast<uint16_t>(
        std::min<size_t>(c.ticket_len, ticket->encrypted_game_ticket.size()));
    std::memcpy(ticket->encrypted_game_ticket.data(),
                c.encrypted_game_ticket.data(), ticket->ticket_length);
    ticket->client_random = c.client_random;
    ticket->server_random = c.client_random;
    ticket->ticket_expire_time = c.ticket_expire_time;
  } else {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]GetGameTicket, no credential for game_id = [%" PRIu64
        "]",
        game_id);
  }
  // The credential's local copy is wiped whether or not one was found; `found` was saved earlier,
  // so the result does not depend on it.
  OPENSSL_cleanse(&info, sizeof(info));
  return found;
}

}  // namespace velk
