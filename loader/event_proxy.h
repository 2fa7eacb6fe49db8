// The managed event bridge: managed games register plain callbacks per event
// id; velk_api registers its one EventProxy with the implementation for every
// id that has a callback and fans each event out. Game thread only.
#ifndef VELK_LOADER_EVENT_PROXY_H_
#define VELK_LOADER_EVENT_PROXY_H_

#include <cstdint>
#include <map>
#include <set>

#include "sdk/common/velk_event.h"

namespace velk {

using ManagedEventCallback = void (*)(int32_t event_id, EventBase* event);

class EventProxy : public IVelkEvent {
 public:
  static EventProxy& Instance();

  void OnVelkEvent(int32_t event_id, EventBase* event) override;

  void Register(int32_t event_id, ManagedEventCallback callback);
  void Unregister(int32_t event_id, ManagedEventCallback callback);
  void UnregisterAll();

  // Registers every known id with the current implementation when it is not
  // the one the ids were registered with (after a finalize and a new start),
  // so managed callbacks keep receiving events.
  void SyncWithCurrentProxy();

 private:
  EventProxy() = default;
  ~EventProxy();

  std::map<int32_t, std::set<ManagedEventCallback>> registry_;
  uint64_t registered_generation_ = 0;
};

}  // namespace velk

#endif  // VELK_LOADER_EVENT_PROXY_H_
