// LoadStackBlur with the carried libraries and with broken ones, and the
// codec's blur and encoders. A run time stays in the process once loaded, so
// each case without one runs in a fresh process of its own. The BMP files are
// read back with stb_image, which shares no code with our decoder.
#include "installer/effects/image_codec.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include <vector>

#include "installer/carried_images.h"
#include "installer/effects/drawing.h"
#include "installer/effects/test_pictures.h"
#include "installer/kit/image_encoders.h"
#include "installer/test_support.h"
#include "sandbox/stackblur/stack_blur.h"

namespace setup {
namespace {

using testing::Bytes;

TEST(LoadStackBlurTest, TheCarriedLibraryBlursInPlace) {
  ImageCodec codec;
  ASSERT_NE(codec.runtimeModule, 0u);
  ASSERT_NE(codec.blurEntry, 0u);
  EXPECT_FALSE(codec.blurLibraryPath.empty());
  EXPECT_FALSE(codec.runtimePath.empty());
  std::vector<uint32_t> pixels(5 * 5, 0);
  // Index 12 is row 2, column 2, the middle of the 5 by 5 picture, so a blur of radius 1 has
  // neighbours on every side to spread into.
  pixels[12] = 0xFFFFFFFFu;
  auto blur =
      reinterpret_cast<int32_t (*)(uint32_t*, int32_t, int32_t, int32_t)>(
          codec.blurEntry);
  blur(pixels.data(), 5, 5, 1);
  // Index 11 is the left neighbour and 7 the one above, so both directions of the blur are seen to
  // work. The middle's top byte falling below 0xFF shows that alpha is blurred along with the
  // colours.
  EXPECT_NE(pixels[11], 0u);
  EXPECT_NE(pixels[7], 0u);
  EXPECT_LT(pixels[12] >> 24, 0xFFu);
}

// Runs one LoadStackBlur in this fresh process and exits 0 when it left the
// codec without a blur entry.
void ExpectNoBlurEntry(const BlurImages& images) {
  ImageCodec codec(images);
  // The verdict leaves the child process as its exit code, which is what the parent compares.
  // Returning instead of exiting would count as a failed death test.
  std::exit(codec.blurEntry == 0 ? 0 : 1);
}

TEST(LoadStackBlurDeathTest, FailuresLeaveNoBlurEntrySilently) {
  // This style runs the test program anew for each child instead of only forking, so no child
  // inherits a run time that an earlier test has loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Opens with the ELF magic but has no usable header behind it, so the file can be written and
  // the failure comes from the loader.
  static const std::vector<uint8_t> garbage = Bytes(
      "\x7f"
      "ELF and no more");
  EXPECT_EXIT(ExpectNoBlurEntry({{}, CarriedBlurImage()}),
              ::testing::ExitedWithCode(0), "")
      << "no run time";
  EXPECT_EXIT(ExpectNoBlurEntry({garbage, CarriedBlurImage()}),
              ::testing::ExitedWithCode(0), "")
      << "a run time that does not load";
  EXPECT_EXIT(ExpectNoBlurEntry({CarriedBlurRuntimeImage(), {}}),
              ::testing::ExitedWithCode(0), "")
      << "a blur library that cannot be written";
  // The run time's image stands in for the blur library too: it can be written and loaded, so this
  // case reaches the lookup of StackBlurHost and fails there.
  EXPECT_EXIT(
      ExpectNoBlurEntry({CarriedBlurRuntimeImage(), CarriedBlurRuntimeImage()}),
      ::testing::ExitedWithCode(0), "")
      << "a library without the export";
}

// The picture as stb_image reads a BMP file: ARGB words, or none.
std::unique_ptr<kit::Bitmap> ReadBackBmp(const ByteArray& bytes) {
  int width = 0, height = 0, channels = 0;
  // The final 4 asks for four channels whatever the file holds, so each pixel is four bytes in the
  // order red, green, blue, alpha. MakeArgb takes alpha first, hence p[3] leads below.
  stbi_uc* rgba =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                            &width, &height, &channels, 4);
  if (rgba == nullptr) return nullptr;
  auto bitmap = kit::Bitmap::Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const stbi_uc* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
      bitmap->Set(x, y, kit::MakeArgb(p[3], p[0], p[1], p[2]));
    }
  }
  stbi_image_free(rgba);
  return bitmap;
}

