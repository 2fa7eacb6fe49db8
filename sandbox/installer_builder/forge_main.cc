// Pack&Forge: the installer builder's program, as far as setup meets it. It
// starts an installer with one of the builder's command lines and waits:
//   Pack&Forge preview SETUP TOKEN   preview on the template file beside SETUP
//   Pack&Forge export SETUP          export SETUP's template fields
#include <cstdio>
#include <filesystem>
#include <string>

#include "sandbox/installer_builder/crateworks.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode == "preview" && argc != 4) ||
      (mode != "preview" && mode != "export")) {
    std::fputs(
        "Usage: Pack&Forge preview SETUP TOKEN | Pack&Forge export SETUP\n",
        stderr);
    return 2;
  }
  std::string setup = argv[2];
  std::string line;
  if (mode == "preview") {
    std::error_code error;
    auto length = std::filesystem::file_size(
        std::filesystem::path(setup).parent_path() / "Template.#tempSetupConf#",
        error);
    line = crateworks::PreviewCommandLine(
        error ? 0 : static_cast<int64_t>(length), argv[3]);
  } else {
    line = crateworks::ExportCommandLine("from-the-forge");
  }
  velk::platform::ChildProcess child;
  std::string why;
  if (!crateworks::StartInstaller(setup, line, &child, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  int code = 0;
  child.Wait(-1, &code);
  std::printf("setup ended with %d\n", code);
  return 0;
}
