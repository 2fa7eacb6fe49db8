// The images (executable and libraries) mapped into this process, in the
// order the dynamic loader keeps them, and the image behind a loader handle.
#ifndef VELK_PLATFORM_LOADED_IMAGES_H_
#define VELK_PLATFORM_LOADED_IMAGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::platform {

struct LoadedImage {
  std::string path;  // as the loader names it; the executable's full path
  uintptr_t base;    // address of the image's ELF header
};

// Every image of the process in load order, the executable first.
std::vector<LoadedImage> LoadedImages();

// The image whose loadable segments span `address`, as the loader's own
// look-up of an address finds it, but without that look-up's walk over the
// image's symbols for the nearest one (which faults in the whole symbol
// table of a large library the first time); false for an address in no
// image. `path` is as the loader names it: empty for the executable.
bool ImageContaining(const void* address, LoadedImage* image);

// Makes the writable pages of the image that spans `address` (those left
// writable once the loader has relocated it) the process's own copies, each
// present: a first write to one of them costs a fault, which once other
// threads run also flushes the page from every processor they have run on.
// False when no image spans `address` or the system cannot do it (older
// than Linux 5.14); the pages are then made on first write, as before.
bool PopulateWritablePages(const void* address);

// The base address of the image that a loader handle (as LoadModule or a
// dynamically found "dlopen" answers it) stands for; 0 for a null handle.
uintptr_t ImageBaseOfHandle(void* handle);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_LOADED_IMAGES_H_
