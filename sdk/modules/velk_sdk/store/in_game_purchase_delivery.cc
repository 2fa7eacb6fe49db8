// In-game purchase delivery and finish: the backend delivers a paid order
// to the game or into the player's assets, and the game confirms what it
// received by finishing the order.
#include <google/protobuf/unknown_field_set.h>

#include <utility>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"

namespace velk {

namespace {

// Returned before any order is looked up, so an offline call changes no record.
constexpr VelkResult kOfflineAnswer = static_cast<VelkResult>(8);
// The backend's order state for an order it does not know.
constexpr int32_t kOrderUnknownToBackend = 2080011;
// Values for an order's qos_step. The orders code uses 1 to 3 for creation, window and payment;
// these carry on with delivery, finish and the completed order.
constexpr int32_t kQosDeliverFailed = 4;
constexpr int32_t kQosFinishFailed = 5;
constexpr int32_t kQosCompleted = 10;

using Pimpl = VelkInGamePurchase::Pimpl;

// The event of a delivery, 9005 into the assets or 9003 to the game.
EventBase* NewDeliveryEvent(const Pimpl::OrderInfo& order) {
  // Leaves the ids, user data and result unset: both callers fill them in before they hand the raw
  // pointer to fire_event.
  if (order.is_delivery_to_assets) {
    auto* e =
        new velk_event::VelkInGamePurchasePurchaseProductsToAssetsResponse;
    e->order_id = VelkString(order.order_id.c_str());
    for (const VelkAssetInfo& asset : order.delivered_assets) {
      e->delivered_assets.push_back(asset);
    }
    return e;
  }
  auto* e = new velk_event::VelkInGamePurchasePurchaseProductsResponse;
  e->order_id = VelkString(order.order_id.c_str());
  for (const VelkAssetInfo& asset : order.delivered_assets) {
    // The game's event carries product ids and signed counts only; asset ids go out just in the
    // assets event above.
    e->delivered_products.push_back(VelkProductItem{
        asset.product_id, static_cast<int32_t>(asset.quantity)});
  }
  return e;
}

// Free, rebuilt and window-closed orders have no window close to wait for:
// their finish answers at once and ends them.
bool FinishAnswersAtOnce(const Pimpl::OrderInfo& order) {
  // DoFinishOrder asks this to decide who sends the finish event: itself, or
  // ReceiveInGamePurchaseWindowClose later on.
  return order.is_free_order || order.is_rebuilt || order.is_window_closed;
}

}  // namespace

int64_t DeliveredOrderState(const QueryAndDeliverResponse& reply) {
  // The service puts codes the enumeration does not list (2080011) there,
  // which the parse keeps aside.
  if (reply.has_order_state()) return reply.order_state();
  const google::protobuf::UnknownFieldSet& unknown =
      reply.GetReflection()->GetUnknownFields(reply);
  // Stays when the reply names no state at all, which the caller then treats as an invalid order
  // status.
  int64_t state = PaymentState_Unknown;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const google::protobuf::UnknownField& field = unknown.field(i);
    if (field.number() == QueryAndDeliverResponse::kOrderStateFieldNumber &&
        field.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      // A later occurrence overwrites an earlier one, as protobuf does for a repeated single
      // field. The cast undoes the 64-bit sign extension that negative enum values have on the
      // wire; 2080011 passes through unchanged.
      state = static_cast<int32_t>(field.varint());
    }
  }
  return state;
}

// Only the tag travels to the task. The record may be gone by the time the task runs, so the task
// looks it up again. Tag 0 stands for "no order", as IsOrderIDExist returns it.
void Pimpl::QueryAndDeliverOrder(uint32_t tag) {
  VELK_LOGF_TRACE("[VelkInGamePurchase]QueryAndDeliverOrder, event_tag = [%u]",
                  tag);
  if (tag == 0) {
    VELK_LOG_ERROR(
        "[VelkInGamePurchase]QueryAndDeliverOrder, event_tag is invalid");
    return;
  }
  Post([tag](Pimpl& self) { self.DoQueryAndDeliverOrder(tag); });
}

