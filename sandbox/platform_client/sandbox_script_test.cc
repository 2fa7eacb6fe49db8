/*
 * Feeds small JSON scripts to ParseScript and checks the steps that come out, without a pipe, a
 * client or a game. Steps whose content is fully known from the script (plain sends, room
 * messages, asset and friends notices) already hold serialised envelopes in `bodies`, so the tests
 * decode those directly. Steps that answer a request hold only their settings; the tests pass them
 * with a made-up request to the body builders and decode the result. Refused scripts are checked
 * too, mostly through the step number and reason in the error text.
 */
#include "sandbox/platform_client/sandbox_script.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "velk/share/proto/cs/assets_message.pb.h"
#include "velk/share/proto/cs/push_content_message.pb.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::sandbox {
namespace {

TEST(SandboxScriptTest, StepsReadAsWritten) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [
      {"at_ms": 5, "send": ["cmd: VELK_XG_GAME_INITIALIZE_INFO",
                            "cmd: VELK_XG_UPDATE_PLATFORM_STATE"]},
      {"on_cmd": 1000, "raw_hex": "0a0B", "split": true},
      {"at_ms": 90, "quit": true},
      {"on_cmd": 1000, "hang_up": true}]})",
                          &steps, &error))
      << error;
  // A fatal check, because the lines below index `steps` directly and a short vector would be read
  // out of bounds.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].at_ms, 5);
  ASSERT_EQ(steps[0].bodies.size(), 2u);
  velk_game_protocol::VelkGameMessage message;
  // The second entry of the "send" list is decoded, which shows that each entry becomes its own
  // envelope and that the list order is kept.
  ASSERT_TRUE(message.ParseFromString(steps[0].bodies[1]));
  EXPECT_EQ(message.cmd(), velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE);
  EXPECT_EQ(steps[1].on_cmd, 1000);
  EXPECT_TRUE(steps[1].raw);
  EXPECT_TRUE(steps[1].split);
  // Hex digits are taken in either case: "0a0B" gives the two bytes 0x0a and 0x0b. The comparison
  // with a plain literal works because neither byte is zero; expected bytes containing a zero
  // would need a string of explicit length.
  EXPECT_EQ(steps[1].bodies[0], "\x0a\x0b");
  EXPECT_TRUE(steps[2].quit);
  // A plain quit must leave this unset, since the flag is what makes the client close the pipe
  // while the game still runs.
  EXPECT_FALSE(steps[2].hang_up);
  EXPECT_TRUE(steps[3].quit);  // a hang-up ends the script too
  EXPECT_TRUE(steps[3].hang_up);
}

// The room message is wrapped twice: the text form becomes a serialised MsgBody, whose bytes then
// travel in the `msg` field of the envelope. Hence two parses, the outer one for the command and
// game id, the inner one for the room content.
TEST(SandboxScriptTest, RoomMessageGoesOutAsCommand114) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [{"at_ms": 5, "game_id": 42,
      "im_msg": "room_destroy { roomid: 9 } room_kick { roomid: 9 }"}]})",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 1u);
  ASSERT_EQ(steps[0].bodies.size(), 1u);
  velk_game_protocol::VelkGameMessage message;
  ASSERT_TRUE(message.ParseFromString(steps[0].bodies[0]));
  EXPECT_EQ(message.cmd(), velk_game_protocol::VELK_XG_IM_CHANNEL_MSG);
  EXPECT_EQ(message.im_channel_msg().game_id(), 42u);
  MsgBody body;
  ASSERT_TRUE(body.ParseFromString(message.im_channel_msg().msg()));
  EXPECT_EQ(body.room_destroy().roomid(), 9u);
  // Both parts of the one "im_msg" text must survive in a single body, so a step can deliver
  // several room changes at once.
  EXPECT_TRUE(body.has_room_kick());
}

TEST(SandboxScriptTest, AssetsNoticeGoesOutAsPushType8) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [{"at_ms": 5, "game_id": 42,
      "assets_notice": "game_id: 42 velk_id: 7"}]})",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 1u);
  velk_game_protocol::VelkGameMessage message;
  ASSERT_TRUE(message.ParseFromString(steps[0].bodies[0]));
  EXPECT_EQ(message.cmd(), velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
  // The push type is what tells the asset notice from the friends notice, as both go out under the
  // same command.
  EXPECT_EQ(message.push_message().type(), 8u);
  AssetsUpdateNotify notice;
  ASSERT_TRUE(notice.ParseFromString(message.push_message().msg()));
  EXPECT_EQ(notice.game_id(), 42u);
  EXPECT_EQ(notice.velk_id(), 7u);
  // The text is parsed against the notice type while the script is read, so a word where `velk_id`
  // needs a number fails here rather than when the step is due.
  EXPECT_FALSE(ParseScript(R"({"steps": [{"at_ms": 5, "game_id": 42,
      "assets_notice": "velk_id: x"}]})",
                           &steps, &error));
}

