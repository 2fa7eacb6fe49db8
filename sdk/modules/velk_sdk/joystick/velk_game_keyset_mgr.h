// The key sets of the running game's controllers and the platform client's
// joystick-configuration answer (command 157), which pauses or resumes key
// events and has the key-set file read again.
#ifndef VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEYSET_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEYSET_MGR_H_

#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/joystick/velk_game_key_set.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}

// Game thread only (command 157 arrives from VelkFireEvents); no lock.
class VelkGameKeySetMgr {
 public:
  static VelkGameKeySetMgr& Instance();

  VelkGameKeySetMgr();
  ~VelkGameKeySetMgr();
  VelkGameKeySetMgr(const VelkGameKeySetMgr&) = delete;
  VelkGameKeySetMgr& operator=(const VelkGameKeySetMgr&) = delete;

  // Command 157. 0 for a null package and for one that was applied, 1 for
  // one of another game or player.
  int ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* package);
  // Remembers `path` and loads the file into the tables; every outcome is
  // in the log.
  void ParseKeySetFile(const std::u16string& path);
  void ReloadKeySetFile();

  // The key sets read so far for `game_id`.
  VelkGameSimulatorKeySets KeySetsOfGame(uint64_t game_id) const;

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_KEYSET_MGR_H_
