// Speed of the stand-in core library's pack install (1024560) over packages
// of many small packs with their pack list: the time per pack should not grow
// with the number of packs, as each pack asks for the list once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "installer/value_cells.h"
#include "installer_helper/md5_text.h"
#include "sandbox/core_installer/core_entry.h"

namespace {

namespace fs = std::filesystem;

constexpr intptr_t kInstallFile = 1024560;

// A package of `packs` packs of a few bytes each, in ten folders, with its
// list, and a folder to install it into.
struct Package {
  explicit Package(int packs) {
    std::string pattern = (fs::temp_directory_path() / "core_bench.XXXXXX");
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "package");
    std::ofstream list(root / "package/packs.list", std::ios::binary);
    list << "setup-pack-list 1\n";
    for (int i = 1; i <= packs; ++i) {
      std::string pack = "pack_" + std::to_string(i) + ".res_bin";
      std::string bytes = "text " + std::to_string(i) + "\n";
      std::ofstream(root / "package" / pack, std::ios::binary) << bytes;
      list << bytes.size() << '\t'
           << quarvel::Md5Text(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
           << '\t' << pack << "\tfolder " << i % 10 << "/file " << i
           << ".txt\n";
    }
  }
  ~Package() { fs::remove_all(root); }

  fs::path root;
};

void BM_InstallPacksWithTheirList(benchmark::State& state) {
  const int packs = static_cast<int>(state.range(0));
  Package package(packs);
  core_installer::CoreHandler install =
      core_installer::CoreCommand(kInstallFile);
  setup::TextCell target((package.root / "installed").string());
  setup::TextCell password("");
  for (auto _ : state) {
    for (int i = 1; i <= packs; ++i) {
      setup::TextCell pack((package.root / "package" /
                            ("pack_" + std::to_string(i) + ".res_bin"))
                               .string());
      intptr_t answer = install(reinterpret_cast<intptr_t>(target.address()),
                                reinterpret_cast<intptr_t>(pack.address()),
                                reinterpret_cast<intptr_t>(password.address()),
                                0, 0, 0, 0, 0, 0);
      if (answer != 0) state.SkipWithError("a pack was refused");
    }
    // The journal of every command would otherwise grow with the runs.
    CoreStandInClearJournal();
  }
  state.SetItemsProcessed(state.iterations() * packs);
}
BENCHMARK(BM_InstallPacksWithTheirList)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
