// Every package of the platform client reaches the mediator's command table
// as a whole envelope: the command number picks the handler, and the handler
// reads whichever of the envelope's members the peer chose to fill (or not).
// The mediator is prepared once, as a game that found no platform client,
// which leaves its platform pipe id set and no pipe to answer on. No seed
// names the prepared game in an initialize information: that one starts the
// service channel and the worker threads, which a target must not.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/private_dir.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace {

// The game id the seeds' initialize information names.
constexpr uint64_t kGameId = 900001;

velk::VelkGameMediator::Pimpl* PreparedMediator() {
  namespace fs = std::filesystem;
  std::string error;
  static const std::string dir =
      velk::platform::MakeRunPrivateDir("velk_envelope_fuzz_", &error);
  if (dir.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  fs::create_directories(dir + "/pipe");
  fs::permissions(dir + "/pipe", fs::perms::owner_all,
                  fs::perm_options::replace);
  setenv("VELK_PIPE_DIR", (dir + "/pipe").c_str(), 1);
  // Held for the whole run: the handlers' components outlive each input.
  static auto* mediator = new std::shared_ptr<velk::VelkGameMediator::Pimpl>(
      std::make_shared<velk::VelkGameMediator::Pimpl>());
  (*mediator)->SetHandshakeRounds(1);
  char arg0[] = "game";
  char* argv[] = {arg0};
  (*mediator)->PrepareEnvironment(kGameId, 1, argv);
  return mediator->get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velk::VelkGameMediator::Pimpl* mediator = PreparedMediator();
  velk::velk_game_protocol::VelkGameMessage message;
  if (!velk::ParseMessageFromArray(data, size, &message)) return 0;
  mediator->OnReceivePlatformPackage(mediator->platform_pipe_id(), &message);
  velk::CallbackMgr::Instance().PeekEvents();
  return 0;
}