// Works in three steps: copy the record, call the backend without holding lock_, then lock and
// look the order up again. Platform commands can therefore change or remove the order during the
// call, and no pointer into orders_ may be kept across it.
void Pimpl::DoQueryAndDeliverOrder(uint32_t tag) {
  // The copy also supplies the user data and delivery kind if the record is gone after the call.
  OrderInfo before;
  if (!OrderOf(tag, &before)) {
    VELK_LOGF_ERROR(
        "[VelkInGamePurchase]DoQueryAndDeliverOrder, event_tag[%u] is invalid",
        tag);
    return;
  }
  const uint64_t start = outside_.clock_ms();
  // Two results are kept: this one goes to the game, qos_result to the QoS record. Both start as
  // failures, so the branches below that only log, such as an unpaid order or an empty product
  // list, still end as a failed delivery.
  VelkResult result = kErrorInGamePurchaseQueryOrderFailed;
  int32_t qos_result = kErrorInGamePurchaseQueryOrderFailed;
  std::vector<VelkAssetInfo> delivered;
  QueryAndDeliverRequest request;
  request.set_velk_platform(kVelkServerPlatformXKQ);
  request.set_velk_id(velk_id_);
  request.set_velk_game_id(game_id_);
  request.set_velk_order_id(before.order_id);
  VELK_LOGF_TRACE("[VelkInGamePurchase]DoQueryAndDeliverOrder, req = [%s]",
                  MessageLogText(request).c_str());
  QueryAndDeliverResponse reply;
  service::ServiceCall call(outside_.base);
  if (!call.Call("InGamePurchaseServer.QueryAndDeliver", request, &reply)) {
    qos_result = call.failure_code();
    VELK_LOGF_ERROR(
        "[VelkInGamePurchase]DoQueryAndDeliverOrder, invoke failed[%d]",
        qos_result);
  } else {
    VELK_LOGF_TRACE("[VelkInGamePurchase]DoQueryAndDeliverOrder, rsp = [%s]",
                    MessageLogText(reply).c_str());
    // One chain: a backend error fails the delivery whatever state the
    // reply also names.
    const int64_t state = DeliveredOrderState(reply);
    if (reply.error_code() != 0) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoQueryAndDeliverOrder, error_code = [%d], "
          "error_msg = [%s]",
          reply.error_code(), reply.error_msg().c_str());
      qos_result = reply.error_code();
    } else if (state == kOrderUnknownToBackend) {
      VELK_LOG_ERROR(
          "[VelkInGamePurchase]DoQueryAndDeliverOrder, order is not exist");
    } else if (state == PaymentState_PayOk && reply.product_list_size() > 0) {
      for (const InGameProductInfo& item : reply.product_list()) {
        VelkAssetInfo asset;
        asset.asset_id = item.asset_id();
        asset.product_id = item.product_id();
        asset.quantity = item.product_num();
        delivered.push_back(asset);
      }
      // Assets need no confirmation from the game, so that order is finished at once. Products
      // given to the game stop at kOrderDelivered, the one state from which AsyncFinishOrder
      // starts a finish. If the record is gone this changes nothing, and the lookup below deals
      // with it.
      UpdateOrderStatus(
          tag, before.is_delivery_to_assets ? kOrderFinished : kOrderDelivered);
      result = kSuccess;
      qos_result = 0;
      VELK_LOGF_TRACE(
          "[VelkInGamePurchase]DoQueryAndDeliverOrder, is_delivery_to_assets "
          "= [%u]",
          static_cast<unsigned>(before.is_delivery_to_assets));
    } else if (state == PaymentState_PayOk) {
      VELK_LOG_ERROR(
          "[VelkInGamePurchase]DoQueryAndDeliverOrder, delivered product list "
          "is empty");
    } else {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoQueryAndDeliverOrder, order status is "
          "invalid[%d]",
          static_cast<int>(state));
    }
  }
  // Held to the end of the method. The mutex is recursive, which RemoveOrderInfo needs because it
  // locks again on this thread.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OrderInfo* order = FindLocked(tag);
  if (order == nullptr) {
    // The window closed while the call ran. What the backend delivered still
    // reaches the game; there is no record left to finish.
    if (result == kSuccess && !before.is_rebuilt) {
      before.delivered_assets = std::move(delivered);
      EventBase* event = NewDeliveryEvent(before);
      event->velk_id = velk_id_.load();
      event->game_id = game_id_.load();
      event->user_data = VelkString(before.user_data.c_str());
      event->result = result;
      outside_.base.fire_event(event->get_event_id(), event);
    }
    return;
  }
  const uint64_t now = outside_.clock_ms();
  order->last_result = qos_result;
  order->deliver_start_tick = start;
  order->deliver_ms = static_cast<uint32_t>(now - start);
  // Appends to what the record already holds; after a failed call there is nothing to append.
  order->delivered_assets.insert(order->delivered_assets.end(),
                                 delivered.begin(), delivered.end());
  if (result != kSuccess) {
    // A failed order that is not rebuilt goes on to the event below. One meant for the game then
    // keeps its record in the paid state, and the window close removes it without a second event.
    order->qos_step = kQosDeliverFailed;
    ReportOrderQos(*order);
    if (order->is_rebuilt) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoQueryAndDeliverOrder, return on exception "
          "case[%s]",
          order->order_id.c_str());
      // The pointer in order is dead after this, so the report and the log line come first.
      RemoveOrderInfo(tag);
      return;
    }
  }
  EventBase* event = NewDeliveryEvent(*order);
  event->velk_id = velk_id_.load();
  event->game_id = game_id_.load();
  event->user_data = VelkString(order->user_data.c_str());
  event->result = result;
  outside_.base.fire_event(event->get_event_id(), event);
  // An assets order ends here whatever the result, since the game has nothing to finish. The event
  // and the report both read the record, so the removal is last.
  if (order->is_delivery_to_assets) {
    order->qos_step = kQosCompleted;
    // Zero means the creation was not timed, as with a rebuilt order. Without the check, a clock
    // at 900000 would be reported as an order that took 900000 ms.
    if (order->create_start_tick != 0) {
      order->total_ms = static_cast<uint32_t>(now - order->create_start_tick);
    }
    ReportOrderQos(*order);
    RemoveOrderInfo(tag);
  }
}

