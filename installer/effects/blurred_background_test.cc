/*
 * Checks the background by comparing its pixels with pictures computed independently, and its
 * animations by stepping a test window's clock. Each test creates a background on the fixture's
 * window, lets it paint with a zero advance where a surface is wanted, and then reads the canvas,
 * the element's surface or the heights. Completion is seen through a shared counter that the
 * animator's callback raises. Steps are 10 ms, so the counts of 30 and 40 used below are exact
 * ends of the fade and the spring.
 */
#include "installer/effects/blurred_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "installer/effects/drawing.h"
#include "installer/effects/test_pictures.h"
#include "installer/kit/drawn_elements.h"
#include "installer/test_support.h"
#include "sandbox/stackblur/stack_blur.h"

namespace setup {
namespace {

using kit::Argb;
using testing::PatternBitmap;
using testing::TestWindow;

// The sides differ, so that swapping width and height anywhere would show.
constexpr int kWidth = 24, kHeight = 16;

// Global because the callback is passed as a bare address and has no object to count in; SetUp
// resets it, or one test's count would leak into the next.
int done_count = 0;
void RecordDone() { ++done_count; }
TweenCallback Done() { return reinterpret_cast<TweenCallback>(&RecordDone); }

// What the background should show after one transition with offsets (0,
// 0): the picture blurred at radius 40, darkened over the surface's area.
std::unique_ptr<kit::Bitmap> BlurredAndDarkened(const kit::Bitmap& picture,
                                                int surface_width,
                                                int surface_height) {
  // Blurs the copy's pixels in place through the locked bits and only then darkens, the same order
  // as the background. Darkening first would blur the edge of the dark area wherever the surface
  // is smaller than the picture.
  auto expected = std::make_unique<kit::Bitmap>(picture);
  std::optional<kit::LockedBits> bits =
      expected->LockBits({0, 0, expected->width(), expected->height()});
  stackblur::StackBlur(bits->scan0, expected->width(), expected->height(), 40);
  kit::Graphics graphics(expected.get());
  graphics.FillRectangle(kit::Brush::Solid(kDarkening),
                         {0, 0, surface_width, surface_height});
  return expected;
}

void ExpectSamePixels(const kit::Bitmap& got, const kit::Bitmap& expected) {
  // The sizes must agree before the loop, which reads both bitmaps at positions taken from the
  // first. Counting the differences reports one failure instead of up to 384 for a 24 by 16
  // picture.
  ASSERT_EQ(got.width(), expected.width());
  ASSERT_EQ(got.height(), expected.height());
  int differing = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x)
      differing += got.At(x, y) != expected.At(x, y);
  EXPECT_EQ(differing, 0);
}

class BlurredBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    done_count = 0;
    picture_ = PatternBitmap(kWidth, kHeight);
    bytes_ = kit::EncodeBmp(*picture_);
  }

  const kit::DrawnElement& Element(const BlurredBackground& background) {
    const kit::DrawnElement* element =
        kit::FindDrawnElement(background.GetControlHandle());
    EXPECT_NE(element, nullptr);
    return *element;
  }

  // As a fixture member the window outlives the backgrounds, which are locals of the test bodies
  // and destroy their elements when those end.
  TestWindow window_;
  std::unique_ptr<kit::Bitmap> picture_;
  ByteArray bytes_;
};

TEST_F(BlurredBackgroundTest, CreateShiftsTheCanvasByTheOffsets) {
  BlurredBackground background;
  int32_t handle = background.Create(window_.handle(), 5, 7, kWidth, kHeight,
                                     bytes_, 3, 2, {kHeight, kHeight});
  ASSERT_NE(handle, 0);
  EXPECT_EQ(Element(background).state, 1);
  const kit::Bitmap* canvas = background.canvas();
  ASSERT_NE(canvas, nullptr);
  // The offsets (3, 2) are added to reach the picture's pixel. The last point, (20, 13), reads
  // (23, 15), the picture's bottom right corner and so the furthest pixel the shift can bring in.
  for (auto [x, y] : {std::pair{0, 0}, {4, 9}, {kWidth - 4, kHeight - 3}})
    EXPECT_EQ(canvas->At(x, y), picture_->At(x + 3, y + 2)) << x << "," << y;
  // What the window shows once the element has painted: the shifted picture
  // at the element's place.
  window_.Advance(0);
  auto image = kit::ComposeWindowImage(window_.handle(), 40, 30);
  // The element stands at (5, 7), so window point (15, 13) is canvas point (10, 6) and picture
  // point (13, 8).
  EXPECT_EQ(image->At(5, 7), picture_->At(3, 2));
  EXPECT_EQ(image->At(5 + 10, 7 + 6), picture_->At(13, 8));
  EXPECT_EQ(image->At(2, 2), 0u);  // outside the element
}

