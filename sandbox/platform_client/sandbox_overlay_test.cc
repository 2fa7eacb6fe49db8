// The stand-in's overlay answers over real pipes: the floating window's store
// and display requests and the text-input helper's keyboard and
// multi-language requests come back as the platform's own answers, and a
// scripted language change and invitation reach the components.
#include "sandbox/platform_client/sandbox_overlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/public/velk_services_types.h"
#include "sdk/public/velk_users_types.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// Runs the sandbox binary as a child process and joins it from the game side with a real pipe
// client. The window and text-input components send through a shared route into that pipe. Polling
// then reads each answer back and hands it to the component concerned, which reports through a
// fire callback into one list that the assertions index in order. Requests are made one stage at a
// time because that list and the script's steps both depend on order. A second test calls the
// script parser and the answer builder directly, with no process or pipe.
constexpr uint32_t kPipeId = 1500004321;
// 1500004321 - 1500000000 gives 4321, the game_id written into the scripted envelopes below;
// change one and the other must follow.
constexpr uint64_t kGame = kPipeId - 1500000000u;

std::string SandboxPath() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/velk_sandbox_platform";
}

// Owns a fired event, so the pointers cast from it later in the test stay valid until the list is
// destroyed.
struct Fired {
  int32_t id;
  std::shared_ptr<EventBase> event;
};

TEST(SandboxOverlayTest, OverlayRequestsGetThePlatformsAnswers) {
  testing::PipeTestDir dir;
  std::string script = dir.root() + "/script.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the child reads it. An arriving command runs the first unfinished step with the same
  // on_cmd and finishes it, so the two 1033 steps serve the first and the second 1033 request in
  // that order.
  std::ofstream(script) << R"({"steps": [
      {"on_cmd": 1019, "overlay_result": 0, "close_result": 3},
      {"on_cmd": 1004, "overlay_result": 0},
      {"on_cmd": 1026, "overlay_result": 0, "input_text": "abc"},
      {"on_cmd": 1033, "overlay_result": 6},
      {"on_cmd": 1033, "send": ["cmd: VELK_XG_GAME_CHANGE_INPUT_LANGUAGE input_language_change { game_id: 4321 language_id: 2052 }", "cmd: VELK_XG_INVITE_FRIEND_INTO_GAME_MSG invite_friend_into_game_msg { game_id: 4321 friend_velk_id: 99 }"]},
      {"on_cmd": 1027, "quit": true}]})";
  platform::ChildProcess sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Start(SandboxPath(),
                            {"--pipe_id=" + std::to_string(kPipeId),
                             "--script=" + script, "--timeout_ms=20000"},
                            &error))
      << error;
  // The sandbox opens the guest socket last of its set, so once this name listens the other pipe
  // modes are ready too.
  testing::WaitUntil([&] {
    return platform::IsPipeListening(PipeChannel::GuestName(kPipeId));
  });
  VelkNamedPipe game(kPipeId, 1);
  ASSERT_TRUE(game.Initialize());

  PlatformRoute route;
  route.sdk_type = [] { return 1; };
  route.pipe_available = [](uint32_t id) { return id == kPipeId; };
  // Holds the pipe by reference, so the pipe must outlive both components; declaring it before
  // them ensures that.
  route.send_pipe = [&game](uint32_t, const VelkGameMessage& m) {
    return game.SendPackage(&m);
  };
  std::vector<Fired> fired;
  // Takes ownership of the raw event pointer, so a component must not delete an event after firing
  // it.
  auto fire = [&fired](int32_t id, EventBase* event) {
    fired.push_back({id, std::shared_ptr<EventBase>(event)});
  };
  FloatWindowOutside window_outside;
  window_outside.route = route;
  window_outside.game_id = [] { return kGame; };
  window_outside.velk_id = [] { return uint64_t{77}; };
  window_outside.fire_event = fire;
  window_outside.qos_friends = [](const QosFriendsRequest&) {};
  window_outside.to_platform_id = [](uint64_t) { return uint64_t{0}; };
  window_outside.ime_window = [](bool) {};
  VelkSDKFloatWindow window(window_outside);
  TextInputOutside input_outside;
  input_outside.route = route;
  input_outside.game_id = [] { return kGame; };
  input_outside.velk_id = [] { return uint64_t{77}; };
  input_outside.fire_event = fire;
  input_outside.report_qos = [](const qos::QosRecord&) {};
  input_outside.enable_ime = [](bool, platform::WindowHandle) { return true; };
  input_outside.foreground_window = [] { return platform::WindowHandle{1}; };
  input_outside.current_language_id = [] { return 1033u; };
  input_outside.conversion_status = [] { return 0u; };
  input_outside.language_id_changed = [] {};
  input_outside.select_language = [](uint32_t) { return 4; };
  input_outside.launch_app_type = [] { return 1u; };
  VelkTextInputHelper helper(input_outside);

  // The mediator's routing: 109 to 128 to the window, 144 to 147 to input.
  auto frames_until = [&](size_t events) {
    // Reading happens inside the poll, so the components handle messages on the test's own thread
    // and the list needs no lock.
    testing::WaitUntil([&] {
      while (game.HasReceivedData()) {
        auto m = game.ReadData();
        if (m->cmd() >= 144 && m->cmd() <= 147) {
          helper.ReceiveSoftKeyboardMessageFromPlatform(m.get());
        } else {
          window.ReceivePackageFromPlatform(m.get());
        }
      }
      return fired.size() >= events;
    });
    // The count is the total since the test began, not per call. The poll stops at "at least", so
    // this exact check also catches an extra event.
    ASSERT_EQ(fired.size(), events);
  };
  ASSERT_EQ(window.AsyncShowStoreWindow(31, VelkStoreOptions(), "store"),
            kSuccess);
  // One request yields two events, since the 1019 step scripts a close as well; its close_result
  // of 3 is the result checked on the second.
  frames_until(2);
  const auto* created =
      static_cast<velk_event::ShowFloatingWindowResult*>(fired[0].event.get());
  EXPECT_TRUE(created->is_show);
  EXPECT_EQ(created->window_type, 14);
  EXPECT_STREQ(created->user_data.c_str(), "store");
  const auto* closed =
      static_cast<velk_event::ShowFloatingWindowResult*>(fired[1].event.get());
  EXPECT_FALSE(closed->is_show);
  EXPECT_EQ(closed->result, 3);

  ASSERT_EQ(window.AsyncShowVelkFloatingWindow(kVelkWindowFriendList, ""),
            kSuccess);
  frames_until(3);
  const auto* shown =
      static_cast<velk_event::ShowFloatingWindowResult*>(fired[2].event.get());
  EXPECT_TRUE(shown->is_show);
  EXPECT_EQ(shown->window_type, 10);

  ASSERT_EQ(helper.ShowTextInputWindow({}), kSuccess);
  // The keyboard step answers with two envelopes but adds one event, taking the total from 3 to 4.
  // The typed text is read from the helper instead.
  frames_until(4);
  EXPECT_EQ(fired[3].id, kVelkEventTextInputShowTextInputWindowResult);
  VelkString content;
  helper.GetTextInputContent(&content);
  EXPECT_STREQ(content.c_str(), "abc");

  // The first request is refused; the second brings the scripted language
  // change (answered with 1027, which ends the script) and the invitation.
  ASSERT_EQ(helper.EnableMultiLanguagesInput(true, {}), kSuccess);
  ASSERT_EQ(helper.EnableMultiLanguagesInput(true, {}), kSuccess);
  // Two requests and three scripted envelopes add just one event, the invitation.
  frames_until(5);
  EXPECT_EQ(fired[4].id, kVelkEventUsersNotifyInviter);
  EXPECT_EQ(helper.SetCandidateListWindowPosition({}), kFailure);
  int status = -1;
  // The quit step makes the sandbox leave with 0; bad options, a failed listen or a missing guest
  // give 2 to 5. The pipe is finalized only afterwards, because the guest leaving would also end
  // the script.
  EXPECT_TRUE(sandbox.Wait(20000, &status));
  EXPECT_EQ(status, 0);
  game.Finalize();
}

}  // namespace
}  // namespace velk

