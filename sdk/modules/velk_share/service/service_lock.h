// The service layer takes the foundation's re-entrant critical section and
// scoped lock under its own namespace, so its files read the same as the
// rest of the library.
#ifndef VELK_SHARE_SERVICE_SERVICE_LOCK_H_
#define VELK_SHARE_SERVICE_SERVICE_LOCK_H_

#include "sdk/common/scoped_lock.h"

namespace velk::service {

using velk::CriticalSection;
using velk::ScopedLock;

inline CriticalSection* CriticalSectionInit(CriticalSection* section) {
  return velk::InitCriticalSection(section);
}
inline void CriticalSectionDelete(CriticalSection* section) {
  velk::DeleteCriticalSectionWrap(section);
}

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_LOCK_H_
