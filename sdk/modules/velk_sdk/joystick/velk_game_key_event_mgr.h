// The key-event side of controller support: the joystick reader and the
// switch with which the platform client pauses the creation of key events
// while its controller settings are open.
#ifndef VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEY_EVENT_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEY_EVENT_MGR_H_

#include <memory>

#include "sdk/modules/velk_sdk/joystick/velk_game_joystick.h"

namespace velk {

// Game thread only; no lock.
class VelkGameKeyEventMgr {
 public:
  // Made the first time a command 157 of this game and player arrives.
  static VelkGameKeyEventMgr& Instance();

  VelkGameKeyEventMgr();
  ~VelkGameKeyEventMgr();
  VelkGameKeyEventMgr(const VelkGameKeyEventMgr&) = delete;
  VelkGameKeyEventMgr& operator=(const VelkGameKeyEventMgr&) = delete;

  void SetStopCreateEvents(bool stop);
  bool stop_create_events() const;
  VelkGameJoyStick& joystick();

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEY_EVENT_MGR_H_