namespace velk::sandbox {
namespace {

TEST(SandboxOverlayScriptTest, OverlayStepsAnswerOnlyTheirRequests) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(
      R"({"steps": [{"on_cmd": 1026, "overlay_result": 0,
                     "input_text": "abc", "input_result": 2}]})",
      &steps, &error))
      << error;
  OverlayRequest shown;
  shown.game_id = 42;
  // Showing the keyboard is what earns the second envelope, which carries the text and the
  // input_result of 2.
  shown.is_show = 1;
  std::vector<std::string> bodies = OverlayAnswerBodies(steps[0], shown);
  ASSERT_EQ(bodies.size(), 2u);
  velk_game_protocol::VelkGameMessage input;
  ASSERT_TRUE(input.ParseFromString(bodies[1]));
  EXPECT_EQ(input.soft_keyboard_input_result().input_text(), "abc");
  EXPECT_EQ(input.soft_keyboard_input_result().result(), 2u);
  // Hiding the keyboard ends no input.
  shown.is_show = 0;
  EXPECT_EQ(OverlayAnswerBodies(steps[0], shown).size(), 1u);
  // In turn: a command with no overlay answer, a negative result, and a number where text is
  // required.
  for (const char* bad :
       {R"({"steps": [{"on_cmd": 1001, "overlay_result": 0}]})",
        R"({"steps": [{"on_cmd": 1019, "overlay_result": -1}]})",
        R"({"steps": [{"on_cmd": 1026, "overlay_result": 0,
                       "input_text": 5}]})"}) {
    EXPECT_FALSE(ParseScript(bad, &steps, &error)) << bad;
    // rfind from position 0 can match only at the start, so this is a prefix test; steps are
    // numbered from zero.
    EXPECT_EQ(error.rfind("step 0: ", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace velk::sandbox
