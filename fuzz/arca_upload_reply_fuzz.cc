// The object store's answers to uploads reach the uploader from the network;
// reading their code and data, and blanking them for the log, must survive
// any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/storage/arca_upload_request.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader_pimpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  int32_t code = 0;
  velk::ReadArcaReply(body, &root, &code);
  const std::string shown = velk::ArcaReplyForLog(body);
  if (shown.size() > body.size() * 8 + 1100) __builtin_trap();
  velk::ArcaUploader::Pimpl pimpl(nullptr);
  Json::Value reply_data;
  pimpl.CheckArcaRspJson(body, &reply_data, &code);
  return 0;
}
