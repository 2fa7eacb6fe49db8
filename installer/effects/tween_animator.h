// The value animator that drives every effect. Built zeroed; its animation
// comes with the animator's own work.
#ifndef VELK_INSTALLER_EFFECTS_TWEEN_ANIMATOR_H_
#define VELK_INSTALLER_EFFECTS_TWEEN_ANIMATOR_H_

namespace setup {

class TweenAnimator {
 public:
  TweenAnimator() = default;
  virtual ~TweenAnimator() = default;
};

}  // namespace setup

#endif  // VELK_INSTALLER_EFFECTS_TWEEN_ANIMATOR_H_
