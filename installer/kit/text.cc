/*
 * Lays out text with Pango, draws it with Cairo on a temporary surface the size of the box, then
 * blends that surface pixel by pixel into the target bitmap. Measuring and drawing build their
 * layouts through the same helper, so they share font, wrapping and ellipsis rules. Both hold one
 * mutex throughout, because the layouts share a single Pango context.
 */
#include "installer/kit/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

namespace setup::kit {
namespace {

// One font map for the process: the default one of the library is made
// per thread, and its font look-ups are the slow part.
std::mutex text_mutex;
// Made on the first call and kept for the life of the process. Callers hold text_mutex while they
// use it or a layout made from it.
PangoContext* TheContext() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* made = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(made, options);
    cairo_font_options_destroy(options);
    return made;
  }();
  return context;
}

// Blends a premultiplied source pixel over a straight-alpha one.
Argb Over(Argb dst, uint32_t src, float opacity) {
  // Opaque white at opacity 0.5 gives sa = 128 and keep = 127; over opaque black, a is 255 and
  // each channel 128, so the result is 0xFF808080.
  uint32_t sa = static_cast<uint32_t>((src >> 24) * opacity + 0.5f);
  if (sa == 0) return dst;
  auto scale = [opacity](uint32_t v) {
    return static_cast<uint32_t>(v * opacity + 0.5f);
  };
  uint32_t sr = scale((src >> 16) & 0xFF), sg = scale((src >> 8) & 0xFF),
           sb = scale(src & 0xFF);
  uint32_t da = AlphaOf(dst);
  uint32_t keep = 255 - sa;
  uint32_t a = sa + (da * keep + 127) / 255;
  if (a == 0) return 0;
  // Premultiplied sums, then back to straight alpha.
  auto mix = [&](uint32_t s, uint32_t d) {
    // The sum is premultiplied colour times 255, so dividing by the alpha gives straight colour.
    // Half-covered white over transparency has s = 128 and a = 128, which comes back as 255. The
    // cap absorbs rounding that would overflow a byte.
    uint32_t pm = s * 255 + d * da * keep / 255;
    return static_cast<uint8_t>(std::min<uint32_t>(255, (pm + a / 2) / a));
  };
  return MakeArgb(static_cast<uint8_t>(a), mix(sr, RedOf(dst)),
                  mix(sg, GreenOf(dst)), mix(sb, BlueOf(dst)));
}

// A layout of `text` in `style`, `width` wide. Lock held.
PangoLayout* MakeLayout(const std::string& text, const TextStyle& style,
                        int width) {
  // The caller owns the returned layout and releases it with g_object_unref.
  PangoLayout* layout = pango_layout_new(TheContext());
  PangoFontDescription* font =
      pango_font_description_from_string(kFontFamilies);
  // An absolute size is in device units, so the screen's resolution does not scale it.
  pango_font_description_set_absolute_size(
      font, std::max(style.pixel_size, 1) * PANGO_SCALE);
  if (style.light) pango_font_description_set_weight(font, PANGO_WEIGHT_LIGHT);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  if (style.wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // Keeps line breaks in the text from starting further lines.
    pango_layout_set_single_paragraph_mode(layout, true);
  }
  if (style.center) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  // Pango needs valid UTF-8. The layout keeps its own copy, so this one can be freed at once.
  gchar* valid =
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);
  return layout;
}

}  // namespace

// The shadow's one-pixel offset is not counted in the height.
int TextHeight(const std::string& text, const TextStyle& style, int width) {
  if (text.empty() || width < 1) return 0;
  std::lock_guard<std::mutex> lock(text_mutex);
  PangoLayout* layout = MakeLayout(text, style, width);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return h;
}

void DrawText(Bitmap* target, const Rect& box, const std::string& text,
              const TextStyle& style, float opacity) {
  if (target == nullptr || text.empty() || box.width < 1 || box.height < 1 ||
      opacity <= 0)
    return;
  // Above 1, the source alpha could pass 255 and the unsigned 255 - sa in Over would wrap round.
  opacity = std::min(opacity, 1.0f);
  std::lock_guard<std::mutex> lock(text_mutex);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo returns an error surface rather than null, and it still has to be destroyed.
    cairo_surface_destroy(surface);
    return;
  }
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = MakeLayout(text, style, box.width);
  pango_cairo_update_context(cr, TheContext());
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // Text taller than the box gets a negative top and loses as much above as below: 30 pixels in a
  // box of 20 start at -5.
  double top = style.middle ? (box.height - height) / 2.0 : 0.0;
  // Drawn first so that the text covers it; its strength follows the text's own alpha.
  if (style.shadow) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55 * AlphaOf(style.color) / 255.0);
    cairo_move_to(cr, 1, top + 1);
    pango_cairo_show_layout(cr, layout);
  }
  cairo_set_source_rgba(
      cr, RedOf(style.color) / 255.0, GreenOf(style.color) / 255.0,
      BlueOf(style.color) / 255.0, AlphaOf(style.color) / 255.0);
  cairo_move_to(cr, 0, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Cairo requires pending drawing to be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < box.height; ++y) {
    int ty = box.y + y;
    if (ty < 0 || ty >= target->height()) continue;
    // Cairo's ARGB32 pixels are native 32-bit words with alpha on top, the same channel order as
    // Argb but premultiplied, as Over expects. Rows are found by stride, which may exceed the
    // width's bytes.
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < box.width; ++x) {
      int tx = box.x + x;
      if (tx < 0 || tx >= target->width() || row[x] == 0) continue;
      // Opacity is applied to the finished picture, so text and shadow fade as one and the shadow
      // does not show through fading letters.
      target->Set(tx, ty, Over(target->At(tx, ty), row[x], opacity));
    }
  }
  cairo_surface_destroy(surface);
}

}  // namespace setup::kit
