// In-game purchase orders: buying a cart, the backend's creation of the
// order, the purchase-window request, the platform's window commands, the
// window timeout and the order bookkeeping.
#include <cinttypes>
#include <limits>
#include <utility>

#include "sdk/common/frame_work.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"

namespace velk {

namespace {

constexpr VelkResult kOfflineAnswer = static_cast<VelkResult>(8);
constexpr int32_t kPriceNotMatch = 2220003;
// Values for qos_step, which tells how far an order had come when it was reported. The delivery
// code adds the later steps.
constexpr int32_t kQosCreate = 1;
constexpr int32_t kQosWindow = 2;
constexpr int32_t kQosPayment = 3;
// The first two kinds are set when a cart is bought, the rebuilt two when a payment result arrives
// for an order with no record.
constexpr int32_t kKindGame = 1;
constexpr int32_t kKindAssets = 2;
constexpr int32_t kKindRebuiltGame = 3;
constexpr int32_t kKindRebuiltAssets = 4;

using Pimpl = VelkInGamePurchase::Pimpl;

// The largest value let through is 2147483647; 2147483648 would turn negative in the signed cast
// that SendPurchaseProductsRequest makes.
bool FitsInt32(uint32_t value) {
  return value <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

// The caller must hold lock_ for as long as it uses the pointer, and must not touch it after the
// order is erased. An unknown tag gives null.
Pimpl::OrderInfo* Pimpl::FindLocked(uint32_t tag) {
  auto it = orders_.find(tag);
  return it == orders_.end() ? nullptr : &it->second;
}

// Gives a copy that can be read without the lock, at the price of going stale. For an unknown tag
// the output is left untouched.
bool Pimpl::OrderOf(uint32_t tag, OrderInfo* order) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const OrderInfo* found = FindLocked(tag);
  if (found == nullptr) return false;
  *order = *found;
  return true;
}

size_t Pimpl::order_count() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return orders_.size();
}

VelkResult Pimpl::AsyncPurchaseProducts(const VelkArray<VelkProductItem>& cart,
                                        const std::string& user_data) {
  VELK_LOGF_TRACE("[VelkInGamePurchase]AsyncPurchaseProducts, user_data = [%s]",
                  user_data.c_str());
  if (IsOffline()) return kOfflineAnswer;
  return CommonAsyncPurchaseProducts(cart, user_data, false);
}

VelkResult Pimpl::AsyncPurchaseProductsToAssets(
    const VelkArray<VelkProductItem>& cart, const std::string& user_data) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]AsyncPurchaseProductsToAssets, user_data = [%s]",
      user_data.c_str());
  if (IsOffline()) return kOfflineAnswer;
  return CommonAsyncPurchaseProducts(cart, user_data, true);
}

