// Cloud-storage costs: saving the description document of 1,000 and 10,000
// records against one plain write and rename of the same bytes, a 1 MiB
// asynchronous file write until its event against a bare pwrite, and with
// the logger running as a game has it, the listing of a folder by index
// against a stat of each file and ListFiles against a readdir of the files
// folder (interleaved ratios); and one 4 KiB save written and closed in a
// folder of 10 to 10,000 described files against open, write, fsync and
// close of a plain file; and the Close of a save written with AsyncWrite,
// the part of a frame-safe save that the game's frame pays, against the same.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "platform/paths.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

fs::path BenchFolder() {
  fs::path dir = fs::temp_directory_path() /
                 ("velk_storage_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 2100);
  CommonInfo::Instance().SetWStringValue(common_info_key::kUserDataPath,
                                         Utf8ToWide(dir.string()));
  return dir;
}

StorageFileDescriptionMap Records(int64_t count) {
  StorageFileDescriptionMap map;
  for (int64_t i = 0; i < count; ++i) {
    StorageFileDescription record;
    record.file_name = Utf8ToWide("saves\\slot" + std::to_string(i) + ".sav");
    record.size = u"4096";
    record.modify = u"1";
    record.no_upload = u"0";
    record.timestamp = u"1700000000";
    map[record.file_name] = record;
  }
  return map;
}

void BM_SaveLocalDescriptionJsonFile(benchmark::State& state) {
  fs::path dir = BenchFolder();
  StorageXkqHelper helper;
  for (const auto& [name, record] : Records(state.range(0))) {
    helper.SetFileDescription(record);
  }
  for (auto _ : state) {
    if (!helper.SaveLocalDescriptionJsonFile()) state.SkipWithError("save");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveLocalDescriptionJsonFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// The floor: the finished bytes written once to a fresh file and renamed
// over the document, without building them and with (range 1) or without
// (range 0) the flush to the disk that the save does.
void BM_WriteAndRenameSameBytes(benchmark::State& state) {
  fs::path dir = BenchFolder();
  std::string bytes = WriteDescriptionJson(Records(state.range(0)));
  fs::path target = dir / "files_description.json";
  fs::path fresh = dir / ".files_description.json.tmp";
  for (auto _ : state) {
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write");
    }
    if (state.range(1) != 0) fsync(fd);
    close(fd);
    fs::rename(fresh, target);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteAndRenameSameBytes)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

class WriteEvents : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase*) override { ++count; }
  int64_t count = 0;
};

constexpr uint32_t kBlock = 1024 * 1024;

// One 1 MiB block queued and waited for until its 6004 is delivered. Both
// write runs stop at 128 MiB, so the file stays of a bounded size.
void BM_AsyncWrite1MiBToEvent(benchmark::State& state) {
  fs::path dir = BenchFolder();
  StorageXkqHelper helper;
  IVelkFile* file = helper.CreateFile("bench.sav");
  WriteEvents events;
  CallbackMgr::Instance().AddCallback(kVelkEventStorageAsyncWriteFileResult,
                                      &events);
  std::vector<char> block(kBlock, 'b');
  for (auto _ : state) {
    int64_t before = events.count;
    file->AsyncWrite(block.data(), kBlock, "bench");
    while (events.count == before) CallbackMgr::Instance().PeekEvents();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  CallbackMgr::Instance().RemoveCallback(kVelkEventStorageAsyncWriteFileResult,
                                         &events);
  file->Release();
  fs::remove_all(dir);
}
BENCHMARK(BM_AsyncWrite1MiBToEvent)
    ->Iterations(128)
    ->Unit(benchmark::kMicrosecond);

void BM_Pwrite1MiB(benchmark::State& state) {
  fs::path dir = BenchFolder();
  int fd = open((dir / "bench.raw").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  std::vector<char> block(kBlock, 'b');
  off_t offset = 0;
  for (auto _ : state) {
    if (pwrite(fd, block.data(), kBlock, offset) != kBlock) {
      state.SkipWithError("pwrite");
    }
    offset += kBlock;
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  close(fd);
  fs::remove_all(dir);
}
BENCHMARK(BM_Pwrite1MiB)->Iterations(128)->Unit(benchmark::kMicrosecond);

// A helper whose description map lists `count` files, each on the disk.
struct ListedFolder {
  explicit ListedFolder(int64_t count) : dir(BenchFolder()) {
    helper.InitStoragePath();
    std::u16string files;
    helper.GetFileFullPath(u"", &files);
    folder = platform::WidePathToNative(files);
    fs::create_directories(folder);
    for (int64_t i = 0; i < count; ++i) {
      StorageFileDescription record;
      record.file_name = Utf8ToWide("slot" + std::to_string(i) + ".sav");
      record.size = u"16";
      record.modify = u"1";
      helper.SetFileDescription(record);
      std::ofstream(folder + "/" + WideToUtf8(record.file_name))
          << "0123456789abcdef";
    }
  }
  ~ListedFolder() { fs::remove_all(dir); }

  fs::path dir;
  StorageXkqHelper helper;
  std::string folder;
};

void BM_GetFileNameAndSizeByIndex(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  ListedFolder listed(count);
  uint32_t next = 0;
  auto ours = [&] {
    VelkString name;
    uint64_t size = 0;
    next = (next + 7919) % count;
    return listed.helper.GetFileNameAndSize(next, &name, &size) == kSuccess &&
           size == 16;
  };
  uint32_t next_stat = 0;
  auto anchor = [&] {
    next_stat = (next_stat + 7919) % count;
    std::string path =
        listed.folder + "/slot" + std::to_string(next_stat) + ".sav";
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && info.st_size == 16;
  };
  bench::MeasureAgainstAnchor(state, 50, ours, anchor);
}
BENCHMARK(BM_GetFileNameAndSizeByIndex)->Arg(10)->Arg(1000)->Arg(10000);

void BM_ListFiles(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  ListedFolder listed(count);
  auto ours = [&] {
    VelkArray<VelkString> names;
    return listed.helper.ListFiles(&names) && names.size() == count;
  };
  auto anchor = [&] {
    DIR* dir = opendir(listed.folder.c_str());
    if (dir == nullptr) return false;
    uint32_t files = 0;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++files;
    }
    closedir(dir);
    return files == count;
  };
  bench::MeasureAgainstAnchor(state, 1, ours, anchor);
}
BENCHMARK(BM_ListFiles)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A game rewrites one save of a folder that describes `count` files: open,
// 4 KiB written, closed (the file and its description on the disk). Goal:
// the same cost at every folder size, within 3x of the anchor's open,
// write, fsync and close at 10,000 files.
void BM_SaveWriteInAFolder(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  ListedFolder listed(count);
  const std::vector<char> block(4096, 's');
  uint32_t next = 0;
  auto ours = [&] {
    next = (next + 7919) % count;
    std::string name = "slot" + std::to_string(next) + ".sav";
    IVelkFile* file = listed.helper.CreateFile(name.c_str());
    if (file == nullptr) return false;
    VelkResult result = kFailure;
    bool written =
        file->Write(block.data(), 4096, &result) == 4096 && result == kSuccess;
    file->Close();
    file->Release();
    return written;
  };
  const std::string plain = listed.folder + "/plain.raw";
  auto anchor = [&] {
    int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, block.data(), block.size()) ==
                  static_cast<ssize_t>(block.size()) &&
              fsync(fd) == 0;
    return close(fd) == 0 && ok;
  };
  bench::MeasureAgainstAnchor(state, 1, ours, anchor);
}
BENCHMARK(BM_SaveWriteInAFolder)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The frame-safe save of docs/examples/cloud_save.cc: 19 bytes through
// AsyncWrite, whose worker carries them to the disk, and on its event the
// Close and Release that put the save in place, the only part timed here
// (what the game's frame pays), against open, write, fsync and close of a
// plain file.
void BM_CloseAfterAsyncWrite(benchmark::State& state) {
  if (!bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  ListedFolder listed(10);
  WriteEvents events;
  CallbackMgr::Instance().AddCallback(kVelkEventStorageAsyncWriteFileResult,
                                      &events);
  const char kSave[] = "level=3;score=12345";
  IVelkFile* file = nullptr;
  auto prepare_ours = [&] {
    file = listed.helper.CreateFile("slot1.sav");
    if (file == nullptr) return false;
    const int64_t before = events.count;
    if (file->AsyncWrite(kSave, sizeof(kSave) - 1, "save") != kSuccess) {
      return false;
    }
    while (events.count == before) CallbackMgr::Instance().PeekEvents();
    return true;
  };
  auto ours = [&] {
    file->Close();
    file->Release();
    return true;
  };
  const std::string plain = listed.folder + "/plain.raw";
  auto anchor = [&] {
    int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, kSave, sizeof(kSave) - 1) ==
                  static_cast<ssize_t>(sizeof(kSave) - 1) &&
              fsync(fd) == 0;
    return close(fd) == 0 && ok;
  };
  bench::MeasureAgainstAnchorPrepared(
      state, 1, prepare_ours, ours, [] { return true; }, anchor);
  CallbackMgr::Instance().RemoveCallback(kVelkEventStorageAsyncWriteFileResult,
                                         &events);
}
BENCHMARK(BM_CloseAfterAsyncWrite)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
