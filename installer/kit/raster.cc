/*
 * Draws in software onto bitmaps of straight-alpha ARGB pixels: filled rectangles and paths, and
 * images at their own size or scaled. Brushes give a colour for a target position, and Graphics
 * clips to the target and mixes that colour in through Blend, which works in premultiplied floats.
 * Images of unchanged size take a separate integer path, four pixels at a time under SSE2.
 * Finished bitmaps can be written as PNG files.
 */
#include "installer/kit/raster.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "installer/kit/kit_settings.h"

namespace setup::kit {
namespace {

// Colours are mixed premultiplied, so a transparent neighbour lends no hue.
struct Premultiplied {
  float a, r, g, b;  // 0 to 255 each, colour already times alpha / 255
};

// Half-transparent full red, alpha 128 and red 255, becomes alpha 128 and red 128.
Premultiplied Premultiply(Argb c) {
  float a = AlphaOf(c);
  float k = a / 255.0f;
  return {a, RedOf(c) * k, GreenOf(c) * k, BlueOf(c) * k};
}

// Rounds first and clamps after, so float error just outside 0 to 255 does not wrap around in the
// byte.
uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Undoes Premultiply. An alpha of 0 leaves no colour to recover and would divide by zero, so the
// pixel becomes 0.
Argb Straighten(const Premultiplied& p) {
  if (p.a <= 0.0f) return 0;
  float k = 255.0f / p.a;
  return MakeArgb(ToByte(p.a), ToByte(p.r * k), ToByte(p.g * k),
                  ToByte(p.b * k));
}

// Mixes the four pixels around a point by their nearness. For sx = 2.25, column 2 weighs 0.75 and
// column 3 weighs 0.25. Positions are clamped to `source`, so pixels of the image outside that
// part do not bleed into its edges.
Argb Sample(const Bitmap& image, const Rect& source, float sx, float sy) {
  float fx = std::clamp(sx, static_cast<float>(source.x),
                        static_cast<float>(source.x + source.width - 1));
  float fy = std::clamp(sy, static_cast<float>(source.y),
                        static_cast<float>(source.y + source.height - 1));
  int x0 = static_cast<int>(std::floor(fx));
  int y0 = static_cast<int>(std::floor(fy));
  // In the last column both neighbours are the same pixel.
  int x1 = std::min(x0 + 1, source.x + source.width - 1);
  int y1 = std::min(y0 + 1, source.y + source.height - 1);
  float tx = fx - x0, ty = fy - y0;
  Premultiplied c[4] = {
      Premultiply(image.At(x0, y0)), Premultiply(image.At(x1, y0)),
      Premultiply(image.At(x0, y1)), Premultiply(image.At(x1, y1))};
  auto mix = [&](float Premultiplied::*channel) {
    float top = c[0].*channel * (1 - tx) + c[1].*channel * tx;
    float bottom = c[2].*channel * (1 - tx) + c[3].*channel * tx;
    return top * (1 - ty) + bottom * ty;
  };
  return Straighten({mix(&Premultiplied::a), mix(&Premultiplied::r),
                     mix(&Premultiplied::g), mix(&Premultiplied::b)});
}

// x / 255 rounded, for x up to 65,025.
inline uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// One channel of `s` at alpha `a` over the same channel of an opaque `d`.
inline uint32_t OverOpaque(uint32_t s, uint32_t d, uint32_t a) {
  // The sum is at most 255 * 255 = 65,025, the bound of Div255. For s = 200, d = 100 and a = 128
  // it is 38,300, which gives 150.
  return Div255(s * a + d * (255 - a));
}

#if defined(__SSE2__)
// Four pixels of `source` whose alpha is scaled by `scale` (0 to 256) over
// four opaque pixels of `target`, in place.
inline void OverOpaque4(const Argb* source, Argb* target, __m128i scale) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(255);
  __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
  auto two = [&](__m128i s16, __m128i d16) {
    // Copies each pixel's alpha, its fourth 16-bit word, over all four of its words.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    // At most 255 * 256 + 128 = 65,408, so the product fits an unsigned 16-bit word. A scale of
    // 256 leaves the alpha unchanged.
    a = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, scale), half), 8);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(s16, a),
                              _mm_mullo_epi16(d16, _mm_sub_epi16(full, a)));
    // The same rounding as Div255; the largest value on the way is 65,407, still within 16 bits.
    t = _mm_add_epi16(t, half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  __m128i low = two(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  __m128i high = two(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  // The blend also ran over the alpha channel and may have lowered it: source alpha 128 over 255
  // gives 191. The target was opaque and must stay so, hence the forced 255.
  __m128i out = _mm_or_si128(_mm_packus_epi16(low, high),
                             _mm_set1_epi32(static_cast<int>(0xFF000000u)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), out);
}

// Each equal lane sets four bits of the mask, so all 16 are set only when the four alphas are 255.
inline bool AllOpaque4(const Argb* target) {
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
  __m128i alpha = _mm_srli_epi32(d, 24);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(255))) ==
         0xFFFF;
}
#endif

}  // namespace

