// The stand-in core library's uninstall: the install folder's Uninstall.dat,
// a file anything may have written, names what 1024558 removes. Whatever
// it says, nothing outside the folder goes: the fuzzer keeps a file beside
// the folder, one a link inside points to, and one behind a linked folder,
// and stops when any of them is gone.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sandbox/core_installer/core_entry.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder of the process's own for one input: the install folder
// below it, and what lies outside the install folder beside it.
fs::path MakeBase() {
  fs::path path = fs::temp_directory_path() /
                  ("core_uninstall_fuzz." + std::to_string(getpid()));
  fs::remove_all(path);
  fs::create_directories(path / "outside" / "deep");
  Write(path / "outside" / "kept", "outside");
  Write(path / "outside" / "deep" / "kept", "outside");
  Write(path / "beside", "outside");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path base = MakeBase();
  fs::path game = base / "game";
  fs::create_directories(game / "data");
  Write(game / "data" / "a", "ours");
  Write(game / "b", "ours");
  fs::create_symlink(base / "outside" / "kept", game / "link");
  fs::create_directory_symlink(base / "outside", game / "through");
  Write(game / "Uninstall.dat",
        std::string(reinterpret_cast<const char*>(data), size));
  setenv("SETUP_CORE_UNINSTALL", game.c_str(), 1);
  core_installer::CoreCommand(1024558)(1, 0, 0, 0, 0, 0, 0, 0, 0);
  CoreStandInClearJournal();
  for (const fs::path& kept :
       {base / "outside" / "kept", base / "outside" / "deep" / "kept",
        base / "beside"}) {
    if (!fs::exists(kept)) std::abort();
  }
  fs::remove_all(base);
  return 0;
}
