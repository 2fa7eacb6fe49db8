// Browser windows end to end: a game on the public headers opens, navigates
// and releases windows under the sandbox platform client, whose script
// answers the requests and sends a page event, as the platform would.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using sandbox::SandboxSession;
using sandbox::ScriptedCall;

const sandbox::SandboxPlayer kPlayer{(1ull << 56) + 301, 9301, "browser"};

// Each test has its own backend and session. Play runs the game to its end and then fills `lines_`
// with what the game wrote, so Lines and Dump have nothing to show before it. Received gives the
// other side, the requests that reached the platform.
class BrowserEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = SandboxSession::BinDir() + "/velk_browser_test_game";
    // Without both programs the test is skipped, not failed, and its body does not run.
    if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_NE(backend_, nullptr) << error;
    // Derived from the process id so that test processes side by side use different games: process
    // 4321 gets 7300 + 43210 = 50510.
    game_id_ = 7300 + static_cast<uint64_t>(getpid() % 100000) * 10;
    session_ = std::make_unique<SandboxSession>("velk_br");
    sandbox::PointSessionAtBackend(session_.get(), *backend_);
  }

  // A failed ASSERT here leaves only this method, so the caller must check HasFatalFailure before
  // it reads the lines.
  void Play(const Json::Value& calls, const Json::Value& steps) {
    std::string error;
    ASSERT_TRUE(sandbox::StartScriptedGame(session_.get(), backend_.get(),
                                           game_, game_id_, kPlayer, calls,
                                           steps, &error))
        << error;
    ASSERT_EQ(session_->Finish(&error), 0) << error;
    lines_ = sandbox::ScriptedGameLines(*session_);
    ASSERT_FALSE(lines_.empty());
    // Not fatal, so the test's own checks still run and show how far the game got.
    EXPECT_TRUE(lines_.back()["done"].asBool()) << Dump();
  }

  std::vector<Json::Value> Lines(const char* key,
                                 const Json::Value& value) const {
    return sandbox::LinesWhere(lines_, key, value);
  }

  // The requests of command `cmd` the platform received, decoded.
  std::vector<velk_game_protocol::VelkGameMessage> Received(int cmd) {
    // A request that cannot be decoded fails the test without stopping it, so each one is
    // reported.
    std::vector<std::string> unreadable;
    auto found = sandbox::ReceivedRequests(*session_, cmd, &unreadable);
    for (const std::string& text : unreadable) ADD_FAILURE() << text;
    return found;
  }

  std::string Dump() const {
    std::string all;
    for (const Json::Value& line : lines_) all += line.toStyledString();
    return all;
  }

  std::string game_;
  // Declared before `session_` and therefore destroyed after it: the backend outlives the session
  // that uses it.
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<SandboxSession> session_;
  uint64_t game_id_ = 0;
  std::vector<Json::Value> lines_;
};

