// What the cross-channel manager requires of a channel of the platform
// client: something that takes a whole record and is released once.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_CHANNEL_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_CHANNEL_H_

#include <cstdint>

namespace velk {

// Called under the manager's lock, from whichever thread forwards.
class ICrossChannel {
 public:
  // Called once, when the manager lets the channel go; the channel frees
  // itself there if it wants to.
  virtual void Release() = 0;
  // 0 when the record was taken, anything else is the channel's failure
  // code. `size` is always the whole record.
  virtual int32_t Send(const uint8_t* data, uint32_t size) = 0;

 protected:
  virtual ~ICrossChannel() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_CHANNEL_H_
