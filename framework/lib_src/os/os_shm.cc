/*
 * Maps, unmaps and queries shared memory by handle, translating the os_ flags and commands into
 * platform-layer calls. Views and handles are released separately: os_shm_detach ends a view,
 * OS_IPC_RMID closes the handle.
 */
#include "framework/lib_src/os/os_shm.h"

#include <cstring>

#include "platform/shared_view.h"

namespace pf = velk::platform;

void* os_shm_attach(int mapping, uint64_t offset, size_t size, int flags) {
  pf::ViewAccess access;
  // The write bit wins when both bits are set, and the view is then readable as well.
  if (flags == 0 || (flags & OS_SHM_WRITE) != 0) {
    access = pf::ViewAccess::kReadWrite;
  } else if ((flags & OS_SHM_RDONLY) != 0) {
    access = pf::ViewAccess::kRead;
  } else {
    return nullptr;
  }
  return pf::MapView(mapping, offset, size, access, nullptr);
}

int os_shm_detach(void* view) { return pf::UnmapView(view) ? 0 : -1; }

int os_shm_ctl(int mapping, int command, os_shmid_ds* status) {
  if (command == OS_IPC_RMID) {
    pf::CloseMappingHandle(mapping);
  } else if (command == OS_IPC_STAT) {
    // This view only proves that the handle can be mapped; it is released on the failing path as
    // well as on the good one.
    void* view = pf::MapView(mapping, 0, 0, pf::ViewAccess::kRead, nullptr);
    uint64_t size = 0;
    if (view == nullptr || !pf::MappingSize(mapping, &size, nullptr)) {
      if (view != nullptr) pf::UnmapView(view);
      return 22;
    }
    if (status != nullptr) {
      std::memset(status, 0, sizeof(*status));
      status->shm_segsz = size;
    }
    pf::UnmapView(view);
  }
  return 0;
}
