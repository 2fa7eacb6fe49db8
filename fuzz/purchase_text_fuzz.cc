// A product's name or description as the backend sends it: a JSON object of
// texts by language code, read for the platform language.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"

namespace {

volatile size_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* language : {"zh_CN", "en_US"}) {
    sink =
        sink + velk::GetStringValueAccordingLanguageCode(text, language).size();
  }
  return 0;
}
