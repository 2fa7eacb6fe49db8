// A decrypted statistics reply, as the service channel decodes it with the
// required-field check, then taken the way the statistics objects take it.
// The first byte picks the call that gets the rest as its reply; the
// definitions download of the other calls gets a fixed set of definitions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_global_statistic.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_player_statistic.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic_pimpl.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_stats_meta_cache.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace {

// The input's bytes after the first. The invoke callback in Outside parses them as the reply to
// any call it does not answer with the fixed definitions, so they must be set before the call is
// made.
std::string g_body;
// False only while case 0 requests definitions. It outlives the input, so case 0 must set it back,
// or later definition requests would take fuzzed bytes.
bool g_definitions_fixed = true;
size_t g_touched = 0;
// Definitions pairs the first four names with a type by index. "other" gets no definition, so
// ReadAll also asks for a name the fixed set lacks.
const char* const kNames[] = {"i", "f", "a", "c", "other"};

std::string Definitions() {
  velk::GetStatsResponse reply;
  velk::StatsMetaResponse* rsp = reply.mutable_stats_meta_rsp();
  rsp->set_retcode(0);
  const velk::StatsMeta_ValueType types[] = {
      velk::StatsMeta::STATS_VALUE_TYPE_INT,
      velk::StatsMeta::STATS_VALUE_TYPE_FLOAT,
      velk::StatsMeta::STATS_VALUE_TYPE_AVG,
      velk::StatsMeta::STATS_VALUE_TYPE_CUSTOM};
  // The bound is the length of types, one less than that of kNames. At i = 2 the entry is id 3,
  // name "a", the average type, window 3.
  for (uint32_t i = 0; i < 4; ++i) {
    velk::StatsMeta* meta = rsp->add_stats_meta();
    meta->set_stats_id(i + 1);
    meta->set_name(kNames[i]);
    meta->set_type(types[i]);
    meta->set_window(3);
  }
  return reply.SerializeAsString();
}

velk::AchievementOutside Outside() {
  // Serialised once and static, so the invoke lambda can use it without a capture and after
  // Outside has returned.
  static const std::string definitions = Definitions();
  velk::AchievementOutside o;
  o.now_seconds = [] { return 1700000000u; };
  o.tick_ms = [] { return 0u; };
  // Runs the task before returning, so work that an object posts sees the g_body of the current
  // input.
  o.post = [](std::function<void()> task) { task(); };
  o.invoke = [](const std::string& method,
                const google::protobuf::MessageLite& request,
                google::protobuf::MessageLite* reply, int*, int*) {
    // Null for any other request type, hence the check before has_stats_meta_req is called.
    const auto* get = dynamic_cast<const velk::GetStatsRequest*>(&request);
    if (g_definitions_fixed && method == "AchievementServer.GetStats" &&
        get != nullptr && get->has_stats_meta_req()) {
      return reply->ParseFromString(definitions);
    }
    return reply->ParseFromString(g_body);
  };
  o.report_qos = [](const velk::qos::QosRecord& r) {
    g_touched += r.int_values.size();
  };
  // Takes ownership: the event is freed when the lambda returns, after its result is read.
  o.fire_event = [](int32_t, velk::EventBase* event) {
    std::unique_ptr<velk::EventBase> owned(event);
    g_touched += static_cast<size_t>(owned->result);
  };
  o.offline = [] { return false; };
  return o;
}

struct Objects {
  Objects()
      : cache(velk::CommonInfo::Instance(), Outside()),
        player(std::make_shared<velk::VelkPlayerStats::Impl>(
            velk::CommonInfo::Instance(), Outside(), cache)),
        global(std::make_shared<velk::VelkGlobalStats::Impl>(
            velk::CommonInfo::Instance(), Outside(), cache)),
        helper(std::make_shared<velk::VelkStatsHelper::Pimpl>(
            velk::CommonInfo::Instance(), Outside())) {
    velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kGameId,
                                              7);
    velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kVelkId,
                                              5);
    player->velk_id = 5;
    cache.DownloadStatsMeta();
  }
  // Members are initialised in declaration order, and player and global are built with cache, so
  // it must stay ahead of them.
  velk::VelkStatsMetaCache cache;
  std::shared_ptr<velk::VelkPlayerStats::Impl> player;
  std::shared_ptr<velk::VelkGlobalStats::Impl> global;
  std::shared_ptr<velk::VelkStatsHelper::Pimpl> helper;
};

// Reads each name through every getter here whatever its defined type, so "f" is also asked for as
// an int32_t.
void ReadAll(Objects& o) {
  for (const char* name : kNames) {
    double real = 0;
    int32_t narrow = 0;
    int64_t wide = 0;
    int64_t history[4];
    int32_t count = 0;
    g_touched += o.player->GetStatValue(name, &real);
    g_touched += o.player->GetStatValue(name, &narrow);
    g_touched += o.global->GetGlobalStatValue(name, &real);
    g_touched += o.global->GetGlobalStatValue(name, &wide);
    g_touched += o.global->GetGlobalStatValueHistory(name, history, 4, &count);
    g_touched += static_cast<size_t>(count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole process, so what one reply leaves in the objects is still there for the
  // next input.
  static Objects objects;
  if (size == 0) return 0;
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const velk::VelkString user_data("fuzz");
  switch (data[0] % 6) {
    case 0: {
      // Its own cache, so fuzzed definitions do not stay for the others.
      velk::VelkStatsMetaCache cache(velk::CommonInfo::Instance(), Outside());
      g_definitions_fixed = false;
      cache.RequestStatsMeta();
      g_definitions_fixed = true;
      std::vector<std::string> names;
      cache.GetAllStatsNames(&names);
      for (const std::string& name : names) {
        velk::StatsMetaEntry entry;
        g_touched += cache.GetStatsMeta(name, &entry) + entry.window;
      }
      break;
    }
    case 1:
      objects.player->DoRequestStats(user_data);
      break;
    case 2:
      objects.player->SetStatValue("i", int32_t{3});
      objects.player->SetStatValue("f", 1.5);
      // One sample more than the window of 3 that Definitions gives "a".
      for (double sample : {1.0, 2.0, 3.0, 4.0}) {
        objects.player->UpdateAverageStatValue("a", sample);
      }
      objects.player->AsyncStoreStats(user_data);
      break;
    case 3:
      objects.player->ResetAllStats();
      break;
    case 4:
      objects.global->DoRequestGlobalStats(user_data);
      break;
    default:
      objects.helper->DoGetNumberOfPlayer(user_data);
      break;
  }
  ReadAll(objects);
  return 0;
}
