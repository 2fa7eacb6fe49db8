// The shim of velk_c_shim.h: the one file of a C or C++11 game built at
// C++17, the least the SDK's headers take. Nothing of the SDK's C++ crosses
// into the game: its calls take and answer C types only.
#include "velk_c_shim.h"

#include <cstring>

#include "example_loop.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_sdk.h"

namespace {

// The frame loop's exit watch of the other examples; a game's own shim
// holds the same few lines.
example::ExitWatch g_watch;

}  // namespace

extern "C" int velk_shim_start(uint64_t game_id, int argc, char** argv) {
  return example::Start(game_id, argc, argv, &g_watch) ? 1 : 0;
}

extern "C" int velk_shim_frame(void) {
  VelkFireEvents();
  return g_watch.exiting ? 1 : 0;
}

extern "C" uint64_t velk_shim_player(char* name, size_t size) {
  velk::IVelkPlayer* player = VelkFactory()->VelkPlayer();
  velk::VelkString text;
  player->GetPlayerName(&text);
  if (name != nullptr && size > 0) {
    std::strncpy(name, text.c_str(), size - 1);
    name[size - 1] = '\0';
  }
  return player->GetVelkID().id;
}

extern "C" void velk_shim_stop(void) { example::Stop(&g_watch); }
