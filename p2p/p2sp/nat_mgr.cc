/*
 * Publishes the direct path's callbacks as whole lists behind one atomic pointer, and passes sends
 * and accepts to whichever implementation is installed. Writers take turns on the mutex, while
 * Callbacks reads the pointer without it. The implementation pointer is copied out under that same
 * mutex, and the call on it is made once the mutex is released.
 */
#include "p2p/p2sp/nat_mgr.h"

#include <utility>

namespace velk::service {

NatMgr::NatMgr() {
  // An empty list is published from the start, so Callbacks can dereference the pointer without a
  // null check.
  lists_.push_back(std::make_unique<const CallbackList>());
  current_.store(lists_.back().get(), std::memory_order_release);
}

NatMgr& NatMgr::Instance() {
  // Outlives every static user, as the paths may report during exit.
  static NatMgr* mgr = new NatMgr();
  return *mgr;
}

void NatMgr::SetImpl(std::shared_ptr<Impl> impl) {
  std::lock_guard<std::mutex> hold(lock_);
  impl_ = std::move(impl);
}

std::shared_ptr<NatMgr::Impl> NatMgr::impl() const {
  std::lock_guard<std::mutex> hold(lock_);
  return impl_;
}

bool NatMgr::SendPackageToUser(uint64_t local_id, uint64_t peer_id,
                               const void* data, uint32_t data_len,
                               bool reliable, uint32_t message_type,
                               uint8_t message_flag) {
  // This reference keeps the implementation alive through the call even if SetImpl replaces it
  // meanwhile.
  std::shared_ptr<Impl> path = impl();
  if (!path) return false;
  return path->SendPackageToUser(local_id, peer_id, data, data_len, reliable,
                                 message_type, message_flag);
}

void NatMgr::AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) {
  if (std::shared_ptr<Impl> path = impl()) {
    path->AcceptP2PRequest(local_id, peer_id);
  }
}

void NatMgr::AddCallback(IP2PNetworkingCallback* callback) {
  std::lock_guard<std::mutex> hold(lock_);
  auto list =
      std::make_unique<CallbackList>(*current_.load(std::memory_order_relaxed));
  list->push_back(callback);
  // Release pairs with the acquire in Callbacks: a reader that sees the pointer also sees the
  // filled list.
  current_.store(list.get(), std::memory_order_release);
  lists_.push_back(std::move(list));
}

const std::vector<IP2PNetworkingCallback*>& NatMgr::Callbacks() const {
  return *current_.load(std::memory_order_acquire);
}

}  // namespace velk::service
