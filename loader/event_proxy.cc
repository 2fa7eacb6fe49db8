/*
 * Fans one implementation registration per event id out to a set of plain callbacks. Register
 * takes out that registration with an id's first callback, Unregister gives it back with the last,
 * and OnVelkEvent delivers in between. Without a current proxy, changes to the registry return
 * early and leave it as it is.
 */
#include "loader/event_proxy.h"

#include "loader/platform_selection.h"

namespace velk {

EventProxy& EventProxy::Instance() {
  static EventProxy proxy;
  return proxy;
}

EventProxy::~EventProxy() {
  if (CurrentProxy() != nullptr) UnregisterAll();
}

void EventProxy::OnVelkEvent(int32_t event_id, EventBase* event) {
  // Callbacks may change the registry while we deliver: run over a copy so
  // that every callback present at the start is called exactly once.
  const auto snapshot = registry_;
  auto it = snapshot.find(event_id);
  if (it == snapshot.end()) return;
  for (ManagedEventCallback callback : it->second) {
    if (callback != nullptr) callback(event_id, event);
  }
}

void EventProxy::Register(int32_t event_id, ManagedEventCallback callback) {
  VelkProxy* proxy = CurrentProxy();
  if (proxy == nullptr) return;
  // Must run before the lookup: after a reload it registers the ids already held, so an id added
  // below is registered once, not twice.
  SyncWithCurrentProxy();
  auto it = registry_.find(event_id);
  if (it != registry_.end()) {
    it->second.insert(callback);
    return;
  }
  proxy->RegisterEvent(event_id, this);
  registry_[event_id].insert(callback);
}

void EventProxy::Unregister(int32_t event_id, ManagedEventCallback callback) {
  VelkProxy* proxy = CurrentProxy();
  if (proxy == nullptr) return;
  auto it = registry_.find(event_id);
  if (it == registry_.end()) return;
  it->second.erase(callback);
  if (!it->second.empty()) return;
  proxy->UnregisterEvent(event_id, this);
  registry_.erase(it);
}

void EventProxy::UnregisterAll() {
  VelkProxy* proxy = CurrentProxy();
  if (proxy == nullptr) return;
  for (const auto& [event_id, callbacks] : registry_) {
    proxy->UnregisterEvent(event_id, this);
  }
  registry_.clear();
}

void EventProxy::SyncWithCurrentProxy() {
  VelkProxy* proxy = CurrentProxy();
  if (proxy == nullptr) return;
  uint64_t generation = ImplementationGeneration();
  // If id 3 was registered under generation 1 and a reload makes it 2, id 3 is registered again;
  // the next call returns here.
  if (registered_generation_ == generation) return;
  registered_generation_ = generation;
  for (const auto& [event_id, callbacks] : registry_) {
    proxy->RegisterEvent(event_id, this);
  }
}

}  // namespace velk
