// The game's view of one HTTP response: made from the text of an event 23001
// and parsed once, at creation.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_RESPONSE_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_RESPONSE_H_

#include <memory>

#include "sdk/public/velk_http_session.h"

namespace velk {

// Immutable after construction; used by one thread at a time (the game's).
class VelkHttpResponse : public IVelkHttpResponse {
 public:
  explicit VelkHttpResponse(const VelkString& http_response_data);
  ~VelkHttpResponse() override;

  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  int32_t GetHttpResponseCode() override;
  VelkResult GetResponseHeaderKeys(VelkArray<VelkString>* keys) override;
  VelkString GetResponseHeaderValue(const VelkString& key) override;
  const VelkString& GetResponseBodyData() override;
  int32_t GetContentLength() override;
  VelkString GetContentType() override;
  VelkString GetContentRange() override;
  VelkString GetContentLanguage() override;
  VelkString GetContentEncoding() override;
  VelkString GetLastModified() override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_VELK_HTTP_RESPONSE_H_
