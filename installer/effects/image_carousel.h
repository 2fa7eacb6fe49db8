// The rotating pictures of the install page: one custom-drawn element of the
// kit showing the template's pictures, cross-fading from one randomly chosen
// picture to another without pause while the installation runs. Picture
// indexes are 1-based. Window thread only.
#ifndef VELK_INSTALLER_EFFECTS_IMAGE_CAROUSEL_H_
#define VELK_INSTALLER_EFFECTS_IMAGE_CAROUSEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "installer/effects/tween_animator.h"
#include "installer/kit/raster.h"
#include "installer/method_thunk.h"
#include "platform/message_window.h"

namespace setup {

// Where a picture of `width` × `height` is drawn in a surface of
// `surface_width` × `surface_height`: as large as fits with its shape kept,
// centred; the whole surface for a picture of no size.
kit::Rect FitPicture(int width, int height, int surface_width,
                     int surface_height);

class ImageCarousel : public Bindable {
 public:
  ImageCarousel() = default;
  ImageCarousel(const ImageCarousel&) = delete;
  ImageCarousel& operator=(const ImageCarousel&) = delete;
  // Destroys its element too: the kit must not paint through a freed
  // binding.
  ~ImageCarousel() override;

  std::span<const Operation> Operations() const override;

  // Copies `pictures`, shows picture 1, decodes them all (one that does not
  // decode is drawn as nothing) and creates the element at the place given.
  // Gives the element's handle, 0 when the kit made none.
  int32_t LoadImages(velk::platform::WindowHandle parent, int32_t left,
                     int32_t top, int32_t width, int32_t height,
                     const std::vector<std::vector<uint8_t>>& pictures,
                     bool visible = true, int32_t opacity = 255);

  // Starts the endless rotation over pictures `first` to `last` (default 1
  // and the picture count): each fade is 60 steps of 30 ms. Nothing with
  // exactly one picture. Needs a shown window.
  void Start(std::optional<int32_t> first = std::nullopt,
             std::optional<int32_t> last = std::nullopt);
  // Stops the fade; the picture shown stays.
  void Stop(int32_t ignored = 0);

  // Gives the picture count, decoding each into a bitmap and its size (none
  // and 0 × 0 for one that does not decode).
  int32_t DecodeImages();
  // Draws the current picture fitted into the surface, its shape kept and
  // centred (FitPicture), at `transparency` over what the surface holds,
  // what it leaves of the surface black at the same transparency; then lets
  // pending messages run. Nothing before the first paint.
  void Draw(int32_t transparency = 0);
  int32_t GetControlHandle() const { return element_; }

  // The kit's paint callback: event 113 keeps the surface and draws.
  void OnPaint(intptr_t element, intptr_t event, intptr_t graphics,
               intptr_t packed_size);
  // The fade's step callback.
  void OnFadeStep(double value);
  // Chooses another picture of the range and starts its fade; also the
  // fade's done callback. A range whose only index is the current one keeps
  // the picture and starts no fade.
  void ShowNextImage();

  int32_t currentIndex() const { return currentIndex_; }
  const TweenAnimator& tween() const { return tween_; }
  int32_t surface_width() const { return surface_width_; }
  int32_t surface_height() const { return surface_height_; }

 private:
  const kit::Bitmap* CurrentBitmap() const;
  bool MakeBindings();

  int32_t element_ = 0;
  int32_t surface_width_ = 0;
  int32_t surface_height_ = 0;
  kit::Graphics* graphics_ = nullptr;  // the element's, from the last paint
  int32_t kit_cell_ = 0;
  std::vector<std::unique_ptr<kit::Bitmap>> bitmaps_;
  TweenAnimator tween_;
  int32_t first_index_ = 0;
  int32_t last_index_ = 0;
  std::vector<std::vector<uint8_t>> pictures_;
  std::vector<int32_t> widths_;
  std::vector<int32_t> heights_;
  int32_t currentIndex_ = 0;
  std::unique_ptr<MethodThunk> paint_binding_;
  std::unique_ptr<MethodThunk> fade_step_binding_;
  std::unique_ptr<MethodThunk> fade_done_binding_;
};

// low + (a number from the time-stamp counter mod (high - low + 1)), all
// unsigned: a range wider than 32768 yields at most low + 32767. A high of 0
// counts as 2147483647.
int32_t RandomInRange(int32_t low, int32_t high);

// Where RandomInRange reads its counter; null: the processor's time-stamp
// counter. For tests.
using CounterSource = uint32_t (*)();
void SetRandomCounterSource(CounterSource source);

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_IMAGE_CAROUSEL_H_
