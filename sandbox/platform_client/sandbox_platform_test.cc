// The game side of the pipes (VelkNamedPipe as guest) against the sandbox
// platform client in its own process, in each connection mode.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/process.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"
#include "sdk/public/velk_space_work_types.h"
#include "velk/share/proto/cs/payment_message.pb.h"

namespace velk {
namespace {

using velk_game_protocol::VelkCommands;

// Starts the sandbox platform program as a child process and checks it from both ends: by the
// envelopes that cross the pipe and by the journal the child writes. The usual path is to write a
// JSON script, start the child, wait for its pipe, connect a VelkNamedPipe, trade messages, send
// 1043 so that the script quits, and read the journal once the child has ended. In the launch
// tests the child starts the game process itself, so the test only waits and reads. Pipe ids are
// small offsets from kPipeId, and the two ends of a conversation must use the same offset.
constexpr uint32_t kPipeId = 1500004242;

// Falls back to the current directory when VELK_TEST_BIN_DIR is unset.
std::string SandboxPath() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/velk_sandbox_platform";
}

// Reads one JSON value per line. A line that does not parse is dropped without a failure, and a
// file that cannot be opened gives an empty vector, so callers check the size before they index.
std::vector<Json::Value> ReadJournal(const std::string& path) {
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    Json::Value line;
    std::istringstream stream(text);
    Json::CharReaderBuilder builder;
    std::string error;
    if (Json::parseFromStream(builder, stream, &line, &error)) {
      lines.push_back(line);
    }
  }
  return lines;
}

VelkGameMessage Envelope(VelkCommands cmd) {
  VelkGameMessage message;
  message.set_cmd(cmd);
  return message;
}

// Sends the command the script quits on, waits for the client to end and
// closes the game's side.
void EndScript(VelkNamedPipe* game, platform::ChildProcess* sandbox) {
  // This is command 1043, the number the scripts name in their quit step.
  VelkGameMessage last =
      Envelope(velk_game_protocol::VELK_GX_SHOW_JOYSTICK_CONFIG);
  // EXPECT rather than ASSERT, so that a failed send or wait is reported and Finalize below still
  // runs.
  EXPECT_TRUE(game->SendPackage(&last));
  int code = -1;
  // Waiting before the game's side closes lets the child end by its script, not by losing its
  // guest. It also means a caller can read a finished journal afterwards. The exit code is not
  // compared here; tests that care about it call Wait themselves.
  EXPECT_TRUE(sandbox->Wait(20000, &code));
  game->Finalize();
}