// Checks the whole cart against the cached products before anything is stored, so a refused cart
// leaves no record. Success means the order was accepted and its creation posted; what becomes of
// it is told by events.
VelkResult Pimpl::CommonAsyncPurchaseProducts(
    const VelkArray<VelkProductItem>& cart, const std::string& user_data,
    bool delivery_to_assets) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]CommonAsyncPurchaseProducts, item size is = [%zu], "
      "user_data = [%s], delivery_to_assets = [%u]",
      static_cast<size_t>(cart.size()), user_data.c_str(),
      static_cast<unsigned>(delivery_to_assets));
  // Filled in before the checks so that even a refused cart is reported with its kind and step.
  OrderInfo order;
  order.qos_step = kQosCreate;
  order.purchase_kind = delivery_to_assets ? kKindAssets : kKindGame;
  // A refusal goes to the caller as the return value and to QoS, with no event.
  auto refuse = [&](VelkResult result) {
    order.last_result = result;
    ReportOrderQos(order);
    return result;
  };
  if (cart.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]CommonAsyncPurchaseProducts, cart_items is "
        "empty");
    return refuse(kErrorInvalidParam);
  }
  // Held until the creation is posted, so the products cannot change between items and the limit
  // check and the insertion count as one step.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (uint32_t i = 0; i < cart.size(); ++i) {
    const VelkProductItem& item = cart.Item(i);
    auto it = products_.find(item.product_id);
    if (it == products_.end() || !it->second.is_purchasable) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]CommonAsyncPurchaseProducts, no such "
          "product[%u] info",
          item.product_id);
      return refuse(kErrorInGamePurchaseProductIsNotExist);
    }
    const std::string currency = it->second.currency_type.c_str();
    uint32_t cents = 0;
    // The quantity must be positive because DoCreateOrder casts it to unsigned. The first item
    // sets the currency and the later ones must match it: with currencies A, A, B the third item
    // refuses the whole cart.
    if (item.quantity <= 0 ||
        !PriceInCents(it->second.discount.discount_price, &cents) ||
        (i > 0 && currency != order.currency_type)) {
      // One order has one currency and whole items at whole-cent prices;
      // anything else the backend would price differently from the game.
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]CommonAsyncPurchaseProducts, product[%u] "
          "quantity [%d], price or currency [%s] does not fit the order",
          item.product_id, item.quantity, currency.c_str());
      return refuse(kErrorInvalidParam);
    }
    order.currency_type = currency;
    // The two lists grow together, so index i means the same item in both; DoCreateOrder depends
    // on that.
    order.cart_items.push_back(item);
    order.cart_cents.push_back(cents);
  }
  // With a limit of 3 and three orders open, a fourth is refused. Rebuilt orders count towards the
  // same limit.
  if (orders_.size() >= outside_.max_orders) {
    VELK_LOGF_ERROR(
        "[VelkInGamePurchase]CommonAsyncPurchaseProducts, [%zu] orders are "
        "open already",
        orders_.size());
    return refuse(kErrorInGamePurchase);
  }
  order.user_data = user_data;
  order.is_delivery_to_assets = delivery_to_assets;
  // The tag is the order's key from the start, since the backend's order id is known only after
  // DoCreateOrder has its reply.
  const uint32_t tag = outside_.next_tag();
  // The local order is moved from here on, so refuse must not be called below this line.
  orders_[tag] = std::move(order);
  frame_work::Mark(frame_work::kPurchaseOrders);
  CreateOrder(tag);
  return kSuccess;
}

// True says only that the task was posted; a failed creation reaches the game as an event.
bool Pimpl::CreateOrder(uint32_t tag) {
  VELK_LOGF_TRACE("[VelkInGamePurchase]CreateOrder, event_tag = [%u]", tag);
  if (tag == 0) {
    VELK_LOG_ERROR("[VelkInGamePurchase]CreateOrder, event_tag is invalid");
    return false;
  }
  Post([tag](Pimpl& self) { self.DoCreateOrder(tag); });
  return true;
}

