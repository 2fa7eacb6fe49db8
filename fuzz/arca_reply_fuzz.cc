// The cloud object store's replies: the header block, then the body as an
// error document or a folder listing page. The first byte splits the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "sdk/modules/velk_sdk/storage/arca_obj_request.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  const std::string headers(reinterpret_cast<const char*>(data) + 1, split);
  const std::string body(reinterpret_cast<const char*>(data) + 1 + split,
                         size - 1 - split);
  std::map<std::string, std::string> parsed;
  velk::ParseResponseHeaders(headers, &parsed);
  size_t touched = 0;
  for (const auto& [name, value] : parsed)
    touched += name.size() + value.size();
  velk::ArcaErrorDocument doc;
  velk::ParseArcaResponseBody(body, &doc);
  touched += doc.error_code.size() + doc.error_message.size();
  velk::ArcaListPage page;
  if (velk::ParseArcaListPage(doc.json, &page) == 0) {
    for (const auto& [name, folder] : page.entries)
      touched += name.size() + folder;
  }
  return touched == SIZE_MAX ? 1 : 0;
}
