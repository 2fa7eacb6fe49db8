// velk_sandbox_server_game: a game server on the public headers and the C
// entry points only. Once initialized it creates a game server, sets its
// properties, registers it in the server list (reporting its players when
// it has some, and staying listed until the hold file appears when there is
// one), then unregisters and closes it, printing each event and step; it
// finalizes when the platform says it is exiting (or after 30 seconds). The
// platform starts it as a game, or as a dedicated server with the
// launcher's switches.
//
//   velk_sandbox_server_game [--server_game_id=N] [--players=N]
//       [--hold_file=PATH] [platform switches...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sandbox/options/command_line.h"
#include "sdk/public/velk_game_server.h"
#include "sdk/public/velk_sdk.h"

namespace {

constexpr uint64_t kServerGameId = 2100;
constexpr char kUsage[] =
    "Usage: velk_sandbox_server_game [--server_game_id N] [--players N]\n"
    "    [--hold_file PATH] [platform switches...]\n"
    "\n"
    "Creates, lists and closes one game server, started by the platform\n"
    "(see velk_sandbox_run). --server_game_id is its game id, 1 or more\n"
    "(2100). Once listed it reports --players players (0 to 100; 0) and\n"
    "stays listed until --hold_file exists (not at all without one).\n";
constexpr int kFrameMs = 16;
constexpr int kMaxFrames = 30000 / kFrameMs;

class Handler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, velk::EventBase* event) override {
    if (event == nullptr) return;
    std::printf("[server_game] event %d: result %d", event_id,
                static_cast<int>(event->result));
    switch (event_id) {
      case velk::kVelkEventSystemStateChanged: {
        auto* changed =
            static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
        std::printf(", state %u", changed->state);
        if (changed->state == 3) exiting = true;
        break;
      }
      case velk::kVelkEventGameServerCreated: {
        auto* created =
            static_cast<velk::velk_event::CreateGameServerResult*>(event);
        std::printf(", server %llu, user data %s\n",
                    static_cast<unsigned long long>(created->game_server_id.id),
                    created->user_data.c_str());
        if (event->result == velk::kSuccess) Describe();
        return;
      }
      case velk::kVelkEventGameServerRegisterToServerListResult:
        std::printf(", server %llu\n",
                    static_cast<unsigned long long>(event->velk_id.id));
        if (event->result == velk::kSuccess) {
          JoinPlayers();
          listed = true;
        }
        return;
      default:
        break;
    }
    std::printf("\n");
  }

  // Properties as a listed server shows them, then the registration.
  void Describe() {
    server->SetMapName("sandbox map");
    server->SetHost("127.0.0.1:27015");
    server->SetMaxPlayers(16);
    server->SetGameServerTags("coop,sandbox");
    velk::VelkArray<velk::VelkString> mods;
    mods.push_back(velk::VelkString("base"));
    server->SetMods(mods);
    velk::VelkString full_name;
    server->GetGameServerFullName(&full_name);
    std::printf("[server_game] owner %llu, full name %s",
                static_cast<unsigned long long>(server->GetOwnerVelkID().id),
                full_name.c_str());
    std::printf("[server_game] register: result %d\n",
                static_cast<int>(server->RegisterToGameServerList()));
  }

  // Players 1001, 1002, ... named player1, player2, ... scoring 10 each.
  void JoinPlayers() {
    if (players == 0) return;
    velk::VelkArray<velk::GameServerPlayerInfo> joined;
    for (uint64_t i = 1; i <= players; ++i) {
      velk::GameServerPlayerInfo player;
      player.member_id = velk::VelkID(1000 + i);
      player.member_nickname = ("player" + std::to_string(i)).c_str();
      player.member_score = static_cast<int64_t>(i) * 10;
      joined.push_back(player);
    }
    std::printf("[server_game] join players: result %d\n",
                static_cast<int>(server->ReportPlayerJoinGameServer(joined)));
  }

  // Called every frame: a listed server leaves once nothing holds it.
  void MaybeLeave() {
    if (!listed || left) return;
    // The join reaches the server's list on a pool worker: up to 3 s.
    if (server->GetCurrentPlayers() < players && ++player_frames < 190) return;
    if (!hold_file.empty() && access(hold_file.c_str(), F_OK) != 0) return;
    std::printf("[server_game] current players %u\n",
                server->GetCurrentPlayers());
    left = true;
    Leave();
    // Held for a test, the run ends with the hold instead of waiting for the
    // platform.
    if (!hold_file.empty()) exiting = true;
  }

  void Leave() {
    std::printf("[server_game] unregister: result %d\n",
                static_cast<int>(server->UnregisterFromGameServerList()));
    std::printf("[server_game] close: result %d\n",
                static_cast<int>(server->CloseGameServer()));
    std::printf(
        "[server_game] server id after close %llu\n",
        static_cast<unsigned long long>(server->GetGameServerVelkID().id));
  }

  bool exiting = false;
  bool listed = false;
  bool left = false;
  uint64_t players = 0;
  int player_frames = 0;
  std::string hold_file;
  velk::IVelkGameServer* server = nullptr;
};

constexpr int32_t kEvents[] = {
    velk::kVelkEventSystemStateChanged,
    velk::kVelkEventFinalize,
    velk::kVelkEventGameServerCreated,
    velk::kVelkEventGameServerRegisterToServerListResult,
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t game_id = kServerGameId;
  Handler handler;
  // Switches of its own are read here; every other one is the platform's
  // (or the launcher's) and goes to VelkPrepareEnvironment untouched.
  velk::sandbox::CommandLine line(argc, argv);
  while (line.Next()) {
    if (line.Is("--help") || line.Is("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool refused =
        (line.Is("--server_game_id") &&
         !line.Number(1, UINT64_MAX, &game_id)) ||
        (line.Is("--players") && !line.Number(0, 100, &handler.players)) ||
        (line.Is("--hold_file") && !line.Text(&handler.hold_file));
    if (refused) {
      std::fprintf(stderr, "velk_sandbox_server_game: %s\n",
                   line.error().c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!VelkPrepareEnvironment(game_id, argc, argv)) {
    std::printf("[server_game] VelkPrepareEnvironment: false\n");
    return 1;
  }
  for (int32_t id : kEvents) VelkRegisterEvent(id, &handler);
  const bool initialized = VelkInitialize();
  std::printf("[server_game] VelkInitialize: %s\n",
              initialized ? "true" : "false");
  if (velk::IVelkGameServerHelper* helper =
          VelkFactory()->VelkGameServerHelper()) {
    handler.server = helper->AsyncCreateGameServer(
        velk::CreateGameServerOptions(), "sandbox server", "create");
  }
  std::printf("[server_game] create: %s\n",
              handler.server != nullptr ? "handle" : "null");

  int frames = 0;
  for (; frames < kMaxFrames && !handler.exiting; ++frames) {
    VelkFireEvents();
    handler.MaybeLeave();
    std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
  }
  if (handler.server != nullptr) handler.server->Release();
  for (int32_t id : kEvents) VelkUnregisterEvent(id, &handler);
  VelkFinalize();
  std::printf("[server_game] VelkFinalize: clean shut-down\n");
  return 0;
}
