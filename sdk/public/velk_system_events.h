// The events of the library itself, as opposed to those of a feature module.
#ifndef VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"

namespace velk::velk_event {

// The platform client went offline (2) or is exiting (3); fired each time the
// platform says so, also when the state did not change.
class VelkSystemStateChanged : public VelkEvent<kVelkEventSystemStateChanged> {
 public:
  uint32_t state = 0;
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_SYSTEM_EVENTS_H_