// Builds the request under the lock, calls the backend without it, then locks again to store the
// outcome. Only an order that has its backend id goes on to the purchase window.
void Pimpl::DoCreateOrder(uint32_t tag) {
  PurchaseProductsRequest request;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const OrderInfo* order = FindLocked(tag);
    if (order == nullptr) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoCreateOrder, event_tag[%u] is invalid", tag);
      return;
    }
    request.set_velk_platform(kVelkServerPlatformXKQ);
    request.set_velk_id(velk_id_);
    request.set_velk_game_id(game_id_);
    request.set_velk_add_to_assets(order->is_delivery_to_assets);
    request.set_currency_type(order->currency_type);
    // Tells the backend that the prices below are in cents, which is the unit of cart_cents.
    request.set_accuracy(kEnumCurrencyAccuracyCent);
    for (size_t i = 0; i < order->cart_items.size(); ++i) {
      InGameProductInfo* item = request.add_product_list();
      item->set_product_id(order->cart_items[i].product_id);
      item->set_product_num(
          static_cast<uint32_t>(order->cart_items[i].quantity));
      item->set_product_price(order->cart_cents[i]);
    }
  }
  const uint64_t start = outside_.clock_ms();
  // This one is for the game and qos_result is for the report: when the call itself fails, the
  // game sees a failed creation while QoS gets the channel's own code.
  VelkResult result = kErrorInGamePurchaseCreateOrderFailed;
  int32_t qos_result = 0;
  VELK_LOGF_TRACE("[VelkInGamePurchase]DoCreateOrder, req = [%s]",
                  MessageLogText(request).c_str());
  PurchaseProductsResponse reply;
  service::ServiceCall call(outside_.base);
  if (!call.Call("InGamePurchaseServer.PurchaseProducts", request, &reply)) {
    qos_result = call.failure_code();
    VELK_LOGF_ERROR("[VelkInGamePurchase]DoCreateOrder, invoke failed[%d]",
                    qos_result);
  } else {
    VELK_LOGF_TRACE("[VelkInGamePurchase]DoCreateOrder, rsp = [%s]",
                    MessageLogText(reply).c_str());
    // Worked out for the whole list first but used only after the error codes, so an error from
    // the backend takes precedence over a value that does not fit.
    bool fits = true;
    for (const InGameProductInfo& item : reply.product_list()) {
      fits = fits && FitsInt32(item.product_price()) &&
             FitsInt32(item.product_num());
    }
    // Kept apart from the other errors so that the game can tell stale product info from an order
    // the backend refused.
    if (reply.error_code() == kPriceNotMatch) {
      VELK_LOG_ERROR(
          "[VelkInGamePurchase]DoCreateOrder, local product info is out of "
          "date");
      result = kErrorInGamePurchaseProductInfoExpired;
      qos_result = reply.error_code();
    } else if (reply.error_code() != 0) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoCreateOrder, error_code = [%d], error_msg = "
          "[%s]",
          reply.error_code(), reply.error_msg().c_str());
      qos_result = reply.error_code();
    } else if (reply.velk_order_id().empty()) {
      VELK_LOG_ERROR("[VelkInGamePurchase]DoCreateOrder, order_id is invalid");
      qos_result = kErrorInGamePurchaseCreateOrderFailed;
    } else if (!fits) {
      // The purchase window reads prices and counts as signed 32-bit.
      VELK_LOG_ERROR(
          "[VelkInGamePurchase]DoCreateOrder, a price or count of the order "
          "is beyond 32 bits");
      qos_result = kErrorInGamePurchaseCreateOrderFailed;
    } else {
      VELK_LOGF_TRACE(
          "[VelkInGamePurchase]DoCreateOrder, create order success, order_id "
          "= [%s]",
          reply.velk_order_id().c_str());
      result = kSuccess;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    OrderInfo* order = FindLocked(tag);
    // Without a record there is no order to open a window for, so the reply is dropped.
    if (order == nullptr) return;
    const uint64_t now = outside_.clock_ms();
    order->last_result = qos_result;
    // Zero until now, which keeps Update from timing out an order whose creation is still running.
    // The 15 s count from the start of the call: if the call took 4 s, the window has 11 s left to
    // appear.
    order->create_start_tick = start;
    order->create_end_tick = now;
    order->create_ms = static_cast<uint32_t>(now - start);
    if (result != kSuccess) {
      // The event and the report read the record, so it is removed last.
      FireInGamePurchaseAbmormalResultCallback(*order, result);
      ReportOrderQos(*order);
      RemoveOrderInfo(tag);
      return;
    }
    // From here on platform commands can find the order by its id, and a window close counts as a
    // cancelled payment.
    order->order_id = reply.velk_order_id();
    order->order_state = kOrderCreated;
  }
  // Sent after the lock is released, and after the id is stored, so the platform's answer finds
  // its order.
  SendPurchaseProductsRequest(reply);
}

