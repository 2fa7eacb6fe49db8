// Views of shared memory by handle: the handle of a mapping is the descriptor
// of its POSIX shared-memory object ("/NAME", mode 0600, as SharedMemory names
// it), and views of it are mapped and unmapped by address alone, as the
// in-house libraries expect of file-mapping views.
#ifndef VELK_PLATFORM_SHARED_VIEW_H_
#define VELK_PLATFORM_SHARED_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

using MappingHandle = int;
inline constexpr MappingHandle kInvalidMapping = -1;

// Opens the mapping `mapping_name`; with `create` it is made when missing
// and grown to `size` bytes when smaller. kInvalidMapping with `*error`.
MappingHandle OpenMappingHandle(const std::string& mapping_name, size_t size,
                                bool create, int* error);
void CloseMappingHandle(MappingHandle handle);

// The current size of the mapping in bytes.
bool MappingSize(MappingHandle handle, uint64_t* size, int* error);

enum class ViewAccess { kReadWrite, kRead };

// Maps `size` bytes from `offset` (0: up to the end of the mapping). The
// offset must be a multiple of the page size. Null with `*error`.
void* MapView(MappingHandle handle, uint64_t offset, size_t size,
              ViewAccess access, int* error);

// Unmaps a view returned by MapView; false for any other address.
bool UnmapView(void* view);

size_t PageSize();

// `size` in whole pages: the length to unmap a mapping of `size` bytes by.
// The kernel maps whole pages anyway; the thread sanitizer's runtime marks
// a new mapping as written by the thread that maps it and, on unmapping,
// clears only the whole pages of the length it is given. The tail of a
// partial last page would outlive the mapping, and a library the dynamic
// loader (which the runtime does not see) later maps at that address would
// look written by that thread, unordered against every other reader.
size_t WholePages(size_t size);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SHARED_VIEW_H_
