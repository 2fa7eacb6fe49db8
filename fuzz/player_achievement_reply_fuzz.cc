// A decrypted "AchievementServer" reply to one player's achievements, as the
// service channel decodes it with the required-field check, then taken the
// way the player-achievement object takes it: the states download, a store,
// the offline replay and the reset. The first byte picks the call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement_impl.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace {

constexpr uint64_t kGame = 7;
constexpr uint64_t kPlayer = 9;

// Three definitions: 1 plain, 2 progress to 10, 3 progress without a limit.
velk::GetStatsResponse Definitions() {
  // The caller serialises this reply into the answer for a definitions request, so the definitions
  // stay fixed while the fuzzed body supplies the other service answers.
  velk::GetStatsResponse reply;
  auto* rsp = reply.mutable_achievement_meta_rsp();
  rsp->set_retcode(0);
  const char* names[] = {"plain", "steps", "open"};
  for (uint32_t id = 1; id <= 3; ++id) {
    auto* meta = rsp->add_achievement_meta();
    meta->set_achievement_id(id);
    meta->set_name(names[id - 1]);
    // True for ids 2 and 3, so only "plain" has no progress. Id 3 gets no unlock value on the next
    // line, which is what leaves "open" without a limit.
    meta->set_process(id != 1);
    if (id == 2) meta->set_unlock_value(10);
  }
  return reply;
}

velk::AchievementState State(uint32_t id, uint32_t unlock, uint32_t value,
                             uint32_t max) {
  velk::AchievementState state;
  state.velk_id = velk::VelkID(kPlayer);
  state.achievement_id = id;
  state.unlock_time = unlock;
  state.current_process = value;
  state.max_process = max;
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // For example, a first byte of 6 gives 2, the offline replay; 3 falls to the default case, the
  // reset. An input of one byte leaves the body empty.
  const int mode = data[0] % 4;
  velk::CommonInfo info;
  info.SetLongValue(velk::common_info_key::kGameId, kGame);
  info.SetLongValue(velk::common_info_key::kVelkId, kPlayer);

  velk::AchievementOutside outside;
  outside.now_seconds = [] { return 1700000000u; };
  outside.tick_ms = [] { return 0u; };
  // Tasks run inside the call that posts them, so work posted here is done before that call
  // returns, while the body captured by reference below is still alive.
  outside.post = [](std::function<void()> task) { task(); };
  outside.invoke = [&body](const std::string& method,
                           const google::protobuf::MessageLite& request,
                           google::protobuf::MessageLite* response, int* status,
                           int*) {
    *status = 200;
    if (method == "AchievementServer.GetStats") {
      // The request arrives only as a MessageLite, so it is copied through its bytes into the
      // concrete type. GetStats serves both definitions and states, and the presence of
      // achievement_meta_req tells which one is asked for.
      velk::GetStatsRequest asked;
      asked.ParseFromString(request.SerializeAsString());
      if (asked.has_achievement_meta_req()) {
        return response->ParseFromString(Definitions().SerializeAsString());
      }
    }
    // rfind with position 0 matches only at the start, so this is a prefix test. Methods of other
    // services fail without touching the response.
    if (method.rfind("AchievementServer.", 0) != 0) return false;
    return response->ParseFromString(body);
  };
  outside.report_qos = [](const velk::qos::QosRecord&) {};
  // The event comes as a raw pointer that this callback must free; nothing else here does.
  outside.fire_event = [](int32_t, velk::EventBase* event) { delete event; };
  outside.offline = [] { return false; };
  outside.show_unlock_notice = [](const std::string&) {
    return velk::kSuccess;
  };

  velk::VelkOfflineAchievementCache store(
      info, [] { return 1700000000u; }, velk::MemorySettingsOpener());
  velk::VelkAchievementMetaCache meta(info, outside, store);
  velk::AchievementDataCache states(info);
  // The caches are declared before this pointer because it is built from them, and locals are
  // destroyed in reverse order, so they outlast it.
  auto impl = std::make_shared<velk::VelkPlayerAchievement::Impl>(
      info, outside, meta, store, states);
  impl->velk_id = velk::VelkID(kPlayer);
  // Definitions are loaded before the states are set and before the chosen call runs.
  if (meta.RequestAchievementMeta() != velk::kSuccess) return 0;
  // Achievement 1 starts locked, 2 starts at 4 of 10, and 3 has no state at all, so a store has to
  // cope with a missing entry.
  states.SetPlayerAchievements(velk::VelkID(kPlayer),
                               {State(1, 0, 0, 0), State(2, 0, 4, 10)});

  switch (mode) {
    case 0:
      impl->DoRequestAchievement("fuzz");
      break;
    case 1:
      // Against the starting states this unlocks 1, moves 2 from 4 to 7 of 10, still short of its
      // unlock value, and introduces 3 at zero.
      impl->DoStoreAchievement(
          {State(1, 1700000000u, 1, 0), State(2, 0, 7, 10), State(3, 0, 0, 0)},
          "fuzz");
      break;
    case 2: {
      velk::offline::SinglePendingAchievement p;
      p.set_name("plain");
      p.set_unlock_time(1699999000u);
      store.AddPendingAchievement(p);
      // Without the clear, "steps" would inherit the unlock time of "plain". It is queued with
      // progress alone, at 10, exactly its unlock value.
      p.Clear();
      p.set_name("steps");
      p.set_current_value(10);
      store.AddPendingAchievement(p);
      impl->DoStorePendingAchievement();
      break;
    }
    default:
      impl->ResetAllAchievements();
      break;
  }
  std::vector<velk::AchievementState> held;
  states.GetStatesForLocalCache(velk::VelkID(kPlayer), &held);
  return static_cast<int>(states.CountAchieved(velk::VelkID(kPlayer)) >
                          held.size());
}