// Packs the order into its own message, wraps those bytes in a game message and sends it down the
// platform pipe. A failure here is only logged: the order stays open, and as no window is reported
// for it, Update ends it with the timeout event.
void Pimpl::SendPurchaseProductsRequest(const PurchaseProductsResponse& reply) {
  InGamePurchasePushOrderInfo info;
  info.set_xkqid(outside_.platform_account());
  info.set_gameid(game_id_);
  info.set_orderid(reply.velk_order_id());
  for (const InGameProductInfo& item : reply.product_list()) {
    InGamePurchasePushProductInfo* product = info.add_product_info_list();
    product->set_product_id(item.product_id());
    product->set_product_desc(item.product_desc());
    // Both casts keep their value because DoCreateOrder has already turned away prices and counts
    // beyond the signed range.
    product->set_price(static_cast<int32_t>(item.product_price()));
    product->set_num(static_cast<int32_t>(item.product_num()));
    product->set_product_pic(item.product_picture());
    product->set_product_name(item.product_name());
  }
  info.set_extra_info(reply.extra_info());
  info.set_currency(reply.currency_type());
  info.set_accuracy(reply.accuracy());
  std::string bytes;
  if (!info.SerializeToString(&bytes)) {
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]SendPurchaseProductsRequest, create buf memory "
        "failed");
    return;
  }
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_IN_GAME_PURCHASE_REQUEST);
  auto* request = message.mutable_in_game_purchase_request();
  request->set_game_id(game_id_);
  // The length has to be read before the next line moves the bytes away.
  request->set_msg_len(static_cast<uint32_t>(bytes.size()));
  request->set_msg(std::move(bytes));
  // Only the low 32 bits of the game id count: 0x0000000200004301 gives 0x4301 plus the base.
  const uint32_t pipe_id =
      static_cast<uint32_t>(game_id_) + kPlatformPipeIdBase;
  if (!outside_.pipe_available(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkInGamePurchase]SendPurchaseProductsRequest, pipe[%u] is not "
        "available",
        pipe_id);
  } else if (!outside_.send_to_platform(pipe_id, message)) {
    VELK_LOGF_ERROR(
        "[VelkInGamePurchase]SendPurchaseProductsRequest, send pipe data "
        "failed, pipe_id = [%u]",
        pipe_id);
  } else {
    VELK_LOG_TRACE(
        "[VelkInGamePurchase]SendPurchaseProductsRequest, send in game "
        "purchase request success");
  }
}

// The platform's answer to the window request. Zero leaves the order waiting for its payment
// result; anything else ends it with an event, a report and the removal of the record.
void Pimpl::ReceiveInGamePurchaseWindowCreate(uint32_t result,
                                              const std::string& order_id) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]ReceiveInGamePurchaseWindowCreate, result = [%u], "
      "order_id = [%s]",
      result, order_id.c_str());
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint32_t tag = IsOrderIDExist(order_id);
  OrderInfo* order = FindLocked(tag);
  if (order == nullptr) {
    VELK_LOG_WARNING(
        "[VelkInGamePurchase]ReceiveInGamePurchaseWindowCreate, no such "
        "order_id");
    return;
  }
  const uint64_t now = outside_.clock_ms();
  // Takes the order out of the timeout check in Update.
  order->is_window_created = true;
  order->qos_step = kQosWindow;
  order->last_result = static_cast<int32_t>(result);
  // Start of the payment time, which the payment result and the window close both measure from.
  order->window_tick = now;
  order->window_wait_ms = static_cast<uint32_t>(now - order->create_end_tick);
  if (result != 0) {
    FireInGamePurchaseAbmormalResultCallback(
        *order, kErrorInGamePurchaseWindowCreateFailed);
    ReportOrderQos(*order);
    RemoveOrderInfo(tag);
  }
}

