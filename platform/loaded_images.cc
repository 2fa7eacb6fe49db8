#include "platform/loaded_images.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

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

// The image that spans `address`, for a walk over its segments.
struct SegmentSearch {
  uintptr_t address;
  bool found;
  bool populated;
};

int PopulateImageWritablePages(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<SegmentSearch*>(data);
  const ImageSpan span = SpanOf(info);
  if (search->address < span.base || search->address >= span.end) return 0;
  search->found = true;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The loader makes the pages up to the end of the relocation-read-only
  // part read-only again once it has relocated them.
  uintptr_t read_only_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_GNU_RELRO) {
      read_only_end =
          (info->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
    }
  }
  bool populated = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
    uintptr_t begin =
        std::max(info->dlpi_addr + segment.p_vaddr, read_only_end) &
        ~(page - 1);
    const uintptr_t end =
        (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) &
        ~(page - 1);
    if (begin >= end) continue;
    populated = madvise(reinterpret_cast<void*>(begin), end - begin,
                        MADV_POPULATE_WRITE) == 0 &&
                populated;
  }
  search->populated = populated;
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

bool PopulateWritablePages(const void* address) {
  if (address == nullptr) return false;
  SegmentSearch search{reinterpret_cast<uintptr_t>(address), false, false};
  dl_iterate_phdr(PopulateImageWritablePages, &search);
  return search.found && search.populated;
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
