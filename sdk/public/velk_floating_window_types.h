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

/// Where a notify window opens (IVelkFloatingWindow::SetNotifyWindowPosition).
struct VelkWindowLayout {
  int32_t x_margin = 0;       ///< pixels from the corner, across
  int32_t y_margin = 0;       ///< pixels from the corner, down
  int32_t position_type = 1;  ///< the corner, an EnumVelkNotifyWindowPosition
};

/// How the store window opens (IVelkFloatingWindow::AsyncShowStoreWindow).
struct VelkStoreOptions {
  int32_t store_type = 1;            ///< an EnumVelkStoreType
  int32_t window_margin_top = 100;   ///< pixels from the top edge
  int32_t window_margin_left = 100;  ///< pixels from the left edge
};

namespace velk_event {

/// Event 14000, the answer of IVelkFloatingWindow::AsyncShowVelkFloatingWindow
/// and AsyncShowStoreWindow (a store window's creation and close carry
/// window type 14). The library owns it; it lives until the handler returns.
class ShowFloatingWindowResult
    : public VelkEvent<kVelkEventShowFloatingWindow> {
 public:
  /// A failure until the answer fills it.
  ShowFloatingWindowResult() { this->result = kFailure; }

  bool is_show = false;     ///< shown (true) or closed
  int32_t window_type = 0;  ///< an EnumVelkWindowType
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FLOATING_WINDOW_TYPES_H_
