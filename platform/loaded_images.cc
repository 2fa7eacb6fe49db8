#include "platform/loaded_images.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <utility>

#include "platform/paths.h"

namespace velk::platform {
namespace {

// Where an image's loadable segments lie: from its ELF header (dlpi_addr
// alone is the load bias, which differs from it for non-PIE executables) to
// the end of its highest segment. `base` is 0 for an image without one.
struct ImageSpan {
  uintptr_t base = 0;
  uintptr_t end = 0;
};

ImageSpan SpanOf(const dl_phdr_info* info) {
  uintptr_t lowest = UINTPTR_MAX;
  uintptr_t end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    lowest = std::min<uintptr_t>(lowest, segment.p_vaddr - segment.p_offset);
    end = std::max<uintptr_t>(end, segment.p_vaddr + segment.p_memsz);
  }
  if (lowest == UINTPTR_MAX) return {};
  return {info->dlpi_addr + lowest, info->dlpi_addr + end};
}

int CollectImage(dl_phdr_info* info, size_t, void* data) {
  auto* images = static_cast<std::vector<LoadedImage>*>(data);
  const ImageSpan span = SpanOf(info);
  if (span.base == 0) return 0;
  std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (images->empty() && path.empty()) path = ExecutablePath();
  images->push_back({std::move(path), span.base});
  return 0;
}

struct ImageSearch {
  uintptr_t address;
  LoadedImage* image;
  bool found;
};

int FindImage(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ImageSearch*>(data);
  const ImageSpan span = SpanOf(info);
  if (search->address < span.base || search->address >= span.end) return 0;
  search->image->path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  search->image->base = span.base;
  search->found = true;
  return 1;
}

}  // namespace

std::vector<LoadedImage> LoadedImages() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(CollectImage, &images);
  return images;
}

bool ImageContaining(const void* address, LoadedImage* image) {
  if (address == nullptr) return false;
  ImageSearch search{reinterpret_cast<uintptr_t>(address), image, false};
  dl_iterate_phdr(FindImage, &search);
  return search.found;
}

uintptr_t ImageBaseOfHandle(void* handle) {
  if (handle == nullptr) return 0;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 0;
  // Its dynamic section lies in the image, as every address of it does.
  LoadedImage image;
  if (!ImageContaining(map->l_ld, &image)) return 0;
  return image.base;
}

}  // namespace velk::platform
