// The per-frame cost of the in-game purchase orders: Update and the order-id
// lookup with 1,000 open orders, against a bare walk of a std::map of the
// same size.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"

namespace velk {
namespace {

constexpr int kOrders = 1000;

std::string OrderId(int i) { return "order-" + std::to_string(i); }

// 1,000 orders waiting for their delivery, which never runs.
std::shared_ptr<VelkInGamePurchase::Pimpl> OpenOrders() {
  InGamePurchaseOutside outside;
  outside.base.post = [](std::function<void()>) {};
  outside.base.report_qos = [](const qos::QosRecord&) {};
  outside.base.fire_event = [](int32_t, EventBase* event) { delete event; };
  outside.base.platform_state = [] { return 1; };
  outside.base.signed_in_user = [] { return uint64_t{43}; };
  outside.base.running_game = [] { return uint64_t{4301}; };
  outside.clock_ms = [] { return uint64_t{1000}; };
  outside.platform_account = [] { return uint64_t{7}; };
  outside.platform_language = [] { return std::string("zh_CN"); };
  auto tag = std::make_shared<uint32_t>(0);
  outside.next_tag = [tag] { return ++*tag; };
  outside.pipe_available = [](uint32_t) { return false; };
  outside.send_to_platform = [](uint32_t,
                                const velk_game_protocol::VelkGameMessage&) {
    return false;
  };
  auto purchase = std::make_shared<VelkInGamePurchase::Pimpl>(outside);
  purchase->Initialize();
  for (int i = 0; i < kOrders; ++i) {
    purchase->ReceiveInGamePurchaseResult(0, OrderId(i), false);
  }
  return purchase;
}

void BM_Update(benchmark::State& state) {
  auto purchase = OpenOrders();
  uint64_t now = 2000;
  for (auto _ : state) {
    purchase->Update(now++);
  }
  state.counters["orders"] = static_cast<double>(purchase->order_count());
}
BENCHMARK(BM_Update);

void BM_IsOrderIDExistLast(benchmark::State& state) {
  auto purchase = OpenOrders();
  const std::string last = OrderId(kOrders - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(purchase->IsOrderIDExist(last));
  }
}
BENCHMARK(BM_IsOrderIDExistLast);

// The floor both stand against: one walk of a map of 1,000 records that
// compares each key's text.
void BM_BareMapWalk(benchmark::State& state) {
  std::map<uint32_t, std::string> orders;
  for (int i = 0; i < kOrders; ++i) orders[i + 1] = OrderId(i);
  const std::string last = OrderId(kOrders - 1);
  for (auto _ : state) {
    uint32_t found = 0;
    for (const auto& [tag, id] : orders) {
      if (id == last) {
        found = tag;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BareMapWalk);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
