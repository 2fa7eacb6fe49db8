// The rotating pictures of the window: built with its lists empty and its own
// animator zeroed; the rotation comes with the carousel's own work.
#ifndef VELK_INSTALLER_EFFECTS_IMAGE_CAROUSEL_H_
#define VELK_INSTALLER_EFFECTS_IMAGE_CAROUSEL_H_

#include <cstdint>
#include <vector>

#include "installer/effects/tween_animator.h"

namespace setup {

class ImageCarousel {
 public:
  ImageCarousel() = default;
  virtual ~ImageCarousel() = default;

 protected:
  std::vector<std::vector<uint8_t>> pictures_;
  TweenAnimator animator_;
};

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_IMAGE_CAROUSEL_H_