TEST(SandboxPlatformTest, GameAndSandboxTradeEnvelopesInEveryMode) {
  // Each row pairs an --offer value with the mode the game must settle on and the name the journal
  // gives that mode. Offering "all" is expected to end in sliced, so the first row covers both the
  // choice among modes and the sliced mode itself.
  struct Case {
    const char* offer;
    PipeMode mode;
    const char* mode_name;
  } kCases[] = {{"all", PipeMode::kSliced, "sliced"},
                {"duplex", PipeMode::kDuplex, "duplex"},
                {"paired", PipeMode::kPaired, "paired"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offer);
    testing::PipeTestDir dir;
    std::string script = dir.root() + "/script.json";
    std::string journal = dir.root() + "/journal.jsonl";
    // Two envelopes at once, a third one byte by byte (as a raw frame in
    // sliced mode, a raw record otherwise), an answer to 1000 and the end
    // on 1043.
    VelkGameMessage third =
        Envelope(velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
    std::string body = third.SerializeAsString();
    std::string raw;
    // The frame header is eight bytes: the body length in the first and zeros in the other seven.
    // One byte is enough because the body holds nothing but the command, which serializes to a few
    // bytes; a body of 256 bytes or more would need the length spread over further bytes.
    if (c.mode == PipeMode::kSliced)
      raw = std::string(1, char(body.size())) + std::string(7, '\0');
    raw += body;
    std::string hex;
    // The loop variable is unsigned so that bytes from 0x80 up keep two digits. As a signed char,
    // 0x80 would be widened to ffffff80 and cut to "ff" by the three-byte buffer, which has room
    // for two digits and the terminator.
    for (unsigned char byte : raw) {
      char digits[3];
      std::snprintf(digits, sizeof(digits), "%02x", byte);
      hex += digits;
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child is started and reads it. The hex text is spliced in between quotes, while
    // "split" receives a bare true or false.
    std::ofstream(script) << R"({"steps": [
        {"at_ms": 0, "send": ["cmd: VELK_XG_GAME_INITIALIZE_INFO",
                              "cmd: VELK_XG_UPDATE_PLATFORM_STATE"]},
        {"at_ms": 0, "raw_hex": ")"
                          << hex << R"(", "split": )"
                          << (c.mode == PipeMode::kSliced ? "true" : "false")
                          << R"(},
        {"on_cmd": 1000, "send": "cmd: VELK_XG_GAME_CONFIG_INFO"},
        {"on_cmd": 1043, "quit": true}]})";
    platform::ChildProcess sandbox;
    std::string error;
    ASSERT_TRUE(
        sandbox.Start(SandboxPath(),
                      {"--pipe_id=" + std::to_string(kPipeId),
                       std::string("--offer=") + c.offer, "--script=" + script,
                       "--out=" + journal, "--timeout_ms=20000"},
                      &error))
        << error;
    // The pipe whose listening state is taken as the sign that the child is ready: the duplex name
    // when duplex is what was offered, the guest name in the other two rows.
    std::string last_name = c.mode == PipeMode::kDuplex
                                ? PipeChannel::DuplexName(kPipeId)
                                : PipeChannel::GuestName(kPipeId);
    // The child starts up on its own time, so connecting straight after Start could come before
    // its pipe exists.
    testing::WaitUntil([&] { return platform::IsPipeListening(last_name); });

    VelkNamedPipe game(kPipeId, 1);
    ASSERT_TRUE(game.Initialize());
    EXPECT_EQ(game.mode(), c.mode);
    std::vector<int> got;
    // The count is a running total, because got is kept between calls: collect(3) followed by
    // collect(4) waits for one more envelope. Each poll drains all that has arrived, so got may
    // end up longer than asked, and the exact size checks after each call catch a surplus as well
    // as a shortage.
    auto collect = [&](size_t count) {
      testing::WaitUntil([&] {
        while (game.HasReceivedData()) got.push_back(game.ReadData()->cmd());
        return got.size() >= count;
      });
    };
    collect(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
    EXPECT_EQ(got[1], velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE);
    // The envelope written as raw bytes must come out like the others, also when it was delivered
    // in pieces, and must stay behind the two sent by the earlier step.
    EXPECT_EQ(got[2], velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);

    // This is command 1000, which sets off the script's VELK_XG_GAME_CONFIG_INFO answer. That
    // answer is collected before 1043 goes out, so the quit cannot overtake it.
    VelkGameMessage result =
        Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
    ASSERT_TRUE(game.SendPackage(&result));
    collect(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
    VelkGameMessage last =
        Envelope(velk_game_protocol::VELK_GX_SHOW_JOYSTICK_CONFIG);
    ASSERT_TRUE(game.SendPackage(&last));

    int code = -1;
    ASSERT_TRUE(sandbox.Wait(20000, &code));
    EXPECT_EQ(code, 0);
    game.Finalize();

    std::vector<Json::Value> lines = ReadJournal(journal);
    // Guards the fixed indexes below. It is a lower bound, so further lines after the 1043 entry
    // are allowed.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0]["event"].asString(), "connected");
    EXPECT_EQ(lines[0]["mode"].asString(), c.mode_name);
    EXPECT_EQ(lines[1]["cmd"].asInt(), 1000);
    EXPECT_EQ(lines[1]["cmd_name"].asString(),
              "VELK_GX_GAME_INITIALIZE_RESULT");
    EXPECT_EQ(lines[1]["pipe_id"].asUInt(), kPipeId);
    EXPECT_EQ(lines[2]["cmd"].asInt(), 1043);
  }
}

// The purchase window of the stand-in: each 1037 is journaled with the
// order it carries, and the script answers with that order's id.
TEST(SandboxPlatformTest, PurchaseWindowAnswersTheOrderItWasSent) {
  testing::PipeTestDir dir;
  std::string script = dir.root() + "/script.json";
  std::string journal = dir.root() + "/journal.jsonl";
  std::ofstream(script) << R"({"steps": [
      {"on_cmd": 1037, "purchase_window": "result", "game_id": 42,
       "to_assets": true},
      {"on_cmd": 1043, "quit": true}]})";
  platform::ChildProcess sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Start(
      SandboxPath(),
      {"--pipe_id=" + std::to_string(kPipeId + 2), "--script=" + script,
       "--out=" + journal, "--timeout_ms=20000"},
      &error))
      << error;
  // Readiness is judged here by the pipe's path existing in the file system.
  testing::WaitUntil([&] {
    return access(
               platform::PipePath(PipeChannel::GuestName(kPipeId + 2)).c_str(),
               F_OK) == 0;
  });
  VelkNamedPipe game(kPipeId + 2, 1);
  ASSERT_TRUE(game.Initialize());
  // The order travels as serialized bytes inside the request's msg field, so it is a message
  // within a message, and msg_len has to match the size of those bytes.
  InGamePurchasePushOrderInfo order;
  order.set_xkqid(7);
  order.set_gameid(42);
  order.set_orderid("order-77");
  order.add_product_info_list()->set_product_id(3);
  VelkGameMessage request =
      Envelope(velk_game_protocol::VELK_GX_IN_GAME_PURCHASE_REQUEST);
  request.mutable_in_game_purchase_request()->set_game_id(42);
  request.mutable_in_game_purchase_request()->set_msg(
      order.SerializeAsString());
  request.mutable_in_game_purchase_request()->set_msg_len(
      static_cast<uint32_t>(order.ByteSizeLong()));
  ASSERT_TRUE(game.SendPackage(&request));
  testing::WaitUntil([&] { return game.HasReceivedData(); });
  ASSERT_TRUE(game.HasReceivedData());
  std::unique_ptr<VelkGameMessage> answer = game.ReadData();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->cmd(),
            velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_RESULT);
  // The script does not mention an order id, so "order-77" can only have come back out of the
  // order packed into the request.
  EXPECT_EQ(answer->in_game_store_purchase_result().order_id(), "order-77");
  EXPECT_EQ(answer->in_game_store_purchase_result().purchase_type(), 1u);
  EXPECT_TRUE(answer->in_game_store_purchase_result().is_delivery_to_assets());
  EndScript(&game, &sandbox);
  // Without this flag a journal holding no 1037 line would pass, since the checks in the loop
  // would not run.
  bool journaled = false;
  for (const Json::Value& line : ReadJournal(journal)) {
    // Lines without a "cmd" key, such as the "connected" event, read as 0 here and are skipped.
    if (line["cmd"].asInt() != 1037) continue;
    journaled = true;
    EXPECT_EQ(line["order_id"].asString(), "order-77");
    EXPECT_NE(line["purchase_order"].asString().find("product_id: 3"),
              std::string::npos);
  }
  EXPECT_TRUE(journaled);
}

