// One fade step of the installer's blurred background (a 450 × 608 canvas at
// transparency 50 over the element's surface) against pixman's OVER
// composite of the same buffers with a constant half mask. A step has 10 ms
// before the next one is due, and the window thread has more to do.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "installer/effects/blurred_background.h"
#include "installer/kit/clock.h"
#include "installer/kit/drawn_elements.h"
#include "installer/kit/image_encoders.h"
#include "installer/kit/journal.h"
#include "installer/kit/window_thread.h"

namespace {

constexpr int kWidth = 450, kHeight = 608;

// An opaque picture with some detail, as a background photo would have.
std::vector<uint8_t> Picture() {
  auto bitmap = setup::kit::Bitmap::Create(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      bitmap->Set(x, y,
                  setup::kit::MakeArgb(255, static_cast<uint8_t>(x * 7 + y),
                                       static_cast<uint8_t>(y * 3),
                                       static_cast<uint8_t>((x ^ y) & 0xFF)));
  return setup::kit::EncodeBmp(*bitmap);
}

void BM_BackgroundFadeStepAgainstPixman(benchmark::State& state) {
  setup::kit::Journal::Get().Redirect("");
  setup::kit::Clock clock(setup::kit::Clock::Mode::kInjected);
  setup::kit::WindowThread window("bench", &clock);
  window.Show();
  setup::BlurredBackground background(setup::BlurImages{{}, {}});
  int32_t handle = background.Create(window.window(), 0, 0, kWidth, kHeight,
                                     Picture(), 0, 0, {kHeight, kHeight});
  window.PumpPending();  // the first paint: the shape over the surface
  const setup::kit::DrawnElement* element =
      setup::kit::FindDrawnElement(handle);
  if (element == nullptr || background.canvas() == nullptr) {
    state.SkipWithError("no background");
    return;
  }

  // The same buffers for pixman: an opaque canvas is the same premultiplied.
  std::vector<uint32_t> source(background.canvas()->pixels());
  std::vector<uint32_t> target(element->surface->pixels());
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, kWidth, kHeight, source.data(), kWidth * 4);
  pixman_image_t* dst = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
  pixman_color_t half = {0, 0, 0, 0x8000};
  pixman_image_t* mask = pixman_image_create_solid_fill(&half);

  velk::bench::MeasureAgainstAnchor(
      state, 4,
      [&] {
        background.OnFadeStep(50);
        return true;
      },
      [&] {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0,
                                 0, kWidth, kHeight);
        return true;
      });
  pixman_image_unref(mask);
  pixman_image_unref(dst);
  pixman_image_unref(src);
}
BENCHMARK(BM_BackgroundFadeStepAgainstPixman)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
