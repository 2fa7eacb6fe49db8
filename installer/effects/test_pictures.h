// Pictures and a shown window that the effects' tests share: a JPEG made in
// memory (no JPEG writer of our own exists to make a fixture with), pictures
// of a known pattern, and the process's main window on an injected clock, so
// a test moves time itself and every step of an animation is its own.
#ifndef VELK_INSTALLER_EFFECTS_TEST_PICTURES_H_
#define VELK_INSTALLER_EFFECTS_TEST_PICTURES_H_

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "installer/kit/clock.h"
#include "installer/kit/image_encoders.h"
#include "installer/kit/raster.h"
#include "installer/kit/window_thread.h"

namespace setup::testing {

// A solid `width` × `height` JPEG of one colour.
inline std::vector<uint8_t> SolidJpeg(int width, int height, uint8_t r,
                                      uint8_t g, uint8_t b) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[x * 3] = r;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = b;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// An opaque picture whose every pixel differs from its neighbours: red
// grows to the right, green downwards, blue in a checker.
inline std::unique_ptr<kit::Bitmap> PatternBitmap(int width, int height) {
  auto bitmap = kit::Bitmap::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap->Set(x, y,
                  kit::MakeArgb(255, static_cast<uint8_t>(x * 255 / width),
                                static_cast<uint8_t>(y * 255 / height),
                                ((x + y) % 2) * 200));
  return bitmap;
}

// A solid opaque picture as a BMP file.
inline std::vector<uint8_t> SolidBmp(int width, int height, kit::Argb color) {
  auto bitmap = kit::Bitmap::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap->Set(x, y, color);
  return kit::EncodeBmp(*bitmap);
}

// The process's shown main window on an injected clock.
class TestWindow {
 public:
  TestWindow() : clock_(kit::Clock::Mode::kInjected), thread_("main", &clock_) {
    thread_.Show();
  }

  velk::platform::WindowHandle handle() const { return thread_.window(); }
  kit::WindowThread& thread() { return thread_; }

  // Moves the clock on by `ms` and runs what is due then.
  void Advance(uint64_t ms) {
    clock_.Advance(ms);
    thread_.PumpPending();
  }
  // `count` steps of a timer of `interval_ms`.
  void Steps(int count, uint64_t interval_ms) {
    for (int i = 0; i < count; ++i) Advance(interval_ms);
  }

 private:
  kit::Clock clock_;
  kit::WindowThread thread_;
};

}  // namespace setup::testing

#endif  // VELK_INSTALLER_EFFECTS_TEST_PICTURES_H_
