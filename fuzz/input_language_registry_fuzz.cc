// The preloaded layouts' registry values (a layout id, its text and its
// input-method file) are the user's machine speaking: each becomes a listed
// language, cut to its fields. The bytes are three UTF-16 texts split at
// 0xFFFF code units.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/overlay/velk_input_language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> texts(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0xFFFF && texts.size() < 3) {
      texts.emplace_back();
    } else {
      texts.back().push_back(unit);
    }
  }
  texts.resize(3);
  std::optional<std::u16string> ime_file;
  if (!texts[2].empty()) ime_file = texts[2];
  std::optional<velk::InputLanguageEntry> entry =
      velk::RegistryLanguageEntry(texts[0], texts[1], ime_file);
  if (!entry.has_value()) return 0;
  const bool fits =
      entry->id_text.size() <= velk::InputLanguageEntry::kIdTextChars &&
      entry->name.size() <= velk::InputLanguageEntry::kNameChars &&
      entry->ime_file.size() <= velk::InputLanguageEntry::kImeFileChars;
  return fits ? static_cast<int>(entry->language_id() & 0) : 1;
}