// `picture` with the pixels of `rect` blurred at `radius` as packed rows.
std::unique_ptr<kit::Bitmap> BlurredCopy(const kit::Bitmap& picture,
                                         const BlurRect& rect, int radius) {
  // The expected picture comes from calling the blur directly, without the loaded library or the
  // codec. The rectangle is copied out first, so pixels beside it cannot bleed into the result.
  auto copy = std::make_unique<kit::Bitmap>(picture);
  std::vector<uint32_t> packed;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      packed.push_back(copy->At(x, y));
  stackblur::StackBlur(packed.data(), rect.width, rect.height, radius);
  // One running index is enough because this loop visits the rectangle in the same row order in
  // which it was packed.
  size_t i = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      copy->Set(x, y, packed[i++]);
  return copy;
}

// The sizes are compared as well as the pixels, since a 30 by 20 and a 20 by 30 picture both hold
// 600 of them.
bool SamePixels(const kit::Bitmap& a, const kit::Bitmap& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         a.pixels() == b.pixels();
}

// PNG keeps pixels exactly, so tests can compare a blurred result with one worked out from the
// source bitmap.
ByteArray PngOf(const kit::Bitmap& bitmap) {
  std::string png = "{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}";
  return EncodeImage(&bitmap, &png, true);
}

// GoogleTest builds a new fixture for each test, so every test loads the library again and starts
// from an untouched pattern. Width and height differ so that a mix-up of the two shows.
class ImageCodecTest : public ::testing::Test {
 protected:
  ImageCodec codec_;
  std::unique_ptr<kit::Bitmap> pattern_ = testing::PatternBitmap(30, 20);
};

TEST_F(ImageCodecTest, WithoutTheBlurLibraryThePictureIsLeftAlone) {
  // The fixture's own codec has a working entry at the same time, so this also shows that the
  // entry belongs to the object and is not shared.
  ImageCodec none(BlurImages{{}, {}});
  ASSERT_EQ(none.blurEntry, 0u);
  ByteArray picture = PngOf(*pattern_);
  const ByteArray before = picture;
  EXPECT_TRUE(none.BlurImage(picture).empty());
  EXPECT_EQ(picture, before);
}

TEST_F(ImageCodecTest, PngAndJpegComeBackAsBmpOfTheSameSize) {
  struct Case {
    const char* name;
    ByteArray picture;
    int width, height;
  } kCases[] = {
      {"png", PngOf(*pattern_), 30, 20},
      {"jpeg", testing::SolidJpeg(33, 17, 200, 40, 10), 33, 17},
  };
  // Taken by reference and not const, because BlurImage overwrites the picture; the check after
  // the loop reads the replaced bytes of the first case. The JPEG is checked for size only, as its
  // coding is lossy.
  for (Case& c : kCases) {
    ByteArray result = codec_.BlurImage(c.picture);
    ASSERT_GE(result.size(), 2u) << c.name;
    EXPECT_EQ(result[0], 'B');
    EXPECT_EQ(result[1], 'M');
    EXPECT_EQ(c.picture, result) << c.name;  // the caller's bytes replaced
    auto read = ReadBackBmp(result);
    ASSERT_NE(read, nullptr) << c.name;
    EXPECT_EQ(read->width(), c.width);
    EXPECT_EQ(read->height(), c.height);
  }
  // The PNG's pixels came back blurred at the default radius, alpha and all.
  auto read = ReadBackBmp(kCases[0].picture);
  EXPECT_TRUE(SamePixels(*read, *BlurredCopy(*pattern_, {0, 0, 30, 20}, 10)));
}

