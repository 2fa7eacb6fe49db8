// The room IM channel across processes: the real mediator in a test game,
// driven by the sandbox platform client, which answers the channel request
// and pushes room messages.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

Json::Value At(int ms, const std::string& envelope) {
  Json::Value step;
  step["at_ms"] = ms;
  step["send"] = envelope;
  return step;
}

// A room message as the platform pushes it, its bytes as they stand (also
// bodies no text form gives: cut, or parts out of field order).
std::string ImEnvelope(uint64_t game_id, const std::string& bytes) {
  std::string escaped;
  for (unsigned char c : bytes) {
    char unit[5];
    std::snprintf(unit, sizeof(unit), "\\x%02X", c);
    escaped += unit;
  }
  return "cmd: VELK_XG_IM_CHANNEL_MSG im_channel_msg { game_id: " +
         std::to_string(game_id) + " msg: \"" + escaped + "\" }";
}

std::string BytesOfText(const std::string& text_form) {
  MsgBody body;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text_form, &body))
      << text_form;
  return body.SerializeAsString();
}

std::string BytesOfHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

class ImChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = sandbox::SandboxSession::BinDir() + "/velk_im_channel_test_game";
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_platform is not built";
    }
    // Short: the pipe's socket path must fit.
    session_ = std::make_unique<sandbox::SandboxSession>(
        "velk_imc_" + std::to_string(counter_));
    setenv("VELK_QOS_ENDPOINT_URL", "http://127.0.0.1:1/", 1);
    setenv("VELK_QOS_CACHE_DIR", (session_->dir() / "qos_cache").c_str(), 1);
    game_id_ = 7000 + static_cast<uint64_t>(getpid() % 100000) * 10 +
               (counter_++ % 10);
  }

  std::string InitInfo() const {
    return "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: "
           "\"127.0.0.1\" velk_port: 9 game_id: " +
           std::to_string(game_id_) + " velk_id: 77 }";
  }
  std::string State(uint64_t game_id, const char* state) const {
    return "cmd: VELK_XG_UPDATE_IM_CHANNEL_STATE update_im_channel_state { "
           "game_id: " +
           std::to_string(game_id) + " state: " + state + " }";
  }
  std::string Exit() const {
    return "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state { "
           "game_id: " +
           std::to_string(game_id_) + " state: 3 }";
  }

  void Run(const Json::Value& steps, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"--report=" + session_->report_path(),
                                     "--game_id=" + std::to_string(game_id_)};
    args.insert(args.end(), flags.begin(), flags.end());
    std::string error;
    ASSERT_EQ(session_->Run(GamePipeId(game_id_), steps, game_, args, &error),
              0)
        << error;
    report_ = session_->ReportLines();
    for (const Json::Value& entry : session_->Journal()) {
      if (entry.isMember("cmd") && entry["cmd"].asInt() == 1005) {
        channel_requests_.push_back(entry["text"].asString());
      }
    }
  }

  // The events reported between the marker notice of `name` and the next
  // marker (or the end).
  std::vector<std::string> EventsOfCase(const std::string& name) const {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : report_) {
      if (line.rfind("event 207006 notice [case:", 0) == 0) {
        inside = line == "event 207006 notice [case:" + name + "]";
        continue;
      }
      if (inside && line.rfind("event ", 0) == 0) out.push_back(line.substr(6));
    }
    return out;
  }
  bool Reported(const std::string& line) const {
    for (const std::string& l : report_) {
      if (l == line) return true;
    }
    return false;
  }

  std::string game_;
  std::unique_ptr<sandbox::SandboxSession> session_;
  uint64_t game_id_ = 0;
  std::vector<std::string> report_;
  std::vector<std::string> channel_requests_;
  static inline int counter_ = 0;
};

