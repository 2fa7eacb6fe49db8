#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

TEST(PushMessageDispatcherTest, OnlyWholeMessagesReachTheListeners) {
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
  PushMessageDispatcher dispatcher;
  auto first = std::make_shared<Listener>();
  auto second = std::make_shared<Listener>();
  dispatcher.AddListener(first);
  dispatcher.AddListener(second);
  for (const Case& c : kCases) {
    first->seen.clear();
    second->seen.clear();
    velk_game_protocol::VelkGameMessage message = Push(c.text);
    dispatcher.Dispatch(&message);
    ASSERT_EQ(first->seen.size(), c.delivered ? 1u : 0u) << c.text;
    ASSERT_EQ(second->seen.size(), first->seen.size()) << c.text;
    if (c.delivered) {
      EXPECT_EQ(first->seen[0], std::make_pair(c.msg, c.type)) << c.text;
    }
  }
}

// A listener may register another from inside its call; the new one hears
// the next message, not this one.
TEST(PushMessageDispatcherTest, ListenerMayAddAListener) {
  PushMessageDispatcher dispatcher;
  auto late = std::make_shared<Listener>();
  class Adder : public IVelkPushMsgListener {
   public:
    Adder(PushMessageDispatcher* d, std::shared_ptr<Listener> l)
        : dispatcher(d), late(std::move(l)) {}
    void OnPlayerPushMsg(const std::string&, uint32_t) override {
      if (!added) dispatcher->AddListener(late);
      added = true;
    }
    PushMessageDispatcher* dispatcher;
    std::shared_ptr<Listener> late;
    bool added = false;
  };
  dispatcher.AddListener(std::make_shared<Adder>(&dispatcher, late));
  velk_game_protocol::VelkGameMessage message =
      Push(R"({"type": 2, "msg": "a"})");
  dispatcher.Dispatch(&message);
  EXPECT_TRUE(late->seen.empty());
  dispatcher.Dispatch(&message);
  EXPECT_EQ(late->seen.size(), 1u);
}

}  // namespace
}  // namespace velk
