// "LeaderboardService": the boards a test seeds and how the calls misbehave.
// What tests seed and switch; the handlers live in leaderboard_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_LEADERBOARD_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_LEADERBOARD_SERVICE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::sandbox {

// One player's line on a seeded board.
struct SeededLeaderboardEntry {
  uint64_t velk_id = 0;
  double score = 0.0;
  std::string additional_info;
  uint64_t ugc_id = 0;  // the attached space work, 0 none
};

// A board that "LeaderboardService" knows. Sort type 1 ranks the lowest
// score first, any other the highest; ties go to the lower velk id.
struct SeededLeaderboard {
  std::string name;
  int32_t sort_type = 2;
  int32_t display_type = 1;
  std::string json_param;
  std::vector<SeededLeaderboardEntry> entries;
};

// How "LeaderboardService" misbehaves (nothing at start).
struct LeaderboardSwitches {
  // "FindLeaderboard" of a known board answers result 0 and no description.
  bool find_without_meta = false;
  // Not 0: every leaderboard call answers this result and nothing else.
  uint32_t result = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_LEADERBOARD_SERVICE_H_
