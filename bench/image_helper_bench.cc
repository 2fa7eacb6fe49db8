// What the image helper costs over the stb calls it wraps: scaling a
// full-HD frame to a quarter of each side, and writing a PNG copy of a
// full-HD picture, each beside the bare stb call on the same pixels.
#include <benchmark/benchmark.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/image/velk_image_helper.h"

namespace velk {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A picture with some structure, so the PNG filters have work to do.
std::string Pixels(int channels) {
  std::string pixels(static_cast<size_t>(kWidth) * kHeight * channels, '\0');
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        pixels[(static_cast<size_t>(y) * kWidth + x) * channels + c] =
            static_cast<char>((x * (c + 1) + y * 3) & 0xFF);
      }
    }
  }
  return pixels;
}

std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/velk_image_bench_" +
         std::to_string(getpid()) + "_" + name;
}

void SetMegapixels(benchmark::State& state, double pixels) {
  state.counters["Mpx/s"] = benchmark::Counter(
      pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ResizeImage(benchmark::State& state) {
  ImageProcessData source;
  source.image_data = Pixels(4);
  source.image_data_descriptor = {kWidth, kHeight, kWidth * 4, 32, 1};
  VelkImageProcessHelper& helper = VelkImageProcessHelper::Instance();
  for (auto _ : state) {
    ImageProcessData out;
    if (helper.ResizeImage(source, &out, 480, 270) != kSuccess) {
      state.SkipWithError("ResizeImage failed");
    }
    benchmark::DoNotOptimize(out.image_data.data());
  }
  SetMegapixels(state, static_cast<double>(kWidth) * kHeight);
}
BENCHMARK(BM_ResizeImage)->Unit(benchmark::kMillisecond);

void BM_StbirResizeDirect(benchmark::State& state) {
  std::string source = Pixels(4);
  std::vector<unsigned char> out(480 * 270 * 4);
  for (auto _ : state) {
    if (!stbir_resize_uint8(
            reinterpret_cast<const unsigned char*>(source.data()), kWidth,
            kHeight, 0, out.data(), 480, 270, 0, 4)) {
      state.SkipWithError("stbir_resize_uint8 failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetMegapixels(state, static_cast<double>(kWidth) * kHeight);
}
BENCHMARK(BM_StbirResizeDirect)->Unit(benchmark::kMillisecond);

// The helper reads the source file and writes the copy; the bare call only
// encodes and writes pixels already in memory.
void BM_SaveImageToPNGFile(benchmark::State& state) {
  const std::string rgb = Pixels(3);
  const std::string source = TempPath("source.png");
  const std::string target = TempPath("copy.png");
  stbi_write_png(source.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3);
  VelkImageProcessHelper& helper = VelkImageProcessHelper::Instance();
  for (auto _ : state) {
    if (helper.SaveImageToPNGFile(source, target, 0, 0) != kSuccess) {
      state.SkipWithError("SaveImageToPNGFile failed");
    }
  }
  SetMegapixels(state, static_cast<double>(kWidth) * kHeight);
  std::remove(source.c_str());
  std::remove(target.c_str());
}
BENCHMARK(BM_SaveImageToPNGFile)->Unit(benchmark::kMillisecond);

void BM_StbiWritePngDirect(benchmark::State& state) {
  const std::string rgb = Pixels(3);
  const std::string target = TempPath("direct.png");
  for (auto _ : state) {
    if (!stbi_write_png(target.c_str(), kWidth, kHeight, 3, rgb.data(),
                        kWidth * 3)) {
      state.SkipWithError("stbi_write_png failed");
    }
  }
  SetMegapixels(state, static_cast<double>(kWidth) * kHeight);
  std::remove(target.c_str());
}
BENCHMARK(BM_StbiWritePngDirect)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
