// The one synchronous backend call: the body is encrypted with the session
// key of the current ticket (or sent plain for the two storage transfers),
// posted to "/rpc/velk." plus the method with the credential header, tried up
// to retry count + 1 times, and the reply decrypted or checked. Blocks the
// calling thread; callers run it on pool workers.
#ifndef VELK_SHARE_SERVICE_INVOKE_BUFFER_H_
#define VELK_SHARE_SERVICE_INVOKE_BUFFER_H_

#include <string>

#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk::service {

// True when the method's body travels unencrypted ("StorageServer.UploadFile"
// or "StorageServer.DownLoadFile" anywhere in the name).
bool IsPlainServiceMethod(const std::string& service_method);

// `response`, `http_status` and `error_code` may be null. `error_code` gets
// 0, the libcurl result of the last attempt, or a client code 1030001 to
// 1030006. With `ticket`, the call authenticates with that game ticket alone.
// Any thread, any number at once.
bool InvokeBuffer(const std::string& service_method, std::string request_body,
                  std::string* response, int* http_status, int* error_code,
                  int timeout_seconds,
                  const share::GameTicketSlotRecord* ticket, int retry_count);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_INVOKE_BUFFER_H_
