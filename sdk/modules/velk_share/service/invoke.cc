/*
 * Turns protobuf messages into backend calls and replies back into messages. The typed calls share
 * one path: SendRequest checks and serialises the request and hands it to InvokeBuffer, then the
 * caller parses the reply. They differ in ticket, timeout and how strictly the reply is parsed.
 * InvokeRaw goes around that path and passes bytes both ways untouched.
 */
#include "sdk/modules/velk_share/service/invoke.h"

#include "sdk/modules/velk_share/service/invoke_buffer.h"

namespace velk::service {

bool Invoke(const std::string& service_method,
            const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, int* http_status,
            int* error_code) {
  return InvokeWithTicket(service_method, request, response, http_status,
                          error_code, nullptr);
}

namespace {

// The request leaves only when complete: a request missing a required field
// would be refused by the backend.
bool SendRequest(const std::string& service_method,
                 const google::protobuf::MessageLite& request,
                 std::string* reply, int* http_status, int* error_code,
                 const share::GameTicketSlotRecord* ticket,
                 int timeout_seconds = kInvokeTimeoutSeconds) {
  // Zeroed before the early return, so a request that was never sent reports 0 and 0 instead of
  // the caller's old values.
  if (http_status != nullptr) *http_status = 0;
  if (error_code != nullptr) *error_code = 0;
  std::string body;
  if (!request.IsInitialized() || !request.SerializeToString(&body)) {
    return false;
  }
  return InvokeBuffer(service_method, std::move(body), reply, http_status,
                      error_code, timeout_seconds, ticket, kInvokeRetries);
}

}  // namespace

bool InvokeWithTicket(const std::string& service_method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response, int* http_status,
                      int* error_code,
                      const share::GameTicketSlotRecord* ticket) {
  std::string reply;
  if (!SendRequest(service_method, request, &reply, http_status, error_code,
                   ticket)) {
    return false;
  }
  // False can also follow a completed exchange: with a null `response` or an unparsable reply,
  // `http_status` may still be 200. The backend may have acted on the request all the same.
  return response != nullptr && response->ParseFromString(reply);
}

// The null ticket is spelled out only to reach the timeout parameter behind it.
bool InvokeTransfer(const std::string& service_method,
                    const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite* response, int* http_status,
                    int* error_code) {
  std::string reply;
  if (!SendRequest(service_method, request, &reply, http_status, error_code,
                   nullptr, kTransferTimeoutSeconds)) {
    return false;
  }
  return response != nullptr && response->ParseFromString(reply);
}

bool InvokeTakingPartialReply(
    const std::string& service_method,
    const google::protobuf::MessageLite& request,
    google::protobuf::MessageLite* response, int* http_status, int* error_code,
    bool (*carries_result)(const google::protobuf::MessageLite& response)) {
  std::string reply;
  if (!SendRequest(service_method, request, &reply, http_status, error_code,
                   nullptr)) {
    return false;
  }
  // The partial parse accepts missing required fields, so `carries_result` decides alone. It runs
  // only after a successful parse and must not be null.
  return response != nullptr && response->ParsePartialFromString(reply) &&
         carries_result(*response);
}

InvokeRawResult InvokeRaw(const std::string& service_method,
                          std::string* response, int timeout_seconds,
                          const share::GameTicketSlotRecord* ticket,
                          int retry_count, std::string request) {
  InvokeRawResult result;
  int http_status = 0;
  int error_code = 0;
  result.success =
      InvokeBuffer(service_method, std::move(request), response, &http_status,
                   &error_code, timeout_seconds, ticket, retry_count);
  // Copied on failure too, so the caller can tell a refused call from one that got no answer.
  result.rsp_code = http_status;
  result.error_code = error_code;
  return result;
}

}  // namespace velk::service
