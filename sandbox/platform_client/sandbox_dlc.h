// The stand-in platform client's DLC side: it runs the library's DLC helper
// in its platform role over a user data folder, as the real client does, and
// answers the game's DLC requests.
//
//   1015  Init with the folder, SetDlcInfoJson with the game's store list
//         (a seeded one, else the list of every game), then
//         SyncDlcInfoToGame; the requesting player becomes the signed-in one
//         and the game's record goes into this process's credential store.
//   1014  122, three 120 and 121; a DLC the store list does not name fails to
//         start (122 with 1). A finished install is marked in the state file
//         and the list is synced again.
//   1018  RemoveDlc for the signed-in player; a refused removal is answered
//         with 129 and 1 at once.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_DLC_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_DLC_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk::sandbox {

// OnMessage runs on the client's reader thread; the helper's removal answers
// come from a task-pool worker, and the events of this process are delivered
// on a pump thread of its own. `mutex_` guards the signed-in ids.
class SandboxDlc : public IVelkEvent {
 public:
  using Send = std::function<bool(const velk_game_protocol::VelkGameMessage&)>;
  using Note = std::function<void(const std::string& event, uint64_t dlc_id,
                                  int result)>;

  // `store_list` answers every game `store_lists` has no list of; empty, an
  // empty list.
  SandboxDlc(std::string user_data_dir, std::string store_list,
             std::map<uint64_t, std::string> store_lists, Send send, Note note);
  ~SandboxDlc();

  // Points the helper at `send_` and starts the event pump.
  void Start();
  void OnMessage(const velk_game_protocol::VelkGameMessage& message);
  void OnVelkEvent(int32_t event_id, EventBase* event) override;

 private:
  void GetDlcList(uint64_t game_id, uint64_t user_id);
  void Install(uint64_t game_id, uint64_t dlc_id);
  void Remove(uint64_t game_id, uint64_t dlc_id);
  void MarkInstalled(uint64_t game_id, uint64_t dlc_id);

  const std::string user_data_dir_;
  const std::string store_list_;
  const std::map<uint64_t, std::string> store_lists_;  // by game
  Send send_;
  Note note_;
  std::mutex mutex_;
  uint64_t velk_id_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_DLC_H_
