/*
 * Runs the text-input helper against closures that stand in for the pipe, the event queue, QoS
 * reporting and the IME input. A test calls the helper as the game or the IME input would, or
 * parses a platform command from protobuf text and hands it in, then reads the recorded messages,
 * events and IME calls. State carries over inside a test: a keyboard answer follows a show
 * request, and several checks hold only because of the call before them. Separate tests build
 * their own helper to cover the missing implementation, the process log and the IME helper's two
 * interfaces.
 */
#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/process_log_reader.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_helper.h"
#include "sdk/public/velk_services_types.h"

namespace velk {
namespace {

TEST(VelkTextInputHelperTest, WithoutImplementationEveryOperationIsNeutral) {
  VelkTextInputHelper helper;
  VelkString content("kept");
  VelkWindowPosition position;
  position.position_left = 3;
  struct Case {
    const char* operation;
    // The lambdas hold references to the locals above, so they may run only inside this test body,
    // as the loop below does.
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"ShowTextInputWindow",
       [&] { return helper.ShowTextInputWindow({}) == kFailure; }},
      {"GetTextInputContent",
       [&] {
         // The string starts as "kept" so that clearing it would show up as well as filling it.
         helper.GetTextInputContent(&content);
         return std::string(content.c_str()) == "kept";
       }},
      {"HideTextInputWindow",
       [&] { return helper.HideTextInputWindow() == kFailure; }},
      {"EnableMultiLanguagesInput",
       [&] {
         return helper.EnableMultiLanguagesInput(true, position) == kFailure;
       }},
      {"SetCandidateListWindowPosition",
       [&] {
         return helper.SetCandidateListWindowPosition(position) == kFailure;
       }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
  // These calls return nothing to compare; the test asks only that they come back, even with a
  // null message or a null content pointer.
  helper.Update(1000);
  helper.ReceiveSoftKeyboardMessageFromPlatform(nullptr);
  helper.SyncGameInputLanguageStateToPlatForm(2052, 1);
  helper.SyncGameInputLanguageCandidateListToPlatForm(2052, "[]");
  helper.SyncGameInputLanguageSelectResultToPlatForm(2052, "x");
  helper.GetTextInputContent(nullptr);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

constexpr uint64_t kGame = 2100;

// The expectation is not fatal: malformed text, or a missing required field, is reported together
// with the text, and the caller carries on with whatever was parsed.
VelkGameMessage Parsed(const std::string& text) {
  VelkGameMessage message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message))
      << text;
  return message;
}

// A helper over recording stand-ins: pipe sends, events, QoS records and
// the IME input's answers.
class TextInputTest : public ::testing::Test {
 protected:
  // The closures capture the fixture and read its fields when called, so a test can change pipe_,
  // ime_ok_ or language_ after the helper exists. candidate_position stays empty here, so the
  // tests that pass positions run without it.
  TextInputTest() {
    TextInputOutside outside;
    outside.route.sdk_type = [] { return 1; };
    outside.route.pipe_available = [this](uint32_t) { return pipe_; };
    outside.route.send_pipe = [this](uint32_t, const VelkGameMessage& m) {
      sent_.push_back(m);
      return true;
    };
    // The cross route is never available, so pipe_ alone decides whether a message can go out.
    outside.route.cross_available = [](uint32_t) { return false; };
    outside.route.send_cross = [](uint32_t, const VelkGameMessage&) {
      return false;
    };
    outside.game_id = [] { return kGame; };
    outside.velk_id = [] { return uint64_t{77}; };
    outside.fire_event = [this](int32_t id, EventBase* event) {
      // The callback takes ownership of the event. Holding it in a shared_ptr frees it with the
      // fixture and keeps references from EventAt usable while fired_ grows.
      fired_.push_back({id, std::shared_ptr<EventBase>(event)});
    };
    outside.report_qos = [this](const qos::QosRecord& r) { qos_.push_back(r); };
    outside.enable_ime = [this](bool enable, platform::WindowHandle window) {
      ime_calls_.push_back({enable, window});
      return ime_ok_;
    };
    outside.foreground_window = [] { return platform::WindowHandle{9}; };
    outside.current_language_id = [this] { return language_; };
    outside.conversion_status = [this] { return state_; };
    outside.language_id_changed = [this] { ++language_changes_; };
    outside.select_language = [this](uint32_t id) {
      selected_.push_back(id);
      // Only an accepted switch changes the language that current_language_id reports next. A
      // refused one leaves the old language in force, which the language-change test depends on.
      if (select_result_ == 0) language_ = id;
      return select_result_;
    };
    outside.launch_app_type = [this] { return app_type_; };
    helper_ = std::make_unique<VelkTextInputHelper>(outside);
  }

