/*
 * Serves a leaderboard object in two halves: calls on the game's thread check what they can and
 * post a task, and the Do methods later make the backend call. A board starts with a name alone; a
 * find or SetLeaderboardMeta gives it an id, which uploads, attachments and parameter reads need
 * first. The Do methods share one path: stamp the request, call, sort the outcome into failed
 * call, refusal or success, then finish with one event and one QoS record. What a request needs
 * from the shared state is copied out beforehand, so the lock is free during the call.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_impl.h"

#include <limits>
#include <utility>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_task.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries_impl.h"

namespace velk {

namespace {

// The only upload types AsyncUploadLeaderboard lets through. The number goes to the backend
// unchanged; this code does no comparing of scores itself.
constexpr int32_t kUploadReplace = 1;
constexpr int32_t kUploadKeepBest = 2;

}  // namespace

LeaderboardState StateOfMeta(const LeaderboardMeta& meta) {
  LeaderboardState state;
  // The description's own name. DoFindLeaderboard puts the board's name back over it, while
  // SetLeaderboardMeta lets it stand.
  state.name = meta.leaderboard_name();
  state.leaderboard_id = meta.leaderboard_id();
  constexpr uint64_t kMaxTotal = std::numeric_limits<int32_t>::max();
  // The comparison comes before the narrowing. A count of 0x100000005 is above 0x7FFFFFFF and
  // gives 2147483647, where a bare cast would give 5.
  state.total_entries = static_cast<int32_t>(
      meta.entry_count() > kMaxTotal ? kMaxTotal : meta.entry_count());
  state.sort_type = meta.sort_type();
  state.display_type = meta.display_type();
  state.parameters = meta.json_param();
  return state;
}

bool DescribesABoard(bool has_meta, const LeaderboardMeta& meta) {
  // Presence alone is not enough, because an id that was never set reads as 0, and 0 is what marks
  // a board as unprepared.
  return has_meta && meta.leaderboard_id() != 0;
}

VelkLeaderboard::Impl::Impl(std::string name, LeaderboardOutside outside)
    : outside_(std::move(outside)) {
  // Only the name is set, so the id stays 0 and the total -1 until the board is prepared.
  state_.name = std::move(name);
}

// Copies everything under one hold of the lock, so that the name and id a task reads belong
// together even if a find replaces the state meanwhile.
LeaderboardState VelkLeaderboard::Impl::Snapshot() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

// Takes `lock_` itself, and a std::mutex is not recursive, so it must not be called while the lock
// is held.
uint64_t VelkLeaderboard::Impl::leaderboard_id() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_.leaderboard_id;
}

VelkString VelkLeaderboard::Impl::GetLeaderboardName() {
  std::lock_guard<std::mutex> hold(lock_);
  return ToVelkText(state_.name);
}

int32_t VelkLeaderboard::Impl::GetTotalEntriesCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_.total_entries;
}

// Asks for no preparation, as this is the call that brings it. kSuccess means only that the task
// was posted; whether the board exists comes with the LeaderboardReceived event.
VelkResult VelkLeaderboard::Impl::AsyncGetLeaderboard(
    const VelkString& user_data) {
  VELK_LOGF_TRACE("[Leaderboard]AsyncGetLeaderboard, user_data = [%s]",
                  user_data.c_str());
  // The task shares ownership of the implementation, so the game may release the board before the
  // task runs. This requires the object to be held by a shared_ptr, as shared_from_this does.
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, user_data] { self->DoFindLeaderboard(user_data); });
  return kSuccess;
}

VelkResult VelkLeaderboard::Impl::GetLeaderboardParameters(
    LeaderboardParameters* param) {
  if (param == nullptr) return kErrorInvalidParam;
  {
    // The inner block gives the lock back before the error is logged. On an unprepared board
    // `param` keeps what it held.
    std::lock_guard<std::mutex> hold(lock_);
    if (state_.leaderboard_id != 0) {
      param->param = ToVelkText(state_.parameters);
      return kSuccess;
    }
  }
  VELK_LOG_ERROR(
      "[Leaderboard]GetLeaderboardParameters, MUST call AsyncGetLeaderboard "
      "before this call");
  return kErrorLeaderboardNotBePrepared;
}

// Hands the caller a new object that takes the name and id as they are now. Made from an
// unprepared board it is given id 0, and a later find here does not pass the new id on to it.
IVelkLeaderboardEntries* VelkLeaderboard::Impl::CreateLeaderboardEntries() {
  LeaderboardState state = Snapshot();
  return new VelkLeaderboardEntries(
      std::make_shared<VelkLeaderboardEntries::Impl>(
          std::move(state.name), state.leaderboard_id, outside_));
}

VelkResult VelkLeaderboard::Impl::AsyncUploadLeaderboard(
    const UploadLeaderboardParam& param, const VelkString& user_data) {
  // Preparation is checked before the type, so an unprepared board gives the same answer for a
  // wrong type as for a right one. The task reads the id again when it runs.
  if (leaderboard_id() == 0) {
    VELK_LOG_ERROR(
        "[Leaderboard]AsyncUploadLeaderboard, MUST call AsyncGetLeaderboard "
        "before this call");
    return kErrorLeaderboardNotBePrepared;
  }
  if (param.type != kUploadReplace && param.type != kUploadKeepBest) {
    return kErrorInvalidParam;
  }
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, param, user_data] {
    self->DoUploadLeaderboard(param, user_data);
  });
  return kSuccess;
}

// Needs no preparation: before a find it answers kSuccess with a sort type of 0, so the result
// does not tell whether the board is prepared.
VelkResult VelkLeaderboard::Impl::GetLeaderboardSortType(
    EnumVelkLeaderboardSortType* sort_type) {
  if (sort_type == nullptr) return kErrorInvalidParam;
  std::lock_guard<std::mutex> hold(lock_);
  *sort_type = EnumVelkLeaderboardSortType{state_.sort_type};
  return kSuccess;
}

VelkResult VelkLeaderboard::Impl::GetLeaderboardDisplayType(
    EnumVelkLeaderboardDisplayType* display_type) {
  if (display_type == nullptr) return kErrorInvalidParam;
  std::lock_guard<std::mutex> hold(lock_);
  *display_type = EnumVelkLeaderboardDisplayType{state_.display_type};
  return kSuccess;
}

// The id of the space work is not checked here. Even 0 is posted, and the backend's answer
// decides.
VelkResult VelkLeaderboard::Impl::AsyncAttachSpaceWork(
    SpaceWorkID spacework_id, const VelkString& user_data) {
  if (leaderboard_id() == 0) {
    VELK_LOG_ERROR(
        "[Leaderboard]AsyncAttachUGC, MUST call AsyncGetLeaderboard before "
        "this call");
    return kErrorLeaderboardNotBePrepared;
  }
  std::shared_ptr<Impl> self = shared_from_this();
  outside_.post([self, spacework_id, user_data] {
    self->DoAttachUGC(spacework_id, user_data);
  });
  return kSuccess;
}

// Replaces the whole state, name included. The description has to carry an id for the board to
// count as prepared; the result is kSuccess either way.
VelkResult VelkLeaderboard::Impl::SetLeaderboardMeta(
    const LeaderboardMeta& meta) {
  // Converted before the lock is taken, so that only the move runs under it.
  LeaderboardState state = StateOfMeta(meta);
  std::lock_guard<std::mutex> hold(lock_);
  state_ = std::move(state);
  return kSuccess;
}

void VelkLeaderboard::Impl::DoFindLeaderboard(const VelkString& user_data) {
  LeaderboardTask task(outside_);
  const std::string name = Snapshot().name;
  FindLeaderboardRequest request;
  task.Stamp(request.mutable_stamp());
  request.set_game_id(task.game_id());
  request.set_leaderboard_name(name);
  VELK_LOGF_TRACE("[Leaderboard]DoFindLeaderboard stamp[%s]",
                  task.guid().c_str());
  FindLeaderboardResponse response;
  const bool called =
      task.Call("LeaderboardService.FindLeaderboard", request, &response);

  // Only a failed call and a success set `result` below. A refusal, or a reply without a board,
  // leaves the value the event came with, which the tests expect to be kFailure.
  auto* event = NewLeaderboardEvent<velk_event::LeaderboardReceived>(
      task.game_id(), user_data);
  event->leaderboard_name = ToVelkText(name);
  // Stays 1 in the QoS record when the call failed and there is no backend result to report. Once
  // a reply is there, the condition below overwrites it, with 0 for a success.
  uint32_t response_result = 1;
  if (!called) {
    VELK_LOGF_ERROR(
        "[Leaderboard]DoFindLeaderboard, invoke failed[%d], stamp[%s]",
        task.error_code(), task.guid().c_str());
    event->result = kErrorNetworkError;
  } else if ((response_result = response.result()) != 0) {
    VELK_LOGF_ERROR("[Leaderboard]DoFindLeaderboard, rsp failed[%u], stamp[%s]",
                    response_result, task.guid().c_str());
  } else if (!DescribesABoard(response.has_meta(), response.meta())) {
    // A success without a board would leave the game holding an unprepared
    // board it was told exists.
    VELK_LOGF_ERROR(
        "[Leaderboard]DoFindLeaderboard, rsp names no leaderboard, stamp[%s]",
        task.guid().c_str());
  } else {
    LeaderboardState found = StateOfMeta(response.meta());
    {
      std::lock_guard<std::mutex> hold(lock_);
      found.name = state_.name;  // the board keeps the name it was opened by
      state_ = std::move(found);
    }
    event->does_exist = true;
    event->result = kSuccess;
    VELK_LOGF_TRACE("[Leaderboard]DoFindLeaderboard stamp=%s, req=%s, rsp=%s",
                    task.guid().c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
  }
  // Read after the update, so a successful find reports the new id and a failed one the id the
  // board already had, or 0.
  const uint64_t id = leaderboard_id();
  qos::QosRecord record =
      task.QosHead(LeaderboardQosKind::kFind, response_result, event->result);
  // The record holds 32-bit numbers, so the id goes in as two halves: 7001 becomes 7001 and 0.
  record.int_values.insert(record.int_values.end(),
                           {task.elapsed_ms(), Low32(id), High32(id)});
  record.str_values.push_back(name);
  task.Finish(event, record);
}

void VelkLeaderboard::Impl::DoUploadLeaderboard(
    const UploadLeaderboardParam& param, const VelkString& user_data) {
  LeaderboardTask task(outside_);
  // One copy serves the request, the event and the record, so all three speak of the same board
  // even if a find changes the state during the call.
  const LeaderboardState state = Snapshot();
  UploadLeaderboardRequest request;
  task.Stamp(request.mutable_stamp());
  request.set_game_id(task.game_id());
  request.set_leaderboard_id(state.leaderboard_id);
  request.set_src_velk_id(
      CommonInfo::Instance().GetLongValue(common_info_key::kVelkId));
  request.set_upload_type(param.type);
  // Set even when it is 0, so that the field is present in the message.
  request.set_score(param.data.score);
  // The text ends at its first NUL. The rank and space work id in `param.data` are not sent.
  request.set_additional_info(FromVelkText(param.data.additional_infomation));
  VELK_LOGF_TRACE("[Leaderboard]DoUploadLeaderboard req: %s",
                  request.ShortDebugString().c_str());
  UploadLeaderboardResponse response;
  const bool called =
      task.Call("LeaderboardService.UploadLeaderboard", request, &response);

  auto* event = NewLeaderboardEvent<velk_event::LeaderboardUploaded>(
      task.game_id(), user_data);
  event->leaderboard_name = ToVelkText(state.name);
  // Filled in before the outcome is looked at, so the event of a failed upload still tells the
  // game which score it was.
  event->score = param.data.score;
  uint32_t response_result = 1;
  if (!called) {
    VELK_LOGF_ERROR(
        "[Leaderboard]DoUploadLeaderboard, invoke failed[%d], stamp[%s]",
        task.error_code(), task.guid().c_str());
    event->result = kErrorNetworkError;
  } else if ((response_result = response.result()) != 0) {
    VELK_LOGF_ERROR(
        "[Leaderboard]DoUploadLeaderboard, rsp failed[%u], stamp[%s]",
        response_result, task.guid().c_str());
  } else {
    event->result = kSuccess;
    // Taken from a successful reply only; on the other paths the event keeps its start values.
    event->better_score = response.is_better_score();
    event->new_rank = response.new_rank();
    event->old_rank = response.old_rank();
    VELK_LOGF_TRACE("[Leaderboard]DoUploadLeaderboard stamp=%s, req=%s, rsp=%s",
                    task.guid().c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
  }
  qos::QosRecord record =
      task.QosHead(LeaderboardQosKind::kUpload, response_result, event->result);
  // Uses the id the request was sent with, not a fresh read as the find does, since an upload does
  // not change the state.
  record.int_values.insert(record.int_values.end(),
                           {task.elapsed_ms(), Low32(state.leaderboard_id),
                            High32(state.leaderboard_id)});
  task.Finish(event, record);
}

void VelkLeaderboard::Impl::DoAttachUGC(SpaceWorkID spacework_id,
                                        const VelkString& user_data) {
  LeaderboardTask task(outside_);
  // As in the upload, one copy keeps request, event and record on the same id.
  const LeaderboardState state = Snapshot();
  AttachLeaderboardUGCRequest request;
  task.Stamp(request.mutable_stamp());
  request.set_game_id(task.game_id());
  request.set_leaderboard_id(state.leaderboard_id);
  request.set_src_velk_id(
      CommonInfo::Instance().GetLongValue(common_info_key::kVelkId));
  request.set_ugc_id(spacework_id.id);
  VELK_LOGF_TRACE("[Leaderboard]DoAttachUGC stamp[%s]", task.guid().c_str());
  AttachLeaderboardUGCResponse response;
  const bool called =
      task.Call("LeaderboardService.AttachLeaderboardUGC", request, &response);

  auto* event = NewLeaderboardEvent<velk_event::LeaderboardAttachSpaceWork>(
      task.game_id(), user_data);
  event->leaderboard_name = ToVelkText(state.name);
  // Set for failures too, so the game can match the event to the work it tried to attach.
  event->spacework_id = spacework_id;
  uint32_t response_result = 1;
  if (!called) {
    VELK_LOGF_ERROR("[Leaderboard]DoAttachUGC, invoke failed[%d], stamp[%s]",
                    task.error_code(), task.guid().c_str());
    event->result = kErrorNetworkError;
  } else if ((response_result = response.result()) != 0) {
    VELK_LOGF_ERROR("[Leaderboard]DoAttachUGC, rsp failed[%u], stamp[%s]",
                    response_result, task.guid().c_str());
  } else {
    event->result = kSuccess;
    VELK_LOGF_TRACE("[Leaderboard]DoAttachUGC stamp=%s, req=%s, rsp=%s",
                    task.guid().c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
  }
  qos::QosRecord record =
      task.QosHead(LeaderboardQosKind::kAttach, response_result, event->result);
  record.int_values.insert(record.int_values.end(),
                           {task.elapsed_ms(), Low32(state.leaderboard_id),
                            High32(state.leaderboard_id)});
  // Comes last: the record takes its result from the event, which is not touched after this.
  task.Finish(event, record);
}

}  // namespace velk
