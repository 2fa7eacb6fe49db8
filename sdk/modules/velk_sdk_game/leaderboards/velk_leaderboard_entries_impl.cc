/*
 * Downloads entries of one leaderboard and keeps the last list that arrived, for reading by index.
 * A request is checked on the caller's thread, then posted as a task that records its parameters,
 * calls the backend, swaps in the new list on success and ends with an event and a QoS record.
 * Parameters and list are stored at different moments, so after a failed download the getters give
 * the new parameters beside the old entries.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries_impl.h"

#include <utility>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_task.h"

namespace velk {

std::vector<LeaderboardEntry> EntriesOfReply(
    const DownloadLeaderboardResponse& reply) {
  std::vector<LeaderboardEntry> entries;
  entries.reserve(static_cast<size_t>(reply.leaderboard_entry_size()));
  for (const auto& in : reply.leaderboard_entry()) {
    LeaderboardEntry& out = entries.emplace_back();
    out.player_id = in.velk_id();
    out.data.score = in.score();
    out.data.rank = in.global_rank();
    out.data.spacework_id = in.ugc_id();
    // The text is cut at its first NUL: the five bytes "ab\0cd" arrive as "ab", size 2.
    out.data.additional_infomation = ToVelkText(in.additional_info());
  }
  return entries;
}

VelkLeaderboardEntries::Impl::Impl(std::string name, uint64_t leaderboard_id,
                                   LeaderboardOutside outside)
    : name_(std::move(name)),
      leaderboard_id_(leaderboard_id),
      outside_(std::move(outside)) {}

// Names the player of the request whose task started last, not of the one accepted last: until the
// posted task runs, the earlier player is still returned.
VelkID VelkLeaderboardEntries::Impl::GetVelkID() {
  std::lock_guard<std::mutex> hold(lock_);
  return player_;
}

// Needs no lock, as the name is const from construction on.
VelkString VelkLeaderboardEntries::Impl::GetLeaderboardName() {
  return ToVelkText(name_);
}

VelkResult VelkLeaderboardEntries::Impl::AsyncRequestLeaderboardEntries(
    const VelkID& player, const RequestLeaderboardEntryParam& param,
    const VelkString& user_data) {
  // The id is fixed at construction, so an object made with id 0 refuses for its whole life;
  // preparing the board later calls for a new entries object.
  if (leaderboard_id_ == 0) {
    VELK_LOG_ERROR(
        "[Leaderboard]AsyncRequestLeaderboardEntries, MUST call "
        "AsyncGetLeaderboard before this call");
    return kErrorLeaderboardNotBePrepared;
  }
  // Only the friends type insists on a player. With any other type, player 0 is accepted and its
  // range is sent as a window of ranks.
  if (player.id == 0 && param.type == kLeaderboardFriends) {
    VELK_LOG_ERROR(
        "[Leaderboard]AsyncRequestLeaderboardEntries, MUST have valid player "
        "parameter when download type is kLeaderboardFriends");
    return kErrorInvalidParam;
  }
  // The task owns a share of this object and copies of the arguments, because the game may release
  // its handle and the references end before the task runs.
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, player, param, user_data] {
    self->DoRequestScoreboradEntries(player, param, user_data);
  });
  // Success means queued, no more; the outcome of the download comes with the event.
  return kSuccess;
}

RequestLeaderboardEntryParam VelkLeaderboardEntries::Impl::GetEntriesParam() {
  std::lock_guard<std::mutex> hold(lock_);
  return param_;
}

int32_t VelkLeaderboardEntries::Impl::GetEntriesCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int32_t>(entries_.size());
}

VelkResult VelkLeaderboardEntries::Impl::GetLeaderboardEntry(
    int32_t index, LeaderboardEntry* entry) {
  // Copied out under the lock so that the error can be logged after the lock is released. With two
  // entries, indexes 0 and 1 are read, while 2 and -1 are refused and leave the output as it was.
  size_t count = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    count = entries_.size();
    if (entry != nullptr && index >= 0 && static_cast<size_t>(index) < count) {
      *entry = entries_[static_cast<size_t>(index)];
      return kSuccess;
    }
  }
  VELK_LOGF_ERROR(
      "[Leaderboard]GetLeaderboardEntry, parameter is not valid, the valid "
      "leaderboard entry size is %zu",
      count);
  return kErrorInvalidParam;
}

void VelkLeaderboardEntries::Impl::DoRequestScoreboradEntries(
    const VelkID& player, const RequestLeaderboardEntryParam& param,
    const VelkString& user_data) {
  LeaderboardTask task(outside_);
  {
    // Stored before the call, so the getters name this request even if it fails. The lock is
    // dropped before the backend is called, or readers would wait for the network.
    std::lock_guard<std::mutex> hold(lock_);
    param_ = param;
    player_ = player;
  }
  DownloadLeaderboardRequest request;
  task.Stamp(request.mutable_stamp());
  request.set_game_id(task.game_id());
  request.set_leaderboard_id(leaderboard_id_);
  if (player.id != 0) request.set_src_velk_id(player.id);
  request.set_download_type(param.type);
  // Around a named player the backend places the window itself unless the
  // game asks for its own coordinates.
  if (player.id == 0 || param.user_coordinate) {
    request.set_range_start(param.range_start);
    request.set_range_end(param.range_end);
  }
  VELK_LOGF_TRACE("[Leaderboard]DoRequestScoreboradEntries stamp[%s]",
                  task.guid().c_str());
  DownloadLeaderboardResponse response;
  const bool called =
      task.Call("LeaderboardService.DownloadLeaderboard", request, &response);

  auto* event = NewLeaderboardEvent<velk_event::LeaderboardEntryReceived>(
      task.game_id(), user_data);
  event->leaderboard_name = ToVelkText(name_);
  // Starts at 1 because 0 is the backend's success: a call that failed outright must not be
  // recorded as a good reply.
  uint32_t response_result = 1;
  size_t received = 0;
  if (!called) {
    VELK_LOGF_ERROR(
        "[Leaderboard]DoRequestScoreboradEntries, invoke failed[%d], "
        "stamp[%s]",
        task.error_code(), task.guid().c_str());
    event->result = kErrorNetworkError;
  } else if ((response_result = response.result()) != 0) {
    VELK_LOGF_ERROR(
        "[Leaderboard]DoRequestScoreboradEntries, rsp failed[%u], stamp[%s]",
        response_result, task.guid().c_str());
  } else {
    std::vector<LeaderboardEntry> entries = EntriesOfReply(response);
    received = entries.size();
    {
      // Only the swap happens under the lock. The new list was built before it, and the old one is
      // freed after it, when `entries` goes out of scope.
      std::lock_guard<std::mutex> hold(lock_);
      entries_.swap(entries);
    }
    event->result = kSuccess;
    VELK_LOGF_TRACE(
        "[Leaderboard]DoRequestScoreboradEntries stamp=%s, req=%s, rsp=%s",
        task.guid().c_str(), request.ShortDebugString().c_str(),
        response.ShortDebugString().c_str());
  }
  qos::QosRecord record = task.QosHead(LeaderboardQosKind::kDownload,
                                       response_result, event->result);
  // The order of these values is the record's layout. Ids are split into 32-bit halves, so
  // 0x0100000000000099 gives 0x99 and 0x01000000. The range is read back from the request, so one
  // that was not sent is recorded as 0 and 0.
  record.int_values.insert(
      record.int_values.end(),
      {static_cast<int32_t>(received), task.elapsed_ms(),
       Low32(leaderboard_id_), High32(leaderboard_id_), Low32(player.id),
       High32(player.id), static_cast<int32_t>(param.type),
       request.range_start(), request.range_end()});
  task.Finish(event, record);
}

}  // namespace velk
