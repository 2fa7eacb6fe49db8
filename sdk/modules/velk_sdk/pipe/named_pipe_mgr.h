// The process's named pipes, one per pipe id: the only way the library sends
// to and receives from the platform client and its dedicated servers.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_NAMED_PIPE_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_NAMED_PIPE_MGR_H_

#include <chrono>
#include <cstdint>
#include <memory>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_listener.h"

namespace velk {

// Callers: the game thread for the pump, Initialize, WaitAllDataSendCompleted
// and Finalize; SendPackage and IsPipeAvailable from any thread. Lock order:
// pipe-map lock, then listener lock, then a pipe's own locks.
class NamedPipeMgr {
 public:
  static NamedPipeMgr& Instance();

  bool Initialize();
  void AddListener(const std::shared_ptr<INamedPipeListener>& listener);
  void RemoveListener(const std::shared_ptr<INamedPipeListener>& listener);
  // The side follows the SDK type: host inside the platform client, guest
  // inside a game.
  bool AddPipe(uint32_t pipe_id);
  // Always the host side, whatever `role` says (the dedicated-server
  // launcher's form).
  bool AddPipe(uint32_t pipe_id, uint32_t role);
  bool SendPackage(uint32_t pipe_id,
                   const velk_game_protocol::VelkGameMessage* message);
  bool IsPipeAvailable(uint32_t pipe_id);
  // The pump: at most 10 messages per pipe, pipes in ascending id.
  void ReceivePipePkg();
  // Waits until pipe `pipe_id` holds a received package or `deadline`
  // passes; true when one is waiting (false at once for an unknown pipe).
  bool WaitForReceivedData(uint32_t pipe_id,
                           std::chrono::steady_clock::time_point deadline);
  // True when every pipe wrote every package it took.
  bool WaitAllDataSendCompleted();
  void Finalize();

  // The role AddPipe(pipe_id) gives its pipes (1 in a game, 2 inside the
  // platform client); set at start-up from the SDK type.
  void SetSdkType(uint32_t sdk_type);

  class Pimpl;

 private:
  NamedPipeMgr();
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_NAMED_PIPE_MGR_H_
