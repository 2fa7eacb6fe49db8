// The SDK's binding to the platform's overlay library: loads it from the
// platform client's folder at start-up, sends short (application id, command,
// parameter) messages through it and passes its ready notice and incoming
// messages on to the SDK modules that listen.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_H_

#include <cstdint>
#include <memory>

#include "sdk/modules/velk_sdk/cross/velk_cross_event_listener.h"

namespace velk {

class VelkSDKQOSFriends;

// Initialize and Finalize run on the game thread; senders and listener
// registration may come from any thread; the library calls back on its own.
class VelkCross {
 public:
  // Results of SendMessageToCross.
  static constexpr uint32_t kSent = 0;
  static constexpr uint32_t kNothingSent = 1;
  static constexpr uint32_t kInvalidParam = 2;
  static constexpr uint32_t kNoHelper = 12002;
  // Codes of the QoS request {1000, code, error} that Initialize files.
  static constexpr uint32_t kQosCrossType = 1000;
  static constexpr uint32_t kCodeNotNeeded = 12001;
  static constexpr uint32_t kCodeLoadFailed = 12002;
  static constexpr uint32_t kCodeHelperFailed = 12003;

  class Pimpl;

  // The process-wide binding, filing its QoS through the process dispatcher.
  static VelkCross& GetInstance();
  // A binding of its own that files QoS through `qos` (kept, not owned).
  explicit VelkCross(const VelkSDKQOSFriends* qos);
  // Releases the listener list only: the library stays as Finalize left it.
  ~VelkCross();
  VelkCross(const VelkCross&) = delete;
  VelkCross& operator=(const VelkCross&) = delete;

  // Loads the library unless the cross flag (32-bit key 1000) is 2; true
  // once its helper is initialised.
  bool Initialize();
  // Hands the helper back and unloads the library; waits for the sends in
  // flight, and later sends answer kNoHelper.
  void Finalize();
  // kSent, kNothingSent (the library's count, 0 or less, is in `*sent_len`),
  // kInvalidParam for a null text or `sent_len`, kNoHelper.
  uint32_t SendMessageToCross(uint32_t app_id, const char* message_command,
                              const char* message_param, int32_t* sent_len);
  // Once the library is ready an added listener hears OnCrossReady at once.
  // A listener added twice hears everything twice; one removal removes it
  // wholly.
  void AddCrossEventListener(std::shared_ptr<IVelkCrossEventListener> listener);
  void RemoveCrossEventListener(
      const std::shared_ptr<IVelkCrossEventListener>& listener);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_H_
