// The response text of an HTTP session comes from whatever server the game
// named, byte for byte, and the game has it parsed into a response object.
#include <cstddef>
#include <cstdint>

#include "sdk/modules/velk_sdk/http/velk_http_response.h"
#include "sdk/modules/velk_share/service/service_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines go nowhere rather than to the process logger's file.
  static const bool quiet = [] {
    velk::service::SetLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size >= UINT32_MAX) return 0;
  velk::VelkString text;
  text.assign(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  velk::VelkHttpResponse response(text);
  velk::VelkArray<velk::VelkString> keys;
  response.GetResponseHeaderKeys(&keys);
  for (uint32_t i = 0; i < keys.size(); ++i) {
    response.GetResponseHeaderValue(keys.Item(i));
  }
  const velk::VelkString& body = response.GetResponseBodyData();
  if (body.size() > 0) (void)body[body.size() - 1];
  response.GetContentLength();
  response.GetHttpResponseCode();
  return 0;
}