// Ends orders whose window did not appear in time. The time passed in must come from the same
// clock as the stored ticks, as the two are compared directly.
void Pimpl::Update(uint64_t now) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (orders_.empty()) return;
  // The step is made in the body because erasing moves the iterator on by itself. An order created
  // at 1000 is kept while the clock reads up to 16000 and dropped at 16001.
  for (auto it = orders_.begin(); it != orders_.end();) {
    OrderInfo& order = it->second;
    // One 64-bit clock on both sides: an order made just before the 32-bit
    // tick wraps still has its full 15 s.
    if (order.is_window_created || order.create_start_tick == 0 ||
        now <= order.create_start_tick + kPurchaseWindowTimeoutMs) {
      ++it;
      continue;
    }
    VELK_LOGF_TRACE(
        "[VelkInGamePurchase]Update, create purchase browser timeout, "
        "order_id = [%s]",
        order.order_id.c_str());
    FireInGamePurchaseAbmormalResultCallback(
        order, kErrorInGamePurchasePreparePaymentRequestTimeout);
    order.qos_step = kQosWindow;
    order.last_result = kErrorInGamePurchasePreparePaymentRequestTimeout;
    order.window_wait_ms = static_cast<uint32_t>(now - order.create_end_tick);
    ReportOrderQos(order);
    // Erased directly rather than through RemoveOrderInfo to get the next iterator. The reference
    // to the order is dead after this.
    it = orders_.erase(it);
  }
  // Sets the mark again only while orders remain, so the frame work for purchases lapses with the
  // last one.
  if (!orders_.empty()) frame_work::Mark(frame_work::kPurchaseOrders);
}

// Turns the platform's payment result into a delivery or a failure. An order without a record gets
// a new one first, so that a payment for it, say after Update dropped it, can still be delivered.
void Pimpl::ReceiveInGamePurchaseResult(uint32_t result,
                                        const std::string& order_id,
                                        bool is_delivery_to_assets) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]ReceiveInGamePurchaseResult, result = [%u], "
      "order_id = [%s], is_delivery_to_assets = [%u]",
      result, order_id.c_str(), static_cast<unsigned>(is_delivery_to_assets));
  std::lock_guard<std::recursive_mutex> hold(lock_);
  uint32_t tag = IsOrderIDExist(order_id);
  OrderInfo* order = FindLocked(tag);
  if (order != nullptr) {
    // A payment result with no window command before it means there was no window. Marking the
    // order free lets its finish answer at once, and marking the window as created stops the
    // timeout.
    if (!order->is_window_created) {
      VELK_LOG_TRACE(
          "[VelkInGamePurchase]ReceiveInGamePurchaseResult, this is a free "
          "order");
      order->is_window_created = true;
      order->is_free_order = true;
    }
    order->qos_step = kQosPayment;
    order->last_result = static_cast<int32_t>(result);
    // A free order has no window tick, so it gets no payment time; subtracting zero would report
    // the whole clock value.
    if (order->window_tick != 0) {
      const uint64_t now = outside_.clock_ms();
      order->deliver_start_tick = now;
      order->pay_ms = static_cast<uint32_t>(now - order->window_tick);
    }
  } else {
    VELK_LOGF_WARNING(
        "[VelkInGamePurchase]ReceiveInGamePurchaseResult, no such "
        "order_id[%s]",
        order_id.c_str());
    // A record with an empty id could not be found again, because IsOrderIDExist refuses empty
    // ids.
    if (order_id.empty() || orders_.size() >= outside_.max_orders) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]ReceiveInGamePurchaseResult, no record for "
          "order_id[%s] (%zu orders open)",
          order_id.c_str(), orders_.size());
      return;
    }
    // Only the id and the delivery kind are known. User data, cart and ticks are missing, so the
    // delivery code leaves out the total time for such an order.
    OrderInfo rebuilt;
    rebuilt.order_id = order_id;
    rebuilt.order_state = kOrderPaid;
    rebuilt.is_window_created = true;
    rebuilt.is_rebuilt = true;
    rebuilt.is_delivery_to_assets = is_delivery_to_assets;
    rebuilt.qos_step = kQosPayment;
    rebuilt.purchase_kind =
        is_delivery_to_assets ? kKindRebuiltAssets : kKindRebuiltGame;
    tag = outside_.next_tag();
    // Points at the stored record, so the code below works the same for known and rebuilt orders.
    order = &(orders_[tag] = std::move(rebuilt));
    frame_work::Mark(frame_work::kPurchaseOrders);
  }
  // The paid state is set before the delivery is posted. From then on a window close no longer
  // counts as a cancelled payment.
  if (result == 0) {
    UpdateOrderStatus(tag, kOrderPaid);
    QueryAndDeliverOrder(tag);
    return;
  }
  VELK_LOG_WARNING(
      "[VelkInGamePurchase]ReceiveInGamePurchaseResult, payment failed");
  // Ends a rebuilt order the same way as a known one, with empty user data in its event.
  FireInGamePurchaseAbmormalResultCallback(*order,
                                           kErrorInGamePurchasePaymentFailed);
  ReportOrderQos(*order);
  RemoveOrderInfo(tag);
}

