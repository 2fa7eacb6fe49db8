// The platform's end of a game's pipe that sends the start-up information
// (command 100) the moment the game connects: a platform answering at once;
// and the private pipe and log folders a benchmark's games run in.
#ifndef VELK_BENCH_INSTANT_PLATFORM_H_
#define VELK_BENCH_INSTANT_PLATFORM_H_

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/private_dir.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_listener.h"
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"

namespace velk::bench {

// A fresh folder named from `prefix`, with its pipe folder, named by
// VELK_PIPE_DIR and VELK_LOG_DIR for this process and the games it starts.
inline std::string MakeGameFolder(const std::string& prefix) {
  std::string error;
  std::string root = platform::MakeRunPrivateDir(prefix + "_", &error);
  if (root.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  std::filesystem::create_directories(root + "/pipe");
  std::filesystem::permissions(root + "/pipe",
                               std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("VELK_PIPE_DIR", (root + "/pipe").c_str(), 1);
  setenv("VELK_LOG_DIR", root.c_str(), 1);
  return root;
}

class InstantPlatform : public IVelkPipeListener {
 public:
  explicit InstantPlatform(uint64_t game_id)
      : game_id_(game_id), pipe_(GamePipeId(game_id), 2) {}

  bool Open(const std::shared_ptr<InstantPlatform>& self) {
    pipe_.AddPipeListener(self);
    return pipe_.Initialize();
  }
  void Close() { pipe_.Finalize(); }

  void OnPipeConnected(uint32_t) override {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
    auto* info = message.mutable_initialize_info();
    info->set_velk_ip("127.0.0.1");
    info->set_velk_port(9);
    info->set_game_id(game_id_);
    info->set_velk_id(77);
    info->set_nick_name("bench");
    pipe_.SendPackage(&message);
  }

 private:
  uint64_t game_id_;
  VelkNamedPipe pipe_;
};

}  // namespace velk::bench

#endif  // VELK_BENCH_INSTANT_PLATFORM_H_
