/*
 * Copies bytes between this process and another in one system call each way, without stopping the
 * other process, and lets a chosen process do the same to this one.
 */
#include "platform/remote_memory.h"

#include <sys/prctl.h>
#include <sys/uio.h>

#include <cerrno>

namespace velk::platform {

std::vector<uint8_t> ReadRemoteMemory(uint32_t pid, uint64_t address,
                                      size_t size) {
  std::vector<uint8_t> bytes(size);
  if (size == 0 || address == 0 || pid == 0) return {};
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
  ssize_t read =
      process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
  // A failure (-1) becomes an empty vector, and a short count cuts off the zeros that were never
  // overwritten.
  bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
  return bytes;
}

bool WriteRemoteMemory(uint32_t pid, uint64_t address, const void* data,
                       size_t size) {
  if (size == 0 || address == 0 || pid == 0) return false;
  iovec local{const_cast<void*>(data), size};
  iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
  ssize_t written =
      process_vm_writev(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
  // A partial write counts as failure, though its bytes have already changed.
  return written == static_cast<ssize_t>(size);
}

// The kernel keeps one such permission per process, so a later call replaces the earlier pid.
bool AllowMemoryReader(uint32_t pid) {
  if (prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0) == 0)
    return true;
  // Without the restricting module there is nothing to allow.
  return errno == EINVAL;
}

}  // namespace velk::platform
