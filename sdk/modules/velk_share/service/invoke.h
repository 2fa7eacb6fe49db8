// The typed backend call: serialises a request message, calls InvokeBuffer
// with 15 seconds and 2 retries, and parses the reply with the required-field
// check, so a reply without `result` is a failed call.
#ifndef VELK_SHARE_SERVICE_INVOKE_H_
#define VELK_SHARE_SERVICE_INVOKE_H_

#include <google/protobuf/message_lite.h>

#include <string>

namespace velk::service {

inline constexpr int kInvokeTimeoutSeconds = 15;
inline constexpr int kInvokeRetries = 2;

// `http_status` and `error_code` may be null. Any worker thread.
bool Invoke(const std::string& service_method,
            const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, int* http_status,
            int* error_code);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_INVOKE_H_