TEST(SandboxScriptTest, BadScriptsSayWhatIsWrong) {
  // Each case pairs a script with a fragment of the expected error. Step numbers in the errors
  // count from 0, so the case with a good first step and a wrong "split" in its second expects
  // "step 1".
  struct Case {
    const char* script;
    const char* error;
  } kCases[] = {
      {"[", "not JSON"},
      {R"({"step": []})", "\"steps\" list"},
      {R"({"steps": [{"send": "cmd: VELK_XG_GAME_INITIALIZE_INFO"}]})",
       "exactly one of"},
      {R"({"steps": [{"at_ms": 1, "send": "cmd: NO_SUCH_COMMAND"}]})",
       "not an envelope"},
      {R"({"steps": [{"at_ms": 1, "send": "initialize_info {}"}]})", "step 0"},
      {R"({"steps": [{"at_ms": 1, "raw_hex": "abc"}]})", "hex digits"},
      {R"({"steps": [{"at_ms": -4, "quit": true}]})", "milliseconds"},
      {R"({"steps": [{"at_ms": 1}]})", "needs \"send\""},
      {R"({"steps": [{"at_ms": 1, "im_msg": "room_kick {}"}]})",
       "needs a \"game_id\""},
      {R"({"steps": [{"at_ms": 1, "game_id": 4, "im_msg": "room_kik {}"}]})",
       "not a room message"},
      {R"({"steps": [{"at_ms": 1, "quit": true, "repeat": true}]})",
       "goes with"},
      // Wrongly typed flags are refused by step and field, not thrown.
      {R"({"steps": [{"at_ms": 1, "quit": "yes"}]})",
       "step 0: \"quit\" must be true or false"},
      {R"({"steps": [{"at_ms": 1, "quit": true}, {"on_cmd": 3, "split": [1],
          "send": "cmd: VELK_XG_GAME_INITIALIZE_INFO"}]})",
       "step 1: \"split\" must be true or false"},
      {R"({"steps": [{"at_ms": 1, "purchase_window": "create", "game_id": 4,
          "to_assets": "no"}]})",
       "step 0: \"to_assets\" must be true or false"},
  };
  for (const Case& c : kCases) {
    // Fresh for each case, so that an error left by one script cannot satisfy the check of the
    // next.
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(ParseScript(c.script, &steps, &error)) << c.script;
    // Looks for the fragment anywhere in the error, so the wording around it may change without
    // breaking the test.
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.script << " -> " << error;
  }
}

// A purchase-window step names the latest order unless it names its own.
TEST(SandboxScriptTest, PurchaseWindowStepsAnswerTheLatestOrder) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [
      {"on_cmd": 1037, "purchase_window": "create", "game_id": 42},
      {"on_cmd": 1037, "purchase_window": "result", "game_id": 42,
       "result": 3, "to_assets": true},
      {"at_ms": 9, "purchase_window": "close", "game_id": 42,
       "order_id": "other"}]})",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 3u);
  struct Case {
    int cmd;
    const char* order_id;
    uint32_t result;
    bool to_assets;
  } kCases[] = {{106, "order-9", 0, false},
                {107, "order-9", 3, true},
                {108, "other", 0, false}};
  // `i` indexes both `steps` and `kCases`, so the size check above must stay equal to the number
  // of cases.
  for (size_t i = 0; i < steps.size(); ++i) {
    const Case& c = kCases[i];
    velk_game_protocol::VelkGameMessage m;
    // The order id is supplied only now, as it is known only once the game has sent its request.
    // The first two steps take "order-9"; the third names "other" and must ignore it.
    ASSERT_TRUE(m.ParseFromString(PurchaseWindowBody(steps[i], "order-9")));
    EXPECT_EQ(static_cast<int>(m.cmd()), c.cmd);
    // Generic because the three answers are different message types that share these field names.
    // An answer placed in the wrong sub-message is caught too: protobuf reads an unset one as
    // defaults, so `game_id` would be 0 instead of 42.
    auto check = [&](const auto& sub) {
      EXPECT_EQ(sub.game_id(), 42u);
      EXPECT_EQ(sub.order_id(), c.order_id);
      EXPECT_EQ(sub.result(), c.result);
      EXPECT_EQ(sub.purchase_type(), 1u);
    };
    if (c.cmd == 106) check(m.in_game_store_purchase_window_create());
    if (c.cmd == 108) check(m.in_game_store_purchase_window_close());
    // Only the result command has its delivery flag checked, here with "to_assets" set to true.
    if (c.cmd == 107) {
      check(m.in_game_store_purchase_result());
      EXPECT_EQ(m.in_game_store_purchase_result().is_delivery_to_assets(),
                c.to_assets);
    }
  }
  // In turn: an unknown window name, a missing game id, and a negative result, which the unsigned
  // result field cannot hold.
  for (const char* bad :
       {R"({"steps": [{"at_ms": 0, "purchase_window": "open", "game_id": 1}]})",
        R"({"steps": [{"at_ms": 0, "purchase_window": "close"}]})",
        R"({"steps": [{"at_ms": 0, "purchase_window": "close", "game_id": 1,
                       "result": -1}]})"}) {
    EXPECT_FALSE(ParseScript(bad, &steps, &error)) << bad;
    // `rfind` with position 0 matches only at the very start, so the error has to begin with the
    // step number, not just mention it.
    EXPECT_EQ(error.rfind("step 0: ", 0), 0u) << error;
  }
}

