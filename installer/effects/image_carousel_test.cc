/*
 * Drives the carousel in simulated time and checks the pixels and records its element leaves
 * behind. The test window delivers paints and timer ticks when told to: Advance(0) brings the
 * first paint, without which the carousel has no surface, and Steps(n, 30) runs n fade steps. The
 * random counter is replaced by a rising one, so that the choice of pictures does not hang on the
 * processor's clock. FitPicture and RandomInRange are also tested alone, against numbers worked
 * out by hand.
 */
#include "installer/effects/image_carousel.h"

#include <gtest/gtest.h>

#include <vector>

#include "installer/effects/test_pictures.h"
#include "installer/kit/drawn_elements.h"
#include "installer/test_support.h"

namespace setup {
namespace {

using kit::Argb;
using testing::SolidBmp;
using testing::TestWindow;

constexpr Argb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// Shared by both sources below and not reset by the fixture, so the carousel tests must hold for
// whatever value it has reached.
uint32_t counter = 0;
uint32_t FixedCounter() { return counter; }
// One more on the counter moves the drawn number by 3 or 4 (214013 / 65536 is about 3.27), so
// ShowNextImage finds a different index of two within a few draws.
uint32_t RisingCounter() { return counter++; }

class ImageCarouselTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRandomCounterSource(&RisingCounter); }
  // The source is global to the process; left in place, it would also steer tests outside this
  // fixture.
  void TearDown() override { SetRandomCounterSource(nullptr); }

  // The reference is to the kit's own element, which the carousel's destructor destroys, so it
  // must not be used after the carousel is gone.
  const kit::DrawnElement& Element(const ImageCarousel& carousel) {
    const kit::DrawnElement* element =
        kit::FindDrawnElement(carousel.GetControlHandle());
    EXPECT_NE(element, nullptr);
    return *element;
  }

  // A fixture member outlives the carousels local to a test body, so their elements are destroyed
  // while the window still exists.
  TestWindow window_;
  const std::vector<std::vector<uint8_t>> two_ = {SolidBmp(4, 4, kRed),
                                                  SolidBmp(4, 4, kGreen)};
};

TEST_F(ImageCarouselTest, LoadImagesCopiesDecodesAndCreatesItsElement) {
  std::vector<std::vector<uint8_t>> pictures = {SolidBmp(4, 4, kRed),
                                                testing::Bytes("no picture"),
                                                SolidBmp(2, 2, kBlue)};
  ImageCarousel carousel;
  int32_t handle =
      carousel.LoadImages(window_.handle(), 3, 4, 8, 6, pictures, false, 200);
  ASSERT_NE(handle, 0);
  pictures.clear();  // the carousel holds its own copy
  EXPECT_EQ(carousel.currentIndex(), 1);
  // Decodes again after the caller's list was emptied: 3 proves the copy, and it counts the
  // picture that does not decode.
  EXPECT_EQ(carousel.DecodeImages(), 3);
  const kit::DrawnElement& element = Element(carousel);
  EXPECT_EQ(element.creation.parent, window_.handle());
  EXPECT_EQ(element.creation.place.x, 3);
  EXPECT_EQ(element.creation.place.height, 6);
  EXPECT_FALSE(element.visible);
  EXPECT_EQ(element.creation.opacity, 200);
  EXPECT_EQ(element.creation.value2, 1000);
  EXPECT_EQ(element.creation.value3, 1);
  // Hidden, so never painted: a draw has no surface yet.
  carousel.Draw();
  window_.Advance(0);
  for (Argb p : element.surface->pixels()) EXPECT_EQ(p, 0u);

  // An undecodable first picture: painted, yet nothing is drawn.
  ImageCarousel bad_first;
  bad_first.LoadImages(window_.handle(), 0, 0, 4, 4,
                       {testing::Bytes("no picture"), SolidBmp(4, 4, kRed)});
  window_.Advance(0);
  // The surface size shows that the paint did arrive, so the blank pixels below come from the
  // missing bitmap and not from a missing paint.
  EXPECT_EQ(bad_first.surface_width(), 4);
  for (Argb p : Element(bad_first).surface->pixels()) EXPECT_EQ(p, 0u);
}