// Two windows asked for at once: each create answer goes to the browser of
// the request that set the step off, not to the latest one.
TEST(SandboxPlatformTest, BrowserAnswersGoToTheRequestThatSetThemOff) {
  testing::PipeTestDir dir;
  std::string script = dir.root() + "/script.json";
  std::string journal = dir.root() + "/journal.jsonl";
  // "repeat" keeps the 1001 step active after its first use, so a single step answers all six
  // requests.
  std::ofstream(script) << R"({"steps": [
      {"on_cmd": 1001, "browser_result": 0, "repeat": true},
      {"on_cmd": 1043, "quit": true}]})";
  platform::ChildProcess sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Start(
      SandboxPath(),
      {"--pipe_id=" + std::to_string(kPipeId + 3), "--script=" + script,
       "--out=" + journal, "--timeout_ms=20000"},
      &error))
      << error;
  testing::WaitUntil([&] {
    return access(
               platform::PipePath(PipeChannel::GuestName(kPipeId + 3)).c_str(),
               F_OK) == 0;
  });
  VelkNamedPipe game(kPipeId + 3, 1);
  ASSERT_TRUE(game.Initialize());
  // The ids run from 100001 to 100006. All the requests are sent before the first answer is read,
  // so several can be waiting in the child at the same time.
  constexpr uint32_t kWindows = 6;
  for (uint32_t id = 100001; id < 100001 + kWindows; ++id) {
    VelkGameMessage request =
        Envelope(velk_game_protocol::VELK_GX_CREATE_BROWSER_REQUEST);
    request.mutable_create_browser_request()->set_game_id(42);
    request.mutable_create_browser_request()->set_browser_id(id);
    ASSERT_TRUE(game.SendPackage(&request));
  }
  // A set folds duplicates together: if every answer carried the latest id, 100006, it would hold
  // one entry. Six answers giving six distinct ids means that no browser was answered twice.
  std::set<uint32_t> answered;
  for (uint32_t i = 0; i < kWindows; ++i) {
    testing::WaitUntil([&] { return game.HasReceivedData(); });
    ASSERT_TRUE(game.HasReceivedData());
    std::unique_ptr<VelkGameMessage> answer = game.ReadData();
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(answer->has_create_browser_response());
    answered.insert(answer->create_browser_response().browser_id());
  }
  EXPECT_EQ(answered.size(), kWindows);
  EXPECT_EQ(*answered.begin(), 100001u);
  EndScript(&game, &sandbox);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The game the sandbox launches in the test below: this same test program,
