// The cross-channel manager: inside the platform client (SDK type 2) the
// browser and popup requests of the overlay components go to a cross channel
// of the client instead of the pipe. The manager keeps the channels by id
// and turns each game-to-platform envelope into a fixed-size record for one.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_MGR_H_

#include <cstdint>
#include <memory>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/cross/cross_channel.h"

namespace velk {

// Callers from any thread (the online-time manager's popups, the game's
// browser calls); the manager's one lock orders them.
class VelkCrossMgr {
 public:
  class Pimpl;

  // Callers build channel ids from the game id this way.
  static uint32_t ChannelIdOfGame(uint64_t game_id) {
    return static_cast<uint32_t>(game_id) + 1700000000u;
  }

  // The process-wide manager, released at process exit.
  static VelkCrossMgr& Instance();
  // A manager of its own with an empty registry.
  VelkCrossMgr();
  // Releases every channel still registered.
  ~VelkCrossMgr();
  VelkCrossMgr(const VelkCrossMgr&) = delete;
  VelkCrossMgr& operator=(const VelkCrossMgr&) = delete;

  // Takes `channel` into the registry under `channel_id`; false (the
  // channel stays the caller's) for id 0, a null channel or an id in use.
  bool RegisterChannel(uint32_t channel_id, ICrossChannel* channel);
  // Takes the channel out and releases it; false when there is none.
  bool UnregisterChannel(uint32_t channel_id);

  bool IsChannelAvailable(uint32_t channel_id);
  // True once the channel took the envelope's record.
  bool ForwardPackageSendFromGame(
      uint32_t channel_id, const velk_game_protocol::VelkGameMessage* message);

  Pimpl* pimpl() const { return pimpl_.get(); }

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_MGR_H_
