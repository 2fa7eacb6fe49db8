// A game's HTTP session: its settings, and the send that runs the request on
// the task pool through the HTTP client and fires event 23001 with the
// outcome.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_SESSION_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_SESSION_H_

#include <memory>

#include "sdk/public/velk_http_session.h"

namespace velk {

// The game's thread calls every operation. A send hands the worker a copy of
// the request and a reference to the implementation, so nothing is shared
// with the worker and releasing the session during a send is safe.
class VelkHttpSession : public IVelkHttpSession {
 public:
  VelkHttpSession();
  ~VelkHttpSession() override;

  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  VelkResult SetRequestMethod(VelkHttpSessionMethod method) override;
  VelkResult SetParameters(const VelkArray<VelkKeyValue>& params) override;
  VelkResult SetPostBodyContent(const VelkString& body) override;
  VelkResult SetRequestTimeOut(uint32_t timeout_secs) override;
  VelkResult SetRequestHeaders(const VelkArray<VelkString>& headers) override;
  VelkResult AsyncSendRequest(const VelkString& url,
                              const VelkString& user_data) override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_SESSION_H_