// told by the environment to play the game's side.
TEST(SandboxGameChild, AnswersTheInitializeInformation) {
  // In an ordinary run of this program the variable is unset and the test skips itself, since no
  // sandbox would be waiting on the other end.
  if (std::getenv("VELK_SANDBOX_GAME_CHILD") == nullptr) {
    GTEST_SKIP() << "runs only when started by the sandbox";
  }
  // Must be the same offset that LaunchesTheGameWithItsSwitches passes as --pipe_id.
  VelkNamedPipe game(kPipeId + 1, 1);
  ASSERT_TRUE(game.Initialize());
  testing::WaitUntil([&] { return game.HasReceivedData(); });
  ASSERT_TRUE(game.HasReceivedData());
  EXPECT_EQ(game.ReadData()->cmd(),
            velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
  VelkGameMessage result =
      Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  ASSERT_TRUE(game.SendPackage(&result));
  // The launching script quits on this result, so it has to be fully sent before the pipe is
  // closed and the process ends.
  game.WaitAllDataSendCompleted();
  game.Finalize();
}

TEST(SandboxPlatformTest, LaunchesTheGameWithItsSwitches) {
  testing::PipeTestDir dir;
  std::string script = dir.root() + "/script.json";
  std::string journal = dir.root() + "/journal.jsonl";
  std::ofstream(script) << R"({"steps": [
      {"at_ms": 0, "send": "cmd: VELK_XG_GAME_INITIALIZE_INFO"},
      {"on_cmd": 1000, "quit": true}]})";
  // The current directory fallback of SandboxPath is not used here, because the path of the game
  // to launch is built from this value too.
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // Set before Start so that the sandbox inherits it and the game it launches can see it in turn.
  setenv("VELK_SANDBOX_GAME_CHILD", "1", 1);
  platform::ChildProcess sandbox;
  std::string error;
  // The result is kept in a variable instead of being asserted at once, so that the variable below
  // is unset even when the start fails; otherwise the child test could later run in this process
  // with no sandbox behind it. Arguments after "--" are for the game, and the filter narrows it to
  // that single test.
  bool started = sandbox.Start(
      SandboxPath(),
      {"--pipe_id=" + std::to_string(kPipeId + 1), "--script=" + script,
       "--out=" + journal, "--timeout_ms=20000",
       std::string("--launch=") + bin + "/velk_sandbox_platform_test", "--",
       "--gtest_filter=SandboxGameChild.AnswersTheInitializeInformation"},
      &error);
  unsetenv("VELK_SANDBOX_GAME_CHILD");
  ASSERT_TRUE(started) << error;
  int code = -1;
  ASSERT_TRUE(sandbox.Wait(20000, &code));
  EXPECT_EQ(code, 0);
  std::vector<Json::Value> lines = ReadJournal(journal);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0]["mode"].asString(), "sliced");
  // Shows that the launched test really talked to the sandbox. The exit code alone would not, as a
  // skipped test also ends with 0.
  EXPECT_EQ(lines[1]["cmd"].asInt(), 1000);
  EXPECT_EQ(lines.back()["event"].asString(), "game_exited");
  // The game is a gtest program, so a failed check inside it would show up here as a nonzero code.
  EXPECT_EQ(lines.back()["code"].asInt(), 0);
}

