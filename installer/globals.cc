/*
 * Holds the program's shared objects in one struct and builds and destroys them by walking a
 * single list of slots, so both orders come from one place. The first slot, window_animator,
 * stands for the whole set when either walk decides whether it has work.
 */
#include "installer/globals.h"

namespace setup {
namespace {

GlobalsObserver observer = nullptr;

// The slots in their one order, for building and for destroying.
template <typename Visit>
void ForEachSlot(Globals& g, Visit visit) {
  visit("window_animator", g.window_animator);
  visit("carousel_pictures", g.carousel_pictures);
  visit("carousel", g.carousel);
  visit("engine", g.engine);
  visit("window_texts", g.window_texts);
  visit("engine_texts", g.engine_texts);
  visit("background", g.background);
  visit("window_records", g.window_records);
  visit("engine_records", g.engine_records);
}

}  // namespace

Globals& TheGlobals() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static Globals* globals = new Globals;
  return *globals;
}

void ConstructGlobals() {
  Globals& g = TheGlobals();
  if (g.window_animator != nullptr) return;
  ForEachSlot(g, [](const char* name, auto& slot) {
    using Object =
        typename std::remove_reference_t<decltype(slot)>::element_type;
    // Replaces whatever the slot held; the observer hears of it only once the object stands.
    slot = std::make_unique<Object>();
    if (observer != nullptr) observer(name, true);
  });
}

void DestroyGlobals() {
  Globals& g = TheGlobals();
  if (g.window_animator == nullptr) return;
  ForEachSlot(g, [](const char* name, auto& slot) {
    slot.reset();
    if (observer != nullptr) observer(name, false);
  });
}

void SetGlobalsObserver(GlobalsObserver new_observer) {
  observer = new_observer;
}

}  // namespace setup
