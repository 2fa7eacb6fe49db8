#include "platform/loaded_images.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/paths.h"

namespace velk::platform {
namespace {

int CollectImage(dl_phdr_info* info, size_t, void* data) {
  auto* images = static_cast<std::vector<LoadedImage>*>(data);
  // The lowest loadable segment starts at the ELF header; dlpi_addr alone is
  // the load bias, which differs from it for non-PIE executables.
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD &&
        segment.p_vaddr - segment.p_offset < lowest)
      lowest = segment.p_vaddr - segment.p_offset;
  }
  if (lowest == UINTPTR_MAX) return 0;
  std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (images->empty() && path.empty()) path = ExecutablePath();
  images->push_back({std::move(path), info->dlpi_addr + lowest});
  return 0;
}

}  // namespace

std::vector<LoadedImage> LoadedImages() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(CollectImage, &images);
  return images;
}

uintptr_t ImageBaseOfHandle(void* handle) {
  if (handle == nullptr) return 0;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 0;
  Dl_info where{};
  if (dladdr(map->l_ld, &where) == 0) return 0;
  return reinterpret_cast<uintptr_t>(where.dli_fbase);
}

}  // namespace velk::platform
