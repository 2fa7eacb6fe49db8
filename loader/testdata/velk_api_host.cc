// A game-like program: loads velk_api from the path in argv[1] and prepares
// the environment for the game id in argv[2], passing the rest of its
// arguments on. Prints "prepare=<0|1>" and exits 0 when it could call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/module.h"

int main(int argc, char** argv) {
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
