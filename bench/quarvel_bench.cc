// Speed of the installer helper's hot paths: the cipher, the digest, and the
// block search through an installer of several hundred megabytes; the digest
// and the search also against their anchors (OpenSSL's MD5, mmap + memmem),
// interleaved in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "installer_helper/rc4.h"
#include "platform/md5.h"

namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131);
  return data;
}

void BM_Rc4Crypt(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarvel::Rc4Crypt(data, "7#%519??63.270"));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Rc4Crypt)->Arg(64 << 10)->Arg(16 << 20);

void BM_Md5Text(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quarvel::Md5Text(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5Text)->Arg(64 << 10)->Arg(16 << 20);

// The digest of 1 MB against OpenSSL's; "ratio" is our time over its time.
void BM_Md5RatioToOpenSsl(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(1 << 20);
  uint8_t sink = 0;
  velk::bench::MeasureAgainstAnchor(
      state, 4,
      [&] {
        sink ^= velk::platform::Md5::Of(data)[0];
        return true;
      },
      [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(),
                       nullptr) != 1) {
          return false;
        }
        sink ^= digest[0];
        return true;
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_Md5RatioToOpenSsl)->Iterations(200)->Unit(benchmark::kMillisecond);

// A file of real (not sparse) bytes with the block at its very end, so the
// whole file is searched, as for a block that is missing.
class LargeInstaller : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State& state) override {
    if (!path_.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") +
            "/quarvel_bench_" + std::to_string(getpid()) + ".exe";
    size_ = static_cast<size_t>(state.range(0)) << 20;
    std::vector<uint8_t> chunk = Pattern(1 << 20);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (size_t written = 0; written < size_; written += chunk.size()) {
      out.write(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::streamsize>(chunk.size()));
    }
    out.close();
    std::vector<uint8_t> payload = Pattern(4096);
    quarvel::WriteNamedDataBlock(path_, "BiD", payload, "bench key");
  }
  void TearDown(const benchmark::State&) override {}
  ~LargeInstaller() override {
    if (!path_.empty()) std::filesystem::remove(path_);
  }

 protected:
  std::string path_;
  size_t size_ = 0;
};

BENCHMARK_DEFINE_F(LargeInstaller, ReadLastBlock)(benchmark::State& state) {
  std::vector<uint8_t> payload;
  for (auto _ : state) {
    bool found =
        quarvel::ReadNamedDataBlock(path_, "BiD", &payload, "bench key");
    if (!found) state.SkipWithError("block not found");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size_));
}
BENCHMARK_REGISTER_F(LargeInstaller, ReadLastBlock)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);

// The whole read of the last block against mapping the file and finding the
// block's opening tag with memmem; "ratio" is ours over the anchor.
BENCHMARK_DEFINE_F(LargeInstaller, ReadLastBlockRatioToMemmem)
(benchmark::State& state) {
  std::vector<uint8_t> payload;
  // The anchor looks for the opening tag, the bytes our search looks for
  // first.
  std::vector<uint8_t> tag =
      quarvel::EncodeNamedDataBlock("BiD", {}, "bench key");
  std::string_view text(reinterpret_cast<const char*>(tag.data()), tag.size());
  tag.resize(text.find("_Start||") + std::string_view("_Start||").size());
  velk::bench::MeasureAgainstAnchor(
      state, 1,
      [&] {
        return quarvel::ReadNamedDataBlock(path_, "BiD", &payload, "bench key");
      },
      [&] {
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        fstat(fd, &st);
        size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) return false;
        bool found = memmem(map, size, tag.data(), tag.size()) != nullptr;
        munmap(map, size);
        return found;
      });
}
BENCHMARK_REGISTER_F(LargeInstaller, ReadLastBlockRatioToMemmem)
    ->Arg(400)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
