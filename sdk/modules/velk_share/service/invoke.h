// The typed backend call: serialises a request message, calls InvokeBuffer
// with 15 seconds and 2 retries, and parses the reply with the required-field
// check, so a reply without `result` is a failed call.
#ifndef VELK_SHARE_SERVICE_INVOKE_H_
#define VELK_SHARE_SERVICE_INVOKE_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk::service {

inline constexpr int kInvokeTimeoutSeconds = 15;
inline constexpr int kInvokeRetries = 2;

// `http_status` and `error_code` may be null. Any worker thread.
bool Invoke(const std::string& service_method,
            const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, int* http_status,
            int* error_code);

// The same call authenticated with `ticket` alone (a game server's own
// credential); a null `ticket` is Invoke. Any worker thread.
bool InvokeWithTicket(const std::string& service_method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response, int* http_status,
                      int* error_code,
                      const share::GameTicketSlotRecord* ticket);

// Invoke for calls that carry file contents: 60 seconds, 2 retries.
inline constexpr int kTransferTimeoutSeconds = 60;
bool InvokeTransfer(const std::string& service_method,
                    const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite* response, int* http_status,
                    int* error_code);

// InvokeWithTicket as a value, for components that are handed a stand-in
// of the backend in tests.
using TypedCall = std::function<bool(
    const std::string& service_method,
    const google::protobuf::MessageLite& request,
    google::protobuf::MessageLite* response, int* http_status, int* error_code,
    const share::GameTicketSlotRecord* ticket)>;

// As Invoke, but a reply counts once it is well formed and `carries_result`
// holds for it: a required field missing in a part the backend only echoes
// (a stamp's credential without `userid`) does not fail the call.
bool InvokeTakingPartialReply(
    const std::string& service_method,
    const google::protobuf::MessageLite& request,
    google::protobuf::MessageLite* response, int* http_status, int* error_code,
    bool (*carries_result)(const google::protobuf::MessageLite& response));

// What a raw call reports: the channel's flag, the HTTP status of its last
// attempt (0 when none arrived) and its error code (0, the transport's code,
// or a client code 1030001 to 1030006).
struct InvokeRawResult {
  bool success = false;
  int32_t rsp_code = 0;
  int32_t error_code = 0;
};

// Sends `request` as it is and leaves the decrypted reply body in
// `*response` (meaningful only on success); nothing is serialised or
// parsed. A null `ticket` signs with the running game's stored credential.
// Any worker thread.
InvokeRawResult InvokeRaw(const std::string& service_method,
                          std::string* response, int timeout_seconds,
                          const share::GameTicketSlotRecord* ticket,
                          int retry_count, std::string request);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_INVOKE_H_
