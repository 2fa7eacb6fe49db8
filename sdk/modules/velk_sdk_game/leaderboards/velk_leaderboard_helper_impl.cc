/*
 * Makes leaderboard objects, either locally by name or together with a creation request to the
 * backend. A creation returns its board at once and posts a task; the board and the task share one
 * implementation, and through it the backend's description reaches the object the game already
 * holds. The task ends with an event and a QoS record whether or not the creation succeeded.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper_impl.h"

#include <utility>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_task.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_impl.h"

namespace velk {

namespace {

// The game passes plain integers, so any value can arrive. The two ranges differ: 3 is refused as
// a sort type but accepted as a display type.
bool IsSortType(int32_t type) { return type == 1 || type == 2; }
bool IsDisplayType(int32_t type) { return type >= 1 && type <= 3; }

}  // namespace

VelkLeaderboardHelper::Pimpl::Pimpl(LeaderboardOutside outside)
    : outside_(std::move(outside)) {}

// Builds a new implementation on each call, so two boards opened under one name do not share their
// state.
std::shared_ptr<VelkLeaderboard::Impl> VelkLeaderboardHelper::Pimpl::NewBoard(
    const VelkString& leaderboard_name) const {
  return std::make_shared<VelkLeaderboard::Impl>(FromVelkText(leaderboard_name),
                                                 outside_);
}

IVelkLeaderboard* VelkLeaderboardHelper::Pimpl::OpenLeaderboard(
    const VelkString& leaderboard_name) {
  if (outside_.offline()) return nullptr;
  return new VelkLeaderboard(NewBoard(leaderboard_name));
}

IVelkLeaderboard* VelkLeaderboardHelper::Pimpl::AsyncCreateLeaderboard(
    const VelkString& leaderboard_name, int32_t sort_type, int32_t display_type,
    const VelkString& user_data, VelkResult* result) {
  VELK_LOGF_TRACE(
      "[Leaderboard]AsyncCreateLeaderboard, leaderboard_name = [%s]",
      leaderboard_name.c_str());
  VelkResult answer = kSuccess;
  IVelkLeaderboard* board = nullptr;
  // Checked before the types, so offline mode is the answer even when the types are wrong as well.
  if (outside_.offline()) {
    answer = static_cast<VelkResult>(kResultOfflineMode);
  } else if (!IsSortType(sort_type) || !IsDisplayType(display_type)) {
    answer = kErrorInvalidParam;
  } else {
    CreateLeaderboardOptions options;
    options.leaderboard_name = leaderboard_name;
    options.sort_type = sort_type;
    options.display_type = display_type;
    options.user_data = user_data;
    // Held by both the options and the board below, so the task can still fill it in after the
    // game has released the board.
    options.leaderboard = NewBoard(leaderboard_name);
    board = new VelkLeaderboard(options.leaderboard);
    // Keeps this implementation alive until the task has run. The options are copied into the
    // task, as the local ones end with this block.
    std::shared_ptr<Pimpl> self = shared_from_this();
    outside_.post([self, options] { self->DoCreateLeaderboard(options); });
  }
  // The caller may pass null if it does not want the reason. A null board always comes with an
  // answer other than success.
  if (result != nullptr) *result = answer;
  return board;
}

void VelkLeaderboardHelper::Pimpl::DoCreateLeaderboard(
    const CreateLeaderboardOptions& options) {
  LeaderboardTask task(outside_);
  const std::string name = FromVelkText(options.leaderboard_name);
  CreateLeaderboardRequest request;
  task.Stamp(request.mutable_stamp());
  request.set_game_id(task.game_id());
  request.set_leaderboard_name(name);
  request.mutable_meta()->set_sort_type(options.sort_type);
  request.mutable_meta()->set_display_type(options.display_type);
  VELK_LOGF_TRACE("[Leaderboard]DoCreateLeaderboard stamp[%s]",
                  task.guid().c_str());
  CreateLeaderboardResponse response;
  const bool called =
      task.Call("LeaderboardService.CreateLeaderboard", request, &response);

  auto* event = NewLeaderboardEvent<velk_event::LeaderboardCreated>(
      task.game_id(), options.user_data);
  event->leaderboard_name = ToVelkText(name);
  // Stays 1 when the call itself fails, so the record cannot be mistaken for the backend's
  // success, which is 0.
  uint32_t response_result = 1;
  uint64_t created_id = 0;
  if (!called) {
    VELK_LOGF_ERROR(
        "[Leaderboard]DoCreateLeaderboard, invoke failed[%d], req[%s]",
        task.error_code(), request.ShortDebugString().c_str());
    event->result = kErrorNetworkError;
  } else if ((response_result = response.result()) != 0) {
    // Only a taken name has its own result here; other refusals leave the event with the result it
    // was made with, and the backend's code goes to the log and the record.
    if (response_result == kBackendLeaderboardNameTaken) {
      event->result = kErrorLeaderboardNameTaken;
    }
    VELK_LOGF_ERROR(
        "[Leaderboard]DoCreateLeaderboard, rsp failed[%u], stamp[%s]",
        response_result, task.guid().c_str());
  } else if (!DescribesABoard(response.has_meta(), response.meta())) {
    // Reported as created, the board would still refuse every use.
    VELK_LOGF_ERROR(
        "[Leaderboard]DoCreateLeaderboard, rsp names no leaderboard, "
        "stamp[%s]",
        task.guid().c_str());
  } else {
    // Filled in before the event is handed to Finish, so a game reacting to the event finds the
    // description already in its board.
    options.leaderboard->SetLeaderboardMeta(response.meta());
    created_id = response.meta().leaderboard_id();
    event->result = kSuccess;
    VELK_LOGF_TRACE("[Leaderboard]DoCreateLeaderboard req=%s, rsp=%s",
                    request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
  }
  // Copies the event's result into the record, so the result must be final by this point.
  qos::QosRecord record =
      task.QosHead(LeaderboardQosKind::kCreate, response_result, event->result);
  // The id is recorded as two 32-bit halves, both 0 unless the board was created.
  record.int_values.insert(
      record.int_values.end(),
      {task.elapsed_ms(), Low32(created_id), High32(created_id)});
  record.str_values.push_back(name);
  task.Finish(event, record);
}

}  // namespace velk