// The full-width cases, first and last, are blurred in the locked memory itself, while the two
// narrower ones go through the packed copy. For {5, 4, 0, 0} the size becomes 30 - 5 = 25 by 20 -
// 4 = 16.
TEST_F(ImageCodecTest, TheRectangleSaysWhatIsBlurred) {
  struct Case {
    BlurRect rect;
    bool complete;
    BlurRect blurred;
  } kCases[] = {
      {{0, 0, 0, 0}, false, {0, 0, 30, 20}},  // the whole picture
      {{4, 3, 10, 8}, true, {4, 3, 10, 8}},   // exactly the rectangle
      {{5, 4, 0, 0}, false, {5, 4, 25, 16}},  // on to the edges
      {{0, 6, 30, 5}, true, {0, 6, 30, 5}},   // full rows
  };
  for (const Case& c : kCases) {
    ByteArray picture = PngOf(*pattern_);
    ByteArray result = codec_.BlurImage(picture, 3, c.rect, c.complete);
    auto read = ReadBackBmp(result);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(SamePixels(*read, *BlurredCopy(*pattern_, c.blurred, 3)))
        << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x"
        << c.rect.height;
  }
}

// The negative x and the rectangle at (29, 19) have acceptable sizes and fail only at the lock.
// The others fail on size: x = 30 leaves a width of 0, and y = 25 leaves a height of -5.
TEST_F(ImageCodecTest, ARectangleOutsideThePictureGivesNothing) {
  struct Case {
    BlurRect rect;
    bool complete;
  } kCases[] = {
      {{-1, 0, 5, 5}, true},         {{0, 0, 31, 5}, true},
      {{29, 19, 2, 1}, true},        {{0, 0, 0, 5}, true},
      {{30, 0, 0, 0}, false},        {{0, 25, 0, 0}, false},
      {{INT32_MIN, 0, 0, 0}, false},
  };
  for (const Case& c : kCases) {
    ByteArray picture = PngOf(*pattern_);
    const ByteArray before = picture;
    EXPECT_TRUE(codec_.BlurImage(picture, 3, c.rect, c.complete).empty())
        << c.rect.x << "," << c.rect.y;
    EXPECT_EQ(picture, before);
  }
}

TEST_F(ImageCodecTest, BlurringTwiceBlursTheBlurredPictureAndBadBytesStay) {
  ByteArray picture = PngOf(*pattern_);
  ByteArray once = codec_.BlurImage(picture, 4);
  // The first call has replaced `picture` with its BMP, so this one starts from blurred pixels.
  // Had the PNG stayed in place, both results would be equal.
  ByteArray twice = codec_.BlurImage(picture, 4);
  EXPECT_NE(once, twice);
  EXPECT_TRUE(SamePixels(*ReadBackBmp(twice),
                         *BlurredCopy(*ReadBackBmp(once), {0, 0, 30, 20}, 4)));
  ByteArray garbage = testing::Bytes("\x89PNG but no more");
  const ByteArray before = garbage;
  EXPECT_TRUE(codec_.BlurImage(garbage).empty());
  EXPECT_EQ(garbage, before);
}

