// The factory's HTTP door: makes sessions and response objects for the game.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_SESSION_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_SESSION_HELPER_H_

#include "sdk/public/velk_http_session.h"

namespace velk {

// Stateless; any thread. The objects it makes belong to the caller.
class VelkHttpSessionHelper : public IVelkHttpSessionHelper {
 public:
  static VelkHttpSessionHelper& Instance();

  IVelkHttpSession* CreateHttpSession() override;
  IVelkHttpResponse* CreateHttpResponse(
      const VelkString& http_response_data) override;

  virtual ~VelkHttpSessionHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_SESSION_HELPER_H_
