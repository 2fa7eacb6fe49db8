// The libraries a shared object names as needed, read from its file, so a
// large library's dependencies can be loaded one at a time before it.
#ifndef VELK_PLATFORM_ELF_NEEDED_H_
#define VELK_PLATFORM_ELF_NEEDED_H_

#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

// The sonames of the DT_NEEDED entries of the 64-bit ELF object whose file
// bytes are `image`, in their order; empty for anything else (another class
// or byte order, a truncated or inconsistent file), never reading outside
// `image`.
std::vector<std::string> ElfNeededLibraries(std::string_view image);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_ELF_NEEDED_H_
