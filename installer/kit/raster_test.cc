/*
 * Checks the drawing surface by exact pixel values on bitmaps small enough to work out by hand:
 * brushes blended, paths filled, images scaled and pixels written through a lock. Each test builds
 * its own bitmaps, so the tests can run in any order. The last one goes through a PNG on disk and
 * the picture decoder.
 */
#include "installer/kit/raster.h"

#include <gtest/gtest.h>

#include "installer/kit/picture_decoder.h"
#include "installer/test_support.h"

namespace setup::kit {
namespace {

// Clear blends nothing, so a translucent colour is stored exactly as given. The size must be at
// least 1 by 1, since Create gives null otherwise.
std::unique_ptr<Bitmap> Filled(int w, int h, Argb color) {
  auto bitmap = Bitmap::Create(w, h);
  Graphics(bitmap.get()).Clear(color);
  return bitmap;
}

TEST(RasterTest, SolidFillsBlendStraightAlpha) {
  auto target = Filled(4, 4, 0xFF000000u);
  Graphics graphics(target.get());
  // The area runs past the right edge and is clipped to columns 1 to 3, rows 1 and 2. White at
  // alpha 0x80 over opaque black gives 255 * 128 / 255 = 128, or 0x80.
  graphics.FillRectangle(Brush::Solid(0x80FFFFFFu), {1, 1, 10, 2});
  EXPECT_EQ(target->At(0, 0), 0xFF000000u);
  EXPECT_EQ(target->At(3, 2), 0xFF808080u);
  EXPECT_EQ(target->At(1, 3), 0xFF000000u);
  // Over transparency the colour stays as it is, only alpha is taken.
  auto clear = Bitmap::Create(1, 1);
  Graphics(clear.get()).FillRectangle(Brush::Solid(0x40102030u), {0, 0, 1, 1});
  EXPECT_EQ(clear->At(0, 0), 0x40102030u);
}

TEST(RasterTest, TextureBrushesTileOrClamp) {
  auto texture = Bitmap::Create(2, 1);
  texture->Set(0, 0, 0xFFFF0000u);
  texture->Set(1, 0, 0xFF0000FFu);
  Brush tiled = Brush::Texture(*texture, kWrapTile);
  Brush clamped = Brush::Texture(*texture, kWrapClamp);
  EXPECT_EQ(tiled.ColorAt(2, 3), 0xFFFF0000u);
  EXPECT_EQ(tiled.ColorAt(3, 0), 0xFF0000FFu);
  // Tiling must also wrap below zero: x = -1 is the last column, where a plain C++ remainder would
  // give -1.
  EXPECT_EQ(tiled.ColorAt(-1, -1), 0xFF0000FFu);
  EXPECT_EQ(clamped.ColorAt(1, 0), 0xFF0000FFu);
  EXPECT_EQ(clamped.ColorAt(2, 0), 0u);
  EXPECT_EQ(clamped.ColorAt(0, 1), 0u);
}

TEST(RasterTest, PathsFillByTheirRule) {
  // A square inside a square, drawn the same way round.
  auto square = [](Path* path, float from, float to) {
    path->AddLine(from, from, to, from);
    path->AddLine(to, from, to, to);
    path->AddLine(to, to, from, to);
    path->CloseFigure();
  };
  Path alternate(kFillAlternate), winding(kFillWinding);
  for (Path* path : {&alternate, &winding}) {
    square(path, 0, 8);
    square(path, 2, 6);
  }
  auto even_odd = Bitmap::Create(8, 8), nonzero = Bitmap::Create(8, 8);
  Graphics(even_odd.get()).FillPath(Brush::Solid(0xFFFFFFFFu), alternate);
  Graphics(nonzero.get()).FillPath(Brush::Solid(0xFFFFFFFFu), winding);
  EXPECT_EQ(even_odd->At(1, 1), 0xFFFFFFFFu);
  // The centre lies inside both squares: two crossings are even, so outside, while a winding count
  // of two is not zero, so inside.
  EXPECT_EQ(even_odd->At(4, 4), 0u);  // the hole
  EXPECT_EQ(nonzero->At(4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(nonzero->At(7, 7), 0xFFFFFFFFu);
}

TEST(RasterTest, ScaledDrawsInterpolateAndStayInside) {
  auto image = Bitmap::Create(2, 1);
  image->Set(0, 0, 0xFF000000u);
  image->Set(1, 0, 0xFFFFFFFFu);
  auto target = Bitmap::Create(4, 1);
  Graphics graphics(target.get());
  ASSERT_TRUE(
      graphics.DrawImage(*image, {0, 0, 4, 1}, {0, 0, 2, 1}, std::nullopt));
  EXPECT_EQ(target->At(0, 0), 0xFF000000u);
  EXPECT_EQ(target->At(3, 0), 0xFFFFFFFFu);
  // Pixel 1 has its centre at 1.5, which maps to 0.75 in the source, 0.25 past the first texel's
  // centre; 255 * 0.25 rounds to 0x40.
  EXPECT_EQ(target->At(1, 0), 0xFF404040u);  // a quarter of the way across
  // A transparent neighbour lends no colour to the mix.
  image->Set(0, 0, 0x00000000u);
  image->Set(1, 0, 0xFFFF0000u);
  auto over = Bitmap::Create(4, 1);
  Graphics(over.get())
      .DrawImage(*image, {0, 0, 4, 1}, {0, 0, 2, 1}, std::nullopt);
  EXPECT_EQ(over->At(1, 0) & 0xFFFFFF, 0xFF0000u);
  // Destinations partly outside are clipped; sources outside are refused.
  EXPECT_TRUE(graphics.DrawImage(*image, {-3, -3, 8, 8}, {0, 0, 2, 1}, 0.5f));
  EXPECT_FALSE(
      graphics.DrawImage(*image, {0, 0, 4, 1}, {1, 0, 2, 1}, std::nullopt));
  EXPECT_FALSE(
      graphics.DrawImage(*image, {0, 0, 0, 1}, {0, 0, 2, 1}, std::nullopt));
}

TEST(RasterTest, LockBitsGivesTheAreaInPlace) {
  auto bitmap = Bitmap::Create(4, 3);
  std::optional<LockedBits> bits = bitmap->LockBits({1, 1, 2, 2});
  ASSERT_TRUE(bits.has_value());
  EXPECT_EQ(bits->stride, 16);
  bits->scan0[0] = 0x11u;
  // The stride is that of the whole bitmap, 4 pixels of 4 bytes, so index 4 + 1 is one row down
  // and one column right of (1, 1).
  bits->scan0[bits->stride / 4 + 1] = 0x22u;
  EXPECT_EQ(bitmap->At(1, 1), 0x11u);
  EXPECT_EQ(bitmap->At(2, 2), 0x22u);
  // In turn: past the right edge, left of the bitmap, empty, and past the bottom.
  for (Rect outside : {Rect{3, 0, 2, 1}, Rect{-1, 0, 1, 1}, Rect{0, 0, 0, 1},
                       Rect{0, 2, 1, 2}})
    EXPECT_FALSE(bitmap->LockBits(outside).has_value());
  EXPECT_EQ(Bitmap::Create(0, 5), nullptr);
}

TEST(RasterTest, SnapshotsReadBackAsTheyWereDrawn) {
  testing::TempFolder folder;
  auto bitmap = Filled(3, 2, 0x80FF8000u);
  bitmap->Set(2, 1, 0xFF0000FFu);
  ASSERT_TRUE(SavePng(*bitmap, folder.Path("shot.png")));
  auto back = DecodePicture(testing::ReadAll(folder.Path("shot.png")), 100);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->pixels(), bitmap->pixels());
}

}  // namespace
}  // namespace setup::kit
