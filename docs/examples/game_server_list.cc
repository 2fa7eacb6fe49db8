// Reads the first ten servers of the game's server list (event 3001): the
// game-server service (velk_game_server.h). A server of its own is made with
// AsyncCreateGameServer (event 3002) and listed with RegisterToGameServerList
// (event 3008).
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_game_server.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkGameServerHelper* servers = VelkFactory()->VelkGameServerHelper();
  {
    example::Listener listed(
        velk::kVelkEventGameServerListResult, [](velk::EventBase* event) {
          auto* window =
              static_cast<velk::velk_event::GetGameServerListResult*>(event);
          std::printf("game_server_list: result %d, %d servers, %u here\n",
                      event->result, window->total_num,
                      window->server_info.size());
          for (uint32_t i = 0; i < window->server_info.size(); ++i) {
            const velk::GameServerInfo& server = window->server_info.Item(i);
            std::printf(
                "server %llu \"%s\" %d/%d players\n",
                static_cast<unsigned long long>(server.game_server_velk_id.id),
                server.game_server_name.c_str(), server.current_players,
                server.max_players);
          }
        });
    // No filter: every server of the game.
    velk::VelkResult posted = servers->AsyncGetGameServerList(
        0, 9, velk::VelkArray<velk::GameServerListFilter>(),
        velk::VelkArray<velk::GameServerListSorter>(), "list");
    std::printf("game_server_list: AsyncGetGameServerList answered %d\n",
                posted);
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return listed.count > 0; });
    }
  }
  example::Stop(&watch);
  return 0;
}
