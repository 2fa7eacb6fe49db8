// A game that runs frames for as long as the platform lets it: until the
// platform says it is exiting, then it finalizes and says after how long.
// It says whom it signed in as first.
// With --ignore-exit it hears the exit and runs on, as a game that hangs in
// its shut-down does.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "docs/examples/example_loop.h"
#include "sdk/public/velk_player.h"

int main(int argc, char** argv) {
  bool ignore_exit = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-exit") == 0) ignore_exit = true;
  }
  const auto start = std::chrono::steady_clock::now();
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkPlayer* player = VelkFactory()->VelkPlayer();
  velk::VelkString name;
  player->GetPlayerName(&name);
  std::printf("until_exit: signed in as %s (%llu)\n", name.c_str(),
              static_cast<unsigned long long>(player->GetVelkID().id));
  std::printf("until_exit: running\n");
  bool told = false;
  while (!watch.exiting || ignore_exit) {
    VelkFireEvents();
    if (watch.exiting && ignore_exit && !told) {
      std::printf("until_exit: heard the exit, running on\n");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  example::Stop(&watch);
  const auto ran = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  std::printf("until_exit: exited after %lld s\n", static_cast<long long>(ran));
  return 0;
}