TEST_F(BlurredBackgroundTest, TheShapeFollowsTheTwoHeights) {
  struct Case {
    HeightPair heights;
    std::vector<std::pair<int, int>> inside, outside;
  } kCases[] = {
      // Equal heights: a rectangle of that height.
      {{10, 10}, {{0, 0}, {20, 9}, {0, 9}}, {{20, 10}, {0, 12}}},
      // A right height of 0: the triangle over the top edge and the left.
      {{14, 0}, {{0, 0}, {1, 12}, {5, 5}}, {{20, 2}, {12, 10}, {22, 14}}},
      // Rising to the right.
      {{4, 15}, {{1, 3}, {20, 13}}, {{1, 6}, {10, 14}}},
  };
  for (const Case& c : kCases) {
    BlurredBackground background;
    background.Create(window_.handle(), 0, 0, kWidth, kHeight, bytes_, 0, 0,
                      c.heights);
    window_.Advance(0);
    const kit::Bitmap& surface = *Element(background).surface;
    for (auto [x, y] : c.inside)
      EXPECT_EQ(surface.At(x, y), picture_->At(x, y)) << x << "," << y;
    for (auto [x, y] : c.outside)
      EXPECT_EQ(surface.At(x, y), 0u) << x << "," << y;
  }
}

TEST_F(BlurredBackgroundTest, TransitionBlursDarkensAndFadesIn) {
  BlurredBackground background;
  background.Create(window_.handle(), 0, 0, kWidth, kHeight, bytes_, 0, 0,
                    {kHeight, kHeight});
  window_.Advance(0);
  const kit::DrawnElement& element = Element(background);
  ASSERT_TRUE(background.StartTransition(Done()));
  // The whole blur happens inside StartTransition, so the canvas is final before the first step;
  // the steps change only the surface.
  ExpectSamePixels(*background.canvas(),
                   *BlurredAndDarkened(*picture_, kWidth, kHeight));
  EXPECT_EQ(background.tween().GetInterval(), 10);
  window_.Steps(1, 10);
  // Value 100 - 100 · (10/300)², so transparency 99.
  EXPECT_FLOAT_EQ(element.graphics->last_draw().alpha_scale, 0.01f);
  // One step and 28 more make 29, so the callback must not have come yet; the next step is the
  // thirtieth and last.
  window_.Steps(28, 10);
  EXPECT_EQ(done_count, 0);
  window_.Steps(1, 10);
  EXPECT_EQ(done_count, 1);
  EXPECT_FALSE(element.graphics->last_draw().with_attributes);  // opaque
  ExpectSamePixels(*element.surface, *background.canvas());

  // The blurred picture replaced the sharp one: a second transition blurs
  // it again and darkens it again.
  ByteArray once = background.sourceBytes();
  ASSERT_TRUE(background.StartTransition(Done()));
  EXPECT_NE(background.sourceBytes(), once);
  // The expected picture starts from the stored bytes, which were blurred but not darkened:
  // darkening touches the canvas alone, and at offsets (0, 0) the new draw covers the old canvas
  // entirely.
  auto blurred_once = DecodeImageBytes(once);
  ExpectSamePixels(*background.canvas(),
                   *BlurredAndDarkened(*blurred_once, kWidth, kHeight));
}

TEST_F(BlurredBackgroundTest, BeforeTheFirstPaintNothingIsDarkened) {
  BlurredBackground background;
  // Created invisible, the element gets no paint, so the surface size stays 0 by 0. The blur still
  // reaches the canvas, and the animator still runs its 30 steps and reports the end.
  background.Create(window_.handle(), 0, 0, kWidth, kHeight, bytes_, 0, 0,
                    {kHeight, kHeight}, false);
  ASSERT_TRUE(background.StartTransition(Done()));
  ExpectSamePixels(*background.canvas(), *BlurredAndDarkened(*picture_, 0, 0));
  window_.Steps(30, 10);
  EXPECT_EQ(done_count, 1);
}