// What closing the window means depends on how far the order has come: cancelled before payment,
// waiting for the game's finish, or finished and due its event.
void Pimpl::ReceiveInGamePurchaseWindowClose(uint32_t result,
                                             const std::string& order_id) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]ReceiveInGamePurchaseWindowClose, result = [%u], "
      "order_id = [%s]",
      result, order_id.c_str());
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint32_t tag = IsOrderIDExist(order_id);
  OrderInfo* order = FindLocked(tag);
  if (order == nullptr) {
    VELK_LOG_WARNING(
        "[VelkInGamePurchase]ReceiveInGamePurchaseWindowClose, no such "
        "order_id");
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]ReceiveInGamePurchaseWindowClose, order_state = "
      "[%u]",
      static_cast<unsigned>(order->order_state));
  const uint64_t now = outside_.clock_ms();
  switch (order->order_state) {
    // No payment result has arrived yet, so the game is told that the payment was cancelled.
    case kOrderCreated:
      FireInGamePurchaseAbmormalResultCallback(
          *order, kErrorInGamePurchasePaymentCancle);
      order->qos_step = kQosPayment;
      order->last_result = kErrorInGamePurchasePaymentCancle;
      order->pay_ms = static_cast<uint32_t>(now - order->window_tick);
      order->total_ms = static_cast<uint32_t>(now - order->create_start_tick);
      ReportOrderQos(*order);
      break;
    case kOrderDelivered:
      // The game holds the products and must still finish the order: the
      // record waits for that finish, which then answers at once.
      order->is_window_closed = true;
      // Returns instead of breaking out, since the removal below would drop the record that
      // AsyncFinishOrder still has to find.
      return;
    // The finish event was held back while the window was open, so it goes out now with the user
    // data given at purchase.
    case kOrderFinished:
      FireFinishEvent(*order, kSuccess, order->user_data);
      break;
    case kOrderFinishFailed:
      FireFinishEvent(*order, kErrorInGamePurchaseFinishOrderFailed,
                      order->user_data);
      break;
    // A paid order whose delivery is still running loses its record here without an event.
    // DoQueryAndDeliverOrder then works from its own copy to tell the game of a successful
    // delivery.
    default:
      break;
  }
  RemoveOrderInfo(tag);
}

