// Space-work local content over 10,000 small files: listing a folder into a
// description (size and SHA-1 of each) against sha1sum, the full check of a
// description against the files against sha1sum -c and md5sum -c, and the
// quick check (sizes and times only) against find -newer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// One tree per process: 100 folders of 100 files of 1 KiB each, installed as
// work 42's formal copy under the user-data folder.
struct Tree {
  // The order matters: the files must be on disk before ParseFromFolder describes them, and the
  // description must be filled before RewriteFormalContent gets it. The pimpl gets the root and id
  // through Initialize before its FormalPaths are asked for.
  Tree() {
    root = (fs::temp_directory_path() /
            ("velk_space_work_bench_" + std::to_string(getpid())))
               .string();
    auto pimpl =
        std::make_shared<SpaceWork::Pimpl>(SpaceWorkOutside(), nullptr);
    SpaceWorkConstruction c;
    c.user_data_path = root;
    c.sw_id = 42;
    pimpl->Initialize(c);
    work = pimpl;
    content = work->FormalPaths().content_folder;
    std::string payload(1024, 'x');
    // The folder number is i / 100, so i = 1234 becomes d12/f1234.bin.
    for (int i = 0; i < kFiles; ++i) {
      const std::string rel =
          "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
      // An ofstream creates no folders, so the parent has to exist first. The name is appended
      // without a separator, so the content folder's path must end in one.
      fs::create_directories(fs::path(content + rel).parent_path());
      // Only the low byte of i is kept, so the contents repeat every 256 files: 300 gives the same
      // byte as 44. The size stays 1024.
      payload[0] = static_cast<char>(i);
      std::ofstream(content + rel, std::ios::binary) << payload;
    }
    ParseFromFolder(&description.content, content, FileLimitRule(), nullptr);
    description.base_info.version = "1";
    work->RewriteFormalContent(&description, true);
    std::ofstream sums(root + "/sha1.txt");
    std::ofstream md5s(root + "/md5.txt");
    // The names are listed relative to the content folder, so the later -c runs must change to
    // that folder too. The sums go to the root, outside the folder being listed.
    std::system(("cd " + content + " && find . -type f -print0 | xargs -0 " +
                 "sha1sum > " + root +
                 "/sha1.txt && find . -type f -print0 | " +
                 "xargs -0 md5sum > " + root + "/md5.txt")
                    .c_str());
  }
  ~Tree() {
    // With an error code remove_all reports a failure without throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    // Our own folder under the temp folder, named by this process.
    fs::remove_all(root, ec);
  }
  std::string root;
  std::string content;
  std::shared_ptr<SpaceWork::Pimpl> work;
  SpaceWorkDescription description;
};

// Built on the first call and removed at process exit. Each benchmark calls this before its loop,
// so building the tree is not timed.
Tree& SharedTree() {
  static Tree tree;
  return tree;
}

// The time includes starting a shell and its tools. These run as child processes, so their work
// shows in the real time, not in this process's CPU time. A non-zero exit status skips the row.
void Shell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      return state.SkipWithError(command.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ParseFromFolder(benchmark::State& state) {
  Tree& tree = SharedTree();
  for (auto _ : state) {
    // A fresh description each pass, so no entries carry over from the pass before.
    DescriptionContent content;
    benchmark::DoNotOptimize(
        ParseFromFolder(&content, tree.content, FileLimitRule(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ParseFromFolder)->Unit(benchmark::kMillisecond);

void BM_Sha1sumOfTree(benchmark::State& state) {
  Tree& tree = SharedTree();
  Shell(state, "cd " + tree.content +
                   " && find . -type f -print0 | xargs -0 sha1sum > /dev/null");
}
BENCHMARK(BM_Sha1sumOfTree)->Unit(benchmark::kMillisecond);

void BM_CheckLocalContent(benchmark::State& state) {
  Tree& tree = SharedTree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.work->CheckLocalContent(
        tree.description.content.files, tree.content, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CheckLocalContent)->Unit(benchmark::kMillisecond);

void BM_Sha1sumCheck(benchmark::State& state) {
  Tree& tree = SharedTree();
  // With --quiet only mismatches are printed, and one makes the exit status non-zero, which Shell
  // turns into a skipped row.
  Shell(state, "cd " + tree.content + " && sha1sum --quiet -c " + tree.root +
                   "/sha1.txt");
}
BENCHMARK(BM_Sha1sumCheck)->Unit(benchmark::kMillisecond);

void BM_Md5sumCheck(benchmark::State& state) {
  Tree& tree = SharedTree();
  Shell(state, "cd " + tree.content + " && md5sum --quiet -c " + tree.root +
                   "/md5.txt");
}
BENCHMARK(BM_Md5sumCheck)->Unit(benchmark::kMillisecond);

void BM_QuickCheckFormalContent(benchmark::State& state) {
  Tree& tree = SharedTree();
  for (auto _ : state) {
    // The check takes a pointer it may write through, so each pass works on its own copy. That
    // copy is part of the time.
    SpaceWorkDescription formal = tree.description;
    bool preview_missing = false;
    if (!tree.work->QuickCheckFormalContent(false, &formal, &preview_missing)) {
      return state.SkipWithError("quick check failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_QuickCheckFormalContent)->Unit(benchmark::kMillisecond);

void BM_FindNewer(benchmark::State& state) {
  Tree& tree = SharedTree();
  // find exits with 0 whether or not a file is newer, so a match does not fail the row.
  Shell(state, "find " + tree.content + " -type f -newer " +
                   tree.work->FormalPaths().description_file + " > /dev/null");
}
BENCHMARK(BM_FindNewer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
