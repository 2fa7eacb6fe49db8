// The blurred background picture of the window. Its members are built in
// order: the three height pairs zeroed, the codec (which writes out and loads
// the blur library), then its animator; the drawing comes with the
// background's own work.
#ifndef VELK_INSTALLER_EFFECTS_BLURRED_BACKGROUND_H_
#define VELK_INSTALLER_EFFECTS_BLURRED_BACKGROUND_H_

#include <cstdint>

#include "installer/effects/image_codec.h"
#include "installer/effects/tween_animator.h"

namespace setup {

class BlurredBackground {
 public:
  BlurredBackground() = default;
  virtual ~BlurredBackground() = default;

  const ImageCodec& codec() const { return codec_; }

 private:
  struct HeightPair {
    int32_t from = 0, to = 0;
  };
  HeightPair heights_[3];
  ImageCodec codec_;
  TweenAnimator animator_;
};

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_BLURRED_BACKGROUND_H_
