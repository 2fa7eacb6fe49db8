/// \file
/// Floating-window records and events: where the platform's windows open over
/// the game, and the platform's answer when one was shown or hidden. Both SDK
/// libraries and the game declare these alike: members in this order, defaults
/// as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"

namespace velk {

struct VelkWindowLayout {
  int32_t x_margin = 0;
  int32_t y_margin = 0;
  int32_t position_type = 1;
};

struct VelkStoreOptions {
  int32_t store_type = 1;
  int32_t window_margin_top = 100;
  int32_t window_margin_left = 100;
};

namespace velk_event {

class ShowFloatingWindowResult
    : public VelkEvent<kVelkEventShowFloatingWindow> {
 public:
  /// A failure until the answer fills it.
  ShowFloatingWindowResult() { this->result = kFailure; }

  bool is_show = false;
  int32_t window_type = 0;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_TYPES_H_
