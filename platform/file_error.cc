/*
 * Translates errno values through one switch in which several causes share a code, so the result
 * cannot be turned back: EACCES, EPERM, EROFS and EISDIR all become 5, while ENOSPC and EDQUOT
 * both become 112.
 */
#include "platform/file_error.h"

#include <cerrno>

namespace velk::platform {

uint32_t Win32ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return kWin32FileNotFound;
    case ENOTDIR:
      return kWin32PathNotFound;
    case EMFILE:
    case ENFILE:
      return kWin32TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kWin32AccessDenied;
    case EBADF:
      return kWin32InvalidHandle;
    case EBUSY:
    case ETXTBSY:
      return kWin32SharingViolation;
    case ENOLCK:
    case EDEADLK:
      return kWin32LockViolation;
    case EMLINK:
      return kWin32CannotMake;
    case ENOSPC:
    case EDQUOT:
      return kWin32DiskFull;
    default:
      return 0;
  }
}

}  // namespace velk::platform
