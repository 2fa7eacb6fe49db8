/*
 * Checks picture decoding and the drawing calls by reading pixels back from small in-memory
 * bitmaps. The 2 × 2 test pictures have a different colour in each corner, so a swapped channel, a
 * flipped row or a wrong source region shows up as a wrong pixel. The drawing tests tie a
 * kit::Graphics to a target bitmap, draw, and then look at the target's pixels, at last_draw(),
 * the record of the rectangles and attributes used, or at both.
 */
#include "installer/effects/drawing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "installer/effects/test_pictures.h"
#include "installer/kit/journal.h"
#include "installer/kit/picture_decoder.h"
#include "installer/test_support.h"

namespace setup {
namespace {

using kit::Argb;
using kit::MakeArgb;
using testing::ReadAll;
using testing::SolidJpeg;
using testing::Testdata;

// Alpha is the top byte, followed by red, green and blue, so these three are opaque.
constexpr Argb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

TEST(DecodeImageBytesTest, EachFormatGivesANewBitmap) {
  struct Case {
    const char* file;
    // The one pixel that differs between the files: white at alpha 0x80 where the picture's alpha
    // survives decoding, opaque white otherwise.
    Argb bottom_right;
  } kCases[] = {
      {"quad.png", 0x80FFFFFFu},
      {"quad24.bmp", 0xFFFFFFFFu},
      {"quad32_top_down.bmp", 0x80FFFFFFu},
      {"quad8.bmp", 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    auto bitmap = DecodeImageBytes(ReadAll(Testdata(c.file)));
    ASSERT_NE(bitmap, nullptr) << c.file;
    ASSERT_EQ(bitmap->width(), 2);
    ASSERT_EQ(bitmap->height(), 2);
    EXPECT_EQ(bitmap->At(0, 0), kRed) << c.file;
    EXPECT_EQ(bitmap->At(1, 0), kGreen) << c.file;
    EXPECT_EQ(bitmap->At(0, 1), kBlue) << c.file;
    EXPECT_EQ(bitmap->At(1, 1), c.bottom_right) << c.file;
  }
  auto jpeg = DecodeImageBytes(SolidJpeg(16, 8, 200, 40, 10));
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->width(), 16);
  EXPECT_EQ(jpeg->height(), 8);
  // JPEG is lossy, so the colours get a tolerance of 3. It has no alpha channel, so alpha must be
  // exactly 255.
  Argb c = jpeg->At(5, 5);
  EXPECT_EQ(kit::AlphaOf(c), 255);
  EXPECT_NEAR(kit::RedOf(c), 200, 3);
  EXPECT_NEAR(kit::GreenOf(c), 40, 3);
  EXPECT_NEAR(kit::BlueOf(c), 10, 3);
}

TEST(DecodeImageBytesTest, EmptyGarbageAndTruncatedPicturesGiveNone) {
  // Each whole picture is spoiled in three ways below, which with the five literals makes 17
  // cases. The index in a failure leads back to the input: 0 to 4 are the literals, and picture k,
  // counted from 0, gives 5 + 3k (half), 6 + 3k (last byte missing) and 7 + 3k (scrambled).
  std::vector<std::vector<uint8_t>> wholes = {
      ReadAll(Testdata("quad.png")), ReadAll(Testdata("quad24.bmp")),
      ReadAll(Testdata("quad8.bmp")), SolidJpeg(32, 32, 1, 2, 3)};
  std::vector<std::vector<uint8_t>> bad = {
      {},
      testing::Bytes("plain text, no picture"),
      {0x89, 'P', 'N', 'G'},
      {'B', 'M'},
      {0xFF, 0xD8, 0xFF}};
  for (const auto& whole : wholes) {
    bad.emplace_back(whole.begin(), whole.begin() + whole.size() / 2);
    bad.emplace_back(whole.begin(), whole.end() - 1);
    std::vector<uint8_t> scrambled = whole;
    // The first 12 bytes stay as they are, which covers the PNG, BMP and JPEG signatures, so the
    // refusal has to come from what follows them.
    for (size_t i = 12; i < scrambled.size(); i += 3) scrambled[i] ^= 0x5A;
    bad.push_back(scrambled);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(DecodeImageBytes(bad[i]), nullptr) << "case " << i;
  }
}

TEST(DecodeImageBytesTest, APictureOverTheSizeBoundGivesNone) {
  // Headers that claim a huge picture, with hardly any pixels behind them.
  std::vector<uint8_t> bmp = ReadAll(Testdata("quad24.bmp"));
  // A BMP header holds the width at byte 18 and the height at byte 22, four bytes each with the
  // lowest first: 00 00 01 00 is 0x00010000. The product is 2^32 pixels, which would wrap to 0 in
  // 32-bit arithmetic.
  bmp[18] = 0x00;
  bmp[19] = 0x00;
  bmp[20] = 0x01;
  bmp[21] = 0x00;  // 65536 wide
  bmp[22] = 0x00;
  bmp[23] = 0x00;
  bmp[24] = 0x01;
  bmp[25] = 0x00;  // 65536 high
  EXPECT_EQ(DecodeImageBytes(bmp), nullptr);
  std::vector<uint8_t> jpeg = SolidJpeg(64, 64, 9, 9, 9);
  // The bound counts pixels and is inclusive: 4096 lets the 64 × 64 picture through, 4095 does
  // not.
  EXPECT_NE(kit::DecodePicture(jpeg, 64 * 64), nullptr);
  EXPECT_EQ(kit::DecodePicture(jpeg, 64 * 64 - 1), nullptr);
  EXPECT_EQ(kit::DecodePicture(ReadAll(Testdata("quad.png")), 3), nullptr);
}

TEST(StartGdiplusTest, StartsOnceAndKeepsItsToken) {
  uintptr_t first = StartGdiplus();
  EXPECT_NE(first, 0u);
  kit::Journal::Get().Redirect("");
  EXPECT_EQ(StartGdiplus(), first);
  for (const std::string& line : kit::Journal::Get().Lines())
    EXPECT_EQ(line.find("StartGdiplus"), std::string::npos) << line;
}

std::unique_ptr<kit::Bitmap> Solid2x2(Argb color) {
  auto bitmap = kit::Bitmap::Create(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) bitmap->Set(x, y, color);
  return bitmap;
}

TEST(DrawImageWithTransparencyTest, TransparencyScalesAlpha) {
  auto image = Solid2x2(kRed);
  struct Case {
    std::optional<int> transparency;
    bool attributes;
    int alpha;  // of the drawn pixels over a transparent target
  } kCases[] = {
      {std::nullopt, false, 255},
      {-20, false, 255},
      {0, false, 255},
      {50, true, 128},
      {100, true, 0},
  };
  for (const Case& c : kCases) {
    // A new target per case keeps the drawing of earlier cases out of the result.
    auto target = kit::Bitmap::Create(2, 2);
    kit::Graphics graphics(target.get());
    EXPECT_TRUE(DrawImageWithTransparency(&graphics, image.get(), 0, 0, 2, 2, 0,
                                          0, std::nullopt, std::nullopt,
                                          c.transparency));
    EXPECT_EQ(graphics.last_draw().with_attributes, c.attributes);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        Argb p = target->At(x, y);
        // A transparency of 50 leaves 255 · 50 / 100 = 127.5, so either rounding is accepted.
        EXPECT_NEAR(kit::AlphaOf(p), c.alpha, 1);
        // Colour is stored unmultiplied: red stays 0xFF even at half alpha. At alpha 0 it has no
        // visible meaning and is not compared.
        if (c.alpha > 0) {
          EXPECT_EQ(p & 0xFFFFFF, 0xFF0000u);
        }
      }
    }
  }
  // Half over opaque blue mixes the two.
  auto target = Solid2x2(kBlue);
  kit::Graphics graphics(target.get());
  DrawImageWithTransparency(&graphics, image.get(), 0, 0, 2, 2, 0, 0,
                            std::nullopt, std::nullopt, 50);
  Argb p = target->At(1, 1);
  EXPECT_EQ(kit::AlphaOf(p), 255);
  EXPECT_NEAR(kit::RedOf(p), 128, 1);
  EXPECT_NEAR(kit::BlueOf(p), 127, 1);
  EXPECT_FALSE(DrawImageWithTransparency(&graphics, nullptr, 0, 0, 2, 2, 0, 0));
}

