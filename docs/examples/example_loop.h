// The frame loop every example shares: drains the frame's events, frame after
// frame, until the platform says it is exiting (event 2, state 3) or a frame
// limit passes.
#ifndef VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_
#define VELK_DOCS_EXAMPLES_EXAMPLE_LOOP_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include "sdk/public/velk_sdk.h"

namespace example {

// How many events the examples' handlers have taken; each handler adds one,
// so a frame knows when its events are drained.
inline int64_t& HandledEvents() {
  static int64_t handled = 0;
  return handled;
}

// One frame's events. VelkFireEvents hands out at most one event of each id
// a call, so a game that asks for more than one answer of an id in a frame
// calls it again while the call before handed its handlers an event: every
// answer that has come reaches the game in this frame. The budget keeps a
// stream of notices from holding the frame; what is left waits for the next.
inline void FireFrameEvents(
    std::chrono::microseconds budget = std::chrono::milliseconds(4)) {
  const auto until = std::chrono::steady_clock::now() + budget;
  int64_t before = 0;
  do {
    before = HandledEvents();
    VelkFireEvents();
  } while (HandledEvents() != before &&
           std::chrono::steady_clock::now() < until);
}

class ExitWatch : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    ++HandledEvents();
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
    FireFrameEvents();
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
    ++HandledEvents();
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