// Alpha varies from 255 down to 64 over these sizes, so a dropped or fixed alpha shows. Red wraps
// from x = 7 on, where 280 becomes 24, which still keeps neighbours different.
TEST(BmpEncoderTest, StbImageAndOurDecoderReadWhatWasWritten) {
  struct Case {
    int width, height;
  } kCases[] = {{1, 1}, {3, 2}, {5, 7}, {64, 3}};
  for (const Case& c : kCases) {
    auto bitmap = kit::Bitmap::Create(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        bitmap->Set(x, y,
                    kit::MakeArgb(static_cast<uint8_t>(255 - x * 3 - y),
                                  static_cast<uint8_t>(x * 40), 7,
                                  static_cast<uint8_t>(y * 30)));
    ByteArray bmp = kit::EncodeBmp(*bitmap);
    auto read = ReadBackBmp(bmp);
    ASSERT_NE(read, nullptr) << c.width << "x" << c.height;
    EXPECT_TRUE(SamePixels(*read, *bitmap)) << c.width << "x" << c.height;
    auto ours = DecodeImageBytes(bmp);
    ASSERT_NE(ours, nullptr);
    EXPECT_TRUE(SamePixels(*ours, *bitmap)) << c.width << "x" << c.height;
  }
}

TEST(EncodeImageTest, TheEncoderIsFoundByTheExactFormatText) {
  auto bitmap = testing::PatternBitmap(6, 4);
  std::string bmp = kBmpFormatText;
  ByteArray bytes = EncodeImage(bitmap.get(), &bmp, true);
  ASSERT_NE(ReadBackBmp(bytes), nullptr);
  // TextToClsid would accept this spelling, but the encoder lookup compares the texts themselves
  // and finds nothing.
  std::string lower = "{b96b3cab-0728-11d3-9d7b-0000f81ef32e}";
  EXPECT_TRUE(EncodeImage(bitmap.get(), &lower, true).empty());
  // Without a format the bitmap's own (in memory) is taken: no encoder.
  std::string own = "ignored";
  EXPECT_TRUE(EncodeImage(bitmap.get(), &own, false).empty());
  // The text is written back before encoding is tried, so it holds the memory format although the
  // result was empty.
  EXPECT_EQ(own, "{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}");
  EXPECT_EQ(GetImageFormatText(bitmap.get()), own);
  EXPECT_TRUE(EncodeImage(nullptr, &bmp, true).empty());
  // The PNG is read with our own decoder, since stb_image is built here for BMP alone.
  auto png = DecodeImageBytes(PngOf(*bitmap));
  ASSERT_NE(png, nullptr);
  EXPECT_TRUE(SamePixels(*png, *bitmap));
}

TEST(EncodeImageTest, TheEncoderTableAndItsIdentifiers) {
  // Starts with five stale records, so a size of 2 afterwards proves that the list is replaced and
  // not appended to.
  std::vector<ImageEncoderRecord> records(5);
  ASSERT_EQ(ListImageEncoders(&records), 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].format, kBmpFormatText);
  EXPECT_EQ(records[0].mime_type, "image/bmp");
  EXPECT_EQ(records[1].format, "{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}");
  EXPECT_EQ(FindEncoderClsidText(kBmpFormatText), records[0].clsid);
  EXPECT_EQ(FindEncoderClsidText("{b96b3cab-0728-11d3-9d7b-0000f81ef32e}"), "");
  EXPECT_EQ(FindEncoderClsidText(""), "");
  for (const ImageEncoderRecord& record : records) {
    // The round trip holds only while the digit positions in TextToClsid undo the byte order in
    // GuidToText, so a change to one alone fails here.
    EXPECT_EQ(GuidToText(TextToClsid(record.clsid)), record.clsid);
    EXPECT_EQ(GuidToText(TextToClsid(record.format)), record.format);
  }
}

TEST(GuidTextTest, BracedUpperCaseAndZerosForBadText) {
  const kit::Guid bmp = {0xAB, 0x3C, 0x6B, 0xB9, 0x28, 0x07, 0xD3, 0x11,
                         0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E};
  EXPECT_EQ(GuidToText(bmp), kBmpFormatText);
  EXPECT_EQ(TextToClsid(kBmpFormatText), bmp);
  EXPECT_EQ(TextToClsid("{b96b3cab-0728-11d3-9d7b-0000f81ef32e}"), bmp);
  // The entry with the misplaced dash has the right length and is caught by the dash check. The
  // one starting with G passes both and fails at byte 3, after three bytes were parsed, yet must
  // still give zeros.
  const char* kBad[] = {
      "",
      "B96B3CAB-0728-11D3-9D7B-0000F81EF32E",     // no braces
      "{B96B3CAB-0728-11D3-9D7B-0000F81EF32}",    // a digit short
      "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E0}",  // one too many
      "{B96B3CAB0-728-11D3-9D7B-0000F81EF32E}",   // a dash out of place
      "{G96B3CAB-0728-11D3-9D7B-0000F81EF32E}",   // not hexadecimal
      "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E",    // no closing brace
  };
  const kit::Guid zero{};
  for (const char* text : kBad) EXPECT_EQ(TextToClsid(text), zero) << text;
}

}  // namespace
}  // namespace setup
