// The object store's JSON answer to a multipart upload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/storage/curl_file_task_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t server_code = 0;
  const int32_t status = velk::ParseUploadAnswer(
      std::string(reinterpret_cast<const char*>(data), size), &server_code);
  return status < 0 && server_code == 0 ? 1 : 0;
}
