// "RoomServer": the rooms and zones a test seeds and how the calls bend.
// What tests seed and switch; the handlers live in room_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_ROOM_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_ROOM_SERVICE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velk::sandbox {

// A room that "RoomServer" knows from the start (a test's seed).
struct SeededRoom {
  uint64_t game_id = 0;
  uint64_t zone_id = 0;
  uint64_t owner = 0;
  std::vector<uint64_t> members;  // the owner is not added by itself
  uint32_t max_members = 2;
  int32_t type = 2;
  std::string name;
  std::string password;
  bool joinable = true;
  uint64_t game_server_id = 0;
  std::vector<std::pair<std::string, std::string>> values;
  // Each member's own key/values, by member id.
  std::map<uint64_t, std::vector<std::pair<std::string, std::string>>>
      member_values;
};

// How "RoomServer" bends its answers (nothing at start).
struct RoomServiceSwitches {
  // Not 0: the next room call (of `next_result_method` only, when it is not
  // empty) answers this result and nothing else; the switch then clears.
  uint32_t next_result = 0;
  std::string next_result_method;  // "RoomServer.JoinRoom", ...
  // The switched refusal still carries what the call would have answered
  // (and changed), as a server that fills its reply before it fails.
  bool switched_result_keeps_reply = false;
  // Every room reply waits this long before it leaves.
  uint32_t reply_delay_ms = 0;
  // Replies that echo the stamp ("GetUserRoomList") echo one whose
  // credential lacks the required `userid`.
  bool stamp_without_userid = false;
  // The zone and room lists answer this result beside their entries.
  uint32_t list_result = 0;
};

// A zone of a game that "RoomServer.QueryZoneList" lists; `name` is bytes
// and may hold a NUL.
struct SeededZone {
  uint64_t zone_id = 0;
  std::string name;
  uint32_t status = 1;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_ROOM_SERVICE_H_
