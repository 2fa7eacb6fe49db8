// The texts an IBus daemon hands the input method (commits, the preedit,
// the lookup table's candidates) as they reach the snapshot a message is
// answered from, and from it the candidate document the overlay sends and
// the commit the game gets. Any program on the desktop's session bus can
// be the daemon's engine.
//
// Input: 8 bytes of page size and cursor (little-endian), then texts
// separated by 0 bytes: the commit, the preedit, then the candidates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ibus_input_method.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t page_size = 0;
  uint32_t cursor = 0;
  std::memcpy(&page_size, data, 4);
  std::memcpy(&cursor, data + 4, 4);
  std::vector<std::string> texts(1);
  for (size_t i = 8; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<std::u16string> converted;
  for (const std::string& text : texts) {
    std::u16string wide = velk::platform::IBusTextToUtf16(text.c_str());
    // Well-formed UTF-16 always: every high surrogate has its low one.
    for (size_t i = 0; i < wide.size(); ++i) {
      const char16_t unit = wide[i];
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 ||
            wide[i + 1] > 0xDFFF) {
          std::abort();
        }
        ++i;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        std::abort();
      }
    }
    // A well-formed text comes back as it was.
    std::u16string strict;
    if (velk::Utf8ToWideStrict(text, &strict) && strict != wide) std::abort();
    converted.push_back(std::move(wide));
  }
  const std::u16string commit = converted[0];
  const std::u16string preedit =
      converted.size() > 1 ? converted[1] : std::u16string();
  std::vector<std::u16string> candidates;
  if (converted.size() > 2) {
    candidates.assign(converted.begin() + 2, converted.end());
  }
  const velk::platform::ImmCandidateList list =
      velk::platform::IBusCandidateList(page_size, cursor, candidates);
  if (list.count != list.candidates.size() ||
      (list.count != 0 && list.selection >= list.count) ||
      list.page_start > list.selection) {
    std::abort();
  }
  // The page the overlay is sent, as the IME input picks it.
  std::vector<std::u16string> page;
  for (uint64_t i = list.page_start;
       i < uint64_t{list.page_start} + list.page_size && i < list.count; ++i) {
    page.push_back(list.candidates[i]);
  }
  const std::string json = velk::MakeCandidateJson(page, preedit);
  if (json.empty() || json.back() != '\n') std::abort();
  const std::string sent = velk::WideToUtf8(commit);
  (void)sent;
  return 0;
}
