// The window's background: one custom-drawn element of the kit showing the
// template's background picture, shifted by a source offset, inside a
// four-sided shape whose right edge springs to a new height. On request the
// picture becomes a blurred, darkened copy of itself that fades in. Its
// members are built in order: the three height pairs zeroed, the codec
// (which writes out and loads the blur library), then its animator. Window
// thread only.
#ifndef VELK_INSTALLER_EFFECTS_BLURRED_BACKGROUND_H_
#define VELK_INSTALLER_EFFECTS_BLURRED_BACKGROUND_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "installer/effects/image_codec.h"
#include "installer/effects/tween_animator.h"
#include "installer/kit/raster.h"
#include "installer/method_thunk.h"
#include "platform/message_window.h"

namespace setup {

// (left height, right height) of the shape.
using HeightPair = std::array<int32_t, 2>;

// What the background darkens its blurred picture with: black at alpha 125.
inline constexpr kit::Argb kDarkening = 0x7D000000u;

class BlurredBackground : public Bindable {
 public:
  BlurredBackground() = default;
  // With a codec built from `images` (tests give others).
  explicit BlurredBackground(const BlurImages& images) : codec_(images) {}
  BlurredBackground(const BlurredBackground&) = delete;
  BlurredBackground& operator=(const BlurredBackground&) = delete;
  // Destroys its element too: the kit must not paint through a freed
  // binding.
  ~BlurredBackground() override;

  std::span<const Operation> Operations() const override;

  // Keeps the picture, the offsets and the heights, decodes the picture
  // into the canvas shifted so that picture point (source_x, source_y) is
  // at (0, 0), creates the element and sets its state value to 1. Gives the
  // element's handle, 0 when the kit made none.
  int32_t Create(velk::platform::WindowHandle parent, int32_t left, int32_t top,
                 int32_t width, int32_t height, const ByteArray& picture,
                 int32_t source_x, int32_t source_y, const HeightPair& heights,
                 bool visible = true, int32_t opacity = 255);

  // Blurs and darkens the canvas, then fades it in over the surface: 30
  // steps of 10 ms from transparency 100 to 0; `done` is called after the
  // last. Gives what the animator's Start gives; while the animator runs it
  // is refused before anything changes, and `done` never comes.
  bool StartTransition(TweenCallback done);
  // Springs the right height from its current value to `heights`' second
  // one over 40 steps of 10 ms (the left height stays as created); `done`
  // after the last. Refused, with nothing changed, while the animator runs.
  bool Redraw(const HeightPair& heights, TweenCallback done);
  int32_t GetControlHandle() const { return element_; }

  // Blurs the picture (radius 40; a blurred result replaces it), draws it
  // into the canvas shifted and darkens the surface's area of the canvas.
  // Without the blur the sharp canvas is darkened alone.
  void RenderBlurredCanvas();
  // The canvas from the picture, shifted by the offsets; none when the
  // picture does not decode.
  void DecodeCanvas();
  // Clears the surface and fills the shape (0, 0), (W - 1, 0), (W - 1,
  // right), (0, left) with the canvas, nothing outside it. Nothing before
  // the first paint.
  void DrawShape();

  // The kit's paint callback: event 113 keeps the surface and draws the
  // shape.
  void OnPaint(intptr_t element, intptr_t event, intptr_t graphics,
               intptr_t packed_size);
  void OnShapeStep(double value);
  void OnFadeStep(double value);

  const ImageCodec& codec() const { return codec_; }
  const TweenAnimator& tween() const { return tween_; }
  const HeightPair& heights() const { return heights_; }
  const ByteArray& sourceBytes() const { return sourceBytes_; }
  const kit::Bitmap* canvas() const { return canvas_.get(); }

 private:
  bool MakeBindings();
  // Draws `image` into the canvas so that its point (offset x, y) lands on
  // (0, 0); the part of the canvas the shifted image does not reach keeps
  // what it held.
  void DrawShifted(const kit::Bitmap& image);

  int32_t element_ = 0;
  int32_t surface_width_ = 0;
  int32_t surface_height_ = 0;
  kit::Graphics* graphics_ = nullptr;  // the element's, from the last paint
  int32_t kit_cell_ = 0;
  HeightPair heights_{};
  HeightPair previous_heights_{};
  HeightPair target_heights_{};
  ByteArray sourceBytes_;
  int32_t sourceOffsetX = 0;
  int32_t sourceOffsetY = 0;
  ImageCodec codec_;
  std::unique_ptr<kit::Bitmap> canvas_;
  TweenAnimator tween_;
  std::unique_ptr<MethodThunk> paint_binding_;
  std::unique_ptr<MethodThunk> shape_step_binding_;
  std::unique_ptr<MethodThunk> fade_step_binding_;
};

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_BLURRED_BACKGROUND_H_
