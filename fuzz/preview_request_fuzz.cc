// The builder's preview message as setup reads it: any wParam and any
// request text must parse without fault, and only a wParam that fits a
// signed 32-bit value is taken at all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "installer/preview_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t wparam = 0;
  size_t head = size < sizeof(wparam) ? size : sizeof(wparam);
  std::memcpy(&wparam, data, head);
  std::optional<setup::PreviewParams> params =
      setup::ParsePreviewParams(wparam);
  if (params.has_value() != (wparam <= 0x7FFFFFFF)) __builtin_trap();
  if (params && params->length < 0) __builtin_trap();
  std::string_view text(reinterpret_cast<const char*>(data) + head,
                        size - head);
  setup::PreviewRequest request = setup::ParsePreviewRequest(text);
  if (request.data_length < 0) __builtin_trap();
  if (text.find('$') == std::string_view::npos &&
      (request.data_length != 0 || request.data_address != 0))
    __builtin_trap();
  return 0;
}
