/*
 * Sends a game's heartbeats to the backend and hands the QoS records kept at quit to the platform
 * client. A successful reply supplies the start time that later beats carry and, once, the
 * interval; that wakes TickHeartBeat, which from then on posts a Regular beat whenever the
 * interval has passed. Play-time slices are taken for each request and afterwards either settled
 * or given back, depending on the outcome. At quit, records go out in packages over the pipe and
 * are confirmed to QoS only after the writes have finished. Everything external is reached through
 * `outside_`.
 */
#include "sdk/modules/velk_sdk_game/heartbeat/velk_heartbeat.h"

#include <chrono>
#include <condition_variable>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/shutdown_deadline.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/game/velk_game.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/online_message.pb.h"
#include "velk/share/proto/velk_client_error_code.pb.h"

namespace velk {

// Each function looks its singleton up when it is called, so building the Outside touches none of
// them.
VelkHeartbeat::Outside VelkHeartbeat::LibraryOutside() {
  Outside outside;
  outside.invoke = [](const std::string& method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response,
                      int* client_error, int* server_error) {
    return service::Invoke(method, request, response, client_error,
                           server_error);
  };
  outside.post = [](std::function<void()> task) {
    AsyncPostTask(std::move(task), nullptr);
  };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.take_counting = [] {
    return VelkGame::Instance().TakeCountingTime();
  };
  outside.give_back_counting =
      [](const std::vector<GameTimeCountingSlice>& slices) {
        VelkGame::Instance().GiveBackCountingTime(slices);
      };
  outside.settle_counting =
      [](const std::vector<GameTimeCountingSlice>& slices) {
        VelkGame::Instance().SettleCountingTime(slices);
      };
  outside.copy_qos_kept_at_quit = [] {
    QosRecords kept;
    qos::Qos::GetInstance()->CopyQosKeptAtQuit(&kept);
    return kept;
  };
  outside.send = [](uint32_t pipe_id,
                    const velk_game_protocol::VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  outside.report_list_of_qos = [](const QosRecords& records) {
    qos::Qos::GetInstance()->ReportListOfQos(records);
  };
  outside.wait_written = [] {
    return NamedPipeMgr::Instance().WaitAllDataSendCompleted();
  };
  outside.confirm_qos_delivered = [](const QosRecords& records) {
    qos::Qos::GetInstance()->ConfirmQosKeptDelivered(records);
  };
  return outside;
}

VelkHeartbeat::VelkHeartbeat(uint64_t game_id, Outside outside)
    : game_id_(game_id), outside_(std::move(outside)) {}

// Locked because a pool worker writes the value. It is 0 until the first successful reply.
uint32_t VelkHeartbeat::start_time() const {
  std::lock_guard<std::mutex> lock(lock_);
  return heartbeat_start_time_;
}

uint64_t VelkHeartbeat::interval_seconds() const {
  std::lock_guard<std::mutex> lock(lock_);
  return heartbeat_interval_;
}

// The object must already be owned by a shared_ptr, or shared_from_this() has nothing to share.
// Type and start time are fixed at posting, so a reply arriving before the task runs does not
// change them.
void VelkHeartbeat::Post(uint32_t type, uint32_t start_time) {
  // The task holds the object, so a heartbeat still waiting for its reply
  // at unload finds it alive.
  std::shared_ptr<VelkHeartbeat> self = shared_from_this();
  outside_.post(
      [self, type, start_time] { self->DoHeartBeat(type, start_time); });
}

void VelkHeartbeat::PostBegin() { Post(kBegin, 0); }

void VelkHeartbeat::PostEnd() {
  // VelkFinalize stops the task pool right after this, and a stopping pool
  // drops the tasks no worker has taken yet: without the wait the End
  // heartbeat, and the play time it carries, would mostly be lost.
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the task because the wait can time out first; a task that finishes late still has
  // a valid mutex and condition variable to signal.
  auto done = std::make_shared<Done>();
  std::shared_ptr<VelkHeartbeat> self = shared_from_this();
  const uint32_t start = start_time();
  outside_.post([self, start, done] {
    // The result is ignored: a failed End beat ends the wait just as a successful one does.
    self->DoHeartBeat(kEnd, start);
    std::lock_guard<std::mutex> hold(done->lock);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> hold(done->lock);
  // The predicate covers a task that finished before the wait began, as well as spurious wake-ups.
  // If the task never runs, the time limit ends the wait.
  done->cv.wait_for(
      hold, std::chrono::milliseconds(ShutdownDeadline::Limit(kEndWaitMs)),
      [&done] { return done->done; });
}

// With an interval of 60 s, a first tick at 1,000 ms only sets the base and the due time 61,001.
// The tick at 61,001 posts a beat and sets 121,002.
void VelkHeartbeat::TickHeartBeat(uint64_t now_ms) {
  if (!next_tick_.IsDue(now_ms)) return;
  uint32_t start = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Sleeps until a reply brings an interval. Testing and setting under the lock keeps kNever
    // from overwriting the wake-up that DoHeartBeat sets under the same lock.
    if (heartbeat_interval_ == 0) {
      next_tick_.Set(frame_work::DueTime::kNever);
      return;
    }
    // Counts the first interval from this tick. With the base left at 0, a beat could go out at
    // once, right after Begin.
    if (!last_beat_set_) {
      last_beat_set_ = true;
      last_beat_ms_ = now_ms;
    }
    const uint64_t next_beat_ms = last_beat_ms_ + heartbeat_interval_ * 1000;
    // A beat needs `now_ms` to be past the mark, not on it, which is why the due times carry the
    // extra 1.
    if (next_beat_ms >= now_ms) {
      next_tick_.Set(next_beat_ms + 1);
      return;
    }
    // The new base is now, not the missed mark, so a long stall costs one beat and no burst: with
    // the example above, a tick at 200,000 sends one and the next is due at 260,001.
    last_beat_ms_ = now_ms;
    next_tick_.Set(now_ms + heartbeat_interval_ * 1000 + 1);
    // The base has already moved, so an offline beat is skipped and the next try comes a full
    // interval later. No counters have been taken yet, so none need giving back.
    if (outside_.offline()) return;
    start = heartbeat_start_time_;
  }
  // Posted after the lock is released, since DoHeartBeat takes the same non-recursive mutex and a
  // `post` that ran its task at once would deadlock.
  Post(kRegular, start);
}

bool VelkHeartbeat::DoHeartBeat(uint32_t type, uint32_t start_time) {
  VELK_LOGF_TRACE("[VelkGameMediator]DoHeartBeat, type = [%u], feature = [%u]",
                  type, start_time);
  // Leaves before any counters are taken; after that point every path must reach the settle or
  // give-back at the end.
  if (game_id_ == 0) {
    VELK_LOG_ERROR("[VelkGameMediator]DoHeartBeat, game_id_ error!");
    return false;
  }
  HeartbeatRequest request;
  const std::string guid = service::StampNewSession(request.mutable_stamp());
  request.set_gameid(game_id_);
  request.set_velkid(
      CommonInfo::Instance().GetLongValue(common_info_key::kVelkId));
  request.set_heartbeat_type(static_cast<HeartbeatType>(type));
  request.set_start_time(start_time);

  std::vector<GameTimeCountingSlice> slices = outside_.take_counting();
  for (const GameTimeCountingSlice& slice : slices) {
    PlayGameCountingTime* entry = request.add_counting_info_list();
    entry->set_counting_key(slice.counting_key);
    // Whole seconds only, rounded down: a slice of 1,999 ms is sent as 1. The slices passed on at
    // the end still hold milliseconds.
    entry->set_play_duration_seconds(
        static_cast<uint32_t>(slice.taken_ms / 1000));
    VELK_LOGF_TRACE(
        "[VelkGameMediator]DoHeartBeat, counting_key:%s,"
        "play_duration_seconds:%d",
        slice.counting_key.c_str(),
        static_cast<int>(entry->play_duration_seconds()));
  }
  {
    // The stamp may carry credentials; the log never sees it.
    HeartbeatRequest shown = request;
    shown.clear_stamp();
    VELK_LOGF_TRACE("[VelkGameMediator]DoHeartBeat, req = %s",
                    shown.ShortDebugString().c_str());
  }

  HeartbeatResponse response;
  int client_error = 0;
  int server_error = 0;
  bool ok = outside_.invoke("OnlineServer.Heartbeat", request, &response,
                            &client_error, &server_error);
  {
    HeartbeatResponse shown = response;
    shown.clear_stamp();
    VELK_LOGF_TRACE("[VelkGameMediator]DoHeartBeat, rsp = %s",
                    shown.ShortDebugString().c_str());
  }
  // When both codes are set, the server's is the one logged and tested.
  const int error = server_error != 0 ? server_error : client_error;
  if (!ok && error == client::VELK_ERROR_CLIENT_CLIENT_IN_OFFLINE_MODE) {
    // The platform went offline between the schedule and this pool task;
    // the refused beat is expected and its counters come back below.
    VELK_LOG_TRACE("[VelkGameMediator]DoHeartBeat, skipped while offline");
  } else if (!ok) {
    VELK_LOGF_ERROR("[VelkGameMediator]DoHeartBeat, invoke failed: %d", error);
  } else if (!response.has_result()) {
    VELK_LOG_ERROR("[VelkGameMediator]DoHeartBeat, result invalid");
    // The call itself went through, but without a usable result the beat counts as failed, so its
    // play time is given back. A non-zero result is treated likewise.
    ok = false;
  } else if (response.result() != 0) {
    VELK_LOGF_ERROR("[VelkGameMediator]DoHeartBeat, result = %d",
                    static_cast<int>(response.result()));
    ok = false;
  } else {
    std::lock_guard<std::mutex> lock(lock_);
    heartbeat_start_time_ = response.start_time();
    // The interval is taken only while it is still 0; later replies cannot change it. If this
    // reply also gives 0, the next tick goes back to sleep and the launch time stays unset,
    // leaving a later success to supply both.
    if (heartbeat_interval_ == 0) {
      heartbeat_interval_ = response.heartbeat_interval();
      // The scheduler wakes with the next frame to start counting.
      next_tick_.Set(0);
      if (heartbeat_interval_ != 0) {
        CommonInfo::Instance().SetIntValue(
            common_info_key::kLaunchTime,
            static_cast<int32_t>(heartbeat_start_time_));
      }
    }
    VELK_LOG_TRACE("[VelkGameMediator]DoHeartBeat, success");
  }
  if (ok) {
    outside_.settle_counting(slices);
  } else {
    outside_.give_back_counting(slices);
  }
  return ok;
}

// With 23 records the packages hold 10, 10 and 3. If the second is refused, `queued` gets the
// first ten, and the other thirteen go to QoS for its own report.
bool VelkHeartbeat::SendQosAtQuitToPlatform(uint32_t pipe_id,
                                            QosRecords* queued) {
  VELK_LOGF_TRACE("[VelkGameMediator]SendQosAtQuitToPlatform, pipe_id = [%u]",
                  pipe_id);
  QosRecords pending = outside_.copy_qos_kept_at_quit();
  VELK_LOGF_TRACE("[VelkGameMediator]SendQosAtQuitToPlatform, size = [%u]",
                  static_cast<uint32_t>(pending.size()));
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_QOS_FOR_GAME);
  auto* qos = message.mutable_send_qos_to_platform();
  QosRecords sent;
  QosRecords taken;
  size_t next = 0;
  // `from` is the index just past the refused package, so `sent` and the rest do not overlap and
  // together cover every record not taken, in order.
  auto report_locally = [&](size_t from) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]SendQosAtQuitToPlatform, send pipe data failed, "
        "qos reported locally");
    outside_.report_list_of_qos(sent);
    QosRecords rest(pending.begin() + from, pending.end());
    if (!rest.empty()) outside_.report_list_of_qos(rest);
  };
  while (next < pending.size()) {
    auto* info = qos->add_qos_info();
    info->set_qos_id(static_cast<uint32_t>(pending[next].qos_id));
    info->set_data(pending[next].text);
    sent.push_back(pending[next]);
    ++next;
    if (static_cast<size_t>(qos->qos_info_size()) < kQosPerPackage) continue;
    if (!outside_.send(pipe_id, message)) {
      report_locally(next);
      if (queued != nullptr) *queued = std::move(taken);
      return false;
    }
    // The message is reused: only its list is emptied, the command stays set.
    qos->clear_qos_info();
    taken.insert(taken.end(), sent.begin(), sent.end());
    sent.clear();
    VELK_LOG_TRACE(
        "[VelkGameMediator]SendQosAtQuitToPlatform, send package success");
  }
  bool ok = true;
  // The last, partly filled package. Nothing is left here for 20 records or for none, and the
  // answer is then true; on a refusal `next` is already at the end, so only `sent` is reported.
  if (qos->qos_info_size() > 0) {
    if (outside_.send(pipe_id, message)) {
      taken.insert(taken.end(), sent.begin(), sent.end());
    } else {
      report_locally(next);
      ok = false;
    }
  }
  if (queued != nullptr) *queued = std::move(taken);
  return ok;
}

bool VelkHeartbeat::DeliverQosAtQuit(uint32_t pipe_id) {
  QosRecords queued;
  // On a refusal even the packages that were taken stay unconfirmed, so QoS keeps those records
  // too.
  if (!SendQosAtQuitToPlatform(pipe_id, &queued)) return false;
  if (!outside_.wait_written()) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]DeliverQosAtQuit, pipe writes unfinished, [%u] "
        "qos left to be posted",
        static_cast<uint32_t>(queued.size()));
    return false;
  }
  // Must follow the wait: a package the pipe took may still be unwritten, and confirming it
  // earlier could lose its records.
  outside_.confirm_qos_delivered(queued);
  return true;
}

}  // namespace velk
