/*
 * Drives the helper without a voice client. Wire plays the transport: it records each request as
 * parsed JSON, answers with a chosen code and length, and supplies the clock. The tests play the
 * other side by passing text to OnReceived, taking the generated user data from the recorded
 * request when a reply has to match. Between them they check when a completion runs, when it is
 * dropped unanswered, and which notifications reach the listeners.
 */
#include "sdk/modules/velk_sdk_game/voice/zp_voice_protocol_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sdk/common/guid_string.h"
#include "sdk/common/json_text.h"

namespace velk {
namespace {

// A transport that keeps what was sent and a clock the test moves.
struct Wire {
  struct Sent {
    std::string command;
    Json::Value param;
  };
  std::vector<Sent> sent;
  // `code` and `length` are what the send reports. The defaults, 0 and 10, make it succeed; a test
  // changes either to make it fail.
  uint32_t code = 0;
  int32_t length = 10;
  uint64_t now = 1000;

  // The functions capture this Wire, so it must stay in place and outlive the helper, which is why
  // the tests declare it first. Changes to `code`, `length` and `now` take effect on the next
  // call.
  ZPVoiceTransport Transport(uint64_t timeout_ms = 5000) {
    ZPVoiceTransport t;
    t.send = [this](uint32_t app_id, const char* command, const char* param,
                    int32_t* sent_len) {
      EXPECT_EQ(app_id, kZPVoiceCrossAppId);
      Json::Value doc;
      ParseJsonText(param, &doc);
      sent.push_back({command, doc});
      *sent_len = length;
      return code;
    };
    t.make_guid = [](std::string* guid) { return GetGuidString(guid); };
    t.now_ms = [this] { return now; };
    t.reply_timeout_ms = timeout_ms;
    return t;
  }
  std::string LastUserData() {
    // Needs at least one recorded request, since back() on an empty vector is undefined.
    return sent.back().param["UserData"].asString();
  }
};

// Counts each kind of call separately, so a test can tell a double delivery from a single one.
class Counter : public ZPVoiceNotifyListener {
 public:
  void OnUserStatusChanged(const ZPVoiceUserStatusChangedNotify&) override {
    ++status;
  }
  void OnRoomUserChanged(const ZPVoiceRoomUserChangedNotify& n) override {
    ++members;
    last_members = n.members.size();
  }
  void OnUserRemoved(const ZPVoiceUserRemovedNotify&) override { ++removed; }
  int status = 0;
  int members = 0;
  int removed = 0;
  size_t last_members = 0;
};

TEST(ZPVoiceProtocolHelperTest, UserDataIsANewGuidAndOneReplyCompletesOnce) {
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport());
  int calls = 0;
  // Differs from the expected 2, so a completion that never ran cannot pass by chance.
  int32_t seen_result = -99;
  ZPVoiceShowUIRequest request;
  request.show = true;
  ASSERT_EQ(helper.Send(request,
                        [&](ZPVoiceShowUIResult& reply) {
                          ++calls;
                          seen_result = ZPVoiceReplyResult(reply);
                        }),
            kSuccess);
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.sent[0].command, "ZPVOICE_RQ_CMD_SHOWUI");
  const std::string user_data = wire.LastUserData();
  // The third group is matched with lower-case hex digits, the other four with upper-case ones.
  EXPECT_TRUE(std::regex_match(
      user_data, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-"
                            "[0-9A-F]{12}")))
      << user_data;
  // Send also writes the GUID into the caller's own request.
  EXPECT_EQ(request.user_data, user_data);
  // The reply's command is not examined.
  const std::string reply =
      R"({"UserData":")" + user_data + R"(","ReturnValue":"-8"})";
  helper.OnReceived("ANY_NAME", reply.c_str());
  helper.OnReceived("ANY_NAME", reply.c_str());  // only logs
  EXPECT_EQ(calls, 1);
  // The reply's ReturnValue of -8 is expected to come out of ZPVoiceReplyResult as 2.
  EXPECT_EQ(seen_result, 2);
  EXPECT_EQ(helper.PendingCount(), 0u);
}

TEST(ZPVoiceProtocolHelperTest, TextThatIsNoJsonLeavesTheRequestPending) {
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport());
  int calls = 0;
  ZPVoiceNewIDRequest request;
  helper.Send(request, [&](ZPVoiceNewIDResult&) { ++calls; });
  // The first two texts yield no JSON object, and the null command returns before its text is
  // read.
  helper.OnReceived("X", "{not json");
  helper.OnReceived("X", "[1,2]");
  helper.OnReceived(nullptr, "{}");
  // Valid JSON whose user data matches no generated GUID, so it is treated as an unknown reply.
  const std::string as_number = R"({"UserData":5})";
  helper.OnReceived("X", as_number.c_str());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(helper.PendingCount(), 1u);
}

// A finalize forgets waiting requests without answering them, and frees what
// their callbacks hold (a channel, which holds the helper in turn).
TEST(ZPVoiceProtocolHelperTest, DroppedRequestsAreFreedUnanswered) {
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport());
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  ZPVoiceNewIDRequest request;
  helper.Send(request, [held](ZPVoiceNewIDResult&) { ++*held; });
  // The completion kept by the helper now holds the only strong reference, so `watch` expires
  // exactly when that completion is freed.
  held.reset();
  ASSERT_FALSE(watch.expired());
  helper.DropPending();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(helper.PendingCount(), 0u);
}

