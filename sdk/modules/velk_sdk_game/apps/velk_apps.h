// The apps object: which games of the platform are installed here (the list
// the platform client sends once in the start-up information) and the
// subscribe / wish-play state of a game.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_APPS_VELK_APPS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_APPS_VELK_APPS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/public/velk_apps.h"

namespace velk {

// Reads the installed-games text: the ids of "game_list" (in order) and the
// own branch id ("self_branch_id", 0 when absent). False, with the reason's
// log line, when "game_list" is missing or of the wrong kind. Ids that are not
// integral numbers are logged and left out.
struct InstalledGameInfo {
  std::vector<uint64_t> game_ids;
  uint64_t self_branch_id = 0;
};
bool ParseInstalledGameInfo(const std::string& text, InstalledGameInfo* out);

// Game thread: IsGameInstalled, SetInstalledGameInfo (during the start-up
// handshake; the set does not change after it). Pool thread: the query.
class VelkApps : public IVelkApps {
 public:
  struct Outside {
    std::function<bool()> offline;
    std::function<void(std::function<void()> task)> post;
    // The query-protocol manager's SyncQuerySubscribeWishPlayState.
    std::function<int32_t(uint64_t game_id, bool* subscribed)> query_subscribe;
  };
  static Outside LibraryOutside();

  static VelkApps& Instance();
  explicit VelkApps(Outside outside);
  ~VelkApps() override;

  bool IsGameInstalled(const VelkGameID& game_id) override;
  VelkResult AsyncQuerySubscribeWishPlayState(
      const VelkGameID& game_id, const VelkString& user_data) override;

  void SetInstalledGameInfo(const std::string& text);

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_APPS_VELK_APPS_H_
