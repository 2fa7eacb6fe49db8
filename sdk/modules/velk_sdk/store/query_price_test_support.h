// Test rig of the price cache and the query-protocol manager: the sandbox
// backend behind the real service channel, a clock the test sets, tasks run
// at once on the caller's thread, and a call-result handler that keeps what
// it was handed.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRICE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRICE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_product_price_pimpl.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_pimpl.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/price_message.pb.h"

namespace velk::testing {

inline constexpr uint64_t kRigXkqId = 900;
inline constexpr uint64_t kRigVelkId = 5;
inline constexpr uint64_t kRigGameId = 2100;

// Keeps a copy of the last record of each kind it was handed, by tag.
template <typename Record>
class KeepingHandler : public IVelkCallResult {
 public:
  void OnVelkCallResult(int32_t event_id, EventBase* event,
                        uint32_t tag) override {
    ids[tag] = event_id;
    records[tag] = *static_cast<Record*>(event);
  }
  // Registers for `id` under `tag` and runs one delivery pass.
  bool Receive(int32_t id, uint32_t tag) {
    CallbackMgr::Instance().AddCallResult(id, this, tag);
    CallbackMgr::Instance().PeekEvents();
    return records.count(tag) != 0;
  }
  std::map<uint32_t, int32_t> ids;
  std::map<uint32_t, Record> records;
};

class PriceRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    backend_ = StartServiceBackend(&error).release();
    ASSERT_NE(backend_, nullptr) << error;
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kRigVelkId, kRigGameId)));
  }
  static void TearDownTestSuite() {
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    backend_->SetPriceSwitches({});
    backend_->ClearRequests();
  }
  void TearDown() override { service::SetServiceOfflineMode(false); }

  // A cache over the sandbox that runs its tasks at once.
  std::shared_ptr<QueryProductPrice::Pimpl> NewPrice(
      uint32_t fresh_limit_s = kDefaultPriceFreshSeconds) {
    QueryProductPriceOutside outside = QueryProductPriceOutside::Library();
    outside.platform_account = [this] { return account_.load(); };
    outside.wall_clock_s = [this] { return now_.load(); };
    outside.fresh_limit_s = fresh_limit_s;
    outside.post = [this](std::function<void()> task) {
      ++posted_;
      task();
    };
    auto price = std::make_shared<QueryProductPrice::Pimpl>(outside);
    price->Initialize();
    return price;
  }

  // A manager over `price`, the sandbox's subscription service and the
  // test's clock, running its tasks at once.
  std::shared_ptr<QueryProtocolMgr::Pimpl> NewMgr(IQueryProductPrice* price) {
    return std::make_shared<QueryProtocolMgr::Pimpl>(RigOutside(price));
  }
  QueryProtocolOutside RigOutside(IQueryProductPrice* price) {
    QueryProtocolOutside outside = QueryProtocolOutside::Library();
    outside.post = [this](std::function<void()> task) {
      ++posted_;
      task();
    };
    outside.platform_account = [this] { return account_.load(); };
    outside.wall_clock_s = [this] { return static_cast<int64_t>(now_.load()); };
    if (price != nullptr) {
      outside.price = [price]() -> IQueryProductPrice& { return *price; };
    }
    outside.subscribe_endpoint =
        "https://localhost:" + std::to_string(backend_->port());
    return outside;
  }

  // A product with every field the record keeps.
  static sandbox::SeededPrice FullPrice(uint64_t product_id) {
    sandbox::SeededPrice p;
    p.game_id = kRigGameId;
    p.product_id = product_id;
    p.state = 3;
    p.name = "Lantern";
    p.desc = "Lights the way";
    p.url = "https://store.example.test/p/" + std::to_string(product_id);
    p.category = "tools";
    p.currency = "EUR";
    p.original_price = 12.5f;
    p.original_price_for_coinvale = 1250;
    p.discount_type = 3;
    p.cur_price = 9.75f;
    p.cur_price_for_coinvale = 975;
    p.begin_time = 1600000000;
    p.end_time = 1900000000;
    p.limit_type = 1;
    p.downloadable_time = 1650000000;
    p.discount_count = 3;
    return p;
  }

  size_t PriceCalls() const {
    return SentRequests<GetProductPriceRequest>(*backend_,
                                                "PriceServer.GetProductPrice")
        .size();
  }

  // The log lines written between the two calls. Marks are unique in the
  // process: the log file is a ring, so an older line may sit after a newer
  // one.
  void MarkLog() {
    static std::atomic<int> marks{0};
    mark_ = "price rig mark " + std::to_string(++marks) + ";";
    log_.ReadThrough(mark_);
  }
  std::string LogSinceMark() {
    const std::string end = mark_ + " end";
    std::string text = log_.ReadThrough(end);
    size_t from = text.find(mark_ + "\n");
    size_t to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
      return text;
    }
    return text.substr(from, to - from);
  }

  static sandbox::SandboxBackend* backend_;
  std::atomic<uint64_t> account_{kRigXkqId};
  std::atomic<uint32_t> now_{1000000};
  std::atomic<int> posted_{0};
  ProcessLogReader log_;
  std::string mark_;
};

inline sandbox::SandboxBackend* PriceRig::backend_ = nullptr;

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PRICE_TEST_SUPPORT_H_
