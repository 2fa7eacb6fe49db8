// The frame loop every example shares: pumps events until the platform says
// it is exiting (event 2, state 3) or a frame limit passes.
#ifndef VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_
#define VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_

#include <chrono>
#include <cstdio>
#include <thread>

#include "sdk/public/velk_sdk.h"

namespace example {

class ExitWatch : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    auto* changed =
        static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
    if (changed->state == 3) exiting = true;
  }
  bool exiting = false;
};

// Prepares and initializes the SDK for `game_id`; false when the game was not
// started by the platform (velk_api has said why on standard error).
inline bool Start(uint64_t game_id, int argc, char** argv, ExitWatch* watch) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!VelkPrepareEnvironment(game_id, argc, argv)) return false;
  VelkRegisterEvent(velk::kVelkEventSystemStateChanged, watch);
  return VelkInitialize();
}

// One frame every 16 ms until the platform exits or `done` says so.
template <typename Done>
void RunFrames(ExitWatch* watch, Done done, int max_frames = 2000) {
  for (int frame = 0; frame < max_frames && !watch->exiting && !done();
       ++frame) {
    VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

inline void Stop(ExitWatch* watch) {
  VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, watch);
  VelkFinalize();
}

}  // namespace example

#endif  // VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_
