// The program-wide objects of setup, built before the window in a fixed order
// (the background's codec loads the blur library, so that happens before the
// start-up check) and destroyed at exit in the same order.
#ifndef VELK_INSTALLER_GLOBALS_H_
#define VELK_INSTALLER_GLOBALS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/effects/blurred_background.h"
#include "installer/effects/image_carousel.h"
#include "installer/effects/tween_animator.h"
#include "installer/install_engine.h"

namespace setup {

using TextList = std::vector<std::string>;
using ByteArrayList = std::vector<std::vector<uint8_t>>;

// One object each; a slot is null before ConstructGlobals and after
// DestroyGlobals.
struct Globals {
  std::unique_ptr<TweenAnimator> window_animator;    // the window's slides
  std::unique_ptr<ByteArrayList> carousel_pictures;  // from the template
  std::unique_ptr<ImageCarousel> carousel;
  std::unique_ptr<InstallerEngine> engine;
  std::unique_ptr<TextList> window_texts;
  std::unique_ptr<TextList> engine_texts;
  std::unique_ptr<BlurredBackground> background;
  std::unique_ptr<TextList> window_records;
  std::unique_ptr<TextList> engine_records;
};

// The program's objects.
Globals& TheGlobals();

// Builds every object in order; nothing when they are built already. Called
// by the program entry before the window exists.
void ConstructGlobals();

// Destroys every object in construction order, each list with its elements;
// nothing when none is built.
void DestroyGlobals();

// Told each slot's name as it is built (true) and destroyed (false); for
// tests of the order. Null: no one is told.
using GlobalsObserver = void (*)(const char* slot, bool built);
void SetGlobalsObserver(GlobalsObserver observer);

}  // namespace setup

#endif  // VELK_INSTALLER_GLOBALS_H_
