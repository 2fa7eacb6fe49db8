// Implemented by SDK modules that take part in the overlay library's traffic
// (the voice helper). Registered with VelkCross, which keeps it alive through
// its shared pointer.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_EVENT_LISTENER_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_EVENT_LISTENER_H_

#include <cstdint>

namespace velk {

// Called on the overlay library's thread, except the immediate OnCrossReady
// of a listener added once the library is ready, which runs on the adder's.
class IVelkCrossEventListener {
 public:
  virtual void OnCrossReady() = 0;
  // The texts are valid only during the call.
  virtual void OnCrossMessage(uint32_t app_id, const char* message_command,
                              const char* message_param) = 0;

 protected:
  ~IVelkCrossEventListener() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_EVENT_LISTENER_H_
