/*
 * Keeps the key-event stop switch and the joystick reader in one private object behind a
 * process-wide manager. Setting the switch only logs and stores it; code that creates key events
 * has to ask for it.
 */
#include "sdk/modules/velk_sdk/joystick/velk_game_key_event_mgr.h"

#include "sdk/common/velk_log.h"

namespace velk {

class VelkGameKeyEventMgr::Pimpl {
 public:
  bool stop_create_events = false;
  VelkGameJoyStick joystick;
};

VelkGameKeyEventMgr& VelkGameKeyEventMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGameKeyEventMgr* const instance = new VelkGameKeyEventMgr;
  return *instance;
}

VelkGameKeyEventMgr::VelkGameKeyEventMgr()
    : pimpl_(std::make_shared<Pimpl>()) {}
VelkGameKeyEventMgr::~VelkGameKeyEventMgr() = default;

void VelkGameKeyEventMgr::SetStopCreateEvents(bool stop) {
  VELK_LOGF_TRACE("[VelkGameKeyEventMgr][SetStopCreateEvents] stop:%d",
                  stop ? 1 : 0);
  pimpl_->stop_create_events = stop;
}

bool VelkGameKeyEventMgr::stop_create_events() const {
  return pimpl_->stop_create_events;
}

// The reference points into `pimpl_`, so it must not outlive this manager.
VelkGameJoyStick& VelkGameKeyEventMgr::joystick() { return pimpl_->joystick; }

}  // namespace velk
