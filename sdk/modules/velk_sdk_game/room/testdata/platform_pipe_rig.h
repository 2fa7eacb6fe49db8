// Test support: the game's platform pipe against the sandbox platform client
// in its own process. This process is the game's side of the pipe, reached
// through the pipe manager as the helpers reach it; the client plays a script
// (answers to commands, timed envelopes) and keeps a journal of what it got.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_PLATFORM_PIPE_RIG_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_PLATFORM_PIPE_RIG_H_

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/process.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"

namespace velk::testing {

class PlatformPipeRig {
 public:
  // Platform packages pumped from the pipe go to `handler`.
  using Handler =
      std::function<void(const velk_game_protocol::VelkGameMessage&)>;

  explicit PlatformPipeRig(uint64_t game_id)
      : pipe_id_(static_cast<uint32_t>(game_id) + kVelkIMPipeIdBase) {
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, game_id);
  }
  ~PlatformPipeRig() {
    if (listener_) NamedPipeMgr::Instance().RemoveListener(listener_);
    NamedPipeMgr::Instance().Finalize();
  }

  uint32_t pipe_id() const { return pipe_id_; }

  // Starts the client with `steps` and a last step that ends it on 1043,
  // and connects the pipe manager to it.
  bool Start(Json::Value steps, Handler handler, std::string* error) {
    Json::Value quit;
    quit["on_cmd"] = 1043;
    quit["quit"] = true;
    steps.append(quit);
    Json::Value script;
    script["steps"] = steps;
    std::ofstream(ScriptPath()) << script.toStyledString();
    if (!client_.Start(std::string(std::getenv("VELK_TEST_BIN_DIR")) +
                           "/velk_sandbox_platform",
                       {"--pipe_id=" + std::to_string(pipe_id_),
                        "--script=" + ScriptPath(), "--out=" + JournalPath(),
                        "--timeout_ms=20000"},
                       error)) {
      return false;
    }
    WaitUntil([&] {
      return access(
                 platform::PipePath(PipeChannel::GuestName(pipe_id_)).c_str(),
                 F_OK) == 0;
    });
    listener_ = std::make_shared<Listener>(std::move(handler));
    NamedPipeMgr& pipes = NamedPipeMgr::Instance();
    pipes.SetSdkType(1);
    pipes.AddListener(listener_);
    if (!pipes.AddPipe(pipe_id_)) {
      *error = "the pipe manager did not connect";
      return false;
    }
    return true;
  }

  // Pumps the pipe until `done` holds (or ten seconds pass).
  void PumpUntil(const std::function<bool()>& done) {
    WaitUntil([&] {
      NamedPipeMgr::Instance().ReceivePipePkg();
      return done();
    });
  }

  // Ends the client and answers the journal lines of the commands it got,
  // the last one (1043) left out.
  std::vector<Json::Value> Finish() {
    velk_game_protocol::VelkGameMessage last;
    last.set_cmd(velk_game_protocol::VELK_GX_SHOW_JOYSTICK_CONFIG);
    NamedPipeMgr::Instance().SendPackage(pipe_id_, &last);
    int code = -1;
    EXPECT_TRUE(client_.Wait(20000, &code));
    EXPECT_EQ(code, 0);
    std::vector<Json::Value> commands;
    std::ifstream in(JournalPath());
    for (std::string text; std::getline(in, text);) {
      Json::Value line;
      std::istringstream stream(text);
      if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &line,
                                 nullptr) ||
          !line.isMember("cmd") || line["cmd"].asInt() == 1043) {
        continue;
      }
      commands.push_back(line);
    }
    return commands;
  }

 private:
  class Listener : public INamedPipeListener {
   public:
    explicit Listener(Handler handler) : handler_(std::move(handler)) {}
    void OnReceivePlatformPackage(
        uint32_t /*pipe_id*/,
        const velk_game_protocol::VelkGameMessage* message) override {
      if (handler_) handler_(*message);
    }

   private:
    Handler handler_;
  };

  std::string ScriptPath() const { return dir_.root() + "/script.json"; }
  std::string JournalPath() const { return dir_.root() + "/journal.jsonl"; }

  PipeTestDir dir_;
  const uint32_t pipe_id_;
  platform::ChildProcess client_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_PLATFORM_PIPE_RIG_H_
