/*
 * Keeps the process's one relay manager in a locked slot; each caller gets a shared_ptr of its
 * own, so a manager replaced meanwhile lives until that caller lets go.
 */
#include "p2p/p2sp/relay_mgr_interface.h"

#include <mutex>
#include <utility>

namespace velk::service {

namespace {

// Lock and slot are never freed, so threads still running at process exit can use them.
std::mutex& RelayMgrLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
std::shared_ptr<IRelayMgr>& RelayMgrSlot() {
  static auto* slot = new std::shared_ptr<IRelayMgr>();
  return *slot;
}

}  // namespace

void InstallRelayMgr(std::shared_ptr<IRelayMgr> relay_mgr) {
  std::lock_guard<std::mutex> hold(RelayMgrLock());
  RelayMgrSlot() = std::move(relay_mgr);
}

std::shared_ptr<IRelayMgr> CurrentRelayMgr() {
  std::lock_guard<std::mutex> hold(RelayMgrLock());
  return RelayMgrSlot();
}

}  // namespace velk::service