// Pairs of a member pointer and a value let a case name just the fields it sets; the others keep
// DrawRegion's defaults.
DrawRegion Region(
    std::initializer_list<std::pair<std::optional<int> DrawRegion::*, int>>
        given) {
  DrawRegion region;
  for (auto [field, value] : given) region.*field = value;
  return region;
}

TEST(DrawImageRegionTest, MissingSizesComeFromTheImageAndTheSource) {
  auto image = DecodeImageBytes(ReadAll(Testdata("quad24.bmp")));
  ASSERT_NE(image, nullptr);
  auto target = kit::Bitmap::Create(8, 8);
  kit::Graphics graphics(target.get());
  struct Case {
    // A missing source size is taken from the image, and a missing destination size from the
    // source: with source_width 1 and no width, the destination is 1 wide, not 2.
    DrawRegion region;
    kit::Rect destination, source;
  } kCases[] = {
      {Region({}), {0, 0, 2, 2}, {0, 0, 2, 2}},
      {Region({{&DrawRegion::x, 3}, {&DrawRegion::width, 4}}),
       {3, 0, 4, 2},
       {0, 0, 2, 2}},
      {Region({{&DrawRegion::source_x, 1}, {&DrawRegion::source_width, 1}}),
       {0, 0, 1, 2},
       {1, 0, 1, 2}},
      {Region({{&DrawRegion::y, 2},
               {&DrawRegion::width, 6},
               {&DrawRegion::height, 6},
               {&DrawRegion::source_y, 1},
               {&DrawRegion::source_height, 1}}),
       {0, 2, 6, 6},
       {0, 1, 2, 1}},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(DrawImageRegion(&graphics, image.get(), c.region));
    const kit::DrawRecord& draw = graphics.last_draw();
    EXPECT_EQ(std::tie(draw.destination.x, draw.destination.y,
                       draw.destination.width, draw.destination.height),
              std::tie(c.destination.x, c.destination.y, c.destination.width,
                       c.destination.height));
    EXPECT_EQ(
        std::tie(draw.source.x, draw.source.y, draw.source.width,
                 draw.source.height),
        std::tie(c.source.x, c.source.y, c.source.width, c.source.height));
    EXPECT_FALSE(draw.with_attributes);
  }
  EXPECT_EQ(target->At(0, 7), kBlue);  // the last case: the bottom row, scaled
  // Source column 1 plus width 2 ends at 3, past the image's width of 2, so the draw is refused.
  EXPECT_FALSE(DrawImageRegion(
      &graphics, image.get(),
      Region({{&DrawRegion::source_x, 1}, {&DrawRegion::source_width, 2}})));
}

