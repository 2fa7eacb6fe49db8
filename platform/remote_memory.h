// Another process's memory, read and written in place, as the installer
// builder and its preview installer share requests. The reader must be
// allowed by the owner (AllowMemoryReader) where the kernel restricts
// tracing to descendants.
#ifndef VELK_PLATFORM_REMOTE_MEMORY_H_
#define VELK_PLATFORM_REMOTE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::platform {

// `size` bytes at `address` in process `pid`; fewer (possibly none) when
// the range is not all readable or the process may not be read.
std::vector<uint8_t> ReadRemoteMemory(uint32_t pid, uint64_t address,
                                      size_t size);

// Writes `size` bytes at `address` in process `pid`; false unless all were
// written.
bool WriteRemoteMemory(uint32_t pid, uint64_t address, const void* data,
                       size_t size);

// Lets process `pid` read and write this process's memory. False when the
// kernel refuses (it needs no leave where tracing is not restricted).
bool AllowMemoryReader(uint32_t pid);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_REMOTE_MEMORY_H_
