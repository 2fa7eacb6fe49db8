/*
 * Runs the image helper on real files and hand-built pixel records, checking result codes, pixels
 * and what a failed call leaves behind. The expected pixels come from one 4 x 2 picture: kRgb4x2
 * holds its colours, Rgba4x2 and Source4x2 put them into the helper's own layout, and the fixtures
 * carry it in several file formats. Written PNGs are read back through libpng, so an error shared
 * by the helper's reading and writing would still show. The tests use the process-wide helper
 * except where a null implementation or a failing scaler must be forced.
 */
#include "sdk/modules/velk_sdk/image/velk_image_helper.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;

// The pixels of testdata/rgb_4x2.*, row by row, R G B.
constexpr unsigned char kRgb4x2[] = {255, 0,   0,   0,   255, 0,   0,   0,
                                     255, 255, 255, 255, 0,   0,   0,   255,
                                     255, 0,   0,   255, 255, 128, 128, 128};

// VELK_IMAGE_TESTDATA must be defined as a string by the build; there is no fallback here.
std::string Fixture(const std::string& name) {
  return std::string(VELK_IMAGE_TESTDATA) + "/" + name;
}

// The header of a GIF naming 65535 x 65535 pixels (17 GB decoded) and nothing
// after it.
std::string HugeGifHeader() {
  // The length is passed because the literal holds zero bytes: 6 of signature, 4 of size, 3 zeros
  // and the trailer make 14. Without it the string would end at the first zero, after 10 bytes.
  return std::string("GIF89a\xff\xff\xff\xff\0\0\0;", 14);
}

// Binary mode keeps the encoded bytes unchanged. A file that can't be opened gives an empty string
// rather than an error, so a misspelt fixture shows up as a wrong result code.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Widens each R G B triple by an opaque alpha byte: 8 pixels of 3 bytes become 32 bytes, the form
// that decoding must produce.
std::string Rgba4x2() {
  std::string rgba;
  for (size_t i = 0; i < sizeof(kRgb4x2); i += 3) {
    rgba.append(reinterpret_cast<const char*>(kRgb4x2 + i), 3);
    rgba.push_back(static_cast<char>(255));
  }
  return rgba;
}

ImageProcessData Source4x2() {
  ImageProcessData source;
  source.image_data = Rgba4x2();
  // Width 4, height 2, stride 4 x 4 = 16 bytes, 32 bits per pixel, format 1. The stride times the
  // height matches the 32 bytes of pixels exactly, so the cases below can break one value at a
  // time.
  source.image_data_descriptor = {4, 2, 16, 32, 1};
  return source;
}

// A PNG as libpng reads it: size, whether it is plain RGB, and its pixels.
struct PngFile {
  // Turns true only after the whole picture has decoded; width and height may already be filled
  // when it is still false.
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  bool rgb = false;
  std::vector<unsigned char> pixels;
};

// Uses libpng's two-step simplified reading: the first call parses the header, the second decodes
// into a buffer sized in between.
PngFile ReadPngWithLibpng(const std::string& path) {
  PngFile png;
  png_image image{};
  // libpng requires a zeroed structure with the version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
  png.width = image.width;
  png.height = image.height;
  // The file's own format has to be noted before the next line overwrites it with the format
  // wanted for the output. Swapped, the check would hold for every file, even one with alpha.
  png.rgb = image.format == PNG_FORMAT_RGB;
  image.format = PNG_FORMAT_RGB;
  // The size macro uses the format just set, so this must follow it: 4 x 2 in RGB gives 24 bytes.
  png.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, which lets the result be compared directly
  // with kRgb4x2.
  png.ok = png_image_finish_read(&image, nullptr, png.pixels.data(), 0,
                                 nullptr) != 0;
  return png;
}

class ImageHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel processes out of each other's
    // folders.
    dir_ = fs::path(::testing::TempDir()) /
           ("velk_image_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, so that no stale file can
    // satisfy a check.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Temp(const std::string& name) const { return dir_ / name; }

  // Shared by all tests in the process, which works because the helper keeps no state between
  // calls.
  VelkImageProcessHelper& helper_ = VelkImageProcessHelper::Instance();
  fs::path dir_;
};

