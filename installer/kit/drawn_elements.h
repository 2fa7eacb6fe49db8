// Custom-drawn elements of the kit: a place in a window and an ARGB surface
// that the element's owner paints when the kit sends it the paint event.
// The window image composes the shown elements, so a test reads what the
// screen would have held. Window thread only.
#ifndef VELK_INSTALLER_KIT_DRAWN_ELEMENTS_H_
#define VELK_INSTALLER_KIT_DRAWN_ELEMENTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "installer/kit/raster.h"
#include "platform/message_window.h"

namespace setup::kit {

// The paint callback as the kit calls it: the element, the event code, the
// address of the kit::Graphics of the element's surface, and the surface's
// size packed as height × 65536 + width. Its result is not used.
using ElementPaint = intptr_t (*)(intptr_t element, intptr_t event,
                                  intptr_t graphics, intptr_t packed_size);

inline constexpr intptr_t kPaintEvent = 113;
// The packed size holds 16 bits of each side.
inline constexpr int kMaxElementSide = 65535;

// What an element is created with. The values after `paint` are kept as
// given; beyond `visible` and `opacity` the kit gives them no meaning here.
struct DrawnElementCreation {
  velk::platform::WindowHandle parent = 0;
  Rect place;
  uintptr_t paint = 0;  // an ElementPaint; 0: the element is never painted
  bool visible = true;
  bool flag1 = false;
  int32_t value1 = 0;
  int32_t cell = 0;
  int32_t value2 = 1000;
  int32_t opacity = 255;  // 0 to 255, applied when the window is composed
  bool flag2 = false;
  int32_t value3 = 1;
  uintptr_t cursor = 0, hover_cursor = 0;
};

struct DrawnElement {
  int32_t handle = 0;
  DrawnElementCreation creation;
  bool visible = false;
  int32_t state = 0;
  int presented = 0;       // how often its owner put the surface on screen
  bool paint_due = false;  // a paint waits for the window's next pump
  std::unique_ptr<Bitmap> surface;
  std::unique_ptr<Graphics> graphics;  // draws on `surface`
};

// Creates the element with a transparent surface of its size; a shown one
// is painted at its window's next pending-message step. Answers its handle
// (from 1 on), 0 for a side below 1 or above kMaxElementSide.
int32_t CreateDrawnElement(const DrawnElementCreation& creation);

// False when there is no such element (for all below).
bool DestroyDrawnElement(int32_t handle);
bool SetElementState(int32_t handle, int32_t value);

// The kit's repaint: sends the paint event now to a shown element. False for
// a hidden one, too.
bool RefreshElement(int32_t handle);
// What an owner calls once it has drawn: the surface goes on screen as it is
// (counted and journalled). No paint event: the owner is drawing already.
bool PresentElement(int32_t handle);

// Show also asks for a paint at the next pending-message step.
bool ShowElement(int32_t handle);
bool HideElement(int32_t handle);

// Null when there is no such element.
const DrawnElement* FindDrawnElement(int32_t handle);

// Sends the paint event to the shown elements of `window` that wait for
// one; answers how many. The window thread's pending step calls it.
size_t DeliverPendingPaints(velk::platform::WindowHandle window);

// The shown elements of `window` over a transparent `width` × `height`
// image, in creation order, each at its place with its opacity; none for an
// empty size.
std::unique_ptr<Bitmap> ComposeWindowImage(velk::platform::WindowHandle window,
                                           int width, int height);

// A PNG snapshot of ComposeWindowImage named `name` (see Snapshot).
bool SnapshotWindow(velk::platform::WindowHandle window, int width, int height,
                    const std::string& name);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_DRAWN_ELEMENTS_H_
