/*
 * Drives a single backend call from its stamp to its outcome, and the posting of a task together
 * with an object it needs. Stand supplies the ServiceOutside for the tests that need no real
 * channel: its lambdas replace the tick, the transfer, the event and the QoS record, and note in
 * the Stand what passed through them. They hold the Stand's address, so it must stay in place and
 * outlive the ServiceOutside made from it. The fixture test leaves the hooks unset and inspects
 * the requests that reached its backend instead.
 */
#include "sdk/modules/velk_share/service/service_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk::service {
namespace {

// The id 77 comes back as "event 77" in Stand's order list. Instances go on the heap, since the
// fire_event hook deletes what it is given.
struct TestEvent : EventBase {
  int32_t get_event_id() const override { return 77; }
};

// A stand-in backend that answers `result` with `http_status` and
// `channel_code`, or no reply at all when `arrives` is false.
struct Stand {
  bool arrives = true;
  uint32_t result = 0;
  int http_status = 200;
  int channel_code = 0;
  // Sixteen below 2^32, so adding 40 leaves 24.
  uint32_t tick = 0xFFFFFFF0u;  // wraps during a call
  std::vector<std::string> methods;
  std::vector<std::string> order;
  // Kept for comparing addresses only; it is never read through.
  const share::GameTicketSlotRecord* ticket_seen = nullptr;