std::unique_ptr<Bitmap> Bitmap::Create(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  // Compares pixels with the largest count whose byte size still fits size_t, so the allocation
  // size cannot wrap.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      std::numeric_limits<size_t>::max() / sizeof(Argb))
    return nullptr;
  try {
    return std::unique_ptr<Bitmap>(new Bitmap(width, height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::optional<LockedBits> Bitmap::LockBits(const Rect& area) {
  // The limits are subtracted instead of added, so a huge width or height cannot overflow past the
  // check.
  if (area.x < 0 || area.y < 0 || area.width < 1 || area.height < 1 ||
      area.width > width_ - area.x || area.height > height_ - area.y)
    return std::nullopt;
  // Points into the bitmap's own pixels. The stride is that of a whole bitmap row even for a
  // smaller area: 400 bytes for a width of 100.
  return LockedBits{&pixels_[Index(area.x, area.y)], area.width, area.height,
                    width_ * static_cast<int>(sizeof(Argb))};
}

Brush Brush::Solid(Argb color) {
  Brush brush;
  brush.color_ = color;
  return brush;
}

Brush Brush::Texture(const Bitmap& texture, int wrap_mode) {
  Brush brush;
  // Holds a copy, so later changes to `texture` do not reach the brush.
  brush.texture_ = std::make_shared<Bitmap>(texture);
  brush.wrap_mode_ = wrap_mode;
  return brush;
}

// Takes target coordinates, so a texture is laid out from the target's origin and not from the
// shape filled. Under kWrapClamp, places outside the texture are transparent.
Argb Brush::ColorAt(int x, int y) const {
  if (texture_ == nullptr) return color_;
  int w = texture_->width(), h = texture_->height();
  if (wrap_mode_ == kWrapClamp) {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return texture_->At(x, y);
  }
  // The remainder of a negative number is negative in C++, so the width is added: x = -1 in a
  // texture 4 wide gives column 3.
  return texture_->At(((x % w) + w) % w, ((y % h) + h) % h);
}

void Path::AddLine(float x1, float y1, float x2, float y2) {
  if (!open_) {
    figures_.push_back({{x1, y1}});
    // A line that does not start where the last one ended is joined to it by an extra edge.
    open_ = true;
  } else if (figures_.back().back().x != x1 || figures_.back().back().y != y1) {
    figures_.back().push_back({x1, y1});
  }
  figures_.back().push_back({x2, y2});
}

// Adds no point: FillPath itself joins the last point of a figure to its first. The next AddLine
// starts a new figure.
void Path::CloseFigure() { open_ = false; }

// Puts `color` over the pixel already there. Positions outside the target are ignored, so callers
// need not clip.
void Graphics::Blend(int x, int y, Argb color) {
  if (x < 0 || y < 0 || x >= target_->width() || y >= target_->height()) return;
  Premultiplied s = Premultiply(color);
  Premultiplied d = Premultiply(target_->At(x, y));
  float keep = 1.0f - s.a / 255.0f;
  target_->Set(x, y,
               Straighten({s.a + d.a * keep, s.r + d.r * keep, s.g + d.g * keep,
                           s.b + d.b * keep}));
}

// Replaces the pixels, alpha included, instead of blending over them.
void Graphics::Clear(Argb color) {
  for (int y = 0; y < target_->height(); ++y)
    for (int x = 0; x < target_->width(); ++x) target_->Set(x, y, color);
}

void Graphics::FillRectangle(const Brush& brush, const Rect& area) {
  int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  // The sum is made in 64 bits, as a far position plus a large width can exceed an int.
  int x1 = std::min<int64_t>(int64_t{area.x} + area.width, target_->width());
  int y1 = std::min<int64_t>(int64_t{area.y} + area.height, target_->height());
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Blend(x, y, brush.ColorAt(x, y));
}

// Goes row by row: collects where the path's edges cross the middle of the row, sorts the
// crossings by x and fills the spans between neighbours that count as inside.
void Graphics::FillPath(const Brush& brush, const Path& path) {
  struct Crossing {
    float x;
    int direction;
  };
  std::vector<Crossing> crossings;
  for (int y = 0; y < target_->height(); ++y) {
    float cy = y + 0.5f;
    crossings.clear();
    for (const auto& figure : path.figures()) {
      for (size_t i = 0; i < figure.size(); ++i) {
        Path::Point a = figure[i], b = figure[(i + 1) % figure.size()];
        // An edge counts if exactly one end lies below the line, so a corner shared by two edges
        // of the same direction is met once. Horizontal edges drop out here, which keeps the
        // division below from dividing by zero.
        if ((a.y <= cy) == (b.y <= cy)) continue;
        float x = a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y);
        crossings.push_back({x, b.y > a.y ? 1 : -1});
      }
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      // Under kFillWinding, opposite directions cancel and nonzero is inside; otherwise crossings
      // are merely counted and an odd count is inside.
      winding += path.fill_mode() == kFillWinding ? crossings[i].direction : 1;
      bool inside =
          path.fill_mode() == kFillWinding ? winding != 0 : (winding % 2) == 1;
      if (!inside) continue;
      // A pixel is filled when its centre lies in the span, the right end excluded. Crossings at
      // 2.3 and 5.5 fill pixels 2 to 4, so spans that touch do not blend a pixel twice.
      int from =
          std::max(0, static_cast<int>(std::ceil(crossings[i].x - 0.5f)));
      int to = std::min(target_->width(),
                        static_cast<int>(std::ceil(crossings[i + 1].x - 0.5f)));
      for (int x = from; x < to; ++x) Blend(x, y, brush.ColorAt(x, y));
    }
  }
}

bool Graphics::DrawImage(const Bitmap& image, const Rect& destination,
                         const Rect& source, std::optional<float> alpha_scale) {
  // Recorded before the checks, so a refused or fully transparent draw shows up here too.
  last_draw_ = {destination, source, alpha_scale.has_value(),
                alpha_scale.value_or(1.0f)};
  // The source must lie wholly inside the image, whereas the destination may reach past the target
  // and is clipped later.
  if (destination.width < 1 || destination.height < 1 || source.width < 1 ||
      source.height < 1 || source.x < 0 || source.y < 0 ||
      source.width > image.width() - source.x ||
      source.height > image.height() - source.y)
    return false;
  float scale = std::clamp(alpha_scale.value_or(1.0f), 0.0f, 1.0f);
  if (scale == 0.0f) return true;
  if (source.width == destination.width &&
      source.height == destination.height) {
    DrawUnscaled(image, destination, source, scale);
    return true;
  }
  float step_x = static_cast<float>(source.width) / destination.width;
  float step_y = static_cast<float>(source.height) / destination.height;
  int x0 = std::max(destination.x, 0), y0 = std::max(destination.y, 0);
  int x1 = std::min<int64_t>(int64_t{destination.x} + destination.width,
                             target_->width());
  int y1 = std::min<int64_t>(int64_t{destination.y} + destination.height,
                             target_->height());
  for (int y = y0; y < y1; ++y) {
    // Maps pixel centres to pixel centres. Two rows drawn as four have a step of 0.5, so the
    // second target row samples at 1.5 * 0.5 - 0.5 = 0.25.
    float sy = source.y + (y - destination.y + 0.5f) * step_y - 0.5f;
    for (int x = x0; x < x1; ++x) {
      float sx = source.x + (x - destination.x + 0.5f) * step_x - 0.5f;
      Argb c = Sample(image, source, sx, sy);
      uint8_t a = ToByte(AlphaOf(c) * scale);
      Blend(x, y, (c & 0x00FFFFFFu) | (Argb{a} << 24));
    }
  }
  return true;
}

void Graphics::DrawUnscaled(const Bitmap& image, const Rect& destination,
                            const Rect& source, float scale) {
  // Pixel for pixel: no sampling, and integer blending where the target is
  // opaque or empty, which is where a fade step spends its time.
  const uint32_t m = static_cast<uint32_t>(std::lround(scale * 256.0f));
  int x0 = std::max(destination.x, 0), y0 = std::max(destination.y, 0);
  int x1 = std::min<int64_t>(int64_t{destination.x} + destination.width,
                             target_->width());
  int y1 = std::min<int64_t>(int64_t{destination.y} + destination.height,
                             target_->height());
  if (x0 >= x1 || y0 >= y1) return;
  const int dx = source.x - destination.x, dy = source.y - destination.y;
  std::optional<LockedBits> bits =
      target_->LockBits({0, 0, target_->width(), target_->height()});
#if defined(__SSE2__)
  const __m128i scale16 = _mm_set1_epi16(static_cast<int16_t>(m));
#endif
  for (int y = y0; y < y1; ++y) {
    // Shifted by dx so that one index x, in target coordinates, serves both rows.
    const Argb* from = image.pixels().data() +
                       static_cast<size_t>(y + dy) * image.width() + dx;
    Argb* to = bits->scan0 + static_cast<size_t>(y) * target_->width();
    for (int x = x0; x < x1;) {
#if defined(__SSE2__)
      // Groups that are not fully opaque, and the last pixels of a row, go one by one below.
      if (x + 4 <= x1 && AllOpaque4(to + x)) {
        OverOpaque4(from + x, to + x, scale16);
        x += 4;
        continue;
      }
#endif
      Argb c = from[x];
      // Alpha 200 at half scale, m = 128, gives (25,600 + 128) >> 8 = 100.
      uint32_t a = (AlphaOf(c) * m + 128) >> 8;
      Argb d = to[x];
      if (a == 0) {
        // Nothing to add.
      } else if (AlphaOf(d) == 255) {
        to[x] = MakeArgb(255, OverOpaque(RedOf(c), RedOf(d), a),
                         OverOpaque(GreenOf(c), GreenOf(d), a),
                         OverOpaque(BlueOf(c), BlueOf(d), a));
      } else if (AlphaOf(d) == 0) {
        // An empty target pixel has no colour to mix in, so the source colour is stored as it is.
        to[x] = (c & 0x00FFFFFFu) | (Argb{a} << 24);
      } else {
        Blend(x, y, (c & 0x00FFFFFFu) | (Argb{a} << 24));
      }
      ++x;
    }
  }
}

bool SavePng(const Bitmap& bitmap, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width());
  image.height = static_cast<png_uint_32>(bitmap.height());
  // Little-endian ARGB words are B, G, R, A in memory.
  image.format = PNG_FORMAT_BGRA;
  // A row stride of 0 tells libpng that the rows follow one another without gaps.
  return png_image_write_to_file(&image, path.c_str(), 0,
                                 bitmap.pixels().data(), 0, nullptr) != 0;
}

bool Snapshot(const Bitmap& bitmap, const std::string& name) {
  const std::string& folder = Settings().snapshot_dir;
  // No folder set means no snapshots. A name with a slash is refused because it could lead out of
  // the folder.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
    return false;
  return SavePng(bitmap, folder + "/" + name + ".png");
}

}  // namespace setup::kit
