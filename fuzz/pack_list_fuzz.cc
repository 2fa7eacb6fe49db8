// The template's pack list after its cipher: any text gives rows whose
// fields hold no row break, and no more rows than the text has lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installer/installer_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<setup::PackRow> rows = setup::ParsePackList(text);
  size_t lines = 1;
  for (size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2))
    ++lines;
  if (rows.size() >= lines && !rows.empty()) __builtin_trap();
  for (const setup::PackRow& row : rows) {
    if (row.file.find("\r\n") != std::string::npos ||
        row.file.find('|') != std::string::npos ||
        row.description.find('|') != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
