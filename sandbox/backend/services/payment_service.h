// "PaymentServer" and "PaymentLogServer": a player's payment state and how
// the payment-side answers bend.
// What tests seed and switch; the handlers live in payment_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_PAYMENT_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_PAYMENT_SERVICE_H_

#include <cstdint>
#include <string>

namespace velk::sandbox {

// The order of one game a player's payment state tells
// ("PaymentLogServer.QueryPaymentState").
struct SeededPaymentState {
  std::string token_id;
  int32_t payment_state = 0;  // a PaymentState number
  std::string err_msg;
};

// How "PaymentServer", "PaymentLogServer", "GiftServer" and the cart price
// of "PriceServer" bend their answers, until switched back (nothing at
// start).
struct PaymentSwitches {
  bool omit_result = false;      // replies leave the required `result` out
  int32_t failure_code = 0;      // replies answer this code and nothing else
  bool long_url_params = false;  // payment-page parameters of 300 bytes
  // Gift lists grow by enough gifts that their JSON passes 64 KiB.
  bool huge_gift_list = false;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_PAYMENT_SERVICE_H_
