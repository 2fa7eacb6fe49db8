// What a paint of an off-screen page costs the engine's thread now that the
// event carries a copy of the picture: a 1280 x 720 paint while one waits
// (copied, then given to the waiting event under the queue's lock) and one
// that queues afresh and is delivered, each beside a bare copy of the same
// picture (the least a copy can cost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_render.h"
#include "sdk/modules/velk_sdk/browser/web_render_test_support.h"

namespace velk {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

struct QuietSystem : IFlarexWebSystem {
  int32_t Initialize(const char16_t*) override { return 0; }
  IFlarexWebRender* CreateRender(uint32_t, const char16_t*, FlarexRect,
                                 uint32_t, uint32_t) override {
    render = new testing_support::NullWebRender;
    return render;
  }
  testing_support::NullWebRender* render = nullptr;
};

struct Page {
  Page() {
    BrowserOutside outside;
    outside.game_id = [] { return uint64_t{2100}; };
    outside.velk_id = [] { return uint64_t{77}; };
    testing_support::RouteEventsTo(&mgr, &outside);
    render = new VelkBrowserRender(outside);
    CreateCustomerDrawBrowserOptions options;
    render->CreateBrowser(&system, 100001, "http://127.0.0.1/", "ud", options,
                          nullptr);
    bitmap.width = kWidth;
    bitmap.height = kHeight;
    bitmap.width_bytes = kWidth * 4;
    bitmap.bits = pixels.data();
  }
  ~Page() { render->Release(); }

  void Paint() { system.render->sink->OnBitmapUpdate(100001, &bitmap, 0, 0); }

  CallbackMgr mgr;
  QuietSystem system;
  VelkBrowserRender* render = nullptr;
  std::vector<char> pixels = std::vector<char>(kBytes, 7);
  FlarexBitmap bitmap;
};

void BM_PaintWhileOneWaits(benchmark::State& state) {
  Page page;
  page.Paint();  // the waiting event
  std::vector<char> copy(kBytes);
  bench::MeasureAgainstAnchor(
      state, 8,
      [&] {
        page.Paint();
        return true;
      },
      [&] {
        std::memcpy(copy.data(), page.pixels.data(), kBytes);
        benchmark::DoNotOptimize(copy.data());
        return true;
      });
}
BENCHMARK(BM_PaintWhileOneWaits)->Unit(benchmark::kMicrosecond);

void BM_PaintQueuedAndDelivered(benchmark::State& state) {
  Page page;
  std::vector<char> copy(kBytes);
  bench::MeasureAgainstAnchor(
      state, 8,
      [&] {
        page.Paint();
        page.mgr.PeekEvents();
        return true;
      },
      [&] {
        std::vector<char> fresh(page.pixels.begin(), page.pixels.end());
        benchmark::DoNotOptimize(fresh.data());
        return true;
      });
}
BENCHMARK(BM_PaintQueuedAndDelivered)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
