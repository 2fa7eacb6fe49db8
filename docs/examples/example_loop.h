// The frame loop every example shares: pumps events until the platform says
// it is exiting (event 2, state 3) or a frame limit passes.
#ifndef VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_
#define VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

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

// Hands each event of one id to `on_event` inside VelkFireEvents while it
// lives. The event is the library's: copy what is needed before returning.
// Destroy it before Stop.
template <typename OnEvent>
class Listener : public velk::IVelkEvent {
 public:
  Listener(int32_t id, OnEvent on_event)
      : id_(id), on_event_(std::move(on_event)) {
    VelkRegisterEvent(id_, this);
  }
  ~Listener() { VelkUnregisterEvent(id_, this); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    ++count;
    on_event_(event);
  }
  int count = 0;

 private:
  int32_t id_;
  OnEvent on_event_;
};

inline void Stop(ExitWatch* watch) {
  VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, watch);
  VelkFinalize();
}

}  // namespace example

#endif  // VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_
