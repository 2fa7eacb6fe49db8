// Told by a named pipe when its connection comes up; the named-pipe manager
// is the one implementer.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_PIPE_LISTENER_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_PIPE_LISTENER_H_

#include <cstdint>

namespace velk {

class IVelkPipeListener {
 public:
  // On the host's read thread, or inside a guest's Initialize.
  virtual void OnPipeConnected(uint32_t pipe_id) = 0;

 protected:
  // Held by weak reference only; never deleted through this interface.
  ~IVelkPipeListener() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_PIPE_LISTENER_H_
