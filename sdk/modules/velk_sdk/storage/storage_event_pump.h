// Test support: the game thread's event pump as the storage tests run it.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_EVENT_PUMP_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_EVENT_PUMP_H_

#include <chrono>
#include <functional>
#include <thread>

#include "sdk/common/callback_mgr.h"

namespace velk::testing_storage {

// Pumps the callback manager every 5 ms until `done` holds or `rounds`
// passed; whether it holds.
inline bool PumpEventsUntil(const std::function<bool()>& done, int rounds) {
  for (int i = 0; i < rounds && !done(); ++i) {
    CallbackMgr::Instance().PeekEvents();
    if (done()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace velk::testing_storage

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_EVENT_PUMP_H_