  void Receive(const std::string& text) {
    VelkGameMessage message = Parsed(text);
    helper_->ReceiveSoftKeyboardMessageFromPlatform(&message);
  }
  size_t Count(velk_game_protocol::VelkCommands cmd) const {
    size_t n = 0;
    for (const auto& m : sent_) n += m.cmd() == cmd;
    return n;
  }
  // The cast is unchecked, so the caller must know from the event id which type was fired. An
  // index past the end throws from at().
  template <typename Event>
  const Event& EventAt(size_t i) {
    return *static_cast<const Event*>(fired_.at(i).event.get());
  }
  // Brings the helper to the shown state in two steps: the game's request, then the platform's
  // answer with result 0 and a window. A failed assertion here leaves only this function, not the
  // calling test.
  void ShowKeyboard() {
    ASSERT_EQ(helper_->ShowTextInputWindow({}), kSuccess);
    Receive(
        "cmd: VELK_XG_CROSS_SHOW_SOFT_KEYBOARD_RESULT "
        "show_soft_keyboard_response { game_id: 2100 result: 0 wnd_handler: "
        "5 }");
  }

  struct Fired {
    int32_t id;
    std::shared_ptr<EventBase> event;
  };
  bool pipe_ = true;
  bool ime_ok_ = true;
  uint32_t language_ = 2052;
  uint32_t state_ = 1;
  uint32_t app_type_ = 1;
  int32_t select_result_ = 0;
  int language_changes_ = 0;
  std::vector<uint32_t> selected_;
  std::vector<std::pair<bool, platform::WindowHandle>> ime_calls_;
  std::vector<VelkGameMessage> sent_;
  std::vector<Fired> fired_;
  std::vector<qos::QosRecord> qos_;
  // Declared last so that it is destroyed first: its closures point at the members above, which
  // must outlive it.
  std::unique_ptr<VelkTextInputHelper> helper_;
};

TEST_F(TextInputTest, ShowSendsTheKeyboardRequestWithoutPosition) {
  VelkTextInputWindowOption options;
  options.show_password_input = true;
  options.caption_text = "Name";
  options.content_placeholder = "start";
  options.is_min_window = true;
  options.position_left = 10;
  options.position_top = 20;
  ASSERT_EQ(helper_->ShowTextInputWindow(options), kSuccess);
  ASSERT_EQ(ime_calls_.size(), 1u);
  // The capture is asked for the window that foreground_window gave, handle 9.
  EXPECT_EQ(ime_calls_[0], std::make_pair(true, platform::WindowHandle{9}));
  ASSERT_EQ(sent_.size(), 1u);
  const auto& show = sent_[0].show_soft_keyboard();
  EXPECT_EQ(sent_[0].cmd(), velk_game_protocol::VELK_GX_SHOW_SOFT_KEYBOARD);
  EXPECT_EQ(show.game_id(), kGame);
  EXPECT_EQ(show.is_password(), 1u);
  EXPECT_EQ(show.is_show(), 1u);
  EXPECT_EQ(show.language_state().language_id(), 2052u);
  EXPECT_EQ(show.language_state().state(), 1u);
  EXPECT_EQ(show.original_text(), "start");
  EXPECT_EQ(show.tips_text(), "Name");
  // Presence is checked, not value: the options carried true, 10 and 20, and even a zero written
  // to these fields would fail here.
  EXPECT_FALSE(show.has_is_mini_window());
  EXPECT_FALSE(show.has_position_left());
  EXPECT_FALSE(show.has_position_top());

  // When the IME input refuses, the call fails before anything is sent, so the count stays at the
  // one message from the first show.
  ime_ok_ = false;
  EXPECT_EQ(helper_->ShowTextInputWindow({}), kFailure);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(TextInputTest, HidingWithoutAPipeKeepsTheKeyboardShown) {
  ShowKeyboard();
  pipe_ = false;
  EXPECT_EQ(helper_->HideTextInputWindow(), kFailure);
  // The pipe is back before the next call, so the failure that follows can come only from the
  // keyboard still counting as shown and not from a lost route.
  pipe_ = true;
  // Still shown: switching multi-language input off is refused.
  EXPECT_EQ(helper_->EnableMultiLanguagesInput(false, {}), kFailure);
  EXPECT_EQ(
      Count(velk_game_protocol::VELK_GX_GAME_ENABLE_MULTI_LANGUAGES_INPUT), 0u);
  EXPECT_EQ(helper_->HideTextInputWindow(), kSuccess);
  // Hiding reuses the show message with is_show 0 and still fills in the language state.
  const auto& hide = sent_.back().show_soft_keyboard();
  EXPECT_EQ(hide.is_show(), 0u);
  EXPECT_EQ(hide.is_password(), 0u);
  EXPECT_TRUE(hide.has_language_state());
  // A hide that was sent clears the shown state at once; no platform answer is received in
  // between.
  EXPECT_EQ(helper_->EnableMultiLanguagesInput(false, {}), kSuccess);
}

TEST_F(TextInputTest, KeyboardAnswersEndTheInput) {
  ASSERT_EQ(helper_->ShowTextInputWindow({}), kSuccess);
  // No answer inside: nothing is known, nothing happens.
  Receive("cmd: VELK_XG_CROSS_SHOW_SOFT_KEYBOARD_RESULT");
  EXPECT_TRUE(fired_.empty());
  Receive(
      "cmd: VELK_XG_CROSS_SHOW_SOFT_KEYBOARD_RESULT "
      "show_soft_keyboard_response { game_id: 2100 result: 3 wnd_handler: 0 "
      "}");
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(fired_[0].id, kVelkEventTextInputShowTextInputWindowResult);
  // Result 3 with no window reaches the game as the not-shown result, with empty content.
  const auto& refused = EventAt<velk_event::VelkTextInputResult>(0);
  EXPECT_EQ(refused.result, kResultTextInputWindowNotShown);
  EXPECT_STREQ(refused.content.c_str(), "");

  Receive(
      "cmd: VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT "
      "soft_keyboard_input_result { game_id: 2100 result: 0 input_text: "
      "\"abc\" }");
  Receive(
      "cmd: VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT "
      "soft_keyboard_input_result { game_id: 2100 result: 2 input_text: "
      "\"zzz\" }");
  ASSERT_EQ(fired_.size(), 3u);
  const auto& typed = EventAt<velk_event::VelkTextInputResult>(1);
  EXPECT_EQ(typed.result, kSuccess);
  EXPECT_STREQ(typed.content.c_str(), "abc");
  EXPECT_EQ(typed.game_id.id, kGame);
  // A non-zero input result is passed on as it came, and its text is dropped: the content read
  // next is still "abc", not "zzz".
  EXPECT_EQ(EventAt<velk_event::VelkTextInputResult>(2).result, 2);
  VelkString content;
  helper_->GetTextInputContent(&content);
  EXPECT_STREQ(content.c_str(), "abc");
  // One record for each of the three answers that had a body; the empty one left none. Index 1
  // belongs to the typed text: result 0 as the integer, the game id as a string.
  ASSERT_EQ(qos_.size(), 3u);
  EXPECT_EQ(qos_[1].qos_id, 17009);
  EXPECT_EQ(qos_[1].int_values, std::vector<int32_t>{0});
  EXPECT_EQ(qos_[1].str_values, std::vector<std::string>{"2100"});
  // Multi-language input is off: each end of input let the capture go.
  EXPECT_EQ(ime_calls_.back(), std::make_pair(false, platform::WindowHandle{}));
}

TEST_F(TextInputTest, LanguageStateGoesOnChangeAtMostEvery200Ms) {
  // Neither the keyboard nor multi-language input: no check.
  helper_->Update(1000);
  EXPECT_TRUE(sent_.empty());
  ShowKeyboard();
  sent_.clear();
  struct Case {
    uint64_t now;
    uint32_t language;
    uint32_t state;
    size_t sent;
  } kCases[] = {
      {1000, 2052, 1, 1},  // the first always goes
      {1100, 1033, 1, 0},  // too soon
      {1200, 2052, 1, 0},  // unchanged
      {1400, 1033, 1, 1}, {1600, 1033, 3, 1}, {1800, 1033, 3, 0},
  };
  size_t total = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.now);
    language_ = c.language;
    state_ = c.state;
    helper_->Update(c.now);
    total += c.sent;
    ASSERT_EQ(Count(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_STATE_CHANGED),
              total);
  }
  const auto& last = sent_.back().input_language_state();
  EXPECT_EQ(last.language_id(), 1033u);
  EXPECT_EQ(last.state(), 3u);
  // Three reports went out but the language moved once, from 2052 to 1033; the first report and
  // the change of state alone do not add to the count.
  EXPECT_EQ(language_changes_, 1);
  // Not a game (a dedicated server): no check.
  app_type_ = 2;
  state_ = 9;
  helper_->Update(5000);
  EXPECT_EQ(Count(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_STATE_CHANGED),
            total);
}

TEST_F(TextInputTest, CandidatesAndCommitsReachThePlatform) {
  helper_->SyncGameInputLanguageCandidateListToPlatForm(2052, "");
  EXPECT_TRUE(sent_.empty());
  helper_->SyncGameInputLanguageCandidateListToPlatForm(2052, "{}\n");
  // The same list goes out twice: unlike the language state, candidates are not compared with the
  // last ones sent.
  helper_->SyncGameInputLanguageCandidateListToPlatForm(2052, "{}\n");
  EXPECT_EQ(
      Count(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_CANDIDATELIST_CHANGED),
      2u);
  EXPECT_EQ(sent_[0].input_language_candidate_list().candidate_list_json(),
            "{}\n");

  // With multi-language input off the commit still goes to the platform, byte for byte, but the
  // game gets no event.
  helper_->SyncGameInputLanguageSelectResultToPlatForm(2052, "\xe4\xbd\xa0");
  EXPECT_TRUE(fired_.empty());
  EXPECT_EQ(sent_.back().input_language_select_result().select_result(),
            "\xe4\xbd\xa0");
  ASSERT_EQ(helper_->EnableMultiLanguagesInput(true, {3, 4}), kSuccess);
  // The event fires although the platform has not yet answered the enable request; the successful
  // call is enough.
  helper_->SyncGameInputLanguageSelectResultToPlatForm(2052, "ok");
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(fired_[0].id, kVelkEventIMEHelperTextInputSelectedResult);
  const auto& selected =
      EventAt<velk_event::VelkIMEHelperTextInputSelectedResult>(0);
  EXPECT_EQ(selected.result, kSuccess);
  EXPECT_STREQ(selected.content.c_str(), "ok");
  EXPECT_EQ(Count(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_SELECT_RESULT),
            2u);
}

TEST_F(TextInputTest, MultiLanguageInputFollowsThePlatformsAnswer) {
  // A position is refused until multi-language input has been switched on.
  EXPECT_EQ(helper_->SetCandidateListWindowPosition({1, 2}), kFailure);
  ASSERT_EQ(helper_->EnableMultiLanguagesInput(true, {3, 4}), kSuccess);
  const auto& on = sent_.back().enable_multi_languages_input();
  EXPECT_EQ(on.velk_id(), 77u);
  EXPECT_EQ(on.is_enabled(), 1u);
  EXPECT_EQ(on.language_id(), 2052u);
  Receive(
      "cmd: VELK_XG_GAME_ENABLE_MULTI_LANGUAGES_INPUT_RESULT "
      "enable_multi_languages_input_result { game_id: 2100 velk_id: 77 "
      "result: 0 }");
  // The position given when enabling, 3 and 4, is kept and sent only once the platform answers
  // with result 0.
  ASSERT_EQ(sent_.back().cmd(),
            velk_game_protocol::VELK_GX_SET_CANDIDATELIST_WINDOW_POSITION);
  EXPECT_EQ(sent_.back().candidate_list_window_position().position_left(), 3u);
  EXPECT_EQ(sent_.back().candidate_list_window_position().position_top(), 4u);
  Receive(
      "cmd: VELK_XG_GAME_ENABLE_MULTI_LANGUAGES_INPUT_RESULT "
      "enable_multi_languages_input_result { game_id: 2100 velk_id: 77 "
      "result: 5 }");
  // A refusal from the platform undoes the enable: the capture is released with an empty window
  // handle, and positions are refused again.
  EXPECT_EQ(ime_calls_.back(), std::make_pair(false, platform::WindowHandle{}));
  EXPECT_EQ(helper_->SetCandidateListWindowPosition({1, 2}), kFailure);

  ime_ok_ = false;
  EXPECT_EQ(helper_->EnableMultiLanguagesInput(true, {}), kFailure);
}

TEST_F(TextInputTest, LanguageChangeAnswersWithTheLanguageInForce) {
  struct Case {
    int32_t select_result;
    uint32_t asked;
    uint32_t in_force;
  } kCases[] = {{0, 1033, 1033}, {4, 0x804, 1033}};
  for (const Case& c : kCases) {
    select_result_ = c.select_result;
    Receive(
        "cmd: VELK_XG_GAME_CHANGE_INPUT_LANGUAGE input_language_change { "
        "game_id: 2100 language_id: " +
        std::to_string(c.asked) + " }");
    EXPECT_EQ(selected_.back(), c.asked);
    ASSERT_EQ(sent_.back().cmd(),
              velk_game_protocol::VELK_GX_CHANGE_INPUT_LANGUAGE_RESPONSE);
    const auto& response = sent_.back().input_language_change_response();
    EXPECT_EQ(response.language_id(), c.in_force);
    EXPECT_EQ(response.result(), static_cast<uint32_t>(c.select_result));
    EXPECT_EQ(response.language_state().language_id(), c.in_force);
    EXPECT_TRUE(sent_.back().IsInitialized());
  }
}

TEST(TextInputLogTest, TypedTextNeverReachesTheLog) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  TextInputOutside outside;
  outside.route.sdk_type = [] { return 1; };
  outside.route.pipe_available = [](uint32_t) { return true; };
  outside.route.send_pipe = [](uint32_t, const VelkGameMessage&) {
    return true;
  };
  outside.game_id = [] { return kGame; };
  outside.velk_id = [] { return uint64_t{77}; };
  // Nothing is recorded here, so the callback must delete the event it was given.
  outside.fire_event = [](int32_t, EventBase* event) { delete event; };
  outside.report_qos = [](const qos::QosRecord&) {};
  outside.enable_ime = [](bool, platform::WindowHandle) { return true; };
  outside.foreground_window = [] { return platform::WindowHandle{9}; };
  outside.current_language_id = [] { return 2052u; };
  outside.conversion_status = [] { return 1u; };
  outside.language_id_changed = [] {};
  outside.select_language = [](uint32_t) { return 0; };
  outside.launch_app_type = [] { return 1u; };
  VelkTextInputHelper helper(outside);
  VelkTextInputWindowOption options;
  options.show_password_input = true;
  options.content_placeholder = "PLACEHOLDER-SECRET";
  ASSERT_EQ(helper.ShowTextInputWindow(options), kSuccess);
  helper.SyncGameInputLanguageCandidateListToPlatForm(2052, "CANDIDATE-SECRET");
  helper.SyncGameInputLanguageSelectResultToPlatForm(2052, "COMMIT-SECRET");
  for (const char* text : {"TYPED-PASSWORD", "TYPED-PLAIN"}) {
    VelkGameMessage message = Parsed(
        std::string("cmd: VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT "
                    "soft_keyboard_input_result { game_id: 2100 result: 0 "
                    "input_text: \"") +
        text + "\" }");
    helper.ReceiveSoftKeyboardMessageFromPlatform(&message);
    VelkString content;
    helper.GetTextInputContent(&content);
  }
  const std::string text = log.ReadThrough("text-input-log-end");
  // Proves that the helper's own lines were captured; with an empty log the searches below would
  // pass without testing anything.
  EXPECT_NE(text.find("[VelkTextInputHelper]ShowTextInputWindow"),
            std::string::npos);
  for (const char* secret :
       {"PLACEHOLDER-SECRET", "CANDIDATE-SECRET", "COMMIT-SECRET",
        "TYPED-PASSWORD", "TYPED-PLAIN"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Both interface references point at one object, so input enabled through one must be seen through
// the other.
TEST(VelkIMEHelperTest, OperationsForwardToTextInput) {
  std::vector<velk_game_protocol::VelkGameMessage> sent;
  TextInputOutside outside;
  outside.route.sdk_type = [] { return 1; };
  outside.route.pipe_available = [](uint32_t) { return true; };
  outside.route.send_pipe =
      [&sent](uint32_t, const velk_game_protocol::VelkGameMessage& m) {
        sent.push_back(m);
        return true;
      };
  outside.game_id = [] { return uint64_t{2100}; };
  outside.velk_id = [] { return uint64_t{77}; };
  outside.enable_ime = [](bool, platform::WindowHandle) { return true; };
  outside.foreground_window = [] { return platform::WindowHandle{9}; };
  outside.current_language_id = [] { return 2052u; };
  VelkIMEHelper helper(outside);
  IVelkIMEHelper& ime = helper;
  IVelkTextInputHelper& text_input = helper;
  EXPECT_EQ(ime.UpdateIMEHelperTextInputWindowPosition({1, 2}), kFailure);
  ASSERT_EQ(ime.EnableIMEHelperTextInputWindow(true, {5, 6}), kSuccess);
  ASSERT_EQ(ime.UpdateIMEHelperTextInputWindowPosition({7, 8}), kSuccess);
  // Two messages, the enable and the update: the refused first call sent nothing, and the position
  // 5, 6 was not sent because no platform answer arrived.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cmd(),
            velk_game_protocol::VELK_GX_GAME_ENABLE_MULTI_LANGUAGES_INPUT);
  EXPECT_EQ(sent[1].candidate_list_window_position().position_left(), 7u);
  EXPECT_EQ(text_input.SetCandidateListWindowPosition({1, 1}), kSuccess);
}

}  // namespace
}  // namespace velk
