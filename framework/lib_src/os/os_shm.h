// Views of shared-memory mappings by handle, for the bus and the memory
// manager. A mapping handle comes from the platform layer's named mappings.
#ifndef VELK_FRAMEWORK_OS_OS_SHM_H_
#define VELK_FRAMEWORK_OS_OS_SHM_H_

#include <cstddef>
#include <cstdint>

inline constexpr int OS_SHM_RDONLY = 0x1000000;
inline constexpr int OS_SHM_WRITE = 0x2000000;

inline constexpr int OS_IPC_RMID = 0;
inline constexpr int OS_IPC_STAT = 2;

struct os_shmid_ds {
  uint64_t shm_segsz;
  uint32_t shm_reserved[6];
};

// Flags 0: full access; OS_SHM_WRITE: write access; else OS_SHM_RDONLY:
// read access; any other flags map nothing. The view or null.
void* os_shm_attach(int mapping, uint64_t offset, size_t size, int flags);
int os_shm_detach(void* view);

// OS_IPC_RMID closes the handle; OS_IPC_STAT stores the mapping's size in
// `status` (22 when it cannot be mapped); other commands do nothing.
int os_shm_ctl(int mapping, int command, os_shmid_ds* status);

#endif  // VELK_FRAMEWORK_OS_OS_SHM_H_
