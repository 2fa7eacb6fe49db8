// Whoever starts setup chooses its command line; every line must be read
// into one mode without fault, and only a preview keeps a token.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installer/command_line_modes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  setup::PreviewFiles files;
  files.template_length = static_cast<int64_t>(size);
  files.builder_library = size % 2 == 0;
  files.builder_program = size % 3 != 0;
  setup::ModeDecision decision = setup::ClassifyCommandLine(line, files);
  if (decision.mode != setup::CommandLineMode::kPreview &&
      !decision.token.empty())
    __builtin_trap();
  if (decision.mode == setup::CommandLineMode::kPreviewRefused &&
      decision.checks.size() != 5 * std::string_view("真").size())
    __builtin_trap();
  size_t parts = setup::SplitCommandLine(line).size();
  if (parts == 0 || parts > size + 1) __builtin_trap();
  return 0;
}