TEST(DrawingWrappersTest, NullObjectsFailQuietlyAndDisposeReportsOnce) {
  EXPECT_EQ(ImageWidth(nullptr), 0);
  EXPECT_EQ(ImageGraphics(nullptr), nullptr);
  EXPECT_EQ(CreateTextureBrush(nullptr), nullptr);
  auto brush = CreateSolidBrush(kRed);
  EXPECT_FALSE(FillRectangle(nullptr, brush.get(), 0, 0, 1, 1));
  EXPECT_FALSE(FillPath(nullptr, brush.get(), nullptr));
  auto image = DecodeImageBytes(ReadAll(Testdata("quad.png")));
  // The owner is passed by address, so that the call can empty it; the same owner then gives
  // false.
  EXPECT_TRUE(DisposeImage(&image));
  EXPECT_FALSE(DisposeImage(&image));
  std::unique_ptr<kit::Path> none;
  DeletePath(&none);  // a null path is no fault
}

TEST(DrawingWrappersTest, AClampedTextureFillsOnlyWhereTheTextureIs) {
  auto texture = DecodeImageBytes(ReadAll(Testdata("quad24.bmp")));
  auto target = kit::Bitmap::Create(4, 4);
  auto graphics = ImageGraphics(target.get());
  auto brush = CreateTextureBrush(texture.get(), kit::kWrapClamp);
  ASSERT_TRUE(FillRectangle(graphics.get(), brush.get(), 0, 0, 4, 4));
  EXPECT_EQ(target->At(0, 1), kBlue);
  // Outside the 2 × 2 texture the target keeps its 0. Tiling would have put texture pixel (1, 1),
  // opaque white, here.
  EXPECT_EQ(target->At(3, 3), 0u);
  SetSmoothingMode(graphics.get(), 4);
  EXPECT_EQ(graphics->smoothing_mode(), 4);
}

}  // namespace
}  // namespace setup
