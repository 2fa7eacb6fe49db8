// The executable reader takes whatever file the installer is told to stamp
// with an icon or a version record; the rebuild writes into its headers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "installer_helper/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  auto image =
      quarvel::PeImage::Parse(std::span<const uint8_t>(data, size), &why);
  if (!image) return 0;
  size_t total = 0;
  for (const auto& [key, entry] : image->resources()) {
    total += entry.bytes.size();
  }
  image->SetResource({quarvel::ResourceName::Id(quarvel::kRtVersion),
                      quarvel::ResourceName::Id(1), 0x0804},
                     std::vector<uint8_t>(16, 0x5A));
  auto built = image->Build();
  // A rebuilt image must read back: the writer and the reader agree.
  if (built && !quarvel::PeImage::Parse(*built)) __builtin_trap();
  return total == SIZE_MAX;
}
