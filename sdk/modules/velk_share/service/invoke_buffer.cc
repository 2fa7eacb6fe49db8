/*
 * Makes one blocking backend call from start to end. A call passes an offline gate, gets a
 * credential, has its body encrypted unless the method is a plain transfer, and is then posted in
 * a loop that stops at the first success or at an abort. The scheme is chosen anew for each
 * attempt from endpoint state shared between calls, and outcomes are fed back into that state. A
 * reply then has to decrypt, or match its credential header, before the caller receives it; a
 * failure at that stage is not retried.
 */
#include "sdk/modules/velk_share/service/invoke_buffer.h"

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "sdk/modules/velk_share/auth/pb_authentication.h"
#include "sdk/modules/velk_share/service/http_tunnel.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_log.h"
#include "velk/share/proto/velk_client_error_code.pb.h"

namespace velk::service {
namespace {

constexpr char kRpcPathPrefix[] = "/rpc/velk.";
constexpr char kCredentialHeader[] = "X-Velk-Credential";

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// The line goes in as an argument, not as the format, so a percent sign inside it is printed as it
// is.
void ForwardAuthLine(int level, const char* line) {
  VELK_SERVICE_LOG(level, "%s", line);
}

void SetError(int* error_code, int value) {
  if (error_code != nullptr) *error_code = value;
}

struct ServiceRequestRecord {
  std::string path;
  std::vector<std::string> headers;
  std::string body;
  std::string error_text;
};

}  // namespace

// The match is case-sensitive and on substrings: "StorageServer.UploadFileEx" is plain too, while
// "StorageServer.DownloadFile" with a small l is encrypted.
bool IsPlainServiceMethod(const std::string& service_method) {
  return service_method.find("StorageServer.UploadFile") != std::string::npos ||
         service_method.find("StorageServer.DownLoadFile") != std::string::npos;
}

bool InvokeBuffer(const std::string& service_method, std::string request_body,
                  std::string* response, int* http_status, int* error_code,
                  int timeout_seconds,
                  const share::GameTicketSlotRecord* ticket, int retry_count) {
  static std::once_flag auth_log_once;
  std::call_once(auth_log_once,
                 [] { share::PbAuthentication::SetLogSink(ForwardAuthLine); });
  VELK_SERVICE_TRACE("[InvokeBuffer]service_method = [%s]",
                     service_method.c_str());
  // Outputs are reset before the first return, so a refused call leaves an empty response and
  // status 0 rather than the caller's old values.
  if (response != nullptr) response->clear();
  if (http_status != nullptr) *http_status = 0;
  SetError(error_code, 0);

  if (IsServiceOfflineMode()) {
    // Refusing calls while the platform is offline is the design, not a
    // fault: the caller gets the code, and a run that goes offline and back
    // logs no error for it.
    VELK_SERVICE_TRACE(
        "[InvokeBuffer]is offline mode for service_method = [%s]",
        service_method.c_str());
    SetError(error_code, client::VELK_ERROR_CLIENT_CLIENT_IN_OFFLINE_MODE);
    return false;
  }
  const bool plain = IsPlainServiceMethod(service_method);

  ServiceRequestRecord record;
  // An empty body is a valid message whose fields are all unset, so only a
  // missing method leaves the path empty.
  if (!service_method.empty()) {
    record.path = kRpcPathPrefix + service_method;
  } else {
    record.error_text = "input message is null or service_method is empty.";
  }
  record.body = std::move(request_body);

  share::PbAuthentication auth(
      plain, share::PbAuthentication::CallBufferSize(record.body.size()));
  auth.InitTicket(ticket);
  // The size is that of the body before encryption, so this has to run before the ciphertext
  // replaces record.body below.
  std::string credential = auth.GetCredential(record.body.size());
  if (credential.empty()) {
    VELK_SERVICE_ERROR("[InvokeBuffer]get credential_head failed");
    SetError(error_code, client::VELK_ERROR_CLIENT_GET_CREDENTIAL_FAILED);
    return false;
  }
  if (!plain) {
    std::string encrypted;
    if (!auth.EncryptBody(record.body, &encrypted) || encrypted.empty()) {
      VELK_SERVICE_ERROR("[InvokeBuffer]encrypt body failed");
      SetError(error_code,
               client::VELK_ERROR_CLIENT_ENCRYPT_REQUEST_BODY_FAILED);
      return false;
    }
    record.body = std::move(encrypted);
  }
  record.headers = {std::string(kCredentialHeader) + ":" + credential,
                    "Content-Type: text/x-proto-pbstring"};

  std::shared_ptr<IServiceTunnel> tunnel = CreateServiceTunnel();
  tunnel->SetHost(GetServiceHost());
  tunnel->SetPort(GetServicePort());
  tunnel->SetPath(record.path);
  tunnel->SetMethod("POST");
  tunnel->SetHeaders(record.headers);

  // A retry count of 2 gives three attempts. Adding in unsigned keeps the largest int from
  // overflowing.
  const unsigned attempts = static_cast<unsigned>(retry_count) + 1u;
  std::string reply;
  bool succeeded = false;
  bool forced = false;
  int status = 0;
  int curl_result = 0;
  for (unsigned i = 0; i < attempts; ++i) {
    // Read again on each attempt because the failure marked for the last one may have switched the
    // scheme. The value is kept so the outcome is booked against the scheme really used.
    forced = IsHttpsForced();
    tunnel->SetScheme(forced ? "https" : GetServiceScheme());
    // Bytes of a failed attempt must not end up in front of the next reply.
    reply.clear();
    if (tunnel->Request(record.body, &reply, timeout_seconds, &status,
                        &curl_result)) {
      MarkRequestSuccess(forced);
      VELK_SERVICE_TRACE(
          "[InvokeBuffer] request success, service_method = [%s], rsp_code = "
          "%d, https forced=%s",
          service_method.c_str(), status, TrueFalse(forced));
      succeeded = true;
      break;
    }
    // Cut short by the task pool's stop: no further attempt, and no failure
    // counted against the scheme.
    if (curl_result == CURLE_ABORTED_BY_CALLBACK) break;
    VELK_SERVICE_TRACE(
        "[InvokeBuffer] request failed, service_method = [%s], rsp_code = %d, "
        "https forced=%s",
        service_method.c_str(), status, TrueFalse(forced));
    MarkRequestFailure(forced);
  }
  if (http_status != nullptr) *http_status = status;
  // After a 502 the transfer itself worked, so this is 0 although the call fails; callers need the
  // return value and the status as well.
  SetError(error_code, curl_result);
  if (!succeeded) return false;
  // A caller that passes no response learns only that the request went through: a reply that would
  // not decrypt still gives true.
  if (response == nullptr) return true;

  bool accepted = false;
  if (!plain) {
    std::string plain_reply;
    if (auth.DecryptBody(reply, &plain_reply)) {
      *response = std::move(plain_reply);
      accepted = true;
    } else {
      VELK_SERVICE_ERROR("[InvokeBuffer]decrypt body failed");
      SetError(error_code,
               client::VELK_ERROR_CLIENT_DECRYPT_RESPONSE_BODY_FAILED);
    }
  } else {
    std::string header;
    if (!tunnel->GetResponseHeader(kCredentialHeader, &header)) {
      VELK_SERVICE_ERROR("[InvokeBuffer]get response header failed");
      SetError(error_code,
               client::VELK_ERROR_CLIENT_GET_RESPONSE_HEADER_FAILED);
    } else if (!auth.CheckResponseCredential(header, reply.size())) {
      VELK_SERVICE_ERROR("[InvokeBuffer]check response credential failed");
      SetError(error_code,
               client::VELK_ERROR_CLIENT_CHECK_RESPONSE_CREDENTIAL_FAILED);
    } else {
      *response = std::move(reply);
      accepted = true;
    }
  }
  if (accepted) {
    MarkRequestSuccess(forced);
    return true;
  }
  VELK_SERVICE_TRACE(
      "[InvokeBuffer] decrypting failed, service_method = [%s], https "
      "forced=%s",
      service_method.c_str(), TrueFalse(forced));
  // The request was already marked a success when it arrived; a rejected reply is now counted as a
  // failure of the same scheme.
  MarkRequestFailure(forced);
  return false;
}

}  // namespace velk::service
