// The text-input window end to end on a desktop: a game on the public
// headers with an X window of its own, under an X server of the test's and
// the sandbox platform client, asks for the platform's text-input window;
// the platform's typed text comes back as event 21001 and never reaches the
// log. With the desktop's input method running (an IBus daemon of the
// test's own), what the player composes in the game's window reaches the
// platform as candidates, and the commit the game as event 22001.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/input_method_testing/ibus_desktop_test_support.h"
#include "platform/virtual_display.h"
#include "platform/x11_window.h"
#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxSession;
using sandbox::ScriptedCall;

const sandbox::SandboxPlayer kPlayer{(1ull << 56) + 302, 9302, "typist"};
constexpr char kTyped[] = "typed-s3cret-7731";

class TextInputEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = SandboxSession::BinDir() + "/velk_text_input_test_game";
    if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    if (platform::VirtualDisplay::FindXvfb().empty()) {
      GTEST_SKIP() << "no Xvfb";
    }
    std::string error;
    ASSERT_TRUE(display_.Start(&error)) << error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_NE(backend_, nullptr) << error;
    game_id_ = 7400 + static_cast<uint64_t>(getpid() % 100000) * 10;
    session_ = std::make_unique<SandboxSession>("velk_ti");
    sandbox::PointSessionAtBackend(session_.get(), *backend_);
    session_->SetEnvironment("DISPLAY", display_.name());
    session_->SetEnvironment(platform::kGameX11WindowSetting, "");
    session_->SetEnvironment("VELK_LOG_DIR",
                             (session_->dir() / "log").string());
  }

  void Play(const Json::Value& calls) {
    Json::Value steps(Json::arrayValue);
    Json::Value step;
    step["on_cmd"] = 1026;
    step["overlay_result"] = 0;
    step["input_text"] = kTyped;
    steps.append(step);
    Play(calls, steps);
  }

  void Play(const Json::Value& calls, const Json::Value& steps) {
    std::string error;
    ASSERT_TRUE(sandbox::StartScriptedGame(session_.get(), backend_.get(),
                                           game_, game_id_, kPlayer, calls,
                                           steps, &error))
        << error;
    ASSERT_EQ(session_->Finish(&error), 0) << error;
    lines_ = sandbox::ScriptedGameLines(*session_);
    ASSERT_FALSE(lines_.empty());
    EXPECT_TRUE(lines_.back()["done"].asBool()) << Dump();
  }

  std::vector<Json::Value> Lines(const char* key,
                                 const Json::Value& value) const {
    return sandbox::LinesWhere(lines_, key, value);
  }

  // The requests of command `cmd` the platform received, decoded.
  std::vector<velk_game_protocol::VelkGameMessage> Received(int cmd) {
    std::vector<std::string> unreadable;
    auto found = sandbox::ReceivedRequests(*session_, cmd, &unreadable);
    for (const std::string& text : unreadable) ADD_FAILURE() << text;
    return found;
  }

  // Every log file the game's library wrote, joined.
  std::string LogText() const {
    std::string text;
    std::error_code ignored;
    for (const auto& entry :
         fs::recursive_directory_iterator(session_->dir() / "log", ignored)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  std::string Dump() const {
    std::string text;
    for (const Json::Value& line : lines_) text += line.toStyledString();
    return text;
  }

  // Under a desktop input method of the test's own (an IBus daemon and the
  // tests' engine), the game switches its IME helper on, types `keys` on its
  // window and waits for `commits` commits (event 22001).
  void TypeThroughInputMethod(const std::string& keys, int commits) {
    const std::string engine =
        SandboxSession::BinDir() + "/velk_ibus_test_engine";
    const std::string missing = testing::IBusDesktop::Missing(engine);
    if (!missing.empty()) {
      GTEST_SKIP() << missing
                   << " is missing: tools/install_deps.sh installs IBus and "
                      "D-Bus, the build makes the engine";
    }
    testing::IBusDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.Start(display_.name(), engine, &error)) << error;
    session_->SetEnvironment("IBUS_ADDRESS", desktop.address());
    Json::Value calls(Json::arrayValue);
    calls.append(ScriptedCall("window", {{"active", false}, {"named", true}}));
    calls.append(ScriptedCall("ime", {{"left", 10}, {"top", 20}}));
    calls.append(ScriptedCall("type", {{"keys", keys}}));
    calls.append(ScriptedCall(
        "wait", {{"event", kVelkEventIMEHelperTextInputSelectedResult},
                 {"count", commits}}));
    Json::Value steps(Json::arrayValue);
    Json::Value step;
    step["on_cmd"] = 1033;
    step["overlay_result"] = 0;
    steps.append(step);
    Play(calls, steps);
  }

  Json::Value Calls(bool active, bool named) {
    Json::Value calls(Json::arrayValue);
    calls.append(
        ScriptedCall("window", {{"active", active}, {"named", named}}));
    calls.append(ScriptedCall("show", {{"password", false},
                                       {"caption", "Your name"},
                                       {"placeholder", "player"}}));
    calls.append(ScriptedCall(
        "wait", {{"event", kVelkEventTextInputShowTextInputWindowResult}}));
    calls.append(ScriptedCall("content", {}));
    return calls;
  }

  platform::VirtualDisplay display_;
  std::string game_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<SandboxSession> session_;
  uint64_t game_id_ = 0;
  std::vector<Json::Value> lines_;
};

