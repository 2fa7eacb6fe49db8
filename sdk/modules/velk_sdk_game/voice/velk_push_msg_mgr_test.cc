/*
 * Checks the push-message manager without a network, by giving it an outside made of plain
 * functions. The dispatch tests build a command message from a JSON text and look at what
 * registered listeners recorded. The send tests run against `Backend`, which answers the id lookup
 * and the push from tables and logs each call, so both the result and the sequence of calls can be
 * compared. The functions hold a pointer to their `Backend`, which therefore has to outlive the
 * manager.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velk/share/proto/cs/friends_message.pb.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk {
namespace {

class Listener : public IVelkPushMsgListener {
 public:
  void OnPlayerPushMsg(const std::string& msg, uint32_t type) override {
    seen.emplace_back(msg, type);
  }
  std::vector<std::pair<std::string, uint32_t>> seen;
};

velk_game_protocol::VelkGameMessage Push(const std::string& text) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_PUSH_MSG);
  message.mutable_push_msg_to_game()->set_msg(text);
  return message;
}

// A message needs a numeric type and a text, but the text may be empty: type 7 with "" is
// delivered, while a type of "many" is dropped. One dispatcher serves all cases, so the records
// are cleared before each.
TEST(VelkPushMsgMgrTest, OnlyWholeMessagesReachTheListeners) {
  struct Case {
    const char* text;
    bool delivered;
    std::string msg;
    uint32_t type;
  } kCases[] = {
      {R"({"type": 1, "msg": "x"})", true, "x", 1},
      {R"({"type": 7, "msg": ""})", true, "", 7},
      {R"({"type": 1})", false, "", 0},
      {R"({"msg": "x"})", false, "", 0},
      {R"({"type": "many", "msg": "x"})", false, "", 0},
      {R"([1, 2])", false, "", 0},
      {"not json", false, "", 0},
      {"", false, "", 0},
  };
  // The outside's functions are all empty here. The first case has type 1, so the manager also has
  // to cope with an `ensure_voice` that was not set.
  VelkPushMsgMgr dispatcher(PushMsgOutside{});
  auto first = std::make_shared<Listener>();
  auto second = std::make_shared<Listener>();
  dispatcher.AddListener(first);
  dispatcher.AddListener(second);
  for (const Case& c : kCases) {
    first->seen.clear();
    second->seen.clear();
    velk_game_protocol::VelkGameMessage message = Push(c.text);
    dispatcher.DispatchPushMsg(&message);
    // An ASSERT, because `seen[0]` is read below and must exist.
    ASSERT_EQ(first->seen.size(), c.delivered ? 1u : 0u) << c.text;
    ASSERT_EQ(second->seen.size(), first->seen.size()) << c.text;
    if (c.delivered) {
      EXPECT_EQ(first->seen[0], std::make_pair(c.msg, c.type)) << c.text;
    }
  }
}

// A listener may register another from inside its call; the new one hears
// the next message, not this one.
TEST(VelkPushMsgMgrTest, ListenerMayAddAListener) {
  VelkPushMsgMgr dispatcher(PushMsgOutside{});
  auto late = std::make_shared<Listener>();
  class Adder : public IVelkPushMsgListener {
   public:
    Adder(VelkPushMsgMgr* d, std::shared_ptr<Listener> l)
        : dispatcher(d), late(std::move(l)) {}
    void OnPlayerPushMsg(const std::string&, uint32_t) override {
      // Registers `late` once only. Each dispatch comes through here, and a second registration
      // would leave it in the list twice.
      if (!added) dispatcher->AddListener(late);
      added = true;
    }
    VelkPushMsgMgr* dispatcher;
    std::shared_ptr<Listener> late;
    bool added = false;
  };
  dispatcher.AddListener(std::make_shared<Adder>(&dispatcher, late));
  velk_game_protocol::VelkGameMessage message =
      Push(R"({"type": 2, "msg": "a"})");
  dispatcher.DispatchPushMsg(&message);
  EXPECT_TRUE(late->seen.empty());
  // The same message is sent again: the first dispatch must leave it unchanged, and `late` counts
  // one delivery because it joined after the first round.
  dispatcher.DispatchPushMsg(&message);
  EXPECT_EQ(late->seen.size(), 1u);
}

// A backend of the two services: ids it knows (velk id to account id),
// answers per push batch, and what it was asked.
struct Backend {
  std::map<uint64_t, uint64_t> accounts;
  // When set, the id reply still carries the account id but not the velk id it belongs to.
  bool omit_velk_id = false;
  // Per push call in order: -1 the call fails, else the reply's result.
  std::vector<int> push_answers;
  std::vector<GetBatchXkqidRequest> id_requests;
  std::vector<PushMessageToBatchUserRequest> push_requests;
  int pauses = 0;
  std::vector<std::string> order;  // "ids", "pause", "push"

  // The returned functions capture `this`, so the Backend must stay at its address for as long as
  // a manager uses them.
  PushMsgOutside Outside() {
    PushMsgOutside o;
    o.invoke = [this](const std::string& method,
                      const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite* response, int*, int*,
                      const share::GameTicketSlotRecord*) {
      // The method name decides which types the casts below assume. Anything but the id lookup is
      // treated as a push.
      if (method == "VelkIDServer.GetBatchXkqid") {
        order.push_back("ids");
        const auto& in = static_cast<const GetBatchXkqidRequest&>(request);
        id_requests.push_back(in);
        auto* out = static_cast<GetBatchXkqidResponse*>(response);
        out->set_result(0);
        for (uint64_t id : in.openid()) {
          auto found = accounts.find(id);
          // An unknown id is left out of the reply, whose result stays 0. The manager has to find
          // the missing players by comparing with what it asked.
          if (found == accounts.end()) continue;
          IdInfo* info = out->add_success_ids();
          info->set_xkq_id(found->second);
          if (!omit_velk_id) info->set_velk_id(id);
        }
        return true;
      }
      order.push_back("push");
      push_requests.push_back(
          static_cast<const PushMessageToBatchUserRequest&>(request));
      // Calls beyond the end of `push_answers` succeed: with {7, -1} the first push is answered 7,
      // the second fails and a third would get 0.
      const size_t n = push_requests.size() - 1;
      const int answer = n < push_answers.size() ? push_answers[n] : 0;
      // The request was recorded before this return, so a failed call still counts among the
      // pushes.
      if (answer < 0) return false;
      static_cast<PushMessageToBatchUserResponse*>(response)->set_result(
          answer);
      return true;
    };
    o.long_value = [](uint32_t key) -> uint64_t {
      return key == 11 ? 2100 : key == 10 ? 777 : 0;
    };
    o.pause = [this] {
      ++pauses;
      order.push_back("pause");
    };
    return o;
  }
};

std::vector<uint64_t> Range(uint64_t first, uint64_t count) {
  std::vector<uint64_t> ids;
  for (uint64_t i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// 120 players make batches of 50, 50 and 20. All lookups come before the first push, and pauses
// fall only between batches of the same kind: six calls, four pauses, none between the last lookup
// and the first push.
TEST(VelkPushMsgMgrTest, ManyPlayersGoFiftyToACallWithPausesBetween) {
  Backend backend;
  for (uint64_t id : Range(1, 120)) backend.accounts[id] = id + 100000;
  VelkPushMsgMgr manager(backend.Outside());
  std::vector<uint64_t> succeeded;
  std::vector<uint64_t> failed;
  EXPECT_EQ(
      manager.SyncSendMsgToPlayers(Range(1, 120), "hello", &succeeded, &failed),
      kSuccess);
  ASSERT_EQ(backend.id_requests.size(), 3u);
  EXPECT_EQ(backend.id_requests[2].openid_size(), 20);
  ASSERT_EQ(backend.push_requests.size(), 3u);
  EXPECT_EQ(backend.push_requests[0].to_xkq_id_list_size(), 50);
  EXPECT_EQ(backend.push_requests[2].to_xkq_id_list_size(), 20);
  EXPECT_EQ(backend.order, (std::vector<std::string>{
                               "ids", "pause", "ids", "pause", "ids", "push",
                               "pause", "push", "pause", "push"}));
  EXPECT_EQ(succeeded, Range(1, 120));
  EXPECT_TRUE(failed.empty());
  const PushMessageToBatchUserRequest& sent = backend.push_requests[0];
  EXPECT_EQ(sent.message(), "{\"msg\":\"hello\",\"type\":1}\n");
  EXPECT_EQ(sent.message_type(), 4u);
  EXPECT_EQ(sent.game_id(), 2100u);
  EXPECT_EQ(sent.from_xkq_id(), 777u);
  // Each batch is stamped with a session guid of its own.
  EXPECT_NE(sent.stamp().session_id().guid(),
            backend.push_requests[1].stamp().session_id().guid());
}

// A player listed twice counts once in the results. 60 players make batches of 50 and 10, and when
// both go wrong the second one's error is returned, which the two mirrored cases show.
TEST(VelkPushMsgMgrTest, OutcomesOfTheBatches) {
  struct Case {
    const char* what;
    std::vector<uint64_t> players;
    std::vector<int> push_answers;
    bool omit_velk_id;
    VelkResult result;
    size_t succeeded;
    size_t failed;
    size_t pushes;
  } kCases[] = {
      {"listed twice, pushed once", {1, 1, 2}, {}, false, kSuccess, 2, 0, 1},
      {"nobody known", {500, 501}, {}, false, kFailure, 0, 2, 0},
      {"an element without velk id", {1}, {}, true, kFailure, 0, 1, 0},
      {"7, then a failed call",
       Range(1, 60),
       {7, -1},
       false,
       kErrorNetworkError,
       0,
       60,
       2},
      {"a failed call, then 7",
       Range(1, 60),
       {-1, 7},
       false,
       static_cast<VelkResult>(kResultReplyFailure),
       0,
       60,
       2},
      {"one unknown", {1, 500}, {}, false, kSuccess, 1, 1, 1},
  };
  for (const Case& c : kCases) {
    Backend backend;
    // Ids 1 to 60 have accounts, so 500 and 501 are the unknown players of the cases above.
    for (uint64_t id : Range(1, 60)) backend.accounts[id] = id + 100000;
    backend.push_answers = c.push_answers;
    backend.omit_velk_id = c.omit_velk_id;
    VelkPushMsgMgr manager(backend.Outside());
    std::vector<uint64_t> succeeded;
    std::vector<uint64_t> failed;
    EXPECT_EQ(manager.SyncSendMsgToPlayers(c.players, "m", &succeeded, &failed),
              c.result)
        << c.what;
    EXPECT_EQ(succeeded.size(), c.succeeded) << c.what;
    EXPECT_EQ(failed.size(), c.failed) << c.what;
    EXPECT_EQ(backend.push_requests.size(), c.pushes) << c.what;
  }
}

TEST(VelkPushMsgMgrTest, BadArgumentsCallNobody) {
  Backend backend;
  VelkPushMsgMgr manager(backend.Outside());
  // The stale 9 shows that the output lists are cleared even when the arguments are refused.
  std::vector<uint64_t> succeeded{9};
  std::vector<uint64_t> failed;
  EXPECT_EQ(manager.SyncSendMsgToPlayers({}, "m", &succeeded, &failed),
            kErrorInvalidParam);
  EXPECT_TRUE(failed.empty());
  EXPECT_TRUE(succeeded.empty());
  // With an empty text the players are known, so they are reported as failed; nothing is asked of
  // the backend.
  EXPECT_EQ(manager.SyncSendMsgToPlayers({1, 2}, "", &succeeded, &failed),
            kErrorInvalidParam);
  EXPECT_EQ(failed, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(manager.SyncSendMsgToPlayers({1}, "m", &succeeded, nullptr),
            kErrorInvalidParam);
  EXPECT_TRUE(backend.order.empty());
}

// `ensure_voice` must run before the listeners, and only for type 1: the type 3 message adds no
// "voice" entry to the log.
TEST(VelkPushMsgMgrTest, VoiceMessagesStartTheVoiceHelperFirst) {
  std::vector<std::string> order;
  PushMsgOutside outside;
  outside.ensure_voice = [&] { order.push_back("voice"); };
  VelkPushMsgMgr manager(outside);
  class Recorder : public IVelkPushMsgListener {
   public:
    explicit Recorder(std::vector<std::string>* o) : order(o) {}
    void OnPlayerPushMsg(const std::string&, uint32_t type) override {
      order->push_back("listener " + std::to_string(type));
    }
    std::vector<std::string>* order;
  };
  auto recorder = std::make_shared<Recorder>(&order);
  manager.AddListener(recorder);
  // Registering the same object twice is allowed and makes it hear each message twice, until one
  // RemoveListener takes out both entries.
  manager.AddListener(recorder);
  velk_game_protocol::VelkGameMessage voice = Push(R"({"type":1,"msg":"x"})");
  velk_game_protocol::VelkGameMessage other = Push(R"({"type":3,"msg":"x"})");
  manager.DispatchPushMsg(&voice);
  manager.DispatchPushMsg(&other);
  EXPECT_EQ(order,
            (std::vector<std::string>{"voice", "listener 1", "listener 1",
                                      "listener 3", "listener 3"}));
  manager.RemoveListener(recorder);  // both entries
  order.clear();
  manager.DispatchPushMsg(&other);
  EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace velk
