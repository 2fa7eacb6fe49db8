// Receives what the named-pipe manager pumps: platform commands, game
// commands and the connection of a pipe. Every operation does nothing unless
// overridden.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_NAMED_PIPE_LISTENER_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_NAMED_PIPE_LISTENER_H_

#include <cstdint>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {

class INamedPipeListener {
 public:
  virtual ~INamedPipeListener() = default;
  // On the game thread, for `cmd` 100 to 997. The message belongs to the
  // manager and is gone after the call; copy what you keep.
  virtual void OnReceivePlatformPackage(
      uint32_t /*pipe_id*/,
      const velk_game_protocol::VelkGameMessage* /*message*/) {}
  // On the game thread, for `cmd` 1000 to 9998.
  virtual void OnReceiveGamePackage(
      uint32_t /*pipe_id*/,
      const velk_game_protocol::VelkGameMessage* /*message*/) {}
  // The pipe connected: on a host pipe's read thread, or inside AddPipe for
  // a guest pipe.
  virtual void Update(uint32_t /*pipe_id*/) {}
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_NAMED_PIPE_LISTENER_H_
