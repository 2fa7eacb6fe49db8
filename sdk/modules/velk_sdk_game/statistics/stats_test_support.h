// Test set-up of the statistics code: the achievement rig's backend, clocks
// and posted tasks, a metadata cache of its own over them, and seeds of
// statistic definitions.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_TEST_SUPPORT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/achievements/achievement_test_support.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk::stats_test {

using achievement_test::kGame;
using achievement_test::kPlayer;

inline constexpr VelkResult kOffline =
    static_cast<VelkResult>(kResultOfflineMode);
inline constexpr int32_t kInt = StatsMeta::STATS_VALUE_TYPE_INT;
inline constexpr int32_t kFloat = StatsMeta::STATS_VALUE_TYPE_FLOAT;
inline constexpr int32_t kAvg = StatsMeta::STATS_VALUE_TYPE_AVG;

inline sandbox::SeededStatsMeta Def(uint32_t id, std::string name, int32_t type,
                                    int64_t default_value = 0,
                                    uint32_t window = 0) {
  sandbox::SeededStatsMeta m;
  m.stats_id = id;
  m.name = std::move(name);
  m.type = type;
  m.default_value = default_value;
  m.window = window;
  return m;
}

// `count` INT definitions with ids 1.. and names "s0001"...
inline std::vector<sandbox::SeededStatsMeta> ManyDefs(int count) {
  std::vector<sandbox::SeededStatsMeta> list;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "s%04d", i);
    list.push_back(Def(static_cast<uint32_t>(i), name, kInt));
  }
  return list;
}

class StatsBackendTest : public achievement_test::BackendTest {
 protected:
  void Seed(const sandbox::StatsServerSeed& seed) {
    backend_->SeedStatsServer(kGame, seed);
  }

  // The next call gets no usable reply: every attempt of the channel fails.
  void FailNextCall() {
    backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  }

  // Runs posted tasks, and the tasks they post, until none is left.
  void RunAll() {
    while (outside_.RunPosted() != 0) {
    }
  }

  // The bodies of the calls of `method`, decoded as `Message`.
  template <typename Message>
  std::vector<Message> Sent(const std::string& method) {
    std::vector<Message> list;
    for (const auto& call : backend_->Calls()) {
      if (call.method != method) continue;
      Message message;
      message.ParsePartialFromString(call.body);
      list.push_back(message);
    }
    return list;
  }

  // The QoS integers of the latest record without its elapsed time (at
  // `elapsed_at`).
  std::vector<int32_t> LastQosWithout(size_t elapsed_at) {
    EXPECT_FALSE(outside_.qos.empty());
    if (outside_.qos.empty()) return {};
    std::vector<int32_t> values = outside_.qos.back().int_values;
    EXPECT_EQ(outside_.qos.back().qos_id, 17625);
    if (elapsed_at < values.size()) values.erase(values.begin() + elapsed_at);
    return values;
  }

  VelkStatsMetaCache cache_{CommonInfo::Instance(), outside_.Make()};
};

}  // namespace velk::stats_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_STATISTICS_STATS_TEST_SUPPORT_H_