TEST_F(ImageCarouselTest, OnlyThePaintEventKeepsTheSurfaceAndDraws) {
  ImageCarousel carousel;
  carousel.LoadImages(window_.handle(), 0, 0, 8, 6, two_);
  const kit::DrawnElement& element = Element(carousel);
  kit::Bitmap other_surface = *kit::Bitmap::Create(3, 3);
  kit::Graphics other(&other_surface);
  // Event 112 is not the paint event, so neither the size nor the graphics passed with it may be
  // taken over. Both halves of the packed size are 3, so it does not matter here which one is the
  // width.
  carousel.OnPaint(carousel.GetControlHandle(), 112,
                   reinterpret_cast<intptr_t>(&other), (3 << 16) | 3);
  EXPECT_EQ(carousel.surface_width(), 0);
  EXPECT_EQ(other_surface.At(1, 1), 0u);
  window_.Advance(0);  // the element's first paint
  EXPECT_EQ(carousel.surface_width(), 8);
  EXPECT_EQ(carousel.surface_height(), 6);
  EXPECT_EQ(element.graphics->smoothing_mode(), 2);
  EXPECT_EQ(element.graphics->interpolation_mode(), 7);
  // 4 × 4 fitted into 8 × 6: 6 × 6 at x 1, black beside it.
  EXPECT_EQ(element.surface->At(1, 5), kRed);
  EXPECT_EQ(element.surface->At(6, 0), kRed);
  EXPECT_EQ(element.surface->At(0, 3), 0xFF000000u);
  EXPECT_EQ(element.surface->At(7, 3), 0xFF000000u);
  EXPECT_EQ(element.graphics->last_draw().source.width, 4);
  EXPECT_FALSE(element.graphics->last_draw().with_attributes);
  EXPECT_GE(element.presented, 1);
}

TEST_F(ImageCarouselTest, OnePictureDoesNotRotate) {
  ImageCarousel carousel;
  carousel.LoadImages(window_.handle(), 0, 0, 8, 6, {SolidBmp(4, 4, kRed)});
  carousel.Start();
  // An interval of 0 means that the tween is not running.
  EXPECT_EQ(carousel.tween().GetInterval(), 0);
  EXPECT_EQ(carousel.currentIndex(), 1);
}

TEST_F(ImageCarouselTest, TwoPicturesAlternateWithSixtyStepFades) {
  ImageCarousel carousel;
  carousel.LoadImages(window_.handle(), 0, 0, 8, 6, two_);
  const kit::DrawnElement& element = Element(carousel);
  window_.Advance(0);
  carousel.Start();
  // The index changes when the fade starts, not when it ends.
  EXPECT_EQ(carousel.currentIndex(), 2);
  EXPECT_EQ(carousel.tween().GetInterval(), 30);
  window_.Advance(30);
  // The first step: value 100 · (1/60)², transparency 99.
  const kit::DrawRecord& draw = element.graphics->last_draw();
  EXPECT_TRUE(draw.with_attributes);
  // Transparency 99 leaves (100 - 99) / 100 of the picture's alpha.
  EXPECT_FLOAT_EQ(draw.alpha_scale, 0.01f);
  EXPECT_EQ(draw.destination.width, 6);
  EXPECT_EQ(draw.source.width, 4);
  // After 29 of the 60 steps both colours must still show. A step is drawn over the result of the
  // one before, so the mix builds up on the surface.
  window_.Steps(28, 30);
  Argb middle = element.surface->At(3, 3);  // green drawn over red
  EXPECT_GT(kit::RedOf(middle), 0);
  EXPECT_GT(kit::GreenOf(middle), 0);
  window_.Steps(30, 30);
  EXPECT_EQ(carousel.currentIndex(), 2);  // 59 steps: still fading
  std::vector<int32_t> shown = {1, 2};
  for (int fade = 0; fade < 3; ++fade) {
    // Step 60 calls ShowNextImage as the fade's end, so the index moves on while the surface still
    // holds the finished picture. The 59 steps at the end of the loop again stop one short of the
    // next change.
    window_.Advance(30);  // the last step draws green opaque, then the next
    if (fade == 0) {
      EXPECT_EQ(element.surface->At(3, 3), kGreen);
    }
    shown.push_back(carousel.currentIndex());
    window_.Steps(59, 30);
  }
  // With two pictures the current one is ruled out, so the order is fixed whatever the counter
  // gives.
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 1, 2, 1}));
}

