/// \file
/// The events of the platform's purchase window for orders the game placed
/// itself (not through the in-game purchase module).
#ifndef VELK_SDK_PUBLIC_VELK_STORE_WINDOW_EVENTS_H_
#define VELK_SDK_PUBLIC_VELK_STORE_WINDOW_EVENTS_H_

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk::velk_event {

/// Event 9501, raised by the platform client: the purchase window of an
/// order opened (IVelkInGamePurchase::AsyncPurchaseProducts). The library owns
/// it; it lives until the handler returns.
class VelkInGameStorePurchasePayWindowDisplayed
    : public VelkEvent<kVelkEventInGameStorePurchasePayWindowDisplayed> {
 public:
  /// A failure until the answer fills it.
  VelkInGameStorePurchasePayWindowDisplayed() { this->result = kFailure; }

  VelkString order_id;  ///< the order
};

/// Event 9502, raised by the platform client: the purchase window of an
/// order closed. The library owns it; it lives until the handler returns.
class VelkInGameStorePurchasePayWindowClosed
    : public VelkEvent<kVelkEventInGameStorePurchasePayWindowClosed> {
 public:
  /// A failure until the answer fills it.
  VelkInGameStorePurchasePayWindowClosed() { this->result = kFailure; }

  VelkString order_id;  ///< the order
};

/// Event 9503, raised by the platform client: the payment of an order ended.
/// The library owns it; it lives until the handler returns.
class VelkInGameStorePurchaseResult
    : public VelkEvent<kVelkEventInGameStorePurchasePaymentResult> {
 public:
  /// A payment failure until the answer fills it.
  VelkInGameStorePurchaseResult() {
    this->result = kErrorInGameStorePurchasePaymentFailure;
  }

  VelkString order_id;  ///< the order
};

}  // namespace velk::velk_event

#endif  // VELK_SDK_PUBLIC_VELK_STORE_WINDOW_EVENTS_H_
