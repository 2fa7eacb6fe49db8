// The start-up benchmark's game: with the SDK it calls VelkPrepareEnvironment
// through the loader, as a game does, and ends the moment that answers; the
// bare build of the same source ends at once. The game id is the first
// argument; a second, "--load_only", only loads the SDK's library beside it
// (what the loader's load costs without the set-up).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef VELK_STARTUP_WITH_SDK
#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/public/velk_sdk.h"
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  uint64_t game_id = std::strtoull(argv[1], nullptr, 10);
#ifdef VELK_STARTUP_WITH_SDK
  if (argc > 2 && std::strcmp(argv[2], "--load_only") == 0) {
    std::string error;
    _exit(velk::platform::LoadModule(velk::platform::ExecutableDir() +
                                         "/libvelk_sdk_lumora_platform.so",
                                     &error) != nullptr
              ? 0
              : 1);
  }
  // Ends without the teardown: what is measured is the way to a started game.
  _exit(VelkPrepareEnvironment(game_id, argc, argv) ? 0 : 1);
#else
  _exit(game_id != 0 ? 0 : 1);
#endif
}