// A game that ends before it connects stops the wait at once (the limit
// here is far beyond the test's own wait) and is named with its status.
TEST(SandboxPlatformTest, GameThatExitsBeforeConnectingEndsTheWait) {
  testing::PipeTestDir dir;
  std::string journal = dir.root() + "/journal.jsonl";
  platform::ChildProcess sandbox;
  std::string error;
  // The shell plays a game that never opens a pipe. The sandbox may wait an hour for its guest,
  // while the test gives up after one minute.
  ASSERT_TRUE(sandbox.Start(
      SandboxPath(),
      {"--pipe_id=" + std::to_string(kPipeId + 2), "--out=" + journal,
       "--timeout_ms=3600000", "--launch=/bin/sh", "--", "-c", "exit 7"},
      &error))
      << error;
  int code = -1;
  ASSERT_TRUE(sandbox.Wait(60000, &code)) << "still waiting for the guest";
  // This is the sandbox's own status; the game's 7 is reported separately in the journal's last
  // line.
  EXPECT_EQ(code, 5);
  std::vector<Json::Value> lines = ReadJournal(journal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"].asString(), "game_exited");
  EXPECT_EQ(lines.back()["code"].asInt(), 7);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The unlock notice as the floating window sends it, seen from the
// platform's side: the journal carries each 1008 with its JSON.
TEST(SandboxPlatformTest, JournalShowsEachUnlockNoticeWithItsJson) {
  testing::PipeTestDir dir;
  const uint32_t pipe_id = kPipeId + 2;
  std::string script = dir.root() + "/script.json";
  std::string journal = dir.root() + "/journal.jsonl";
  std::ofstream(script) << R"({"steps": [{"on_cmd": 1043, "quit": true}]})";
  platform::ChildProcess sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Start(
      SandboxPath(),
      {"--pipe_id=" + std::to_string(pipe_id), "--script=" + script,
       "--out=" + journal, "--timeout_ms=20000"},
      &error))
      << error;
  testing::WaitUntil([&] {
    return platform::IsPipeListening(PipeChannel::GuestName(pipe_id));
  });
  VelkNamedPipe game(pipe_id, 1);
  ASSERT_TRUE(game.Initialize());
  FloatWindowOutside outside;
  outside.route.sdk_type = [] { return 1; };
  // Answers yes for this test's pipe alone, so a notice aimed at another id would find no pipe.
  outside.route.pipe_available = [pipe_id](uint32_t id) {
    return id == pipe_id;
  };
  // Holds the pipe by reference. That is sound because game is declared before window and is
  // therefore destroyed after it.
  outside.route.send_pipe = [&game](uint32_t, const VelkGameMessage& m) {
    return game.SendPackage(&m);
  };
  // For pipe id 1500004244 this gives game id 4244.
  outside.game_id = [pipe_id] { return uint64_t{pipe_id} - 1500000000; };
  VelkSDKFloatWindow window(outside);
  // The trailing newlines are part of the comparison at the end, so the text must survive the pipe
  // and the journal's JSON escaping unchanged.
  const std::string texts[] = {"{\"achieved_count\":1,\"name\":\"first\"}\n",
                               "{\"achieved_count\":2,\"name\":\"second\"}\n"};
  for (const std::string& text : texts) {
    EXPECT_EQ(window.AsyncShowVelkFloatWindow_AchievementUnlocked(text.c_str()),
              kSuccess);
  }
  EndScript(&game, &sandbox);
  std::vector<std::string> shown;
  for (const Json::Value& line : ReadJournal(journal)) {
    if (line["cmd"].asInt() != 1008) continue;
    EXPECT_EQ(line["cmd_name"].asString(), "VELK_GX_GAME_ACHIEVEMENT_UNLOCK");
    shown.push_back(line["achievement_json"].asString());
  }
  // Compares order and number as well as content, so a lost, repeated or swapped notice fails.
  EXPECT_EQ(shown,
            std::vector<std::string>(std::begin(texts), std::end(texts)));
}

// The screenshot helper over real pipes: the stand-in answers a take request
// with files it wrote, pushes the hot key and asks for the hook state.
TEST(SandboxPlatformTest, ScreenshotsAreTakenByThePlatformOrTheGame) {
  testing::PipeTestDir dir;
  const uint32_t pipe_id = kPipeId + 7;
  // Pipe id 1500004249 gives game id 4249, which is spliced into both messages of the script.
  const uint64_t game_id = pipe_id - 1500000000u;
  std::string script = dir.root() + "/script.json";
  std::string journal = dir.root() + "/journal.jsonl";
  // The steps have no "repeat", and the test relies on that: 1021 is sent three times, yet the hot
  // key is to be pressed only for the first.
  std::ofstream(script) << R"({"steps": [
      {"on_cmd": 1021, "send": "cmd: VELK_XG_SCREENSHOT_HOTKEY_PRESSED screenshot_hotkey_pressed { game_id: )"
                        << game_id << R"( screenshot_id: 5 }"},
      {"on_cmd": 1022, "send": "cmd: VELK_XG_SCREENSHOT_HOTKEY_INFO_REQUEST screenshot_hotkey_request { game_id: )"
                        << game_id << R"( }"},
      {"on_cmd": 1043, "quit": true}]})";
  platform::ChildProcess sandbox;
  std::string error;
  ASSERT_TRUE(
      sandbox.Start(SandboxPath(),
                    {"--pipe_id=" + std::to_string(pipe_id),
                     "--script=" + script, "--out=" + journal,
                     "--timeout_ms=20000", "--screenshot_dir=" + dir.root()},
                    &error))
      << error;
  testing::WaitUntil([&] {
    return platform::IsPipeListening(PipeChannel::GuestName(pipe_id));
  });
  VelkNamedPipe game(pipe_id, 1);
  ASSERT_TRUE(game.Initialize());

  struct Seen : IVelkEvent {
    void OnVelkEvent(int32_t id, EventBase* event) override {
      ids.push_back(id);
      // The id is what tells the type behind EventBase, so the cast is made only after it matches.
      // The result is copied out because the checks run after the callback has returned.
      if (id == kVelkEventScreenshotTakeScreenshotFinished) {
        taken = *static_cast<velk_event::TakeScreenshotResult*>(event);
      }
    }
    std::vector<int32_t> ids;
    velk_event::TakeScreenshotResult taken;
  } seen;
  CallbackMgr::Instance().AddCallback(
      kVelkEventScreenshotTakeScreenshotFinished, &seen);
  CallbackMgr::Instance().AddCallback(kVelkEventScreenshotTakeScreenshotRequest,
                                      &seen);
  VelkScreenshotHelper::Route route;
  route.game_id = [game_id] { return game_id; };
  route.velk_id = [] { return uint64_t{77}; };
  route.pipe_available = [pipe_id](uint32_t id) { return id == pipe_id; };
  // Counts the 1021 messages, each comparison adding 0 or 1, so the test can tell when the helper
  // has answered the platform's question about the hook.
  int infos = 0;
  route.send_pipe = [&game, &infos](uint32_t, const VelkGameMessage& m) {
    infos += m.cmd() == velk_game_protocol::VELK_GX_SCREENSHOT_HOTKEY_INFO;
    return game.SendPackage(&m);
  };
  // A different directory from the one given as --screenshot_dir, so the path checked later shows
  // that the platform's file is reported from where it was written.
  route.private_root = dir.root() + "/private";
  VelkScreenshotHelper helper(route);
  // The frame loop of a game: platform packages first, then the events.
  auto frames_until = [&](const std::function<bool()>& done) {
    // The condition does the pumping: each poll is one frame, and done is looked at only after
    // that frame's packages and events are handled. The package is owned by a temporary that lives
    // until the helper's call returns.
    testing::WaitUntil([&] {
      while (game.HasReceivedData()) {
        helper.ReceivePackageFromPlatform(game.ReadData().get());
      }
      CallbackMgr::Instance().PeekEvents();
      return done();
    });
  };
  helper.HookScreenshotHotKey(true);  // 1021; the script presses the key
  // The press, then the platform asking for the hook state.
  frames_until([&] { return !seen.ids.empty() && infos >= 2; });
  ASSERT_EQ(seen.ids,
            std::vector<int32_t>{kVelkEventScreenshotTakeScreenshotRequest});
  helper.HookScreenshotHotKey(false);
  // The string is the caller's own tag and has to come back in the result's user_data.
  EXPECT_TRUE(helper.AsyncTakeScreenshot("mine"));
  frames_until([&] { return seen.ids.size() >= 2; });
  ASSERT_EQ(seen.ids.size(), 2u);
  EXPECT_EQ(seen.ids[1], kVelkEventScreenshotTakeScreenshotFinished);
  EXPECT_EQ(seen.taken.result, kSuccess);
  EXPECT_STREQ(seen.taken.user_data.c_str(), "mine");
  EXPECT_EQ(std::string(seen.taken.image_file_path.c_str()),
            dir.root() + "/shot_1.png");
  EXPECT_EQ(seen.taken.image_file_size, 88u);
  EXPECT_EQ(seen.taken.thumbnail_file_size, 72u);
  // CallbackMgr is shared by the whole process while seen lives on this test's stack, so both
  // registrations are taken back before it goes out of scope.
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventScreenshotTakeScreenshotFinished, &seen);
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventScreenshotTakeScreenshotRequest, &seen);
  EndScript(&game, &sandbox);

  // 1021 (hooked), 1022 (the game takes it), 1021 (asked: still hooked),
  // 1021 (unhooked), 1022 (the platform takes it).
  std::vector<std::string> sent;
  for (const Json::Value& line : ReadJournal(journal)) {
    const int cmd = line["cmd"].asInt();
    if (cmd != 1021 && cmd != 1022) continue;
    const std::string text = line["text"].asString();
    // Only the presence of the true text is tested, so a false value and a field left out of the
    // text are read alike. The same holds for take_screenshot below.
    if (cmd == 1021) {
      sent.push_back(text.find("hook: true") != std::string::npos
                         ? "info hooked"
                         : "info unhooked");
    } else {
      sent.push_back(text.find("take_screenshot: true") != std::string::npos
                         ? "take by platform"
                         : "take by game");
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"info hooked", "take by game",
                                            "info hooked", "info unhooked",
                                            "take by platform"}));
}

}  // namespace
}  // namespace velk