// The game's window found by the input focus (no window manager runs), as
// the window manager's active window, or named by the game's setting.
TEST_F(TextInputEndToEndTest, GameWithAWindowOpensTheWindowAndGetsTheText) {
  struct Case {
    const char* name;
    bool active, named;
  } const kCases[] = {
      {"input focus", false, false},
      {"active window", true, false},
      {"named window", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (&c != &kCases[0]) {
      session_ = std::make_unique<SandboxSession>(std::string("velk_ti_") +
                                                  (c.active ? "a" : "n"));
      sandbox::PointSessionAtBackend(session_.get(), *backend_);
      session_->SetEnvironment("DISPLAY", display_.name());
      session_->SetEnvironment("VELK_LOG_DIR",
                               (session_->dir() / "log").string());
    }
    Play(Calls(c.active, c.named));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Lines("op", "window")[0]["ok"].asBool()) << Dump();
    auto shown = Lines("op", "show");
    ASSERT_EQ(shown.size(), 1u) << Dump();
    EXPECT_EQ(shown[0]["result"].asInt(), 0) << Dump();
    auto asked = Received(1026);
    ASSERT_EQ(asked.size(), 1u);
    const auto& request = asked[0].show_soft_keyboard();
    EXPECT_EQ(request.game_id(), game_id_);
    EXPECT_EQ(request.is_show(), 1u);
    EXPECT_EQ(request.is_password(), 0u);
    EXPECT_EQ(request.original_text(), "player");
    EXPECT_EQ(request.tips_text(), "Your name");
    auto typed = Lines("event", kVelkEventTextInputShowTextInputWindowResult);
    ASSERT_EQ(typed.size(), 1u) << Dump();
    EXPECT_EQ(typed[0]["result"].asInt(), 0);
    EXPECT_EQ(typed[0]["content"].asString(), kTyped);
    EXPECT_EQ(Lines("op", "content")[0]["size"].asUInt(),
              std::string(kTyped).size());
    // The log holds the helper's lines, and the answer's, but not the text.
    const std::string log = LogText();
    EXPECT_NE(log.find("ReceiveSoftKeyboardMessageFromPlatform"),
              std::string::npos)
        << log.size();
    EXPECT_EQ(log.find(kTyped), std::string::npos)
        << "the typed text is logged";
  }
}

// A game whose window is not its own to the display (the window manager's
// active window is another program's, the focus is elsewhere) opens none.
TEST_F(TextInputEndToEndTest, GameWithoutAWindowOfItsOwnOpensNone) {
  Json::Value calls(Json::arrayValue);
  calls.append(ScriptedCall(
      "show", {{"password", false}, {"caption", "c"}, {"placeholder", "p"}}));
  Play(calls);
  if (HasFatalFailure()) return;
  auto shown = Lines("op", "show");
  ASSERT_EQ(shown.size(), 1u) << Dump();
  EXPECT_EQ(shown[0]["result"].asInt(), 1);
  EXPECT_TRUE(Received(1026).empty());
}

// The desktop's input method: 'n' composes with two candidates, Return
// commits 你 (the tests' engine). The platform gets the candidate list and
// the commit; the game gets the commit as 22001.
TEST_F(TextInputEndToEndTest, DesktopInputMethodCommitReachesTheGame) {
  TypeThroughInputMethod("n\n", 1);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(Lines("op", "ime")[0]["result"].asInt(), 0) << Dump();
  EXPECT_TRUE(Lines("op", "type")[0]["ok"].asBool()) << Dump();
  auto committed = Lines("event", kVelkEventIMEHelperTextInputSelectedResult);
  ASSERT_EQ(committed.size(), 1u) << Dump();
  EXPECT_EQ(committed[0]["content"].asString(), "你");
  // The composition with its two candidates, as the overlay draws it.
  bool listed = false;
  for (const auto& message : Received(1029)) {
    Json::Value list;
    std::istringstream(
        message.input_language_candidate_list().candidate_list_json()) >>
        list;
    if (list["composition_text"] == "n" && list["candidate_list"].size() == 2 &&
        list["candidate_list"][0]["candidate"] == "你" &&
        list["candidate_list"][1]["candidate"] == "呢") {
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << "no candidate list of n with its two candidates";
  auto selected = Received(1030);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].input_language_select_result().select_result(), "你");
  // The log tells of the commit and the candidates, but not their texts.
  const std::string log = LogText();
  EXPECT_NE(log.find("GCS_RESULTSTR"), std::string::npos) << log.size();
  for (const char* typed : {"你", "呢"}) {
    EXPECT_EQ(log.find(typed), std::string::npos)
        << "the typed " << typed << " is logged";
  }
}

// A burst of commits (the tests' engine's 'b': 600 at once, each text
// twice in a row) reaches the game and the platform whole and in order;
// the game takes one such event a frame.
TEST_F(TextInputEndToEndTest, BurstOfCommitsReachesTheGameInOrder) {
  constexpr int kBurst = 600;
  TypeThroughInputMethod("b", kBurst);
  if (IsSkipped() || HasFatalFailure()) return;
  auto committed = Lines("event", kVelkEventIMEHelperTextInputSelectedResult);
  ASSERT_EQ(committed.size(), static_cast<size_t>(kBurst));
  auto selected = Received(1030);
  ASSERT_EQ(selected.size(), static_cast<size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) {
    const std::string expected = "字" + std::to_string(i / 2);
    ASSERT_EQ(committed[i]["content"].asString(), expected) << i;
    ASSERT_EQ(selected[i].input_language_select_result().select_result(),
              expected)
        << i;
  }
}

}  // namespace
}  // namespace velk
