// The kit's drawing surface in place of the system's 2-D library: 32-bit
// ARGB bitmaps with straight (not premultiplied) alpha, their graphics with
// the modes callers set recorded, solid and texture brushes, rectangle fills,
// even-odd and winding path fills, and images drawn scaled (bilinear) with an
// alpha scale. Everything runs on the caller's thread; nothing is shared.
#ifndef VELK_INSTALLER_KIT_RASTER_H_
#define VELK_INSTALLER_KIT_RASTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace setup::kit {

// A pixel: alpha in the top byte, then red, green, blue.
using Argb = uint32_t;

inline constexpr uint8_t AlphaOf(Argb c) { return c >> 24; }
inline constexpr uint8_t RedOf(Argb c) { return (c >> 16) & 0xFF; }
inline constexpr uint8_t GreenOf(Argb c) { return (c >> 8) & 0xFF; }
inline constexpr uint8_t BlueOf(Argb c) { return c & 0xFF; }
inline constexpr Argb MakeArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (Argb{a} << 24) | (Argb{r} << 16) | (Argb{g} << 8) | b;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Pixels locked for direct access: `scan0` is the rectangle's first pixel,
// rows `stride` bytes apart.
struct LockedBits {
  Argb* scan0 = nullptr;
  int width = 0, height = 0, stride = 0;
};

class Bitmap {
 public:
  // A transparent bitmap; none for a size below 1 or one too large to hold.
  static std::unique_ptr<Bitmap> Create(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Argb At(int x, int y) const { return pixels_[Index(x, y)]; }
  void Set(int x, int y, Argb c) { pixels_[Index(x, y)] = c; }
  const std::vector<Argb>& pixels() const { return pixels_; }

  // The pixels of `area` for reading and writing in place; none when the
  // area does not lie inside the bitmap.
  std::optional<LockedBits> LockBits(const Rect& area);

 private:
  Bitmap(int width, int height)
      : width_(width),
        height_(height),
        pixels_(static_cast<size_t>(width) * static_cast<size_t>(height)) {}
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) +
           static_cast<size_t>(x);
  }

  int width_, height_;
  std::vector<Argb> pixels_;
};

// How a texture brush continues past the texture's edges.
inline constexpr int kWrapTile = 0;
inline constexpr int kWrapClamp = 4;  // transparent outside the texture

class Brush {
 public:
  static Brush Solid(Argb color);
  // The texture is copied; `wrap_mode` kWrapTile or kWrapClamp.
  static Brush Texture(const Bitmap& texture, int wrap_mode);

  // The brush's colour at pixel (x, y).
  Argb ColorAt(int x, int y) const;

 private:
  Argb color_ = 0;
  std::shared_ptr<const Bitmap> texture_;
  int wrap_mode_ = kWrapTile;
};

// Figures of straight lines, each closed when filled.
inline constexpr int kFillAlternate = 0;  // even-odd
inline constexpr int kFillWinding = 1;

class Path {
 public:
  explicit Path(int fill_mode = kFillAlternate) : fill_mode_(fill_mode) {}
  void AddLine(float x1, float y1, float x2, float y2);
  // The next line starts a new figure.
  void CloseFigure();
  int fill_mode() const { return fill_mode_; }

  struct Point {
    float x, y;
  };
  const std::vector<std::vector<Point>>& figures() const { return figures_; }

 private:
  int fill_mode_;
  std::vector<std::vector<Point>> figures_;
  bool open_ = false;
};

// What the last DrawImage of a graphics did, for callers that check it.
struct DrawRecord {
  Rect destination, source;
  bool with_attributes = false;
  float alpha_scale = 1.0f;
};

class Graphics {
 public:
  // Draws on `target`, which must outlive the graphics.
  explicit Graphics(Bitmap* target) : target_(target) {}

  void SetSmoothingMode(int mode) { smoothing_mode_ = mode; }
  void SetInterpolationMode(int mode) { interpolation_mode_ = mode; }
  int smoothing_mode() const { return smoothing_mode_; }
  int interpolation_mode() const { return interpolation_mode_; }

  // Every pixel becomes `color`, blending nothing.
  void Clear(Argb color);
  // Blends the brush over the rectangle.
  void FillRectangle(const Brush& brush, const Rect& area);
  // Blends the brush over the inside of the path by its fill mode; a pixel
  // is inside when its centre is.
  void FillPath(const Brush& brush, const Path& path);
  // Draws the `source` area of `image` scaled into `destination` (bilinear),
  // its alpha multiplied by `alpha_scale` (0 to 1) when attributes are given.
  // False when an area is empty or the source lies outside the image.
  bool DrawImage(const Bitmap& image, const Rect& destination,
                 const Rect& source, std::optional<float> alpha_scale);

  const DrawRecord& last_draw() const { return last_draw_; }

 private:
  void Blend(int x, int y, Argb color);
  // DrawImage of a source as large as its destination.
  void DrawUnscaled(const Bitmap& image, const Rect& destination,
                    const Rect& source, float scale);

  Bitmap* target_;
  int smoothing_mode_ = 0;
  int interpolation_mode_ = 0;
  DrawRecord last_draw_;
};

// Writes the bitmap as a PNG file; false when it cannot.
bool SavePng(const Bitmap& bitmap, const std::string& path);

// A PNG of `bitmap` named `name`.png in the settings' snapshot folder; false
// when no folder is set or the write fails.
bool Snapshot(const Bitmap& bitmap, const std::string& name);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_RASTER_H_