// Starts a finish only for an order whose products have been delivered to the game. The lock is
// held from the lookup through the posting, so the state that was checked is the state acted on.
VelkResult Pimpl::AsyncFinishOrder(const std::string& order_id,
                                   const std::string& user_data) {
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]AsyncFinishOrder, order_id = [%s], user_data = "
      "[%s]",
      order_id.c_str(), user_data.c_str());
  if (IsOffline()) return kOfflineAnswer;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint32_t tag = IsOrderIDExist(order_id);
  const OrderInfo* order = FindLocked(tag);
  if (order == nullptr) {
    VELK_LOG_TRACE(
        "[VelkInGamePurchase]AsyncFinishOrder, order_id is not exist");
    return kErrorInGamePurchaseOrderIDIsNotExist;
  }
  // A repeated finish is accepted without another backend call or event.
  if (order->order_state == kOrderFinished) return kSuccess;
  if (order->order_state == kOrderDelivered) {
    // Success here means the finish was posted. Its outcome arrives later as a finish event.
    FinishOrder(tag, user_data);
    return kSuccess;
  }
  VELK_LOGF_TRACE(
      "[VelkInGamePurchase]AsyncFinishOrder, product hadn't delivered, "
      "order_state[%u]",
      static_cast<unsigned>(order->order_state));
  return kErrorInGamePurchaseFinishOrderFailed;
}

