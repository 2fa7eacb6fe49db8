// "GameServerServer": the heartbeats it took and how its calls bend.
// What tests seed and switch; the handlers live in game_server_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_GAME_SERVER_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_GAME_SERVER_SERVICE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velk::sandbox {

// One entry of a "GameServerServer.LogOnHeartbeat" as the backend took it.
struct ReceivedServerHeartbeat {
  uint64_t server_id = 0;
  uint64_t game_id = 0;
  uint64_t state = 0;
  bool has_end_flag = false;
  uint32_t end_flag = 0;
  uint32_t time = 0;    // seconds since 1970 when it arrived
  uint64_t caller = 0;  // the user id the call's credential named
};

// A listed server that no program runs: what a seed names so that a game's
// server list has entries before any dedicated server logs on.
struct SeededGameServerPlayer {
  uint64_t velk_id = 0;
  std::string nickname;
  int64_t score = 0;
};
struct SeededGameServer {
  uint64_t game_id = 0;
  // The pairs it publishes ("velk_gameserver_servername" and the like).
  std::map<std::string, std::string> pairs;
  std::vector<SeededGameServerPlayer> players;
};

// How "GameServerServer" and the game-server calls of
// "PersonalGamedataServer" answer. The three one-shot switches bend the next
// call of either service and then clear themselves.
struct GameServerSwitches {
  uint32_t heartbeat_interval = 30;  // seconds, in the logon reply
  uint32_t key_value_interval = 60;  // seconds, in the logon reply
  bool fail_next = false;            // answers a non-zero result
  bool omit_result_next = false;     // answers a reply without `result`
  bool other_server_next = false;    // a read names the asked server + 1
  // The next logon or renewal reply carries a session key of 17 bytes, or
  // an encrypted ticket of 1,025, one more than a credential may hold.
  bool oversized_session_key_next = false;
  bool oversized_ticket_next = false;
  // Seconds, in every PlayerJoin reply; 0 leaves the field out.
  uint32_t update_member_list_interval = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_GAME_SERVER_SERVICE_H_
