// A game of one's own on the installed SDK: the public header, velk_api and
// nothing else of the project. It runs frames until the platform says it is
// exiting, or until it is asked to stop with SIGTERM or SIGINT (a session
// logout, a launcher, Ctrl+C), and shuts down the same way in both cases.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sdk/public/velk_sdk.h"

namespace {

class StateHandler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    auto* changed =
        static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
    std::printf("my_game: platform state %u\n", changed->state);
    if (changed->state == 3) exiting = true;
  }
  bool exiting = false;
};

volatile sig_atomic_t g_stop_signal = 0;
void OnStop(int signal) { g_stop_signal = signal; }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before the SDK starts, as a game's toolkit does: the SDK leaves the
  // stop signals to the game.
  struct sigaction stop {};
  stop.sa_handler = &OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  const char* id_text = std::getenv("MY_GAME_ID");
  uint64_t game_id =
      id_text != nullptr ? std::strtoull(id_text, nullptr, 10) : 2100;
  std::printf("my_game: SDK %s, result 17001 is %s\n", VELK_SDK_VERSION_STRING,
              velk::VelkResultName(17001));
  if (!VelkPrepareEnvironment(game_id, argc, argv)) {
    std::printf("my_game: not started by the platform\n");
    return 1;
  }
  StateHandler handler;
  VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  if (!VelkInitialize()) return 1;
  std::printf("my_game: running\n");
  for (int frame = 0; frame < 4000 && !handler.exiting && g_stop_signal == 0;
       ++frame) {
    VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  VelkFinalize();
  if (g_stop_signal != 0) {
    std::printf("my_game: stopped by signal %d, shut down\n",
                static_cast<int>(g_stop_signal));
    return 0;
  }
  std::printf("my_game: %s\n", handler.exiting ? "exited" : "no exit notice");
  return handler.exiting ? 0 : 1;
}