TEST(SandboxScriptTest, FriendsNoticeGoesOutAsPushType1005) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [{"at_ms": 5, "game_id": 42,
      "friends_notice": "notify_type: EnumPersonalGamedataNotifyTypeFriendPropertyChanged friend_property_changed { gameid: 42 xkq_id: 9 friends_changed_properties { friend_velkid: 31 } }"}]})",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 1u);
  velk_game_protocol::VelkGameMessage message;
  ASSERT_TRUE(message.ParseFromString(steps[0].bodies[0]));
  EXPECT_EQ(message.cmd(), velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
  EXPECT_EQ(message.push_message().type(), 1005u);
  // This id comes from the step's "game_id" and sits in the envelope; the `gameid` inside the
  // notice text is a separate field that happens to have the same value here.
  EXPECT_EQ(message.push_message().game_id(), 42u);
  PersonalGamedataNotify notice;
  ASSERT_TRUE(notice.ParseFromString(message.push_message().msg()));
  // Fatal, since reading element 0 of an empty repeated field is not allowed.
  ASSERT_EQ(notice.friend_property_changed().friends_changed_properties_size(),
            1);
  EXPECT_EQ(notice.friend_property_changed()
                .friends_changed_properties(0)
                .friend_velkid(),
            31u);
  // A notice that lacks its type is refused, not sent half-made.
  EXPECT_FALSE(ParseScript(R"({"steps": [{"at_ms": 5, "game_id": 42,
      "friends_notice": "friend_property_changed { gameid: 1 xkq_id: 2 }"}]})",
                           &steps, &error));
}

// The step's "on_cmd" does double duty: it says when to answer and which answer to build, 1025
// giving the chat-window result and 1036 the home-page result.
TEST(SandboxScriptTest, WindowResultsEchoTheLatestRequest) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [
      {"on_cmd": 1025, "window_result": true},
      {"on_cmd": 1036, "window_result": true, "result": 4,
       "is_show": false}]})",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 2u);
  // One request serves both steps, as the builder takes it as an argument. The values follow the
  // field order of WindowRequest: game, account, user data.
  const WindowRequest request{42, 310, "echo me"};
  velk_game_protocol::VelkGameMessage chat;
  ASSERT_TRUE(chat.ParseFromString(WindowResultBody(steps[0], request)));
  EXPECT_EQ(chat.cmd(), velk_game_protocol::VELK_XG_SHOW_CHAT_WINDOW_RESULT);
  // The first step gives neither "result" nor "is_show", so this line and the next pin the
  // defaults: result 0 and shown.
  EXPECT_EQ(chat.show_chat_window_result().result(), 0u);
  EXPECT_TRUE(chat.show_chat_window_result().is_show());
  EXPECT_EQ(chat.show_chat_window_result().xkq_id(), 310u);
  EXPECT_EQ(chat.show_chat_window_result().user_data(), "echo me");
  velk_game_protocol::VelkGameMessage home;
  ASSERT_TRUE(home.ParseFromString(WindowResultBody(steps[1], request)));
  EXPECT_EQ(home.cmd(), velk_game_protocol::VELK_XG_SHOW_USER_HOMEPAGE_RESULT);
  EXPECT_EQ(home.show_user_homepage_result().result(), 4u);
  EXPECT_FALSE(home.show_user_homepage_result().is_show());
  EXPECT_EQ(home.show_user_homepage_result().game_id(), 42u);
  // Refused in turn: 1020 is not a window request, an "at_ms" step has no command to choose the
  // answer by, and the number 1 does not pass for true.
  for (const char* bad :
       {R"({"steps": [{"on_cmd": 1020, "window_result": true}]})",
        R"({"steps": [{"at_ms": 1, "window_result": true}]})",
        R"({"steps": [{"on_cmd": 1025, "window_result": true,
                       "is_show": 1}]})"}) {
    EXPECT_FALSE(ParseScript(bad, &steps, &error)) << bad;
    EXPECT_EQ(error.rfind("step 0: ", 0), 0u) << error;
  }
}