TEST_F(ImageCarouselTest, StopKeepsThePictureShown) {
  ImageCarousel carousel;
  carousel.LoadImages(window_.handle(), 0, 0, 8, 6, two_);
  carousel.Start(1, 2);
  window_.Steps(5, 30);
  carousel.Stop();
  EXPECT_EQ(carousel.tween().GetInterval(), 0);
  EXPECT_EQ(carousel.currentIndex(), 2);
  // More than the 55 steps left of the fade: a tween still running would have reached its end and
  // moved the index to 1.
  window_.Steps(100, 30);
  EXPECT_EQ(carousel.currentIndex(), 2);
}

TEST_F(ImageCarouselTest, ARangeOfTheCurrentIndexAloneKeepsThePicture) {
  ImageCarousel carousel;
  carousel.LoadImages(
      window_.handle(), 0, 0, 8, 6,
      {SolidBmp(2, 2, kRed), SolidBmp(2, 2, kGreen), SolidBmp(2, 2, kBlue)});
  carousel.Start(1, 1);  // would draw 1 forever
  EXPECT_EQ(carousel.currentIndex(), 1);
  EXPECT_EQ(carousel.tween().GetInterval(), 0);
  // Picture 1 is current, so the single index 3 is a real change and one fade starts.
  carousel.Start(3, 3);
  EXPECT_EQ(carousel.currentIndex(), 3);
  EXPECT_EQ(carousel.tween().GetInterval(), 30);
  carousel.Stop();
}

// A picture keeps its shape: as large as the surface holds, centred.
TEST(FitPictureTest, KeepsTheShapeAndCentres) {
  // The tall case worked through: 100 · 608 is less than 400 · 450, so the height fills the
  // surface, the width is 608 · 100 / 400 = 152 and x is (450 - 152) / 2 = 149. For 1 × 100000 the
  // width comes to 0 and is raised to 1.
  struct Case {
    int width, height, surface_width, surface_height;
    kit::Rect place;
  } kCases[] = {
      {450, 608, 450, 608, {0, 0, 450, 608}},      // the window's own size
      {900, 1216, 450, 608, {0, 0, 450, 608}},     // the same shape, larger
      {1920, 1080, 450, 608, {0, 177, 450, 253}},  // wide: bars above, below
      {100, 400, 450, 608, {149, 0, 152, 608}},    // tall: bars beside
      {1, 100000, 450, 608, {224, 0, 1, 608}},     // never narrower than 1
      {0, 10, 450, 608, {0, 0, 450, 608}},         // no size
  };
  for (const Case& c : kCases) {
    kit::Rect place =
        FitPicture(c.width, c.height, c.surface_width, c.surface_height);
    EXPECT_EQ(place.x, c.place.x) << c.width << "x" << c.height;
    EXPECT_EQ(place.y, c.place.y) << c.width << "x" << c.height;
    EXPECT_EQ(place.width, c.place.width) << c.width << "x" << c.height;
    EXPECT_EQ(place.height, c.place.height) << c.width << "x" << c.height;
  }
}

TEST(RandomInRangeTest, FromTheCounter) {
  SetRandomCounterSource(&FixedCounter);
  counter = 0;  // ((0 · 214013 + 2531011) >> 16) & 32767 = 38
  // With 38 drawn: 38 % 1 = 0 gives 5, 38 % 3 = 2 gives 12, and 38 % 11 = 5 gives 0. From 3 to 2
  // the span is 2^32, so the result is 3 + 38 = 41.
  struct Case {
    int32_t low, high, expected;
  } kCases[] = {
      {5, 5, 5},    {0, 0, 38},  // a high of 0 is 2147483647
      {10, 12, 12}, {-5, 5, 0},
      {3, 2, 41},  // high - low + 1 wraps to 0: no division by zero
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(RandomInRange(c.low, c.high), c.expected)
        << c.low << ".." << c.high;
  }
  // The loop variable is the very counter that FixedCounter returns. The drawn number has 15 bits,
  // so results end at 32867 however far the range reaches.
  for (counter = 0; counter < 200000; counter += 7) {
    int32_t v = RandomInRange(100, 2000000);
    ASSERT_GE(v, 100);
    ASSERT_LE(v, 100 + 32767);
  }
  // Back to the real counter, whose values cannot be foreseen, so just the bounds are checked.
  SetRandomCounterSource(nullptr);
  for (int i = 0; i < 100; ++i) {
    int32_t v = RandomInRange(1, 5);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 5);
  }
}

}  // namespace
}  // namespace setup