TEST_F(ImChannelTest, RequestAfterInitializeAndStateBecomesEvent) {
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, InitInfo()));
  // The states answer the request, in order, and the game stops after its
  // frames: on fixed times a slow game (a sanitizer build under load) asked
  // after the disable and the exit, and never heard the enable.
  Json::Value answer;
  answer["on_cmd"] = 1005;
  answer["send"].append(State(game_id_, "VELK_IM_CHANNEL_ENABLE"));
  answer["send"].append(State(game_id_ + 1, "VELK_IM_CHANNEL_DISABLE"));
  answer["send"].append(State(game_id_, "VELK_IM_CHANNEL_DISABLE"));
  steps.append(answer);
  Run(steps, {"--frames=150"});
  ASSERT_EQ(channel_requests_.size(), 1u);
  EXPECT_NE(channel_requests_[0].find("create_im_channel_request { game_id: " +
                                      std::to_string(game_id_) + " }"),
            std::string::npos)
      << channel_requests_[0];
  std::vector<std::string> states;
  for (const std::string& line : report_) {
    if (line.rfind("event 207001", 0) == 0) states.push_back(line);
  }
  // The state for another game is dropped.
  const std::string game = std::to_string(game_id_);
  EXPECT_EQ(states, (std::vector<std::string>{
                        "event 207001 game " + game + " state 1",
                        "event 207001 game " + game + " state 0"}));
}

TEST_F(ImChannelTest, PushedNoticesBecomeOneEventPerPart) {
  struct Case {
    const char* name;
    std::string text_form;  // or, when empty, `hex`
    const char* hex;
    std::vector<std::string> events;
  } const kCases[] = {
      {"kick-then-destroy",
       "room_kick { roomid: 1 admin_velk_id: 2 kicked_velk_id: 3 "
       "kicked_due_to_disconnect: 256 } room_destroy { roomid: 1 }",
       "",
       {"207004 room 1 admin 2 kicked 3 lost 1", "207005 room 1"}},
      {"destroy-then-kick",
       "",
       "22 02 10 01 1A 04 10 01 20 03",
       {"207004 room 1 admin 0 kicked 3 lost 0", "207005 room 1"}},
      {"empty", "", "", {}},
      {"cut", "", "22 02 10 01 1A 08 10 01 18", {}},
      {"repeated",
       "",
       "1A 04 10 01 18 02 1A 04 18 05 20 06",
       {"207004 room 1 admin 5 kicked 6 lost 0"}},
      {"long-notice",
       "room_notify { notify_message: \"" + std::string(1023, 'n') + "\" }",
       "",
       {"207006 notice of 1023 bytes"}},
  };
  // The pass that delivers events hands out one of each id, lowest id
  // first, so a marker and a body in one pass would come out of order. Each
  // marker therefore goes out alone, and the body behind it with the next
  // marker only once the game has reported it (its channel request, 1005);
  // the first request answers the initialize information.
  auto marker = [&](const std::string& name) {
    return ImEnvelope(game_id_, BytesOfText("room_notify { notify_message: "
                                            "\"case:" +
                                            name + "\" }"));
  };
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, InitInfo()));
  auto on_request = [&](Json::Value send) {
    Json::Value step;
    step["on_cmd"] = 1005;
    step["send"] = std::move(send);
    steps.append(step);
  };
  Json::Value first(Json::arrayValue);
  first.append(marker(kCases[0].name));
  on_request(first);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    Json::Value next(Json::arrayValue);
    next.append(ImEnvelope(game_id_, c.text_form.empty()
                                         ? BytesOfHex(c.hex)
                                         : BytesOfText(c.text_form)));
    next.append(marker(i + 1 < std::size(kCases) ? kCases[i + 1].name : "x"));
    on_request(next);
  }
  // Another game's notice reaches no room of this one.
  Json::Value other(Json::arrayValue);
  other.append(
      ImEnvelope(game_id_ + 1, BytesOfText("room_destroy { roomid: 1 }")));
  other.append(marker("end"));
  on_request(other);
  Json::Value exit(Json::arrayValue);
  exit.append(Exit());
  on_request(exit);
  Run(steps, {"--ack_markers"});
  ASSERT_TRUE(Reported("event 207006 notice [case:end]"));
  for (const Case& c : kCases) {
    EXPECT_EQ(EventsOfCase(c.name), c.events) << c.name;
  }
  EXPECT_TRUE(EventsOfCase("x").empty());
}

TEST_F(ImChannelTest, RequestWithThePipeDownFailsAndTheNextOneSends) {
  Json::Value steps(Json::arrayValue);
  steps.append(At(0, InitInfo()));
  steps.append(At(300, Exit()));
  Run(steps, {"--create_around_prepare"});
  EXPECT_TRUE(Reported("create_before 0"));
  EXPECT_TRUE(Reported("create_after 1"));
  // One after the initialize information, one from the second call.
  EXPECT_EQ(channel_requests_.size(), 2u);
}

}  // namespace
}  // namespace velk