  // The lambdas read the fields when they run, not when Make does, so a test may still change tick
  // or an outcome afterwards.
  ServiceOutside Make() {
    ServiceOutside o;
    o.tick_ms = [this] { return tick; };
    o.invoke = [this](const std::string& method,
                      const google::protobuf::MessageLite&,
                      google::protobuf::MessageLite* response, int* status,
                      int* code, const share::GameTicketSlotRecord* ticket) {
      // Noted before the outcome is decided, so a call that gets no reply is listed too.
      methods.push_back(method);
      ticket_seen = ticket;
      *status = http_status;
      *code = channel_code;
      // The cast is unchecked: a call answered through this hook has to pass a
      // FindLeaderboardResponse. Without a reply the response stays untouched, while status and
      // code are set either way.
      if (arrives) {
        static_cast<FindLeaderboardResponse*>(response)->set_result(result);
      }
      return arrives;
    };
    o.fire_event = [this](int32_t id, EventBase* event) {
      order.push_back("event " + std::to_string(id));
      delete event;
    };
    o.report_qos = [this](const qos::QosRecord& r) {
      order.push_back("qos " + std::to_string(r.qos_id));
    };
    return o;
  }
};

// Having a reply and having succeeded are separate: result 2130008 makes Call return true and
// arrived() hold, yet succeeded() is false and failure_code() stays at the HTTP 200. A non-zero
// channel code takes precedence, so 1030003 is reported rather than 502.
TEST(ServiceCallTest, ReportsReplyResultAndFailureCode) {
  struct Case {
    const char* name;
    bool arrives;
    uint32_t result;
    int http_status;
    int channel_code;
    bool succeeded;
    uint32_t reply_result;
    int failure_code;
  } kCases[] = {
      {"answered", true, 0, 200, 0, true, 0, 200},
      {"backend refused", true, 2130008, 200, 0, false, 2130008, 200},
      {"HTTP failure", false, 0, 502, 0, false, 0, 502},
      {"channel failure wins over status", false, 0, 502, 1030003, false, 0,
       1030003},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new Stand for each row keeps methods at exactly one entry, which also shows that a failed
    // call is not sent again.
    Stand stand;
    stand.arrives = c.arrives;
    stand.result = c.result;
    stand.http_status = c.http_status;
    stand.channel_code = c.channel_code;
    ServiceOutside outside = stand.Make();
    ServiceCall call(outside);
    FindLeaderboardRequest request;
    FindLeaderboardResponse response;
    EXPECT_EQ(call.Call("LeaderboardServer.Find", request, &response),
              c.arrives);
    EXPECT_EQ(call.arrived(), c.arrives);
    EXPECT_EQ(call.succeeded(), c.succeeded);
    EXPECT_EQ(call.reply_result(), c.reply_result);
    EXPECT_EQ(call.failure_code(), c.failure_code);
    EXPECT_EQ(stand.methods,
              std::vector<std::string>{"LeaderboardServer.Find"});
  }
}

TEST(ServiceCallTest, StampCarriesTheCallsOwnGuid) {
  Stand stand;
  ServiceOutside outside = stand.Make();
  ServiceCall first(outside);
  ServiceCall second(outside);
  FindLeaderboardRequest request;
  first.Stamp(request.mutable_stamp());
  EXPECT_FALSE(first.guid().empty());
  EXPECT_EQ(request.stamp().session_id().guid(), first.guid());
  // second was never stamped, so guid() alone has to yield an id, and a different one for each
  // call.
  EXPECT_NE(first.guid(), second.guid());

  FindLeaderboardRequest other;
  // Stamps a request without a ServiceCall; the returned guid is the caller's only other hold on
  // the session written into it.
  const std::string guid = StampNewSession(other.mutable_stamp());
  EXPECT_EQ(other.stamp().session_id().guid(), guid);
  EXPECT_NE(guid, first.guid());
}

TEST(ServiceCallTest, PassesTheTicketAndTakesAStandInWithoutOne) {
  Stand stand;
  ServiceOutside outside = stand.Make();
  share::GameTicketSlotRecord ticket;
  FindLeaderboardRequest request;
  FindLeaderboardResponse response;
  ServiceCall(outside).Call("M", request, &response, &ticket);
  EXPECT_EQ(stand.ticket_seen, &ticket);

  int plain_calls = 0;
  // This callable takes five parameters where Stand's takes six, so invoke must accept both shapes
  // and drop the ticket for the shorter one. plain_calls proves that it was reached.
  outside.invoke = [&](const std::string&, const auto&, auto*, int* status,
                       int* code) {
    ++plain_calls;
    *status = 404;
    *code = 0;
    return false;
  };
  ServiceCall call(outside);
  EXPECT_FALSE(call.Call("M", request, &response));
  EXPECT_EQ(plain_calls, 1);
  EXPECT_EQ(call.failure_code(), 404);
}

TEST(ServiceCallTest, ElapsedTimeSurvivesTheTickWrapping) {
  Stand stand;
  ServiceOutside outside = stand.Make();
  ServiceCall call(outside);
  // The start tick was taken at construction. The tick is now 24, and 24 - 0xFFFFFFF0 in 32-bit
  // unsigned arithmetic gives 40; a wider or signed difference would not.
  stand.tick += 40;  // past 2^32
  EXPECT_EQ(call.elapsed_ms(), 40);
}

TEST(ServiceCallTest, FinishFiresTheEventBeforeTheRecord) {
  Stand stand;
  ServiceOutside outside = stand.Make();
  ServiceCall call(outside);
  qos::QosRecord record;
  record.qos_id = 13842;
  // Both hooks append to the same list, which is what makes their relative order visible. The
  // event belongs to the hook from here on.
  call.Finish(new TestEvent(), record);
  EXPECT_EQ(stand.order, (std::vector<std::string>{"event 77", "qos 13842"}));
}

TEST(ServiceCallTest, GuidComesOnceFromTheOutsidesSource) {
  Stand stand;
  ServiceOutside outside = stand.Make();
  int made = 0;
  // The mixed letter case, with 000c among upper-case digits, lets the exact comparison below
  // catch a guid that was reformatted on its way to the stamp.
  outside.new_guid = [&made](std::string* guid) {
    ++made;
    *guid = "0000000A-000B-000c-0D0E-0F1011121314";
    return true;
  };
  ServiceCall call(outside);
  EXPECT_EQ(made, 0);  // nothing stamped yet
  FindLeaderboardRequest request;
  call.Stamp(request.mutable_stamp());
  EXPECT_EQ(request.stamp().session_id().guid(),
            "0000000A-000B-000c-0D0E-0F1011121314");
  EXPECT_EQ(call.guid(), request.stamp().session_id().guid());
  EXPECT_EQ(made, 1);
}

// A component that keeps no times and whose rig sets no call: no tick is
// read, and the call goes to the channel itself.
class BareServiceCallTest
    : public testing::SignedInBackendTest<0x0100000000000070ull,
                                          0x0000000200007001ull> {};

TEST_F(BareServiceCallTest, TakesTheChannelAndReadsNoTick) {
  ServiceOutside without_call_or_tick;
  ServiceCall with_bare_outside(without_call_or_tick);
  ServiceCall without_outside;
  // An outside with nothing set and no outside at all must behave alike.
  for (ServiceCall* call : {&with_bare_outside, &without_outside}) {
    FindLeaderboardRequest request;
    request.set_game_id(0x0000000200007001ull);
    request.set_leaderboard_name("bare");
    call->Stamp(request.mutable_stamp());
    FindLeaderboardResponse response;
    call->Call("LeaderboardService.FindLeaderboard", request, &response);
    EXPECT_EQ(call->http_status(), 200);
    EXPECT_TRUE(call->arrived());
    EXPECT_EQ(call->elapsed_ms(), 0);
    const auto sent = testing::SentRequests<FindLeaderboardRequest>(
        *backend_, "LeaderboardService.FindLeaderboard");
    // back() on an empty list is undefined, hence the assert. The last entry is this round's
    // request, as both rounds use the same backend_.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().stamp().session_id().guid(), call->guid());
  }
}

TEST(ServicePostTest, OwnerLivesUntilTheTaskRanAlsoWithAPlainStandIn) {
  std::vector<std::function<void()>> posted;
  ServicePost post = [&](std::function<void()> task) {
    posted.push_back(std::move(task));
  };
  auto owner = std::make_shared<int>(5);
  std::weak_ptr<int> watch = owner;
  int* raw = owner.get();
  int seen = 0;
  // The task captures only a raw pointer, so the owner passed beside it is what keeps the int
  // alive, although the callable behind post accepts nothing but a task.
  post([&seen, raw] { seen = *raw; }, std::move(owner));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(watch.expired());
  posted[0]();
  EXPECT_EQ(seen, 5);
  // Destroying the queued task drops the last reference, so no copy of the owner may linger
  // elsewhere.
  posted.clear();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace velk::service
