// "AchievementServer": the achievement and statistics seeds of a game and
// how its replies fail.
// What tests seed and switch; the handlers live in achievement_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_ACHIEVEMENT_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_ACHIEVEMENT_SERVICE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk::sandbox {

// One achievement definition that "AchievementServer.GetStats" hands out.
struct SeededAchievementMeta {
  uint32_t achievement_id = 0;
  std::string name;
  std::string display_name;
  std::string description;
  std::string achieved_icon_url;
  std::string unachieved_icon_url;
  bool hidden = false;
  bool process = false;
  bool has_unlock_value = false;
  uint32_t unlock_value = 0;
};

// What "AchievementServer" answers for one game: its definitions, how many
// players unlocked each achievement, its player count, and how its replies
// fail. Pages follow the request's start_id and limit.
struct AchievementServerSeed {
  std::vector<SeededAchievementMeta> meta;
  std::vector<std::pair<uint32_t, uint32_t>> achieved;  // id, players
  uint32_t online_players = 0;
  uint32_t offline_players = 0;
  // The page of this index (0 the first) answers a reply that does not
  // decode; -1 none.
  int fail_meta_page = -1;           // of "GetStats"
  int fail_achieved_page = -1;       // of "GetGlobalAchievedNumber"
  int32_t meta_retcode = 0;          // of "GetStats"
  int32_t achieved_retcode = 0;      // of "GetGlobalAchievedNumber"
  int32_t player_count_retcode = 0;  // of "GetPlayerNumber"
  // "GetStats" answers the statistics sub-response in place of the
  // definitions.
  bool leave_out_sub_response = false;
};

// One statistic definition that "AchievementServer.GetStats" hands out.
struct SeededStatsMeta {
  uint32_t stats_id = 0;
  std::string name;
  int32_t type = 1;     // StatsMeta.ValueType: 1 INT, 2 FLOAT, 3 AVG
  uint32_t window = 0;  // 0: left out of the definition
  int64_t default_value = 0;
};

// One stored value of one player's statistic.
struct SeededStatValue {
  uint32_t stats_id = 0;
  int32_t type = 1;
  int64_t int_value = 0;
  double float_value = 0;
  std::vector<double> avg_values;  // oldest first
};

// One game-wide statistic: (timestamp, value) entries in the order sent;
// the timestamp 0xFFFFFFFF marks the current value.
struct SeededGlobalStat {
  uint32_t stats_id = 0;
  std::vector<std::pair<uint32_t, int64_t>> values;
};

// The statistics side of "AchievementServer" for one game: definitions,
// each player's values (changed by "StoreStats" and "ResetStats"), the
// game-wide values, and how the replies fail. Pages follow the request's
// start_id and limit.
struct StatsServerSeed {
  std::vector<SeededStatsMeta> meta;
  std::vector<std::pair<uint64_t, SeededStatValue>> values;  // velk id, value
  std::vector<SeededGlobalStat> global;
  // The page of this index (0 the first) answers a reply that does not
  // decode; -1 none.
  int fail_meta_page = -1;    // "GetStats" with stats_meta_req
  int fail_values_page = -1;  // "GetStats" with stats_req
  int fail_global_page = -1;  // "GetGlobalStats"
  int32_t meta_retcode = 0;
  int32_t values_retcode = 0;
  int32_t global_retcode = 0;
  // "GetStats" with stats_meta_req answers another sub-response in place of
  // the definitions.
  bool leave_out_meta_rsp = false;
  // "StoreStats": the result of this statistic fails with retcode 4000, and
  // this one is left out of the results (0: none).
  uint32_t failing_store_id = 0;
  uint32_t unanswered_store_id = 0;
  // "ResetStats" answers without reset_stats_retcode.
  bool reset_unconfirmed = false;
};

// One player's state of one achievement as "AchievementServer" keeps it.
struct SeededAchievementState {
  uint32_t achievement_id = 0;
  uint32_t unlock_time = 0;  // 0 while not unlocked
  uint32_t current_process = 0;
  uint32_t max_process = 0;
};

// How the player-achievement calls of "AchievementServer" misbehave
// (nothing at start).
struct PlayerAchievementSwitches {
  // "StoreStats" answers a reply that does not decode: a failed call.
  bool fail_store = false;
  // Not 0: "StoreStats" refuses the achievement of this id with
  // `refused_retcode`, echoing what it was sent and keeping nothing of it.
  uint32_t refused_id = 0;
  int32_t refused_retcode = 0;
  // Not 0: "StoreStats" stores the achievement of this id but leaves it out
  // of its reply, as an answer lost on the way.
  uint32_t unanswered_id = 0;
  // The player's states in "GetStats": the retcode, and the page of this
  // index (0 the first) answers a reply that does not decode (-1 none).
  int32_t states_retcode = 0;
  int fail_states_page = -1;
  // "ResetStats" answers this `reset_achievement_retcode`.
  int32_t reset_retcode = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_ACHIEVEMENT_SERVICE_H_
