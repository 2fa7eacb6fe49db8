// The online heartbeat of a running game: Begin at start-up, Regular at the
// interval the backend gives, End at shut-down, each carrying the play time
// of the game's counters; and the at-quit QoS records handed to the platform.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_HEARTBEAT_VELK_HEARTBEAT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_HEARTBEAT_VELK_HEARTBEAT_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/frame_work.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/game/game_time_counting.h"

namespace velk {

// TickHeartBeat and the posting run on the game thread, DoHeartBeat on a pool
// worker. `lock_` guards the start time, the interval and the last-beat
// time; it is never held during the backend call.
class VelkHeartbeat : public std::enable_shared_from_this<VelkHeartbeat> {
 public:
  static constexpr uint32_t kBegin = 1;
  static constexpr uint32_t kRegular = 2;
  static constexpr uint32_t kEnd = 3;
  static constexpr size_t kQosPerPackage = 10;
  // How long PostEnd waits for the End heartbeat to be done.
  static constexpr uint32_t kEndWaitMs = 5000;

  using QosRecords = std::vector<qos::QosKeptReport>;

  // What the heartbeat reaches outside itself.
  struct Outside {
    std::function<bool(const std::string& method,
                       const google::protobuf::MessageLite& request,
                       google::protobuf::MessageLite* response,
                       int* client_error, int* server_error)>
        invoke;
    std::function<void(std::function<void()> task)> post;
    std::function<bool()> offline;
    // The game's play-time counters.
    std::function<std::vector<GameTimeCountingSlice>()> take_counting;
    std::function<void(const std::vector<GameTimeCountingSlice>&)>
        give_back_counting;
    std::function<void(const std::vector<GameTimeCountingSlice>&)>
        settle_counting;
    // The records QoS kept since its at-quit state, the pipe, and QoS's own
    // report for what the pipe did not take.
    std::function<QosRecords()> copy_qos_kept_at_quit;
    std::function<bool(uint32_t pipe_id,
                       const velk_game_protocol::VelkGameMessage& message)>
        send;
    std::function<void(const QosRecords&)> report_list_of_qos;
    // Waits for the pipes' queued writes; true when all were written.
    std::function<bool()> wait_written;
    // Tells QoS which kept records the platform client now has.
    std::function<void(const QosRecords&)> confirm_qos_delivered;
  };
  // The library's own: service channel, task pool, game object, pipes and
  // the QoS facade.
  static Outside LibraryOutside();

  VelkHeartbeat(uint64_t game_id, Outside outside);

  // Posts a heartbeat task; Begin carries 0, Regular and End the start time
  // of the latest successful reply. PostEnd returns once the End heartbeat
  // is done, or after kEndWaitMs.
  void PostBegin();
  void PostEnd();
  // The scheduler, once a frame with the frame clock.
  void TickHeartBeat(uint64_t now_ms);
  // When TickHeartBeat next has something to do; read without the lock.
  const frame_work::DueTime& tick_due() const { return next_tick_; }
  // The task body; true when the backend took the heartbeat.
  bool DoHeartBeat(uint32_t type, uint32_t start_time);

  // Hands the records QoS kept at quit to the platform client, at most
  // kQosPerPackage a message. `queued` (may be null) receives the records
  // of the messages the pipe took: queued, not yet known to be written, so
  // not yet delivered. Records of a message the pipe refused, and all after
  // it, go back to QoS to be posted; the answer is then false.
  bool SendQosAtQuitToPlatform(uint32_t pipe_id, QosRecords* queued = nullptr);
  // The whole hand-over at quit: sends, and when every message was taken
  // waits for the writes; only records known to be written count as
  // delivered. Whatever does not is left to QoS, which posts it at its stop,
  // so a record may reach the backend twice but is never lost. True when
  // everything went over the pipe.
  bool DeliverQosAtQuit(uint32_t pipe_id);

  uint32_t start_time() const;
  uint64_t interval_seconds() const;

 private:
  void Post(uint32_t type, uint32_t start_time);

  const uint64_t game_id_;
  Outside outside_;
  mutable std::mutex lock_;
  uint32_t heartbeat_start_time_ = 0;
  uint64_t heartbeat_interval_ = 0;
  bool last_beat_set_ = false;
  uint64_t last_beat_ms_ = 0;
  // The frame from which TickHeartBeat has something to do: never before
  // the backend gave an interval, then the next beat. Set under `lock_`.
  frame_work::DueTime next_tick_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_HEARTBEAT_VELK_HEARTBEAT_H_