// Browser answers are chosen by "on_cmd" (1001, 1002, 1003), while a page event is chosen by
// "web_event" and may therefore run at a set time, as the fourth step does.
TEST(SandboxScriptTest, BrowserAndPopupAnswersEchoTheLatestRequest) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [
      {"on_cmd": 1001, "browser_result": 0},
      {"on_cmd": 1002, "browser_result": 7},
      {"on_cmd": 1003, "browser_result": 0, "repeat": true},
      {"at_ms": 5, "web_event": "pay", "param": "{\"data\":[1,2]}"},
      {"on_cmd": 1010, "popup_response": 1},
      {"on_cmd": 1011, "popup_response": 4}]})",
                          &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 6u);
  const BrowserRequest browser{42, 100001};
  struct Case {
    size_t step;
    velk_game_protocol::VelkCommands cmd;
  } const kCases[] = {
      {0, velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE},
      {1, velk_game_protocol::VELK_XG_NAVIGATE_RESPONSE},
      {2, velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE},
      {3, velk_game_protocol::VELK_XG_SEND_WEB_EVENT},
  };
  for (const Case& c : kCases) {
    velk_game_protocol::VelkGameMessage answer;
    ASSERT_TRUE(
        answer.ParseFromString(BrowserAnswerBody(steps[c.step], browser)));
    EXPECT_EQ(answer.cmd(), c.cmd) << c.step;
  }
  // The loop above compares commands only; the echoed ids and the step's own result are checked on
  // this one answer.
  velk_game_protocol::VelkGameMessage navigate;
  ASSERT_TRUE(navigate.ParseFromString(BrowserAnswerBody(steps[1], browser)));
  EXPECT_EQ(navigate.navigate_web_response().game_id(), 42u);
  EXPECT_EQ(navigate.navigate_web_response().browser_id(), 100001u);
  EXPECT_EQ(navigate.navigate_web_response().result(), 7u);
  velk_game_protocol::VelkGameMessage page;
  ASSERT_TRUE(page.ParseFromString(BrowserAnswerBody(steps[3], browser)));
  EXPECT_EQ(page.browser_web_event().browser_id(), 100001u);
  EXPECT_EQ(page.browser_web_event().event_name(), "pay");
  // The parameter is passed on as text. Reading the script removes the one level of backslashes,
  // and the JSON inside is left as it was, spacing included.
  EXPECT_EQ(page.browser_web_event().event_param(), R"({"data":[1,2]})");

  // All four values differ, so a builder that swapped two fields would fail one of the checks
  // below.
  const PopupRequest popup{42, 10001, 700, 8};
  velk_game_protocol::VelkGameMessage closed;
  ASSERT_TRUE(closed.ParseFromString(PopupResponseBody(steps[5], popup)));
  EXPECT_EQ(closed.cmd(), velk_game_protocol::VELK_XG_POPUP_WINDOW_RESPONSE);
  const auto& response = closed.popup_window_response();
  EXPECT_EQ(response.game_id(), 42u);
  EXPECT_EQ(response.window_id(), 10001u);
  EXPECT_EQ(response.event_tag(), 700u);
  EXPECT_EQ(response.window_type(), 8u);
  EXPECT_EQ(response.response(), 4);
  // Refused in turn: a command that is no browser request, a negative result, an event name that
  // is not a string, a response above the highest value 4, and a popup answer tied to a browser
  // command.
  for (const char* bad :
       {R"({"steps": [{"on_cmd": 1004, "browser_result": 0}]})",
        R"({"steps": [{"on_cmd": 1001, "browser_result": -1}]})",
        R"({"steps": [{"at_ms": 1, "web_event": 3}]})",
        R"({"steps": [{"on_cmd": 1010, "popup_response": 5}]})",
        R"({"steps": [{"on_cmd": 1001, "popup_response": 1}]})"}) {
    EXPECT_FALSE(ParseScript(bad, &steps, &error)) << bad;
    EXPECT_EQ(error.rfind("step 0: ", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace velk::sandbox
