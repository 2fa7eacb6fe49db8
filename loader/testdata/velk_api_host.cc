// A game-like program: loads velk_api from the path in argv[1] and prepares
// the environment for the game id in argv[2], passing the rest of its
// arguments on. Prints "prepare=<0|1>" and exits 0 when it could call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/module.h"

int main(int argc, char** argv) {
  // Only its own two arguments are looked at: the rest is the game's.
  for (int i = 1; i < argc && i < 3; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: velk_api_host <velk_api path> <game id> [game arguments]\n"
          "Loads velk_api, prepares the environment for the game id with the\n"
          "game arguments and prints \"prepare=<0|1>\".\n"
          "Exit status: 0 it could call, 2 bad command line or velk_api\n"
          "could not be called.\n");
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "velk_api_host: unknown argument %s (see --help)\n",
                   arg.c_str());
      return 2;
    }
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: velk_api_host <velk_api path> <game id> ...\n");
    return 2;
  }
  std::string error;
  velk::platform::ModuleHandle api =
      velk::platform::LoadModule(argv[1], &error);
  if (api == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  using PrepareFn = bool (*)(uint64_t, int32_t, char**);
  using VoidFn = void (*)();
  auto prepare = reinterpret_cast<PrepareFn>(
      velk::platform::GetModuleExport(api, "VelkPrepareEnvironment"));
  auto finalize = reinterpret_cast<VoidFn>(
      velk::platform::GetModuleExport(api, "VelkFinalize"));
  if (prepare == nullptr || finalize == nullptr) return 2;
  bool ready = prepare(std::strtoull(argv[2], nullptr, 10), argc - 3, argv + 3);
  std::printf("prepare=%d\n", ready ? 1 : 0);
  finalize();
  return 0;
}