// Searches all records, as orders are keyed by tag and not by id. Returns 0 when nothing matches,
// which the callers pass to FindLocked to get null. Orders still being created have an empty id,
// and empty ids are turned away first, so those cannot match.
uint32_t Pimpl::IsOrderIDExist(const std::string& order_id) {
  if (order_id.empty()) {
    VELK_LOG_ERROR("[VelkInGamePurchase]IsOrderIDExist, order_id is empty");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (const auto& [tag, order] : orders_) {
    if (order.order_id == order_id) {
      VELK_LOGF_TRACE(
          "[VelkInGamePurchase]IsOrderIDExist, order_id[%s] is exist",
          order_id.c_str());
      return tag;
    }
  }
  VELK_LOGF_ERROR(
      "[VelkInGamePurchase]IsOrderIDExist, order_id[%s] is not exist",
      order_id.c_str());
  return 0;
}

// Writes the new state without checking it against the old one, so keeping the order of states is
// up to the callers. False means the record is gone.
bool Pimpl::UpdateOrderStatus(uint32_t tag, int32_t state) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]UpdateOrderStatus, event_tag = [%u], order_state = "
      "[%u]",
      tag, static_cast<unsigned>(state));
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OrderInfo* order = FindLocked(tag);
  if (order == nullptr) {
    VELK_LOG_ERROR("[VelkInGamePurchase]UpdateOrderStatus, no such event_tag");
    return false;
  }
  order->order_state = state;
  return true;
}

// Callers often hold lock_ already, which works because it is recursive. Pointers from FindLocked
// to this order are dead afterwards; an unknown tag is only logged.
void Pimpl::RemoveOrderInfo(uint32_t tag) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]RemoveOrderInfo, event_tag = [%u], size = [%zu]",
      tag, orders_.size());
  if (orders_.empty()) {
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]RemoveOrderInfo, order info map is empty");
  } else if (orders_.erase(tag) == 0) {
    VELK_LOG_ERROR("[VelkInGamePurchase]RemoveOrderInfo, no such order");
  }
}

// Tells the game that a purchase ended without a delivery. It uses the same event type a
// successful delivery of that kind would, with the product or asset list left empty. If the
// creation failed, the order id is empty too.
void Pimpl::FireInGamePurchaseAbmormalResultCallback(const OrderInfo& order,
                                                     VelkResult result) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]FireInGamePurchaseAbmormalResultCallback, result "
      "= [%u]",
      static_cast<unsigned>(result));
  EventBase* event = nullptr;
  if (order.is_delivery_to_assets) {
    auto* e =
        new velk_event::VelkInGamePurchasePurchaseProductsToAssetsResponse;
    e->order_id = VelkString(order.order_id.c_str());
    event = e;
  } else {
    auto* e = new velk_event::VelkInGamePurchasePurchaseProductsResponse;
    e->order_id = VelkString(order.order_id.c_str());
    event = e;
  }
  // These fields belong to the common base, so one block serves both event types.
  event->velk_id = velk_id_.load();
  event->game_id = game_id_.load();
  event->user_data = VelkString(order.user_data.c_str());
  event->result = result;
  outside_.base.fire_event(event->get_event_id(), event);
}

// The user data is a parameter because its source differs: an order answered at once passes the
// text of the finish call, a window close the text kept since the purchase.
void Pimpl::FireFinishEvent(const OrderInfo& order, VelkResult result,
                            const std::string& user_data) {
  auto* event = new velk_event::VelkInGamePurchaseFinishOrderResponse;
  event->order_id = VelkString(order.order_id.c_str());
  event->velk_id = velk_id_.load();
  event->game_id = game_id_.load();
  event->user_data = VelkString(user_data.c_str());
  event->result = result;
  outside_.base.fire_event(event->get_event_id(), event);
}

// Reports the order as it stands, so callers set the step, result and times first. The values
// carry no names, only positions, so their order must be kept. A time fits the signed cast up to
// 2147483647 ms, about 24 days.
void Pimpl::ReportOrderQos(const OrderInfo& order) {
  qos::QosRecord record;
  record.qos_id = kPurchaseOrderQosId;
  record.int_values = {order.purchase_kind,
                       order.qos_step,
                       order.last_result,
                       static_cast<int32_t>(order.create_ms),
                       static_cast<int32_t>(order.window_wait_ms),
                       static_cast<int32_t>(order.pay_ms),
                       static_cast<int32_t>(order.deliver_ms),
                       static_cast<int32_t>(order.finish_ms),
                       static_cast<int32_t>(order.total_ms)};
  record.str_values = {order.order_id};
  outside_.base.report_qos(record);
}

}  // namespace velk
