#include "sdk/modules/velk_sdk/http/velk_http_session_helper.h"

#include <new>

#include "sdk/modules/velk_sdk/http/velk_http_response.h"
#include "sdk/modules/velk_sdk/http/velk_http_session.h"

namespace velk {

VelkHttpSessionHelper& VelkHttpSessionHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkHttpSessionHelper* const helper = new VelkHttpSessionHelper;
  return *helper;
}

// No exception may reach the game: a heap that has no room answers null.
IVelkHttpSession* VelkHttpSessionHelper::CreateHttpSession() {
  try {
    return new VelkHttpSession;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

IVelkHttpResponse* VelkHttpSessionHelper::CreateHttpResponse(
    const VelkString& http_response_data) {
  try {
    return new VelkHttpResponse(http_response_data);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace velk