TEST_F(BlurredBackgroundTest, WithoutTheBlurTheSharpPictureIsDarkened) {
  // Empty images leave the codec without a blur entry, so the transition has only the sharp canvas
  // to work on.
  BlurredBackground background(BlurImages{{}, {}});
  ASSERT_EQ(background.codec().blurEntry, 0u);
  background.Create(window_.handle(), 0, 0, kWidth, kHeight, bytes_, 0, 0,
                    {kHeight, kHeight});
  window_.Advance(0);
  ASSERT_TRUE(background.StartTransition(Done()));
  EXPECT_EQ(background.sourceBytes(), bytes_);
  kit::Bitmap expected = *picture_;
  kit::Graphics graphics(&expected);
  graphics.FillRectangle(kit::Brush::Solid(kDarkening),
                         {0, 0, kWidth, kHeight});
  ExpectSamePixels(*background.canvas(), expected);
}

TEST_F(BlurredBackgroundTest, AnUndecodablePictureIsKeptAndDrawsNothing) {
  // Begins with the two letters of a BMP signature, so the decoder has to reject it by more than
  // its first bytes.
  ByteArray garbage = testing::Bytes("BM but nothing of a picture");
  BlurredBackground background;
  background.Create(window_.handle(), 0, 0, kWidth, kHeight, garbage, 0, 0,
                    {kHeight, kHeight});
  EXPECT_EQ(background.canvas(), nullptr);
  window_.Advance(0);
  // The start still succeeds without a canvas: each drawing helper skips its null image or brush,
  // so the surface keeps the zeros it was cleared to.
  ASSERT_TRUE(background.StartTransition(Done()));
  EXPECT_EQ(background.sourceBytes(), garbage);
  window_.Steps(30, 10);
  for (Argb p : Element(background).surface->pixels()) EXPECT_EQ(p, 0u);
}

TEST_F(BlurredBackgroundTest, RedrawSpringsTheRightHeightOnly) {
  BlurredBackground background;
  background.Create(window_.handle(), 0, 0, kWidth, kHeight, bytes_, 0, 0,
                    {12, 4});
  window_.Advance(0);
  // The 1 must be ignored: the left height stays 12 in the loop below, while the right one travels
  // from 4 to 40.
  ASSERT_TRUE(background.Redraw({1, 40}, Done()));
  std::vector<int32_t> seen;
  for (int i = 0; i < 39; ++i) {
    window_.Advance(10);
    seen.push_back(background.heights()[1]);
    EXPECT_EQ(background.heights()[0], 12);
  }
  EXPECT_EQ(done_count, 0);
  window_.Advance(10);
  EXPECT_EQ(done_count, 1);
  EXPECT_EQ(background.heights()[1], 40);
  EXPECT_GT(*std::max_element(seen.begin(), seen.end()), 40);  // overshoots
  // The same value again still runs the full 40 steps, at that height.
  ASSERT_TRUE(background.Redraw({0, 40}, Done()));
  // From 40 to 40 the distance is 0, which leaves the spring nothing to overshoot by, unlike the
  // run before.
  for (int i = 0; i < 39; ++i) {
    window_.Advance(10);
    EXPECT_EQ(background.heights()[1], 40);
  }
  EXPECT_EQ(done_count, 1);
  window_.Advance(10);
  EXPECT_EQ(done_count, 2);
}

TEST_F(BlurredBackgroundTest, WhileItRunsBothAreRefusedWithNothingChanged) {
  BlurredBackground background;
  background.Create(window_.handle(), 0, 0, kWidth, kHeight, bytes_, 0, 0,
                    {kHeight, kHeight});
  window_.Advance(0);
  // Started without a callback, so any count at the end could only come from one of the two
  // refused calls.
  ASSERT_TRUE(background.Redraw({0, 3}, 0));
  kit::Bitmap canvas = *background.canvas();
  EXPECT_FALSE(background.StartTransition(Done()));
  EXPECT_FALSE(background.Redraw({0, 9}, Done()));
  EXPECT_EQ(background.sourceBytes(), bytes_);
  ExpectSamePixels(*background.canvas(), canvas);
  // Sixty steps go well past the spring's 40, which gives a wrongly accepted second run time to
  // show. The height must settle at 3, not 9.
  window_.Steps(60, 10);
  EXPECT_EQ(background.heights()[1], 3);
  EXPECT_EQ(done_count, 0);
}

}  // namespace
}  // namespace setup
