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

bool InvokeWithTicket(const std::string& service_method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response, int* http_status,
                      int* error_code,
                      const share::GameTicketSlotRecord* ticket) {
  if (http_status != nullptr) *http_status = 0;
  if (error_code != nullptr) *error_code = 0;
  // A request missing a required field would be refused by the backend;
  // it is not sent at all.
  std::string body;
  if (!request.IsInitialized() || !request.SerializeToString(&body)) {
    return false;
  }
  std::string reply;
  if (!InvokeBuffer(service_method, std::move(body), &reply, http_status,
                    error_code, kInvokeTimeoutSeconds, ticket,
                    kInvokeRetries)) {
    return false;
  }
  return response != nullptr && response->ParseFromString(reply);
}

}  // namespace velk::service
