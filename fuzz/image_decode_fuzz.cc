// Pictures reach the image helper from the backend's image addresses and from
// files a game names; the decoder must survive whatever bytes they hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/image/velk_image_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::VelkImageProcessHelper& helper =
      velk::VelkImageProcessHelper::Instance();
  velk::ImageProcessData decoded;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (helper.ReadImage(bytes, &decoded) != velk::kSuccess) return 0;
  // Touch every pixel the descriptor claims, then scale a small copy.
  const velk::VelkImageDataDescriptor& d = decoded.image_data_descriptor;
  const size_t claimed =
      static_cast<size_t>(d.stride_in_bytes) * d.image_height;
  if (claimed != decoded.image_data.size()) __builtin_trap();
  unsigned sum = 0;
  for (char c : decoded.image_data) sum += static_cast<unsigned char>(c);
  if (d.image_width <= 512 && d.image_height <= 512) {
    velk::ImageProcessData scaled;
    helper.ResizeImage(decoded, &scaled, d.image_width / 2 + 1, 3);
  }
  return static_cast<int>(sum & 0);
}
