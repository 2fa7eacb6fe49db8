// The dedicated-server launcher: prepares what a game server started by the
// game needs (pipe id, launch record, host pipes, command line) and then plays
// the platform client's part towards it over its pipe.
#ifndef VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_VELK_DEDICATED_SERVER_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_VELK_DEDICATED_SERVER_MGR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {

// Game thread for every operation; the pipe side reaches the implementation
// on a server pipe's read thread when that server connects.
class VelkDedicatedServerMgr {
 public:
  class Pimpl;

  static VelkDedicatedServerMgr& Instance();
  explicit VelkDedicatedServerMgr(std::shared_ptr<Pimpl> pimpl);
  ~VelkDedicatedServerMgr();

  bool Initialize();
  // Writes the server's command line into `out` even when the launch fails.
  VelkResult GetLaunchDedicatedServerParam(uint64_t game_id, VelkString* out);
  void PumpPipes();
  void SetServicePolicy(const std::string& json_param);
  void ForwardPackageSendFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_VELK_DEDICATED_SERVER_MGR_H_
