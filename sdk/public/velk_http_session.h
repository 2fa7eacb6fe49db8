/// \file
/// A game's own HTTP requests: a session sends one asynchronously and the
/// whole response comes back as event 23001; a response object made from the
/// event's text answers the status, the header fields and the body.
///
///   IVelkHttpSession* session = VelkFactory()->VelkHttpSessionHelper()
///                                   ->CreateHttpSession();
///   session->AsyncSendRequest("https://example.test/x", "tag");
///   ... in the 23001 handler:
///   IVelkHttpResponse* response = helper->CreateHttpResponse(
///       static_cast<VelkHttpSessionResponse*>(event)->http_response_data);
#ifndef VELK_SDK_PUBLIC_VELK_HTTP_SESSION_H_
#define VELK_SDK_PUBLIC_VELK_HTTP_SESSION_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// The method of a session's requests.
enum VelkHttpSessionMethod : int32_t {
  kVelkHttpSessionMethodGET = 0,   ///< GET, parameters in the address
  kVelkHttpSessionMethodPOST = 1,  ///< POST, parameters or a body
};

/// One request's settings, made by IVelkHttpSessionHelper::CreateHttpSession;
/// the game owns it and ends it with Release. Settings persist across sends;
/// each send takes a copy of them, so the session may be changed, sent again
/// or released while a request is in flight. Game thread.
///
/// Event 23001 (velk_event::VelkHttpSessionResponse, declared with the other
/// service events in velk_services_types.h): `result` 0 when the transfer
/// completed, whatever its HTTP status; 1 (and an empty text) when it
/// failed. `http_response_data` holds every header line as received (the
/// blocks of all redirects in order) and then the body; its size counts every
/// byte, zero bytes of the body included.
class IVelkHttpSession : public IVelkComponent {
 public:
  /// Chooses GET (0) or POST (1). Results: 0; kFailure (1) for any other
  /// method, which keeps the earlier one.
  virtual VelkResult SetRequestMethod(VelkHttpSessionMethod method) = 0;
  /// Replaces the parameters; a later pair of the same key wins.
  /// Results: 0.
  virtual VelkResult SetParameters(const VelkArray<VelkKeyValue>& params) = 0;
  /// The body of a POST request. Results: 0; 23001 when parameters are set
  /// (a body and parameters exclude each other); 23002 on a GET session.
  virtual VelkResult SetPostBodyContent(const VelkString& body) = 0;
  /// The whole transfer's limit; the connection's stays 15 s. Results: 0.
  virtual VelkResult SetRequestTimeOut(uint32_t timeout_secs) = 0;
  /// Replaces the header lines ("Name: value"). Results: 0; kFailure (1)
  /// for an empty array, which keeps the earlier ones.
  virtual VelkResult SetRequestHeaders(
      const VelkArray<VelkString>& headers) = 0;
  /// Sends the request to `url`.
  /// Answered by event 23001 kVelkEventHttpSessionResponseResult
  /// (velk_event::VelkHttpSessionResponse); IVelkHttpSessionHelper::
  /// CreateHttpResponse reads its text. Results: 0 when the request was
  /// posted; kResultOfflineMode (8) in offline mode (no event follows).
  virtual VelkResult AsyncSendRequest(const VelkString& url,
                                      const VelkString& user_data) = 0;
};

/// The parsed text of an event 23001, made by
/// IVelkHttpSessionHelper::CreateHttpResponse; the game owns it and ends it
/// with Release. Immutable once made; one thread at a time. Values come from
/// the last header block of the text (the final response after redirects).
/// A text answered by value is this thread's copy, readable until the
/// thread's next such call.
class IVelkHttpResponse : public IVelkComponent {
 public:
  /// The HTTP status code (0 without a status line).
  virtual int32_t GetHttpResponseCode() = 0;
  /// Appends the field names (lower case, ascending) after what the array
  /// holds. Results: 0; kFailure (1) when the array is null.
  virtual VelkResult GetResponseHeaderKeys(VelkArray<VelkString>* keys) = 0;
  /// Any letter case; empty when absent.
  virtual VelkString GetResponseHeaderValue(const VelkString& key) = 0;
  /// Valid while the response lives; every byte, zero bytes included.
  virtual const VelkString& GetResponseBodyData() = 0;
  /// "Content-Length" read the way atoi reads it (0 without digits).
  virtual int32_t GetContentLength() = 0;
  /// "Content-Type"; empty when absent.
  virtual VelkString GetContentType() = 0;
  /// "Content-Range"; empty when absent.
  virtual VelkString GetContentRange() = 0;
  /// "Content-Language"; empty when absent.
  virtual VelkString GetContentLanguage() = 0;
  /// "Content-Encoding"; empty when absent.
  virtual VelkString GetContentEncoding() = 0;
  /// "Last-Modified"; empty when absent.
  virtual VelkString GetLastModified() = 0;
};

/// The HTTP session helper: IVelkFactory::VelkHttpSessionHelper (slot 25)
/// answers it. Process-wide; the game never frees it. Game thread.
class IVelkHttpSessionHelper {
 public:
  /// A new session (GET, no parameters), owned by the caller.
  virtual IVelkHttpSession* CreateHttpSession() = 0;
  /// Parses the text of an event 23001 into a new response object, owned by
  /// the caller.
  virtual IVelkHttpResponse* CreateHttpResponse(
      const VelkString& http_response_data) = 0;

 protected:
  /// The game never deletes the helper.
  ~IVelkHttpSessionHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_HTTP_SESSION_H_
