// Enciphered texts come back from files in the user's folders (the settings
// store, the personal-information cache, the QoS offline cache).
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/common/local_record.h"
#include "sdk/common/string_cipher.h"
#include "sdk/modules/velk_protocol/velk_cache_data_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string plain;
  size_t seen = 0;
  if (velk::DecodeCipherText(input, &plain)) seen += plain.size();
  std::string text = input;
  if (velk::DecryptString(&text)) seen += text.size();
  velk::velk_cache_data::VelkCacheData record;
  if (velk::DecodeLocalRecord(input, &record)) seen += record.ByteSizeLong();
  return seen == SIZE_MAX;
}
