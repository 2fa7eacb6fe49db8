// "SessionKeeperServer" and "AntiCheatServer": how their answers bend.
// What tests seed and switch; the handlers live in session_keeper_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_SESSION_KEEPER_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_SESSION_KEEPER_SERVICE_H_

#include <cstdint>

namespace velk::sandbox {

// How "SessionKeeperServer" and "AntiCheatServer" bend their answers.
struct SessionKeeperAnswer {
  bool other_velkid = false;     // replies name the asked velk id + 1
  bool other_gameid = false;     // replies name the asked game id + 1
  bool ticket_too_long = false;  // tickets of 1025 bytes
  bool omit_banned_status = false;
  bool unknown_banned_status = false;  // status 3, outside its enumeration
  uint32_t ban_query_result = 0;       // the ban query's `result`
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_SESSION_KEEPER_SERVICE_H_
