/*
 * Keeps a process-wide table of elements, each an ARGB surface with a Graphics over it, and turns
 * requests to show or repaint into calls of the owner's paint callback. Creating or showing an
 * element just marks it as due; DeliverPendingPaints sends those paints later, while
 * RefreshElement sends one at once, and both go through SendPaint. ComposeWindowImage reads the
 * surfaces as they stand and sends no paint, so waiting paints have to be delivered first to
 * appear in the image. The table has no lock, which is why the calls belong on one thread.
 */
#include "installer/kit/drawn_elements.h"

#include <algorithm>
#include <map>
#include <vector>

#include "installer/kit/changes.h"
#include "installer/kit/journal.h"

namespace setup::kit {
namespace {

struct Elements {
  std::map<int32_t, DrawnElement> by_handle;  // creation order is handle order
  int32_t next = 1;
};

Elements& TheElements() {
  static auto* elements = new Elements;
  return *elements;
}

// The pointer stays good while other elements are added or erased, because std::map does not move
// its nodes; it ends with the element's own erase.
DrawnElement* Find(int32_t handle) {
  auto& map = TheElements().by_handle;
  auto it = map.find(handle);
  return it == map.end() ? nullptr : &it->second;
}

// The paint callback runs with nothing of the kit held: it may create,
// present or destroy elements, its own included.
void SendPaint(DrawnElement* element) {
  // Cleared before the callback, so that a ShowElement call made inside it leaves a new request
  // for the next delivery. After the callback `element` must not be read: its owner may have
  // erased it.
  element->paint_due = false;
  if (element->creation.paint == 0 || element->graphics == nullptr) return;
  auto paint = reinterpret_cast<ElementPaint>(element->creation.paint);
  // A width of at most kMaxElementSide fits the low 16 bits and leaves the height alone: 300 × 70
  // packs to 70 × 65536 + 300 = 4587820.
  intptr_t packed =
      (intptr_t{element->surface->height()} << 16) | element->surface->width();
  paint(element->handle, kPaintEvent,
        reinterpret_cast<intptr_t>(element->graphics.get()), packed);
  NoteShownChange();
}

}  // namespace

int32_t CreateDrawnElement(const DrawnElementCreation& creation) {
  const Rect& place = creation.place;
  if (place.width < 1 || place.height < 1 || place.width > kMaxElementSide ||
      place.height > kMaxElementSide)
    return 0;
  std::unique_ptr<Bitmap> surface = Bitmap::Create(place.width, place.height);
  if (surface == nullptr) return 0;
  Elements& elements = TheElements();
  // Taken once the surface exists, so a refused creation uses up no handle. The counter just goes
  // up, so erasing an element does not free its number for a later one.
  int32_t handle = elements.next++;
  DrawnElement& element = elements.by_handle[handle];
  element.handle = handle;
  element.creation = creation;
  element.visible = creation.visible;
  element.paint_due = creation.visible;
  element.surface = std::move(surface);
  // Moving the unique_ptr above did not move the bitmap, so this address holds for as long as the
  // element does.
  element.graphics = std::make_unique<Graphics>(element.surface.get());
  NoteShownChange();
  Journal::Get().Record(
      "CreateDrawnElement",
      {{"handle", handle},
       {"place", {place.x, place.y, place.width, place.height}},
       {"visible", creation.visible},
       {"values",
        {creation.flag1, creation.value1, creation.cell, creation.value2,
         creation.opacity, creation.flag2, creation.value3, creation.cursor,
         creation.hover_cursor}}});
  return handle;
}

bool DestroyDrawnElement(int32_t handle) {
  if (TheElements().by_handle.erase(handle) == 0) return false;
  NoteShownChange();
  Journal::Get().Record("DestroyDrawnElement", {{"handle", handle}});
  return true;
}

bool SetElementState(int32_t handle, int32_t value) {
  DrawnElement* element = Find(handle);
  if (element == nullptr) return false;
  element->state = value;
  Journal::Get().Record("SetElementState",
                        {{"handle", handle}, {"value", value}});
  return true;
}

// Paints whether or not a paint is due, and uses up a waiting request: the next delivery does not
// paint the element again for it.
bool RefreshElement(int32_t handle) {
  DrawnElement* element = Find(handle);
  if (element == nullptr || !element->visible) return false;
  SendPaint(element);
  return true;
}

bool PresentElement(int32_t handle) {
  DrawnElement* element = Find(handle);
  if (element == nullptr) return false;
  ++element->presented;
  NoteShownChange();
  Journal::Get().Record("PresentElement", {{"handle", handle}});
  return true;
}

bool ShowElement(int32_t handle) {
  DrawnElement* element = Find(handle);
  if (element == nullptr) return false;
  element->visible = true;
  element->paint_due = true;
  NoteShownChange();
  Journal::Get().Record("ShowElement", {{"handle", handle}});
  return true;
}

bool HideElement(int32_t handle) {
  DrawnElement* element = Find(handle);
  if (element == nullptr) return false;
  element->visible = false;
  // DeliverPendingPaints checks this flag alone before each send, so clearing it also stops the
  // paint of an element that an earlier callback of the same round has hidden.
  element->paint_due = false;
  NoteShownChange();
  Journal::Get().Record("HideElement", {{"handle", handle}});
  return true;
}

const DrawnElement* FindDrawnElement(int32_t handle) { return Find(handle); }

size_t DeliverPendingPaints(velk::platform::WindowHandle window) {
  // Handles are gathered first because a callback may add or erase elements, which could
  // invalidate the iterator of a loop over the map. Elements that become due during the sending
  // wait for the next call, unless they are already in this list.
  std::vector<int32_t> due;
  for (const auto& [handle, element] : TheElements().by_handle) {
    if (element.creation.parent == window && element.visible &&
        element.paint_due)
      due.push_back(handle);
  }
  size_t sent = 0;
  for (int32_t handle : due) {
    DrawnElement* element = Find(handle);  // an earlier paint may have gone
    if (element == nullptr || !element->paint_due) continue;
    SendPaint(element);
    ++sent;
  }
  return sent;
}

std::unique_ptr<Bitmap> ComposeWindowImage(velk::platform::WindowHandle window,
                                           int width, int height) {
  std::unique_ptr<Bitmap> image = Bitmap::Create(width, height);
  if (image == nullptr) return nullptr;
  Graphics graphics(image.get());
  for (const auto& [handle, element] : TheElements().by_handle) {
    if (element.creation.parent != window || !element.visible) continue;
    const Bitmap& surface = *element.surface;
    std::optional<float> alpha;
    // From 255 up the alpha stays unset; below 0 counts as 0. An opacity of 128 gives 128 / 255,
    // about 0.502.
    if (element.creation.opacity < 255)
      alpha =
          static_cast<float>(std::max(element.creation.opacity, 0)) / 255.0f;
    graphics.DrawImage(surface,
                       {element.creation.place.x, element.creation.place.y,
                        surface.width(), surface.height()},
                       {0, 0, surface.width(), surface.height()}, alpha);
  }
  return image;
}

bool SnapshotWindow(velk::platform::WindowHandle window, int width, int height,
                    const std::string& name) {
  std::unique_ptr<Bitmap> image = ComposeWindowImage(window, width, height);
  return image != nullptr && Snapshot(*image, name);
}

}  // namespace setup::kit