TEST(ZPVoiceProtocolHelperTest, FailedSendsNeverComplete) {
  // The missing component has its own result, code 7 fails although a length of 5 was reported,
  // and code 0 with length 0 counts as nothing sent.
  struct Case {
    uint32_t code;
    int32_t length;
    VelkResult result;
  } kCases[] = {
      {kZPVoiceNoCrossComponent, 0, static_cast<VelkResult>(20009)},
      {7, 5, kFailure},
      {0, 0, kFailure},
  };
  for (const Case& c : kCases) {
    Wire wire;
    wire.code = c.code;
    wire.length = c.length;
    ZPVoiceProtocolHelper helper(wire.Transport());
    int calls = 0;
    ZPVoiceExitRoomRequest request;
    EXPECT_EQ(helper.Send(request, [&](ZPVoiceExitRoomResult&) { ++calls; }),
              c.result)
        << c.code;
    EXPECT_EQ(helper.PendingCount(), 0u) << c.code;
    // Moves the clock to 61000, far past the deadline of 6000, so an entry left behind by the
    // failed send would be called here.
    wire.now += 60000;
    helper.ExpireOverdue();
    EXPECT_EQ(calls, 0) << c.code;
  }
  // A request that cannot be written is not sent at all.
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport());
  // Its user id is left unset, so ToJson refuses and SendCommand returns before it reaches the
  // transport.
  ZPVoiceEnterRoomRequest no_velk_id;
  EXPECT_EQ(helper.Send(no_velk_id, [](ZPVoiceEnterRoomResult&) {}), kFailure);
  EXPECT_TRUE(wire.sent.empty());
}

TEST(ZPVoiceProtocolHelperTest, AnUnansweredRequestFailsAfterItsTimeOut) {
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport(5000));
  std::vector<int32_t> results;
  ZPVoiceNewIDRequest request;
  helper.Send(request, [&](ZPVoiceNewIDResult& reply) {
    results.push_back(ZPVoiceReplyResult(reply));
  });
  // The request was sent at 1000 and falls due at 6000. This step reaches 5999, one millisecond
  // short; the next reaches 6000 exactly.
  wire.now += 4999;
  helper.ExpireOverdue();
  EXPECT_TRUE(results.empty());
  wire.now += 1;
  helper.ExpireOverdue();
  // The result made for a missing reply has ok false, and ZPVoiceReplyResult reads it as 1.
  EXPECT_EQ(results, std::vector<int32_t>{1});
  // The late reply finds nothing.
  const std::string late =
      R"({"UserData":")" + wire.LastUserData() + R"(","ReturnValue":"0"})";
  helper.OnReceived("X", late.c_str());
  EXPECT_EQ(results.size(), 1u);
}

TEST(ZPVoiceProtocolHelperTest, NetworkNoticesNeedNoListener) {
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport());
  // No listener is registered yet, and the flag must change all the same.
  helper.OnReceived("ZPVOICE_QR_CMD_NOTIFY_NETWORK_BROKEN", "{}");
  EXPECT_TRUE(helper.IsNetworkBroken());
  auto counter = std::make_shared<Counter>();
  helper.AddListener(counter);
  helper.OnReceived("ZPVOICE_QR_CMD_NOTIFY_NETWORK_RECONNECTED", "{}");
  EXPECT_FALSE(helper.IsNetworkBroken());
  // The counter was registered before the second notice, so zero shows that network notices are
  // not passed on.
  EXPECT_EQ(counter->members + counter->status + counter->removed, 0);
}

TEST(ZPVoiceProtocolHelperTest, EachListenerParsesItsOwnRecord) {
  Wire wire;
  ZPVoiceProtocolHelper helper(wire.Transport());
  auto first = std::make_shared<Counter>();
  auto second = std::make_shared<Counter>();
  helper.AddListener(first);
  helper.AddListener(second);
  helper.AddListener(second);  // twice: called twice
  const char* members =
      R"({"IDLow":"1","IDHigh":"1","MemberList":[{"MemID":"1","UserInfo":"2"}]})";
  helper.OnReceived("ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED", members);
  EXPECT_EQ(first->members, 1);
  EXPECT_EQ(second->members, 2);
  EXPECT_EQ(second->last_members, 1u);
  // Neither of these messages may raise a count: the parser refuses a MemberList that is a number,
  // and Notify has no branch for the unknown command.
  helper.OnReceived("ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED",
                    R"({"MemberList":7})");
  helper.OnReceived("SOMETHING_ELSE", members);
  EXPECT_EQ(first->members, 1);
}

// The helper holds its listeners weakly: a listener that owns the helper
// frees both.
TEST(ZPVoiceProtocolHelperTest, ListenersAreHeldWeakly) {
  Wire wire;
  struct Owner : Counter {
    std::shared_ptr<ZPVoiceProtocolHelper> helper;
  };
  auto owner = std::make_shared<Owner>();
  owner->helper = std::make_shared<ZPVoiceProtocolHelper>(wire.Transport());
  owner->helper->AddListener(owner);
  std::weak_ptr<ZPVoiceProtocolHelper> helper = owner->helper;
  std::weak_ptr<Owner> watch = owner;
  // This was the only strong reference to the owner. The helper's weak entry does not keep it
  // alive, so the owner goes and takes the helper with it.
  owner.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(helper.expired());
}

TEST(ZPVoiceProtocolHelperTest, DestroyingTheHelperDropsPendingCompletions) {
  Wire wire;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int calls = 0;
  {
    ZPVoiceProtocolHelper helper(wire.Transport());
    ZPVoiceNewIDRequest request;
    helper.Send(request, [&calls, token](ZPVoiceNewIDResult&) { ++calls; });
    // Leaves the copy inside the pending completion as the last owner, so the token's life now
    // follows the helper's.
    token.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  // The completion was freed with the helper but not called.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velk
