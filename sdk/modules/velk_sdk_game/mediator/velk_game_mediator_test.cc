// The start-up handshake across processes: the real mediator in a test game,
// started and driven by the sandbox platform client.
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/socket_io.h"
#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

std::string InitInfo(uint64_t game_id, const std::string& nick) {
  return "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: "
         "\"127.0.0.1\" velk_port: 9 game_id: " +
         std::to_string(game_id) + " velk_id: 77 nick_name: \"" + nick + "\" }";
}

std::string PlatformState(uint64_t game_id, const char* state) {
  return "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state { "
         "game_id: " +
         std::to_string(game_id) + " state: " + state + " }";
}

struct Outcome {
  std::vector<std::string> report;  // the game's lines
  std::vector<int> commands;        // what the platform received
  std::vector<std::string> texts;   // the same, as text
  std::vector<std::string> events;  // the platform's own journal events
  bool Has(const std::string& line) const {
    for (const std::string& l : report) {
      if (l.rfind(line, 0) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : report) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
};

class MediatorHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = sandbox::SandboxSession::BinDir() + "/velk_mediator_test_game";
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_platform is not built";
    }
    session_ = std::make_unique<sandbox::SandboxSession>(
        std::string("velk_mediator_test_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = session_->dir();
    // The game reports its QoS at quit: to a closed port, unless a test
    // listens.
    setenv("VELK_QOS_ENDPOINT_URL", "http://127.0.0.1:1/", 1);
    setenv("VELK_QOS_CACHE_DIR", (dir_ / "qos_cache").c_str(), 1);
    // Distinct ids keep parallel tests off each other's pipes.
    game_id_ = 3000 + static_cast<uint64_t>(getpid() % 100000) * 10 +
               (counter_++ % 10);
  }

  Outcome Run(const Json::Value& steps, int rounds) {
    return Run(steps, rounds, GamePipeId(game_id_), {});
  }
  Outcome Run(const Json::Value& steps, int rounds, uint32_t pipe_id,
              const std::vector<std::string>& game_switches) {
    std::vector<std::string> args = {
        "--report=" + session_->report_path(),
        "--game_id=" + std::to_string(game_id_),
        "--rounds=" + std::to_string(rounds),
    };
    args.insert(args.end(), game_switches.begin(), game_switches.end());
    std::string error;
    EXPECT_EQ(session_->Run(pipe_id, steps, game_, args, &error), 0) << error;
    Outcome outcome;
    outcome.report = session_->ReportLines();
    for (const Json::Value& entry : session_->Journal()) {
      if (entry.isMember("cmd")) {
        outcome.commands.push_back(entry["cmd"].asInt());
        outcome.texts.push_back(entry["text"].asString());
      } else if (entry.isMember("event")) {
        outcome.events.push_back(entry["event"].asString());
      }
    }
    return outcome;
  }

  static Json::Value At(int ms, const std::string& body) {
    Json::Value step;
    step["at_ms"] = ms;
    step["send"] = body;
    return step;
  }
  // A dedicated server (xkq id 5, zone 6, velk id 88) on a channel of its
  // own, asked to exit once it has started.
  Outcome RunGameServer() {
    uint32_t channel = 1600000000u + static_cast<uint32_t>(game_id_ % 100000);
    Json::Value steps(Json::arrayValue);
    steps.append(At(0,
                    "cmd: VELK_XG_GAME_SERVER_INITIALIZE_INFO "
                    "game_server_initialize_info { velk_ip: \"127.0.0.1\" "
                    "velk_port: 9 game_id: " +
                        std::to_string(game_id_) +
                        " xkq_id: 5 zoon_id: 6 ticket_type: VELK_TICKET_GAME "
                        "game_ticket_info { game_id: " +
                        std::to_string(game_id_) + " velk_id: 88 } }"));
    steps.append(
        On(1009, {PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT")}));
    return Run(
        steps, 200, channel,
        {"--velk_app_type=2", "--velk_channel_id=" + std::to_string(channel)});
  }

  static Json::Value HangUpOn(int cmd) {
    Json::Value step;
    step["on_cmd"] = cmd;
    step["hang_up"] = true;
    return step;
  }
  static Json::Value On(int cmd, const std::vector<std::string>& bodies) {
    Json::Value step;
    step["on_cmd"] = cmd;
    for (const std::string& body : bodies) step["send"].append(body);
    return step;
  }

  std::unique_ptr<sandbox::SandboxSession> session_;
  std::string game_;
  fs::path dir_;
  uint64_t game_id_ = 0;
  static inline int counter_ = 0;
};

TEST_F(MediatorHandshakeTest, InformationAfterSomeRoundsGivesTrue) {
  Json::Value steps(Json::arrayValue);
  steps.append(At(150, InitInfo(game_id_, "first")));
  steps.append(On(1000, {PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT")}));
  Outcome out = Run(steps, 200);
  EXPECT_TRUE(out.Has("prepare 1")) << ::testing::PrintToString(out.report);
  EXPECT_TRUE(out.Has("initialize 1"));
  // The room IM channel is asked for as soon as the information is in; the
  // initialize result follows.
  ASSERT_GE(out.commands.size(), 2u);
  EXPECT_EQ(out.commands[0], 1005);
  EXPECT_EQ(out.commands[1], 1000);
  EXPECT_TRUE(
      out.Has("event 2 state 3 result 0 game " + std::to_string(game_id_)));
  EXPECT_TRUE(out.Has("nick first"));
  EXPECT_TRUE(out.Has("finalized"));
}

TEST_F(MediatorHandshakeTest, SilenceGivesFalseAfterTheRounds) {
  Outcome out = Run(Json::Value(Json::arrayValue), 5);
  EXPECT_TRUE(out.Has("prepare 0")) << ::testing::PrintToString(out.report);
  EXPECT_FALSE(out.Has("initialize"));
  EXPECT_TRUE(out.commands.empty());
}

// A game that cannot start finds which start-up check failed in its own log.
TEST_F(MediatorHandshakeTest, LogNamesTheStartUpCheckThatFailed) {
  struct Case {
    const char* name;
    uint32_t pipe_offset;  // the platform hosts another pipe than the game's
    std::vector<std::string> switches;
    const char* logged;
    // Else the platform waits less for it, yet long enough that a slow
    // (instrumented, loaded) game has logged its failure before the
    // platform gives up and ends it.
    bool connects;
  } kCases[] = {
      {"silent platform",
       0,
       {"--rounds=3"},
       "VelkPrepareEnvironment, no game initialize info after [3] rounds",
       true},
      {"nobody on the game's pipe",
       1,
       {"--rounds=3"},
       "VelkPrepareEnvironment, connect pipe[",
       false},
      {"server without a channel",
       0,
       {"--velk_app_type=2"},
       "ParseCommandLine, pipe_id is invalid",
       false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path objects = dir_ / ("objects" + std::to_string(n));
    setenv("VELK_CRASH_OBJECT_DIR", objects.c_str(), 1);
    const fs::path log_dir = dir_ / ("log" + std::to_string(n++));
    fs::create_directories(log_dir);
    setenv("VELK_LOG_DIR", log_dir.c_str(), 1);
    std::string error;
    std::vector<std::string> args = {"--report=" + session_->report_path(),
                                     "--game_id=" + std::to_string(game_id_)};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    session_->Run(GamePipeId(game_id_) + c.pipe_offset,
                  Json::Value(Json::arrayValue), game_, args, &error,
                  c.connects ? std::vector<std::string>{}
                             : std::vector<std::string>{"--timeout_ms=6000"});
    unsetenv("VELK_LOG_DIR");
    unsetenv("VELK_CRASH_OBJECT_DIR");
    // What was made for a crash handler's install that never came is gone
    // with the start-up, the record of its named objects among it.
    EXPECT_TRUE(!fs::exists(objects) || fs::is_empty(objects));
    std::string text;
    for (const auto& entry : fs::directory_iterator(log_dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
  }
}

// The player hears the platform through the mediator: the login account of
// the initialize information, each platform state notice, and 115 notices
// only for the players it accepted.
TEST_F(MediatorHandshakeTest, PlatformNoticesReachThePlayer) {
  const std::string id = std::to_string(game_id_);
  std::string info = InitInfo(game_id_, "player");
  info.insert(info.size() - 2, " account_info { game_id: " + id +
                                   " account_type: 2 open_id: \"open-77\" "
                                   "game_ticket: \"SECRET-TICKET\" }");
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, info));
  steps.append(On(1000, {PlatformState(game_id_, "VELK_PLATFORM_STATE_OFFLINE"),
                         "cmd: VELK_XG_PLAYER_SESSION_AUTHENTICATE_RESULT "
                         "session_authenticate_result { game_id: " +
                             id + " velk_id: 12 msg_id: 1 }"}));
  // No exit notice: the game stops after its frames, still offline.
  Outcome out = Run(steps, 200, GamePipeId(game_id_), {"--frames=60"});
  ASSERT_TRUE(out.Has("initialize 1")) << ::testing::PrintToString(out.report);
  EXPECT_TRUE(out.Has("logged_in 0"));
  EXPECT_TRUE(out.Has("open_id 0 open-77"));
  EXPECT_TRUE(out.Starting("event 13002").empty());
}

// A backend that takes connections and never answers: the End heartbeat,
// the workers' calls and the QoS reports all wait on it, and VelkFinalize
// still returns within its stated bound (about 6 s) instead of their sum.
TEST_F(MediatorHandshakeTest, StalledBackendFinalizeBound) {
  int error = 0;
  uint16_t port = 0;
  platform::SocketHandle stalled =
      platform::ListenTcp(htonl(INADDR_LOOPBACK), 0, &port, &error);
  ASSERT_NE(stalled, platform::kInvalidSocket) << error;
  port = ntohs(port);
  setenv("VELK_QOS_ENDPOINT_URL",
         ("https://127.0.0.1:" + std::to_string(port) + "/").c_str(), 1);
  std::string info = InitInfo(game_id_, "stalled");
  const std::string from = "velk_port: 9 ";
  info.replace(info.find(from), from.size(),
               "velk_port: " + std::to_string(port) + " ");
  // With a credential the heartbeats go out, and hang, as a real game's do.
  const std::string id = std::to_string(game_id_);
  info.insert(info.rfind('}'),
              "game_authority_info { game_id: " + id +
                  " velk_id: 77 game_credential { game_id: " + id +
                  " velk_id: 77 key_id: 1 session_key: \"0123456789abcdef\" "
                  "encrypted_game_ticket: \"ticket\" server_random: 1 } } ");
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, info));
  steps.append(At(1500, PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT")));
  Outcome out = Run(steps, 200);
  platform::CloseSocket(stalled);
  ASSERT_TRUE(out.Has("initialize 1")) << ::testing::PrintToString(out.report);
  std::vector<std::string> finalized = out.Starting("finalized ms ");
  ASSERT_EQ(finalized.size(), 1u);
  const long ms = std::stol(finalized[0].substr(13));
  EXPECT_LT(ms, 8000) << "the stops of VelkFinalize ran one after another";
}

TEST_F(MediatorHandshakeTest, WrongGameIdAppliesNothing) {
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, InitInfo(game_id_ + 1, "intruder")));
  Outcome out = Run(steps, 15);
  EXPECT_TRUE(out.Has("prepare 0")) << ::testing::PrintToString(out.report);
  EXPECT_TRUE(out.Has("nick "));
  EXPECT_FALSE(out.Has("nick intruder"));
  EXPECT_TRUE(out.Has("game_id 0"));
  EXPECT_TRUE(out.commands.empty());
}

TEST_F(MediatorHandshakeTest, RepeatedInformationIsAppliedAgain) {
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, InitInfo(game_id_, "first")));
  steps.append(On(1000, {InitInfo(game_id_, "second"),
                         PlatformState(game_id_, "VELK_PLATFORM_STATE_ONLINE"),
                         PlatformState(game_id_, "VELK_PLATFORM_STATE_OFFLINE"),
                         PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT")}));
  Outcome out = Run(steps, 200);
  EXPECT_TRUE(out.Has("prepare 1")) << ::testing::PrintToString(out.report);
  EXPECT_TRUE(out.Has("nick second"));
  // Online fires nothing; offline and exit fire one event each, in order.
  std::vector<std::string> events = out.Starting("event ");
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(out.report);
  EXPECT_EQ(events[0].rfind("event 2 state 2", 0), 0u);
  EXPECT_EQ(events[1].rfind("event 2 state 3", 0), 0u);
}

TEST_F(MediatorHandshakeTest, GameServerConnectsToItsChannel) {
  Outcome out = RunGameServer();
  EXPECT_TRUE(out.Has("prepare 1")) << ::testing::PrintToString(out.report);
  EXPECT_TRUE(out.Has("initialize 1"));
  ASSERT_FALSE(out.commands.empty());
  EXPECT_EQ(out.commands.front(), 1009);  // the game server's result
  EXPECT_TRUE(out.Has("game_id " + std::to_string(game_id_)));
}

// QoS across processes: the test game reports to the sandbox backend's QoS
// endpoint, named through the environment it inherits.
class MediatorQosTest : public MediatorHandshakeTest {
 protected:
  void SetUp() override {
    MediatorHandshakeTest::SetUp();
    if (IsSkipped()) return;
    StartBackend();
  }
  // A fresh endpoint, so what it holds is from the next run alone.
  void StartBackend() {
    backend_ =
        std::make_unique<sandbox::SandboxBackend>(sandbox::BackendOptions());
    std::string error;
    ASSERT_TRUE(backend_->Start(&error)) << error;
    setenv(
        "VELK_QOS_ENDPOINT_URL",
        ("http://127.0.0.1:" + std::to_string(backend_->port()) + "/").c_str(),
        1);
  }

  std::string OnlineInitInfo(bool qos_for_game) {
    std::string info = InitInfo(game_id_, "player");
    info.insert(info.size() - 2,
                std::string(" platform_state: VELK_PLATFORM_STATE_ONLINE") +
                    (qos_for_game ? " support_report_qos_for_game: true" : ""));
    return info;
  }

  // Hands over `info` and asks the game to exit once it has started.
  Outcome RunToExit(const std::string& info) {
    Json::Value steps(Json::arrayValue);
    steps.append(At(0, info));
    steps.append(
        On(1000, {PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT")}));
    return Run(steps, 200);
  }

  // The "Comm" objects that reached the QoS endpoint with this qos id.
  std::vector<Json::Value> Posted(int qos_id) const {
    std::vector<Json::Value> found;
    for (const std::string& text : backend_->QosReports()) {
      Json::Value report;
      std::istringstream in(text);
      if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &report,
                                 nullptr)) {
        continue;
      }
      const Json::Value& entry = report["Body"]["QOSRep"]["QosList"][0];
      if (entry["QosID"].asInt() == qos_id) {
        found.push_back(entry["AppendDesc"]["Comm"]);
      }
    }
    return found;
  }

  // The report key without its leading version:
  // "state#game#xkq#velk#zone#account".
  static std::string KeyIds(const Json::Value& comm) {
    std::string key = comm["StrList"][3].asString();
    size_t cut = key.find('#');
    return cut == std::string::npos ? key : key.substr(cut + 1);
  }

  // The qos ids of every 1039 message, one list per message.
  static std::vector<std::vector<int>> QosPackages(const Outcome& out) {
    std::vector<std::vector<int>> packages;
    const std::string marker = "qos_info { qos_id: ";
    for (size_t i = 0; i < out.commands.size(); ++i) {
      if (out.commands[i] != 1039) continue;
      std::vector<int> ids;
      for (size_t at = out.texts[i].find(marker); at != std::string::npos;
           at = out.texts[i].find(marker, at + 1)) {
        ids.push_back(std::atoi(out.texts[i].c_str() + at + marker.size()));
      }
      packages.push_back(ids);
    }
    return packages;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

TEST_F(MediatorQosTest, StartRecordReachesTheEndpoint) {
  Outcome out = RunToExit(OnlineInitInfo(false));
  ASSERT_TRUE(out.Has("initialize 1")) << ::testing::PrintToString(out.report);
  std::vector<Json::Value> start = Posted(3812);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["IntNum"].asInt(), 8);
  EXPECT_EQ(start[0]["IntList"][6].asInt(), 1);  // success
  EXPECT_EQ(start[0]["IntList"][7].asInt(), 0);
  // version#state#game#xkq#velk#zone#account: the information's ids, and
  // account type 0 for an information without an account record.
  EXPECT_EQ(KeyIds(start[0]), "1#" + std::to_string(game_id_) + "#0#77#0#0");
}

// An information without a platform state never sets the client mode, so
// the run's reports wait in the queue; they must not die with the process.
TEST_F(MediatorQosTest, QueuedRecordsGoOutAtQuit) {
  Outcome out = RunToExit(InitInfo(game_id_, "player"));
  ASSERT_TRUE(out.Has("finalized")) << ::testing::PrintToString(out.report);
  EXPECT_EQ(Posted(3812).size(), 1u);
  EXPECT_EQ(Posted(6810).size(), 1u);
}

// A dedicated server's information carries no platform state either; its
// reports go out at quit under the server's own ids.
TEST_F(MediatorQosTest, GameServerRecordsCarryItsIds) {
  Outcome out = RunGameServer();
  ASSERT_TRUE(out.Has("initialize 1")) << ::testing::PrintToString(out.report);
  std::vector<Json::Value> start = Posted(3812);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(KeyIds(start[0]), "1#" + std::to_string(game_id_) + "#5#88#6#0");
}

// Where the records kept at quit go, by what the information asked for and
// whether the platform is still on the pipe.
TEST_F(MediatorQosTest, AtQuitRecordsRoute) {
  struct Case {
    const char* name;
    bool qos_for_game;
    bool hang_up;  // the platform leaves before the game quits
    bool over_pipe;
  } cases[] = {
      {"platform takes them", true, false, true},
      {"not asked for", false, false, false},
      {"platform gone", true, true, false},
  };
  const uint64_t first_game_id = game_id_;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A pipe of its own for each run, as for each test.
    game_id_ = first_game_id + 2000000 * i;
    if (i > 0) StartBackend();
    fs::remove(dir_ / "journal.jsonl");
    fs::remove(dir_ / "report.txt");
    Json::Value steps(Json::arrayValue);
    steps.append(At(0, OnlineInitInfo(c.qos_for_game)));
    if (c.hang_up) {
      steps.append(HangUpOn(1000));
    } else {
      steps.append(
          On(1000, {PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT")}));
    }
    Outcome out = Run(steps, 200, GamePipeId(game_id_), {"--frames=40"});
    ASSERT_TRUE(out.Has("finalized")) << ::testing::PrintToString(out.report);
    std::vector<std::vector<int>> packages = QosPackages(out);
    std::vector<int> handed;
    for (const std::vector<int>& package : packages) {
      EXPECT_GE(package.size(), 1u);
      EXPECT_LE(package.size(), 10u);
      handed.insert(handed.end(), package.begin(), package.end());
    }
    size_t session_handed = std::count(handed.begin(), handed.end(), 6810);
    EXPECT_EQ(session_handed, c.over_pipe ? 1u : 0u)
        << ::testing::PrintToString(out.texts);
    // Exactly once somewhere: the platform has it or the backend does.
    EXPECT_EQ(Posted(6810).size(), c.over_pipe ? 0u : 1u);
    EXPECT_EQ(std::count(out.events.begin(), out.events.end(), "hung_up"),
              c.hang_up ? 1 : 0);
  }
}

std::string Joystick(uint64_t game_id, uint64_t velk_id, int type, int value) {
  return "cmd: VELK_XG_JOYSTICK_CONFIG_RESPONSE joystick_config_response { "
         "game_id: " +
         std::to_string(game_id) + " velk_id: " + std::to_string(velk_id) +
         " result: 0 value: " + std::to_string(value) +
         " message_type: " + std::to_string(type) + " }";
}

// The platform's joystick answers reach the key-event switch through the
// mediator; only those of this game and player count. The player is 77.
TEST_F(MediatorHandshakeTest, JoystickAnswersPauseAndResumeKeyEvents) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> answers;  // message type, value
    uint64_t player;
    const char* stop;
  } cases[] = {
      {"paused", {{0, 1}}, 77, "stop_create_events 1"},
      {"another player", {{0, 1}}, 78, "stop_create_events 0"},
      {"type 1 changes nothing", {{0, 1}, {1, 0}}, 77, "stop_create_events 1"},
      {"resumed", {{0, 1}, {0, 0}}, 77, "stop_create_events 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bodies;
    for (const auto& [type, value] : c.answers) {
      bodies.push_back(Joystick(game_id_, c.player, type, value));
    }
    bodies.push_back(PlatformState(game_id_, "VELK_PLATFORM_STATE_EXIT"));
    Json::Value steps(Json::arrayValue);
    steps.append(At(0, InitInfo(game_id_, "pad")));
    steps.append(On(1000, bodies));
    Outcome out = Run(steps, 200);
    EXPECT_TRUE(out.Has("initialize 1"))
        << ::testing::PrintToString(out.report);
    EXPECT_TRUE(out.Has(c.stop)) << ::testing::PrintToString(out.report);
    game_id_ += 1000000;  // a fresh pipe, clear of other processes' ids
  }
}

// The mediator installs the crash handler from the start-up information; a
// game's crash callback fills the detail buffer, and the bytes reach the
// crash endpoint through the real faultmail.
TEST_F(MediatorHandshakeTest, GameCrashCallbackBytesReachTheUpload) {
  crash::CrashEndpointProcess endpoint;
  ASSERT_TRUE(endpoint.Start((dir_ / "endpoint").string(), "ok"));
  setenv("VELK_CA_BUNDLE", endpoint.ca().c_str(), 1);
  setenv("VELK_CRASH_SERVICE_URL", (endpoint.url() + "/crash").c_str(), 1);
  // The unsent reports go below the user's data folder.
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  std::string info = InitInfo(game_id_, "player");
  info.insert(info.size() - 2,
              " platform_state: VELK_PLATFORM_STATE_ONLINE "
              "crash_callback_switch: 1 crash_detail_buffer_size: 4096");
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, info));
  Outcome out = Run(steps, 200, GamePipeId(game_id_),
                    {"--crash=the boss fight of level 3"});
  unsetenv("VELK_CRASH_SERVICE_URL");
  unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(out.Has("crash callback 0"))
      << ::testing::PrintToString(out.report);
  EXPECT_FALSE(out.Has("finalized"));
  int exit_code = -1;
  for (const Json::Value& entry : session_->Journal()) {
    if (entry["event"].asString() == "game_exited") {
      exit_code = entry["code"].asInt();
    }
  }
  EXPECT_EQ(exit_code, 1);
  std::vector<std::string> guids;
  for (int i = 0; i < 200 && guids.empty(); ++i) {
    if (fs::exists(endpoint.store())) {
      for (const auto& entry : fs::directory_iterator(endpoint.store())) {
        if (fs::exists(entry.path() / "files" / "detail.dat")) {
          guids.push_back(entry.path().filename().string());
        }
      }
    }
    if (guids.empty()) usleep(50 * 1000);
  }
  ASSERT_EQ(guids.size(), 1u);
  EXPECT_EQ(endpoint.Stored(guids[0], "files/detail.dat"),
            "the boss fight of level 3");
}

}  // namespace
}  // namespace velk
