/*
 * Hands out statistics objects and asks the backend for the game's player numbers. The number
 * query is split in two: the calling thread checks for offline mode and posts a task, and the task
 * makes the call, fires one event and reports one QoS record. A kSuccess from the first half
 * therefore only means that the query was posted; its outcome arrives in the event.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/statistics/stats_call.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_global_stats.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_player_stats.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic_pimpl.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

// First field of the QoS record, which tells this query from the other statistics calls.
constexpr int32_t kQosKindPlayerCount = 5;

}  // namespace

VelkStatsHelper& VelkStatsHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkStatsHelper* const helper = new VelkStatsHelper;
  return *helper;
}

VelkStatsHelper::VelkStatsHelper()
    : pimpl_(std::make_shared<Pimpl>(CommonInfo::Instance(),
                                     AchievementOutside::Library())) {}
VelkStatsHelper::VelkStatsHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkStatsHelper::~VelkStatsHelper() = default;

// The caller owns the new object and ends it with Release; nothing here keeps track of it.
IVelkPlayerStats* VelkStatsHelper::CreatePlayerStats(const VelkID& player) {
  return new VelkPlayerStats(player);
}

IVelkGlobalStats* VelkStatsHelper::GetGlobalStats() {
  return new VelkGlobalStats();
}

VelkResult VelkStatsHelper::AsyncGetNumberOfPlayer(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetNumberOfPlayer, user_data);
}

VelkStatsHelper::Pimpl::Pimpl(ICommonInfo& info, AchievementOutside outside)
    : info_(info), outside_(std::move(outside)) {}

VelkResult VelkStatsHelper::Pimpl::AsyncGetNumberOfPlayer(
    const VelkString& user_data) {
  // Offline nothing is posted, so no event follows and the return value is the only answer.
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  VELK_LOGF_TRACE("[VelkStatsHelper]AsyncGetNumberOfPlayer, user_data = [%s]",
                  user_data.c_str());
  // The task holds a shared reference, so the Pimpl lives until the query is done even if the
  // helper goes first.
  std::shared_ptr<Pimpl> self = shared_from_this();
  outside_.post([self, user_data] { self->DoGetNumberOfPlayer(user_data); });
  return kSuccess;
}

void VelkStatsHelper::Pimpl::DoGetNumberOfPlayer(VelkString user_data) {
  service::ServiceCall call(outside_);
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  GetPlayerNumberRequest request;
  call.Stamp(request.mutable_stamp());
  const std::string& guid = call.guid();
  request.set_gameid(game_id);

  GetPlayerNumberResponse response;
  const bool ok =
      call.Call("AchievementServer.GetPlayerNumber", request, &response);
  const int call_code = call.failure_code();

  auto* event = new velk_event::NumberOfPlayerReceived();
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  // Starts as a failure; only the branch with a good answer below changes it, so both error paths
  // fire an event with this code.
  event->result = kErrorStats;
  VELK_LOGF_TRACE("[Stats]DoGetNumberOfPlayer stamp[%s], req[%s]", guid.c_str(),
                  request.ShortDebugString().c_str());
  // Stays 1 when the call itself fails. Such a query reports retcode 1 and failed 1, while a
  // backend retcode of 3 reports 3 and 1, and a success 0 and 0.
  int32_t retcode = 1;
  if (!ok) {
    VELK_LOGF_ERROR("[Stats]DoGetNumberOfPlayer, invoke failed[%d], stamp[%s]",
                    call_code, guid.c_str());
  } else if ((retcode = response.retcode()) != 0) {
    VELK_LOGF_ERROR("[Stats]DoGetNumberOfPlayer, result failed[%d], stamp[%s]",
                    retcode, guid.c_str());
  } else {
    event->result = kSuccess;
    event->online_number = static_cast<int32_t>(response.online_number());
    event->offline_number = static_cast<int32_t>(response.offline_number());
    VELK_LOGF_TRACE("[Stats]DoGetNumberOfPlayer stamp[%s], req[%s], rsp[%s]",
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
  }
  // Read before Fire takes the event, which is not touched after that.
  const int32_t failed = event->result == kSuccess ? 0 : 1;
  // The elapsed time includes the event's delivery.
  call.Fire(event);
  call.Report(StatsQos(
      {kQosKindPlayerCount, call_code, retcode, failed, call.elapsed_ms()}));
}

}  // namespace velk
