// The launcher's state and work. The game thread launches, pumps and
// forwards; a server pipe's read thread reports the server's connection.
// `lock_` (the launcher lock) guards `launch_games_` and the service-policy
// text, and nothing is sent
// or added to the pipe manager while it is held: the pump holds the manager's
// pipe-map lock when it reaches us, so a read thread that sent under our lock
// could wait on the pump while the pump waits on us.
#ifndef VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_VELK_DEDICATED_SERVER_MGR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_VELK_DEDICATED_SERVER_MGR_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shared_memory.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_listener.h"

namespace velk {

class AppstoreInfo;
class ICommonInfo;

class VelkDedicatedServerMgr::Pimpl
    : public INamedPipeListener,
      public std::enable_shared_from_this<VelkDedicatedServerMgr::Pimpl> {
 public:
  static constexpr uint32_t kServerPipeIdBase = 1600000000;
  static constexpr uint32_t kServerPipeIdStep = 10000;
  static constexpr uint32_t kPlatformPipeIdBase = 1500000000;
  static constexpr uint32_t kLumoraPlatform = 2;
  // The launch record's and the request's path fields hold 260 units with
  // their terminator.
  static constexpr size_t kInstallPathMaxBytes = 259;
  static constexpr size_t kUserDataPathMaxBytes = 519;

  // What the launcher asks of the rest of the process; tests hand in their
  // own.
  struct Outside {
    std::function<uint32_t()> process_id;
    // 1 inside a game, 2 inside the platform client.
    std::function<int32_t()> sdk_type;
    // Records a server's pipe id with the utilities (platform client only).
    std::function<void(uint32_t)> set_named_pipe_id;
    // Folder of the host executable; false when it cannot be read.
    std::function<bool(std::string*)> exe_directory;
    ICommonInfo* common_info = nullptr;
    AppstoreInfo* credentials = nullptr;
    // Serves a server's download request inside the platform client.
    std::function<void(uint32_t pipe_id,
                       const velk_game_protocol::VelkGameMessage* message)>
        download_proxy;
  };
  static Outside LibraryOutside();

  struct LaunchRequest {
    uint32_t pipe_id = 0;
    uint64_t game_id = 0;
    uint32_t platform_type = kLumoraPlatform;
    std::string install_path;  // UTF-8, at most kInstallPathMaxBytes
  };

  struct LaunchGameInfo {
    uint32_t pipe_id = 0;
    uint64_t game_id = 0;
    platform::SharedMemory shared_memory;
    uint32_t platform_type = kLumoraPlatform;
    std::string install_path;
    bool is_info_sent = false;
    bool is_server_ready = false;
  };

  explicit Pimpl(Outside outside);
  ~Pimpl() override;

  bool Initialize();
  VelkResult GetLaunchDedicatedServerParam(uint64_t game_id, VelkString* out);
  void PumpPipes();
  void SetServicePolicy(const std::string& json_param);
  void ForwardPackageSendFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

  void OnReceiveGamePackage(
      uint32_t pipe_id,
      const velk_game_protocol::VelkGameMessage* message) override;
  void Update(uint32_t pipe_id) override;

  std::string MakeUserDataPath(uint64_t game_id, uint64_t velk_id);

 private:
  bool LaunchGameServer(const LaunchRequest& request);
  bool LaunchDedicatedServer(uint32_t pipe_id);
  bool CreateLaunchServerSharedMemory(LaunchGameInfo* entry);
  bool CreateLaunchServerNamedPipe(uint32_t pipe_id);
  bool SendGameInitializeInfo(uint32_t pipe_id, uint64_t game_id);
  bool FillTicket(uint64_t game_id,
                  velk_game_protocol::VelkGameServerInitializeInfo* info);
  void ReceiveGameServerInitializeResult(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage* message);
  void ForwardPackageSendToPlatform(
      const velk_game_protocol::VelkGameMessage* message);

  Outside outside_;
  std::recursive_mutex lock_;
  bool initialized_ = false;   // game thread
  int32_t sdk_type_ = 0;       // game thread
  uint32_t launch_count_ = 0;  // game thread
  // Under lock_: the information goes out on a read thread.
  std::string service_policy_;
  std::map<uint32_t, LaunchGameInfo> launch_games_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_VELK_DEDICATED_SERVER_MGR_PIMPL_H_
