// What a space work needs of the rest of the library beyond the user-space
// helper's own seams: the transfer channel (the platform pipe, or the
// in-process download proxy), the pipe manager's listener list, one HTTP
// GET, the high-resolution counter and the cross-process sync lock. The
// library passes the real ones; tests pass their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_listener.h"
#include "sdk/modules/velk_sdk/user_space/user_space_outside.h"

namespace velk {

// One finished GET: `completed` false when the transfer itself failed.
struct SpaceWorkHttpAnswer {
  bool completed = false;
  int32_t status = -1;
  std::string body;
};

// Marks a running sync of one work id across objects and processes; the
// mark goes when the object is destroyed.
class SpaceWorkSyncMark {
 public:
  virtual ~SpaceWorkSyncMark() = default;
};

// Each function may be called from any thread.
struct SpaceWorkOutside {
  UserSpaceOutside base;
  // The platform pipe's id; 0 when there is no platform client.
  std::function<uint32_t()> pipe_id;
  std::function<bool(uint32_t, const velk_game_protocol::VelkGameMessage&)>
      send_package;
  // The download proxy of this process; its answers reach `channel`.
  std::function<bool(const velk_game_protocol::VelkGameMessage&,
                     std::weak_ptr<INamedPipeListener> channel)>
      proxy_package;
  std::function<void(const std::shared_ptr<INamedPipeListener>&)> add_listener;
  std::function<void(const std::shared_ptr<INamedPipeListener>&)>
      remove_listener;
  // GET with a 10 s connect and 30 s overall limit.
  std::function<SpaceWorkHttpAnswer(const std::string& url)> http_get;
  std::function<uint64_t()> counter;
  uint64_t counter_frequency = 1000000000ull;
  // Null when another object or process syncs `name` (or the mark cannot be
  // made).
  std::function<std::unique_ptr<SpaceWorkSyncMark>(const std::string& name)>
      take_sync_mark;
  // Posts onto the one serial queue all metadata updates share.
  std::function<void(std::function<void()>)> post_serial;
  // The folder of the game's executable, for a work without a user-data
  // folder.
  std::function<std::string()> exe_folder;
  // How long a download's channel may stay silent before the sync is
  // ended; 0 turns the watch off.
  uint32_t silent_channel_limit_ms = 120000;

  // The library's own.
  static SpaceWorkOutside Library();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_OUTSIDE_H_