void Pimpl::FinishOrder(uint32_t tag, const std::string& user_data) {
  VELK_LOGF_TRACE("[VelkInGamePurchase]FinishOrder, event_tag = [%u]", tag);
  if (tag == 0) {
    VELK_LOG_ERROR("[VelkInGamePurchase]FinishOrder, event_tag is invalid");
    return;
  }
  // The text is captured by value because the task can run after the caller's string is gone.
  Post([tag, user_data](Pimpl& self) { self.DoFinishOrder(tag, user_data); });
}

// Same pattern as the delivery: take what the request needs under the lock, call the backend
// unlocked, then find the order again before writing to it.
void Pimpl::DoFinishOrder(uint32_t tag, const std::string& user_data) {
  std::string order_id;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const OrderInfo* order = FindLocked(tag);
    if (order == nullptr) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoFinishOrder, event_tag[%u] is invalid", tag);
      return;
    }
    order_id = order->order_id;
  }
  const uint64_t start = outside_.clock_ms();
  VelkResult result = kErrorInGamePurchaseFinishOrderFailed;
  int32_t qos_result = 0;
  FinishPurchaseRequest request;
  request.set_velk_platform(kVelkServerPlatformXKQ);
  request.set_velk_id(velk_id_);
  request.set_velk_game_id(game_id_);
  request.set_velk_order_id(order_id);
  VELK_LOGF_TRACE("[VelkInGamePurchase]DoFinishOrder, req = [%s]",
                  MessageLogText(request).c_str());
  FinishPurchaseResponse reply;
  service::ServiceCall call(outside_.base);
  if (!call.Call("InGamePurchaseServer.FinishPurchase", request, &reply)) {
    qos_result = call.failure_code();
    VELK_LOGF_ERROR("[VelkInGamePurchase]DoFinishOrder, invoke failed[%d]",
                    qos_result);
  } else {
    VELK_LOGF_TRACE("[VelkInGamePurchase]DoFinishOrder, rsp = [%s]",
                    MessageLogText(reply).c_str());
    if (reply.error_code() != 0) {
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]DoFinishOrder, error_code = [%d], error_msg = "
          "[%s]",
          reply.error_code(), reply.error_msg().c_str());
      qos_result = reply.error_code();
    } else if (reply.order_id() != order_id) {
      // A reply that names another order does not count as a confirmation, so the order stays
      // delivered and can be finished again.
      VELK_LOGF_ERROR(
          "[VelkInGamePurchase]ParseFinishOrderResponse, order_id[%s] != "
          "order_id_from_server[%s]",
          order_id.c_str(), reply.order_id().c_str());
    } else {
      // This state is what the window close later reads to send the success event. On failure the
      // state is left alone, so the game may call AsyncFinishOrder again.
      UpdateOrderStatus(tag, kOrderFinished);
      result = kSuccess;
      VELK_LOG_TRACE("[VelkInGamePurchase]DoFinishOrder, finish order success");
    }
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OrderInfo* order = FindLocked(tag);
  // With the record gone there is neither a QoS record to fill nor an order to name in an event.
  if (order == nullptr) return;
  const uint64_t now = outside_.clock_ms();
  order->last_result = qos_result;
  order->finish_ms = static_cast<uint32_t>(now - start);
  if (result == kSuccess) {
    order->qos_step = kQosCompleted;
    if (order->create_start_tick != 0) {
      order->total_ms = static_cast<uint32_t>(now - order->create_start_tick);
    }
  } else {
    order->qos_step = kQosFinishFailed;
  }
  ReportOrderQos(*order);
  // While the purchase window is still open no event goes out here;
  // ReceiveInGamePurchaseWindowClose sends it with the user data of the purchase. An order
  // answered here uses the user data of the finish call instead, and on failure keeps its record
  // for another try.
  if (FinishAnswersAtOnce(*order)) {
    FireFinishEvent(*order, result, user_data);
    if (result == kSuccess) RemoveOrderInfo(tag);
  }
}

}  // namespace velk
