/// \file
/// The events of the platform's purchase window for orders the game placed
/// itself (not through the in-game purchase module).
#ifndef VELK_SDK_PUBLIC_VELK_STORE_WINDOW_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_STORE_WINDOW_EVENTS_H_

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk::velk_event {

class VelkInGameStorePurchasePayWindowDisplayed
    : public VelkEvent<kVelkEventInGameStorePurchasePayWindowDisplayed> {
 public:
  /// A failure until the answer fills it.
  VelkInGameStorePurchasePayWindowDisplayed() { this->result = kFailure; }

  VelkString order_id;
};

class VelkInGameStorePurchasePayWindowClosed
    : public VelkEvent<kVelkEventInGameStorePurchasePayWindowClosed> {
 public:
  /// A failure until the answer fills it.
  VelkInGameStorePurchasePayWindowClosed() { this->result = kFailure; }

  VelkString order_id;
};

class VelkInGameStorePurchaseResult
    : public VelkEvent<kVelkEventInGameStorePurchasePaymentResult> {
 public:
  VelkInGameStorePurchaseResult() {
    this->result = kErrorInGameStorePurchasePaymentFailure;
  }

  VelkString order_id;
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_STORE_WINDOW_EVENTS_H_