// Reports failure, as 0 does in the Scaler contract, and leaves the destination alone. It makes
// the scaling error reachable with valid input.
int FailingScaler(const unsigned char*, int, int, int, unsigned char*, int, int,
                  int, int) {
  return 0;
}

// Every answer of the helper, one row each.
TEST_F(ImageHelperTest, EveryResultCode) {
  VelkImageProcessHelper missing(nullptr);
  VelkImageProcessHelper failing_scaler(
      VelkImageProcessHelper::MakeImplementation(&FailingScaler));
  const std::string png = Fixture("rgb_4x2.png");
  const std::string text = Fixture("not_an_image.txt");
  ImageProcessData source = Source4x2();
  // Another format's rows need not be width x 4 bytes long.
  ImageProcessData other_format;
  // The record is consistent in itself, 2 rows x 12 bytes = 24, so the answer 17009 can come only
  // from the pixel format and not from the size checks that answer 2.
  other_format.image_data = std::string(24, '\x10');
  other_format.image_data_descriptor = {4, 2, 12, 24, 2};
  ImageProcessData short_buffer = Source4x2();
  // One byte less than the 2 x 16 = 32 that the descriptor promises.
  short_buffer.image_data.resize(31);
  ImageProcessData narrow_stride = Source4x2();
  // A row of 4 pixels needs 16 bytes, so 12 is too narrow although the buffer itself is long
  // enough.
  narrow_stride.image_data_descriptor.stride_in_bytes = 12;
  ImageProcessData undescribed = Source4x2();
  undescribed.image_data_descriptor.bits_per_pixel = 0;
  const std::string no_folder = Temp("no/such/folder/out.png");

  // The lambdas capture the locals above by reference, so the table has to stay in their scope.
  // Each gets a fresh record from the loop and may ignore it.
  struct Case {
    const char* name;
    std::function<VelkResult(ImageProcessData* out)> run;
    int32_t expected;
  } cases[] = {
      {"read, no implementation",
       [&](ImageProcessData* out) {
         return missing.ReadImage(ReadFile(png), out);
       },
       1},
      {"read by path, no implementation",
       [&](ImageProcessData* out) { return missing.ReadImageByPath(png, out); },
       1},
      {"resize, no implementation",
       [&](ImageProcessData* out) {
         return missing.ResizeImage(source, out, 8, 0);
       },
       1},
      {"save, no implementation",
       [&](ImageProcessData*) {
         return missing.SaveImageToPNGFile(png, Temp("a.png"), 0, 0);
       },
       1},
      {"read, null out",
       [&](ImageProcessData*) {
         return helper_.ReadImage(ReadFile(png), nullptr);
       },
       1},
      {"read by path, missing file",
       [&](ImageProcessData* out) {
         return helper_.ReadImageByPath(Temp("missing.png"), out);
       },
       1},
      {"read by path, a folder",
       [&](ImageProcessData* out) {
         return helper_.ReadImageByPath(dir_.string(), out);
       },
       1},
      {"resize, null out",
       [&](ImageProcessData*) {
         return helper_.ResizeImage(source, nullptr, 8, 0);
       },
       2},
      {"resize, empty source",
       [&](ImageProcessData* out) {
         return helper_.ResizeImage(ImageProcessData(), out, 8, 0);
       },
       2},
      {"resize, undescribed source",
       [&](ImageProcessData* out) {
         return helper_.ResizeImage(undescribed, out, 8, 0);
       },
       2},
      {"resize, buffer shorter than height x stride",
       [&](ImageProcessData* out) {
         return helper_.ResizeImage(short_buffer, out, 8, 0);
       },
       2},
      {"resize, stride below width x 4",
       [&](ImageProcessData* out) {
         return helper_.ResizeImage(narrow_stride, out, 8, 0);
       },
       2},
      {"save, missing source",
       [&](ImageProcessData*) {
         return helper_.SaveImageToPNGFile(Temp("missing.png"), Temp("b.png"),
                                           0, 0);
       },
       17002},
      {"resize, row too wide for the size type",
       [&](ImageProcessData* out) {
         // 2147483647 pixels x 4 bytes is 8589934588 bytes for one row, more than 32 bits can
         // hold. The request must be refused before anything is allocated or scaled.
         return helper_.ResizeImage(source, out, 0x7FFFFFFFu, 0);
       },
       17005},
      {"save, row too wide for the size type",
       [&](ImageProcessData*) {
         return helper_.SaveImageToPNGFile(png, Temp("c.png"), 0x7FFFFFFFu, 0);
       },
       17005},
      {"read, a header declaring 65535 x 65535",
       [&](ImageProcessData* out) {
         return helper_.ReadImage(HugeGifHeader(), out);
       },
       17005},
      {"save, a header declaring 65535 x 65535",
       [&](ImageProcessData*) {
         std::string path = Temp("huge.gif");
         std::ofstream(path, std::ios::binary) << HugeGifHeader();
         return helper_.SaveImageToPNGFile(path, Temp("e.png"), 0, 0);
       },
       17005},
      {"save, source is no image",
       [&](ImageProcessData*) {
         return helper_.SaveImageToPNGFile(text, Temp("d.png"), 0, 0);
       },
       17006},
      {"read, text",
       [&](ImageProcessData* out) {
         return helper_.ReadImage(ReadFile(text), out);
       },
       17007},
      {"read by path, empty file",
       [&](ImageProcessData* out) {
         return helper_.ReadImageByPath(Fixture("empty.bin"), out);
       },
       17007},
      {"read by path, truncated png",
       [&](ImageProcessData* out) {
         return helper_.ReadImageByPath(Fixture("truncated.png"), out);
       },
       17007},
      {"resize, scaler fails",
       [&](ImageProcessData* out) {
         return failing_scaler.ResizeImage(source, out, 8, 0);
       },
       17008},
      {"save, scaler fails",
       [&](ImageProcessData*) {
         // The target width of 8 differs from the source's 4, which makes the save go through the
         // scaler; with 0 x 0 the failing scaler would not be noticed.
         return failing_scaler.SaveImageToPNGFile(png, Temp("e.png"), 8, 0);
       },
       17008},
      {"resize, pixel format 2",
       [&](ImageProcessData* out) {
         return helper_.ResizeImage(other_format, out, 8, 0);
       },
       17009},
      {"resize to (0, 0)",
       [&](ImageProcessData* out) {
         return helper_.ResizeImage(source, out, 0, 0);
       },
       17010},
      {"resize to its own size",
       [&](ImageProcessData* out) {
         // Naming the current size counts as nothing to do, just like 0 x 0. Saving to PNG
         // differs: there an unchanged size is accepted.
         return helper_.ResizeImage(source, out, 4, 2);
       },
       17010},
      {"save into a missing folder",
       [&](ImageProcessData*) {
         return helper_.SaveImageToPNGFile(png, no_folder, 0, 0);
       },
       17012},
      {"read",
       [&](ImageProcessData* out) {
         return helper_.ReadImage(ReadFile(png), out);
       },
       0},
      {"save",
       [&](ImageProcessData*) {
         return helper_.SaveImageToPNGFile(png, Temp("f.png"), 0, 0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A record that failing operations must leave as it was.
    ImageProcessData out;
    // Recognisable values, unlike a fresh record's, so that a failing call which clears or partly
    // fills the record is caught.
    out.image_data = "untouched";
    out.image_data_descriptor = {7, 7, 7, 0, 0};
    EXPECT_EQ(c.run(&out), c.expected);
    // Bits per pixel and format are left out of these checks because a failed read may still set
    // them.
    if (c.expected != 0) {
      EXPECT_EQ(out.image_data, "untouched");
      EXPECT_EQ(out.image_data_descriptor.image_width, 7u);
      EXPECT_EQ(out.image_data_descriptor.stride_in_bytes, 7u);
    }
  }
  // A save into a missing folder must fail without creating that folder.
  EXPECT_FALSE(fs::exists(no_folder));
}

TEST_F(ImageHelperTest, EveryFormatDecodesToTheSamePixels) {
  struct Case {
    const char* file;
    int tolerance;  // JPEG is lossy
  } cases[] = {
      {"rgb_4x2.png", 0},
      {"rgb_4x2.bmp", 0},
      {"rgb_4x2.gif", 0},
      {"rgb_4x2.jpg", 3},
  };
  const std::string expected = Rgba4x2();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageProcessData out;
    // Stops the test on failure, since the checks below would otherwise look at a record that was
    // never filled.
    ASSERT_EQ(helper_.ReadImageByPath(Fixture(c.file), &out), kSuccess);
    const VelkImageDataDescriptor& d = out.image_data_descriptor;
    EXPECT_EQ(d.image_width, 4u);
    EXPECT_EQ(d.image_height, 2u);
    EXPECT_EQ(d.stride_in_bytes, 16u);
    EXPECT_EQ(d.bits_per_pixel, 32u);
    EXPECT_EQ(d.pixel_format, 1u);
    ASSERT_EQ(out.image_data.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // The casts matter where char is signed: 127 and 128 would otherwise compare as 127 and
      // -128, a difference of 255 instead of 1.
      EXPECT_NEAR(static_cast<unsigned char>(out.image_data[i]),
                  static_cast<unsigned char>(expected[i]), c.tolerance)
          << "byte " << i;
    }
  }
}

TEST_F(ImageHelperTest, BytesThatAreNoImageSetOnlyTheFormatFields) {
  ImageProcessData out;
  out.image_data = "previous pixels";
  // Width, height and stride are set to values no fixture has, while the last two fields start at
  // 0, so the checks can tell kept fields from written ones.
  out.image_data_descriptor = {3, 5, 12, 0, 0};
  EXPECT_EQ(helper_.ReadImage(ReadFile(Fixture("not_an_image.txt")), &out),
            kErrorUtilsImageParseFail);
  EXPECT_EQ(out.image_data, "previous pixels");
  EXPECT_EQ(out.image_data_descriptor.image_width, 3u);
  EXPECT_EQ(out.image_data_descriptor.image_height, 5u);
  EXPECT_EQ(out.image_data_descriptor.stride_in_bytes, 12u);
  EXPECT_EQ(out.image_data_descriptor.bits_per_pixel, 32u);
  EXPECT_EQ(out.image_data_descriptor.pixel_format, 1u);
}

TEST_F(ImageHelperTest, EachDimensionScalesOnItsOwn) {
  // Requested size first, then the expected one. For 8 x 0 the height stays 2 and the stride
  // becomes 8 x 4 = 32, giving 64 bytes in all; in the last row one side shrinks while the other
  // grows.
  struct Case {
    uint32_t w, h;
    uint32_t width, height, stride;
  } cases[] = {
      {8, 0, 8, 2, 32},
      {0, 4, 4, 4, 16},
      {2, 1, 2, 1, 8},
      {1, 6, 1, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ImageProcessData out;
    ASSERT_EQ(helper_.ResizeImage(Source4x2(), &out, c.w, c.h), kSuccess);
    const VelkImageDataDescriptor& d = out.image_data_descriptor;
    EXPECT_EQ(d.image_width, c.width);
    EXPECT_EQ(d.image_height, c.height);
    EXPECT_EQ(d.stride_in_bytes, c.stride);
    EXPECT_EQ(d.bits_per_pixel, 32u);
    EXPECT_EQ(d.pixel_format, 1u);
    EXPECT_EQ(out.image_data.size(), static_cast<size_t>(c.stride) * c.height);
  }
}

TEST_F(ImageHelperTest, AWiderStrideIsHonoured) {
  ImageProcessData tight = Source4x2();
  ImageProcessData padded;
  // Each row has 16 bytes of pixels and 8 of padding, hence the stride of 24 and a buffer of 48
  // bytes.
  padded.image_data_descriptor = {4, 2, 24, 32, 1};
  for (int row = 0; row < 2; ++row) {
    padded.image_data += tight.image_data.substr(row * 16, 16);
    padded.image_data += std::string(8, '\xEE');  // padding, never a pixel
  }
  ImageProcessData from_tight;
  ImageProcessData from_padded;
  ASSERT_EQ(helper_.ResizeImage(tight, &from_tight, 8, 0), kSuccess);
  ASSERT_EQ(helper_.ResizeImage(padded, &from_padded, 8, 0), kSuccess);
  // Equal output shows that rows are found by stride and padding never blends into the edge
  // pixels. Reading the second row at byte 16 instead of 24 would change the result.
  EXPECT_EQ(from_padded.image_data, from_tight.image_data);
}

TEST_F(ImageHelperTest, PngCopyIsRgbAndReadsBackWithLibpng) {
  struct Case {
    const char* source;
    uint32_t w, h;
    uint32_t width, height;
    // True where neither scaling nor JPEG loss can alter a pixel. The GIF row asks for 4 x 2, the
    // picture's own size, and so must also come out unchanged.
    bool exact;
  } cases[] = {
      {"rgb_4x2.png", 0, 0, 4, 2, true},  {"rgb_4x2.bmp", 0, 0, 4, 2, true},
      {"rgb_4x2.gif", 4, 2, 4, 2, true},  {"rgb_4x2.png", 8, 0, 8, 2, false},
      {"rgb_4x2.png", 0, 3, 4, 3, false}, {"rgb_4x2.jpg", 2, 1, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    // Every case writes to the same path, so from the second on the save also has to replace an
    // existing file.
    const std::string out = Temp("copy.png");
    ASSERT_EQ(helper_.SaveImageToPNGFile(Fixture(c.source), out, c.w, c.h),
              kSuccess);
    PngFile png = ReadPngWithLibpng(out);
    ASSERT_TRUE(png.ok);
    EXPECT_TRUE(png.rgb);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    if (c.exact) {
      EXPECT_EQ(png.pixels, std::vector<unsigned char>(std::begin(kRgb4x2),
                                                       std::end(kRgb4x2)));
    }
  }
}

TEST_F(ImageHelperTest, Utf8PathsWithNonAsciiNames) {
  const std::string source = Temp("bild_äöü_画像.png");
  const std::string target = Temp("kopie_ß_副本.png");
  // The path is built explicitly from UTF-8, the encoding the helper expects in its string
  // arguments.
  fs::copy_file(Fixture("rgb_4x2.png"), fs::u8path(source));
  ImageProcessData out;
  ASSERT_EQ(helper_.ReadImageByPath(source, &out), kSuccess);
  EXPECT_EQ(out.image_data, Rgba4x2());
  ASSERT_EQ(helper_.SaveImageToPNGFile(source, target, 0, 0), kSuccess);
  PngFile png = ReadPngWithLibpng(target);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.pixels,
            std::vector<unsigned char>(std::begin(kRgb4x2), std::end(kRgb4x2)));
}

TEST_F(ImageHelperTest, SwapExchangesPixelsAndDescriptors) {
  ImageProcessData a = Source4x2();
  ImageProcessData b;
  b.image_data = "xy";
  b.image_data_descriptor = {1, 1, 4, 32, 1};
  // Taken before the swap to show later that the buffer itself changed owner. This relies on the
  // 32 bytes being too long for the small-string storage of the common standard libraries, where
  // the characters would have to be copied.
  const char* a_pixels = a.image_data.data();
  a.ImageDataSwap(b);
  EXPECT_EQ(a.image_data, "xy");
  EXPECT_EQ(a.image_data_descriptor.image_width, 1u);
  EXPECT_EQ(b.image_data, Rgba4x2());
  EXPECT_EQ(b.image_data.data(), a_pixels);  // moved, not copied
  EXPECT_EQ(b.image_data_descriptor.stride_in_bytes, 16u);
}

// The utilities decode on several pool workers at once; every thread must see
// the answer a lone caller gets.
TEST_F(ImageHelperTest, EightThreadsReadAndResizeAtOnce) {
  // The reference results are computed before any thread starts, and the threads only read them.
  ImageProcessData expected;
  ASSERT_EQ(helper_.ReadImageByPath(Fixture("rgb_4x2.jpg"), &expected),
            kSuccess);
  ImageProcessData expected_scaled;
  ASSERT_EQ(helper_.ResizeImage(expected, &expected_scaled, 31, 17), kSuccess);
  // One counter per thread: separate int elements can be written concurrently without a lock.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        ImageProcessData decoded;
        ImageProcessData scaled;
        // Each round mixes successful work with a failing read, 320 rounds in total, so an error
        // in one thread would show if it leaked into another's result. Mismatches are counted and
        // not asserted here, leaving the verdict to the main thread.
        if (helper_.ReadImageByPath(Fixture("rgb_4x2.jpg"), &decoded) != 0 ||
            helper_.ResizeImage(decoded, &scaled, 31, 17) != 0 ||
            scaled.image_data != expected_scaled.image_data ||
            helper_.ReadImage("garbage", &decoded) != 17007) {
          ++mismatches[t];
        }
      }
    });
  }
  // All threads must be joined before the counters are read, and before the locals they refer to
  // go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace velk
