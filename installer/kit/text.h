// Text of the kit's components: UTF-8 shaped and laid out (line breaks of
// the script, Chinese included) with a CJK-capable sans-serif font of the
// system, and drawn into an ARGB bitmap. Any thread; calls are serialised.
#ifndef VELK_INSTALLER_KIT_TEXT_H_
#define VELK_INSTALLER_KIT_TEXT_H_

#include <string>

#include "installer/kit/raster.h"

namespace setup::kit {

struct TextStyle {
  int pixel_size = 16;       // the font's em in pixels
  Argb color = 0xFFFFFFFFu;  // straight alpha
  bool wrap = false;         // break into lines at the box's width; else one
                             // line, cut with an ellipsis
  bool center = false;       // centred in the box's width
  bool middle = true;        // centred in the box's height; else at its top
  bool light = false;        // a light weight of the font
  bool shadow = true;        // a soft dark copy below, for text over pictures
};

// Draws `text` inside `box` of `target` (clipped to both) with its alpha
// scaled by `opacity` (0 to 1). Text that is not UTF-8 is drawn with
// replacement characters.
void DrawText(Bitmap* target, const Rect& box, const std::string& text,
              const TextStyle& style, float opacity = 1.0f);

// The height in pixels `text` takes when laid out `width` wide.
int TextHeight(const std::string& text, const TextStyle& style, int width);

// The height in pixels `text` takes when laid out `width` wide.
int TextHeight(const std::string& text, const TextStyle& style, int width);

// The family the kit asks the font system for, first choices first.
inline constexpr char kFontFamilies[] =
    "WenQuanYi Micro Hei, Noto Sans CJK SC, Droid Sans Fallback, sans-serif";

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_TEXT_H_