// One game run covers an accepted, a refused and an unanswered window, a page event, a failed
// navigation and a release. The checks then compare the game's lines with the platform's requests.
TEST_F(BrowserEndToEndTest,
       WindowsAreOpenedAnsweredAndClosedThroughThePlatform) {
  Json::Value steps(Json::arrayValue);
  Json::Value step;
  // The only step for 1001, so only the first window is answered; later 1001 requests get no
  // create result.
  step["on_cmd"] = 1001;
  step["browser_result"] = 0;
  steps.append(step);
  // Each arrival plays the first step for it still to come: the page event
  // goes out on the first navigation, to the browser of the latest 1001.
  step = Json::Value();
  step["on_cmd"] = 1002;
  step["web_event"] = "pay";
  step["param"] = R"({"data":[1,2]})";
  steps.append(step);
  step = Json::Value();
  step["on_cmd"] = 1002;
  // A result other than 0 shows that the platform's own code reaches the game. The first
  // navigation has no result step, so this is the only reload result.
  step["browser_result"] = 7;
  steps.append(step);
  step = Json::Value();
  step["on_cmd"] = 1003;
  step["browser_result"] = 0;
  steps.append(step);

  Json::Value calls(Json::arrayValue);
  calls.append(ScriptedCall("create", {{"url", "https://127.0.0.1/a"},
                                       {"width", 800},
                                       {"height", 600},
                                       {"user_data", "first"}}));
  // Refused for its width before any request is sent. It yields no handle, so the window created
  // further down gets handle 1.
  calls.append(ScriptedCall("create", {{"url", "https://127.0.0.1/x"},
                                       {"width", 0},
                                       {"height", 600},
                                       {"user_data", "zero"}}));
  // Must come before the first navigation, which sets off the page event.
  calls.append(ScriptedCall("listen", {{"handle", 0}, {"name", "pay"}}));
  calls.append(
      ScriptedCall("wait", {{"event", kVelkEventBrowserCreateResult}}));
  // An empty address is refused in the game's process, so three reloads make only two 1002
  // requests.
  calls.append(ScriptedCall("reload", {{"handle", 0}, {"url", ""}}));
  calls.append(
      ScriptedCall("reload", {{"handle", 0}, {"url", "https://127.0.0.1/b"}}));
  calls.append(
      ScriptedCall("wait", {{"event", kVelkEventBrowserJavascriptEvent}}));
  // Sent only after the page event has arrived, so the second 1002 step answers this navigation.
  calls.append(
      ScriptedCall("reload", {{"handle", 0}, {"url", "https://127.0.0.1/d"}}));
  calls.append(
      ScriptedCall("wait", {{"event", kVelkEventBrowserReloadResult}}));
  calls.append(ScriptedCall("url", {{"handle", 0}}));
  calls.append(ScriptedCall("navigate", {{"url", "https://127.0.0.1/tab"}}));
  calls.append(ScriptedCall("create", {{"url", "https://127.0.0.1/c"},
                                       {"width", 640},
                                       {"height", 480},
                                       {"user_data", "second"}}));
  calls.append(ScriptedCall("release", {{"handle", 0}}));
  // This window never got its create answer, so releasing it sends no close request.
  calls.append(ScriptedCall("release", {{"handle", 1}}));
  // The close answer comes after the window is gone: nobody hears it.
  calls.append(ScriptedCall("sleep", {{"ms", 300}}));
  Play(calls, steps);
  if (HasFatalFailure()) return;

  auto creates = Lines("op", "create");
  ASSERT_EQ(creates.size(), 3u) << Dump();
  EXPECT_EQ(creates[0]["result"].asInt(), 0);
  EXPECT_EQ(creates[1]["result"].asInt(), 2);
  EXPECT_FALSE(creates[1].isMember("handle"));
  EXPECT_EQ(creates[2]["result"].asInt(), 0);
  auto created = Lines("event", kVelkEventBrowserCreateResult);
  ASSERT_EQ(created.size(), 1u) << Dump();
  EXPECT_EQ(created[0]["result"].asInt(), 0);
  EXPECT_EQ(created[0]["user_data"].asString(), "first");
  auto page = Lines("event", kVelkEventBrowserJavascriptEvent);
  ASSERT_EQ(page.size(), 1u) << Dump();
  EXPECT_EQ(page[0]["name"].asString(), "pay");
  // The game gets only the "data" member of the page's parameter, as JSON text with a newline at
  // its end.
  EXPECT_EQ(page[0]["value"].asString(), "[1,2]\n");
  EXPECT_EQ(page[0]["result"].asInt(), 0);
  auto reloads = Lines("op", "reload");
  ASSERT_EQ(reloads.size(), 3u);
  EXPECT_FALSE(reloads[0]["ok"].asBool());
  EXPECT_TRUE(reloads[1]["ok"].asBool());
  EXPECT_TRUE(reloads[2]["ok"].asBool());
  auto reloaded = Lines("event", kVelkEventBrowserReloadResult);
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0]["result"].asInt(), 7);
  // The current URL is the one last asked for, although that navigation was answered with 7.
  EXPECT_EQ(Lines("op", "url")[0]["url"].asString(), "https://127.0.0.1/d");
  EXPECT_EQ(Lines("op", "navigate")[0]["result"].asInt(), 0);
  // The platform did answer the close with 0, but the window was already released.
  EXPECT_TRUE(Lines("event", kVelkEventBrowserCloseResult).empty()) << Dump();

  // What the platform was asked: three windows, the middle one the one-shot
  // address, two navigations and one close, for the open window only.
  auto opened = Received(1001);
  ASSERT_EQ(opened.size(), 3u);
  const auto& first = opened[0].create_browser_request();
  EXPECT_EQ(first.game_id(), game_id_);
  // Ids count up with each 1001 request: 100001 for the first window, 100002 for the one-shot
  // address, 100003 for the last window. The refused create uses none.
  EXPECT_EQ(first.browser_id(), 100001u);
  EXPECT_EQ(first.width(), 800u);
  EXPECT_EQ(first.height(), 600u);
  EXPECT_EQ(first.url(), "https://127.0.0.1/a");
  EXPECT_EQ(first.window_type(), 1);
  // The field is itself called has_back_button, so this asks whether it was sent and the next line
  // reads its value. A window sends it as false; the one-shot address leaves it out.
  EXPECT_TRUE(first.has_has_back_button());
  EXPECT_FALSE(first.has_back_button());
  const auto& one_shot = opened[1].create_browser_request();
  EXPECT_EQ(one_shot.browser_id(), 100002u);
  EXPECT_EQ(one_shot.width(), 0u);
  EXPECT_FALSE(one_shot.has_has_back_button());
  EXPECT_EQ(opened[2].create_browser_request().browser_id(), 100003u);
  auto navigated = Received(1002);
  ASSERT_EQ(navigated.size(), 2u);
  EXPECT_EQ(navigated[1].navigate_web_request().url(), "https://127.0.0.1/d");
  EXPECT_EQ(navigated[0].navigate_web_request().browser_id(), 100001u);
  EXPECT_EQ(navigated[0].navigate_web_request().url(), "https://127.0.0.1/b");
  auto closed = Received(1003);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].close_browser_request().browser_id(), 100001u);
}

}  // namespace
}  // namespace velk
