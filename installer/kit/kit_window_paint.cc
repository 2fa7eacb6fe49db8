// The kit window's image and its input: which components show, where, how
// each kind is drawn, and what a press, a release or a key does to them.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "installer/kit/changes.h"
#include "installer/kit/desktop.h"
#include "installer/kit/drawn_elements.h"
#include "installer/kit/kit_window.h"
#include "installer/kit/text.h"
#include "installer/kit/window_thread.h"

namespace setup::kit {
namespace {

// Turns the component tree into the window's picture, and presses, wheel turns and keys into
// events for the program. ShownComponents settles what shows, at which window coordinates and how
// opaque, in the tree's order; Paint draws that list forwards and ComponentAt searches it
// backwards, so what is drawn last is hit first. DesktopStep joins the two: it hands waiting input
// to OnPointer, OnWheel or OnKey, then repaints if the change counter has moved. Focus is one
// component name plus one row number, which painting reads and the input methods move.
constexpr char kLabel[] = "label";
constexpr char kCheckBox[] = "check box";
constexpr char kPictureButton[] = "picture button";
constexpr char kListBox[] = "super list box";
constexpr char kProgressBar[] = "progress bar";
constexpr char kTabBox[] = "tab box";
constexpr char kPanel[] = "panel";  // a dialog's ground

// Painting, ShowRow and the press handling all divide a list by this height, and the header takes
// one such row too, so a click lands on the row that was drawn there.
constexpr int kListRowHeight = 24;
constexpr int kTickSide = 14;
constexpr int kDotSide = 10;  // a tab box's page dot
constexpr int kDotStep = 16;
constexpr Argb kWhite = 0xFFFFFFFFu;
constexpr Argb kAccent = 0xFF3C9BE6u;

// Scales the alpha the color already has and keeps its red, green and blue: 0x50FFFFFF at opacity
// 0.5 goes from alpha 80 to 40, giving 0x28FFFFFF. The clamp keeps the result within the one byte
// that the shift puts on top.
Argb WithAlpha(Argb color, float opacity) {
  return (color & 0x00FFFFFFu) |
         (static_cast<Argb>(std::clamp(AlphaOf(color) * opacity, 0.0f, 255.0f))
          << 24);
}

void Fill(Bitmap* image, const Rect& box, Argb color, float opacity) {
  Graphics(image).FillRectangle(Brush::Solid(WithAlpha(color, opacity)), box);
}

// The frame lies within the box, one pixel thick, hence the - 1 for its last row and column.
void Outline(Bitmap* image, const Rect& box, Argb color, float opacity) {
  Fill(image, {box.x, box.y, box.width, 1}, color, opacity);
  Fill(image, {box.x, box.y + box.height - 1, box.width, 1}, color, opacity);
  Fill(image, {box.x, box.y, 1, box.height}, color, opacity);
  Fill(image, {box.x + box.width - 1, box.y, 1, box.height}, color, opacity);
}

// Draws the circle as a polygon of 32 edges; each edge ends at the angle where the next begins, so
// the path closes on itself.
void Disc(Bitmap* image, int cx, int cy, int radius, Argb color,
          float opacity) {
  Path path(kFillWinding);
  constexpr int kSides = 32;
  for (int i = 0; i < kSides; ++i) {
    double a = 2 * M_PI * i / kSides, b = 2 * M_PI * (i + 1) / kSides;
    path.AddLine(static_cast<float>(cx + radius * std::cos(a)),
                 static_cast<float>(cy + radius * std::sin(a)),
                 static_cast<float>(cx + radius * std::cos(b)),
                 static_cast<float>(cy + radius * std::sin(b)));
  }
  Graphics(image).FillPath(Brush::Solid(WithAlpha(color, opacity)), path);
}

// A label's font: one line at about half its height, or, for a box of
// several lines, wrapped text at a reading size from its top.
TextStyle LabelStyle(const Rect& box) {
  TextStyle style;
  // A box 40 high gets 20-pixel text and one 60 high is held at 26; from 80 up the text wraps at
  // 15 instead.
  if (box.height >= 80) {
    style.pixel_size = 15;
    style.wrap = true;
    style.middle = false;
  } else {
    style.pixel_size = std::clamp(box.height / 2, 12, 26);
  }
  return style;
}

// `otherwise` stands in only for a missing property. One that is present but holds no number reads
// as 0, as strtoll gives, so an empty "transparency" hides its component.
int64_t NumberOf(const Component& c, const char* key, int64_t otherwise) {
  auto it = c.properties.find(key);
  return it == c.properties.end()
             ? otherwise
             : std::strtoll(it->second.c_str(), nullptr, 10);
}

std::string TextOf(const Component& c, const char* key) {
  auto it = c.properties.find(key);
  return it == c.properties.end() ? std::string() : it->second;
}

// The right and bottom edges are outside: a box at x 10 with width 150 covers 10 to 159, and an
// empty box holds no point.
bool Inside(const Rect& box, int x, int y) {
  return x >= box.x && y >= box.y && x < box.x + box.width &&
         y < box.y + box.height;
}

// The dot of page `page` (from 1) of a tab box with `count` pages.
Rect PageDot(const Rect& box, int count, int page) {
  // Counts back from the right edge: in a box at x 10, 200 wide, with two pages, the dots start at
  // 178 and 194. Paint and the hit tests both use this, so a dot is pressed where it is seen.
  return {box.x + box.width - (count - page + 1) * kDotStep, box.y + 3,
          kDotSide, kDotSide};
}

}  // namespace

// A child takes a page of its tab-box parent in creation order unless the
// program placed it on a page of that very tab box.
bool KitWindow::TakesInferredPage(const Component& c) const {
  // The entry holds a tab box's name and a page. A child placed on a page of some outer tab box
  // still takes a page of its own parent, and both conditions then apply to it.
  auto owner = page_of_.find(c.name);
  return owner == page_of_.end() || owner->second.first != c.parent;
}

// Children the program placed on this tab box itself add nothing, so a tab box paged only that way
// counts 0 and gets no dots.
int KitWindow::TabPageCount(const std::string& tab_box) const {
  int count = 0;
  for (const Component* c : tree_.InOrder()) {
    if (c->parent == tab_box && TakesInferredPage(*c)) ++count;
  }
  return count;
}

// Gives the page from 1, or 0 when no inferred page limits the component. The match is by address,
// so the argument must be the tree's own object and not a copy.
int KitWindow::InferredPage(const Component& component) const {
  const Component* parent = tree_.Find(component.parent);
  if (parent == nullptr || parent->kind != kTabBox ||
      !TakesInferredPage(component))
    return 0;
  int page = 0;
  for (const Component* c : tree_.InOrder()) {
    if (c->parent != component.parent || !TakesInferredPage(*c)) continue;
    ++page;
    if (c == &component) return page;
  }
  return 0;
}

// Applies the same tests to the component and to each ancestor, so hiding a parent hides
// everything below it.
bool KitWindow::IsShown(const Component& component) const {
  for (const Component* c = &component; c != nullptr;
       c = c->parent.empty() ? nullptr : tree_.Find(c->parent)) {
    if (c->kind == "timer" || c->kind == "window skin") return false;
    auto owner = page_of_.find(c->name);
    // Page 0 ties the component to no page: it stays whichever page is chosen.
    if (owner != page_of_.end() && owner->second.second != 0 &&
        Page(owner->second.first) != owner->second.second)
      return false;
    // A tab box whose page was never chosen counts as being on its first page, so its first child
    // shows from the start.
    if (int page = InferredPage(*c);
        page != 0 && std::max(Page(c->parent), 1) != page)
      return false;
    // A parent name the tree no longer knows hides the child, since it has no place to be measured
    // from.
    if (!c->parent.empty() && tree_.Find(c->parent) == nullptr) return false;
  }
  return true;
}

// Adds up the offsets along the parent chain: a child at (0, 0) in a box at (0, 50) in a box at
// (10, 10) lands at (10, 60). Opacities multiply the same way, so 128 under a parent of 128 gives
// about a quarter. The entries point into the tree and are good only while it keeps those
// components.
std::vector<KitWindow::Shown> KitWindow::ShownComponents() const {
  std::vector<Shown> shown;
  for (const Component* c : tree_.InOrder()) {
    if (!IsShown(*c)) continue;
    Rect box = c->place;
    float opacity = 1.0f;
    for (const Component* at = c; at != nullptr;
         at = at->parent.empty() ? nullptr : tree_.Find(at->parent)) {
      // The "left" and "top" properties win over the place given at creation; width and height
      // come from the place alone.
      int x = static_cast<int>(NumberOf(*at, "left", at->place.x));
      int y = static_cast<int>(NumberOf(*at, "top", at->place.y));
      if (at == c) {
        box.x = x;
        box.y = y;
      } else {
        box.x += x;
        box.y += y;
      }
      // Values above 255 show as opaque.
      opacity *= static_cast<float>(std::clamp<int64_t>(
                     NumberOf(*at, "transparency", 255), 0, 255)) /
                 255.0f;
    }
    shown.push_back({c, box, opacity});
  }
  return shown;
}

// A kind with no branch here, such as a tab box, draws nothing of its own but can still get the
// focus outline at the end.
void KitWindow::PaintComponent(const Shown& shown, Bitmap* image) const {
  const Component& c = *shown.component;
  const Rect& box = shown.box;
  float opacity = shown.opacity;
  if (opacity <= 0) return;
  std::string caption = TextOf(c, "text");
  if (c.kind == kPanel) {
    Fill(image, box, 0xFF2B2F36u, opacity);
  } else if (c.kind == kLabel) {
    TextStyle style = LabelStyle(box);
    // A framed label is a dialog's button (frame 1) or a text field (frame
    // 2: its text from the left, a caret at its end while it has the
    // keyboard).
    if (int64_t frame = NumberOf(c, "frame", 0); frame != 0) {
      Fill(image, box, focus_ == c.name ? 0x60FFFFFFu : 0x30FFFFFFu, opacity);
      Outline(image, box, 0x90FFFFFFu, opacity);
      style.center = frame != 2;
      style.pixel_size = std::min(style.pixel_size, 15);
      if (frame == 2) {
        if (focus_ == c.name) caption += "|";
        DrawText(image, {box.x + 6, box.y, box.width - 12, box.height}, caption,
                 style, opacity);
        // Leaves before the focus outline below: a text field shows focus by its brighter ground
        // and the caret. A frame 1 label goes on and gets the outline as well.
        return;
      }
    }
    DrawText(image, box, caption, style, opacity);
  } else if (c.kind == kCheckBox) {
    // Centers the tick square in the height: a box 40 high puts it 13 pixels down.
    Rect tick = {box.x + 2, box.y + (box.height - kTickSide) / 2, kTickSide,
                 kTickSide};
    Fill(image, tick, 0x50000000u, opacity);
    Outline(image, tick, kWhite, opacity);
    if (NumberOf(c, "checked", 0) != 0)
      Fill(image, {tick.x + 3, tick.y + 3, kTickSide - 6, kTickSide - 6},
           kWhite, opacity);
    TextStyle style;
    style.pixel_size = std::clamp(box.height * 2 / 3, 12, 18);
    DrawText(
        image,
        {tick.x + kTickSide + 8, box.y, box.width - kTickSide - 10, box.height},
        caption, style, opacity);
  } else if (c.kind == kPictureButton) {
    int radius = std::min(box.width, box.height) / 2;
    // Only the lowest bit counts here, so a value of 2 draws the button as off, whereas a check
    // box takes any value but 0 as checked.
    bool on = (NumberOf(c, "checked", 0) & 1) != 0;
    // Property 11 at 0: nothing to play, the button shows dimmed.
    float shade = NumberOf(c, "11", 1) == 0 ? 0.35f : 1.0f;
    Disc(image, box.x + radius, box.y + radius, radius,
         on ? kWhite : 0x70FFFFFFu, opacity * shade);
    TextStyle style;
    style.pixel_size = radius;
    style.center = true;
    style.shadow = false;
    style.color = 0xFF202020u;
    std::string glyph = TextOf(c, "glyph");
    if (glyph.empty()) glyph = on ? "\u266B" : "\u266A";
    DrawText(image, box, glyph, style, opacity * shade);
  } else if (c.kind == kProgressBar) {
    Fill(image, box, 0x50FFFFFFu, opacity);
    int64_t maximum = NumberOf(c, "maximum", 100);
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. A
    // position of 25 of 100 then fills 50 pixels of a bar 200 wide, and a maximum of 0 skips the
    // division.
    int64_t position = std::clamp<int64_t>(NumberOf(c, "position", 0), 0,
                                           std::max<int64_t>(maximum, 0));
    if (maximum > 0)
      Fill(image,
           {box.x, box.y, static_cast<int>(box.width * position / maximum),
            box.height},
           kAccent, opacity);
  } else if (c.kind == kListBox) {
    Fill(image, box, 0x46000000u, opacity);
    const std::vector<ListColumn>& columns = Columns(c.name);
    TextStyle style;
    style.pixel_size = 14;
    int rows = RowCount(c.name);
    int scroll = Scroll(c.name);
    // Row 0 is the header and data rows count from 1.
    for (int row = 0; row <= rows; ++row) {
      // `scroll` is the number of data rows passed over. At 3, row 4 is drawn right under the
      // header, which itself stays put.
      if (row != 0 && row <= scroll) continue;
      int y = box.y + (row == 0 ? 0 : row - scroll) * kListRowHeight;
      // Only whole rows are drawn: a box 100 high holds the header and three rows.
      if (y + kListRowHeight > box.y + box.height) break;
      if (row == 0) {
        Fill(image, {box.x, y, box.width, kListRowHeight}, 0x30FFFFFFu,
             opacity);
      } else if (focus_ == c.name && focus_row_ == row) {
        Fill(image, {box.x, y, box.width, kListRowHeight}, 0x28FFFFFFu,
             opacity);
      }
      int x = box.x;
      for (size_t col = 0; col < columns.size(); ++col) {
        // Cuts the column at the list's right edge; nothing is left for a column that starts
        // beyond it.
        int width = std::min(columns[col].width, box.x + box.width - x);
        if (width <= 0) continue;
        Rect cell = {x + 4, y, width - 8, kListRowHeight};
        if (row == 0) {
          DrawText(image, cell, columns[col].header, style, opacity);
        } else if (col == 0 && columns[0].header.empty()) {
          // A first column without a header is the tick column: it shows the row's tick in place
          // of cell text.
          Rect tick = {x + (width - kTickSide) / 2,
                       y + (kListRowHeight - kTickSide) / 2, kTickSide,
                       kTickSide};
          Outline(image, tick, kWhite, opacity);
          if (Tick(c.name, row))
            Fill(image, {tick.x + 3, tick.y + 3, kTickSide - 6, kTickSide - 6},
                 kWhite, opacity);
        } else {
          DrawText(image, cell, Cell(c.name, row, static_cast<int>(col) + 1),
                   style, opacity);
        }
        x += columns[col].width;
      }
    }
  }
  // A list marks its focused row instead of its frame.
  if (focus_ == c.name && c.kind != kListBox)
    Outline(image, box, 0xA0FFFFFFu, opacity);
}

// Clamps on reading, so a stored value left over from a longer list still leaves the last row in
// view. Ten rows allow 0 to 9, an empty list only 0.
int KitWindow::Scroll(const std::string& list) const {
  return static_cast<int>(std::clamp<int64_t>(Number(list, "scroll"), 0,
                                              std::max(RowCount(list) - 1, 0)));
}

// Scrolls the list so that `row` is among its shown rows.
void KitWindow::ShowRow(const std::string& list, int row, int box_height) {
  // The header uses up one row of the height. With a box 100 high, three rows fit: from scroll 0,
  // row 5 sets scroll 2 and shows rows 3 to 5; going back to row 2 then sets scroll 1, with that
  // row on top.
  int fits = std::max(box_height / kListRowHeight - 1, 1);
  int scroll = Scroll(list);
  if (row <= scroll) {
    SetNumber(list, "scroll", row - 1);
  } else if (row > scroll + fits) {
    SetNumber(list, "scroll", row - fits);
  }
}

// The box is in window coordinates. A component that exists but is not shown gives nullopt, just
// like an unknown name.
std::optional<Rect> KitWindow::ComponentBox(
    const std::string& component) const {
  for (const Shown& shown : ShownComponents()) {
    if (shown.component->name == component) return shown.box;
  }
  return std::nullopt;
}

std::unique_ptr<Bitmap> KitWindow::Paint() const {
  std::unique_ptr<Bitmap> image =
      window_ != 0 ? ComposeWindowImage(window_, place_.width, place_.height)
                   : Bitmap::Create(place_.width, place_.height);
  if (image == nullptr) return nullptr;
  std::vector<Shown> shown = ShownComponents();
  for (const Shown& s : shown) PaintComponent(s, image.get());
  // A tab box's own pages: a dot each to choose, over what the pages hold,
  // as tab headers stand over their pages.
  for (const Shown& s : shown) {
    int count =
        s.component->kind == kTabBox ? TabPageCount(s.component->name) : 0;
    // With fewer than two pages there is nothing to choose, so no dots are drawn.
    if (count < 2 || s.opacity <= 0) continue;
    int page = std::max(Page(s.component->name), 1);
    for (int i = 1; i <= count; ++i) {
      Rect dot = PageDot(s.box, count, i);
      // PageDot gives a corner while Disc wants the center, hence the half side added both ways.
      Disc(image.get(), dot.x + kDotSide / 2, dot.y + kDotSide / 2,
           kDotSide / 2, i == page ? kWhite : 0x80FFFFFFu, s.opacity);
    }
  }
  return image;
}

// A tab box is hit only at its dots. Panels and progress bars are passed over, so a press on them
// reaches a label, button or list drawn beneath.
std::optional<std::string> KitWindow::ComponentAt(int x, int y) const {
  std::vector<Shown> shown = ShownComponents();
  // The page dots lie over everything else.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it->opacity <= 0 || it->component->kind != kTabBox) continue;
    int count = TabPageCount(it->component->name);
    for (int i = 1; i <= count && count > 1; ++i) {
      if (Inside(PageDot(it->box, count, i), x, y)) return it->component->name;
    }
  }
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    const std::string& kind = it->component->kind;
    if (it->opacity <= 0 || !Inside(it->box, x, y)) continue;
    if (kind == kLabel || kind == kCheckBox || kind == kPictureButton ||
        kind == kListBox)
      return it->component->name;
  }
  return std::nullopt;
}

void KitWindow::Deliver(const std::string& component, int event, intptr_t a,
                        intptr_t b) {
  if (sink_) sink_(component, event, a, b);
}

void KitWindow::OnPointer(bool press, int x, int y) {
  // A disabled window takes no input, as page 1 never does.
  if (!enabled_) {
    // Forgets the press, so a release that comes once the window is enabled again does not
    // complete it.
    pressed_.clear();
    return;
  }
  std::optional<std::string> hit = ComponentAt(x, y);
  if (!press) {
    // The name is taken out before the event goes out, so a handler that brings in more input
    // finds no press pending. The release counts only over the component that was pressed.
    std::string pressed = std::move(pressed_);
    pressed_.clear();
    if (!pressed.empty() && hit == pressed) Deliver(pressed, 4);
    return;
  }
  if (!hit) return;
  const Component* c = tree_.Find(*hit);
  std::vector<Shown> shown = ShownComponents();
  auto at = std::find_if(shown.begin(), shown.end(),
                         [c](const Shown& s) { return s.component == c; });
  if (c == nullptr || at == shown.end()) return;
  // Set before any event is sent, so a handler already finds the focus on the pressed component. A
  // press that hits nothing returned earlier and leaves the focus where it was.
  focus_ = c->name;
  if (c->kind == kLabel) {
    pressed_ = c->name;
    Deliver(c->name, 5);
  } else if (c->kind == kCheckBox) {
    SetNumber(c->name, "checked", Number(c->name, "checked") != 0 ? 0 : 1);
  } else if (c->kind == kPictureButton) {
    Deliver(c->name, 0);
  } else if (c->kind == kListBox) {
    int row = (y - at->box.y) / kListRowHeight;
    // The header does not scroll, so only data rows are shifted: a press 30 pixels down is screen
    // row 1, which at scroll 3 means row 4.
    if (row > 0) row += Scroll(c->name);
    // Columns are reported from 1; 0 stays when the press is to the right of the last one.
    int column = 0, left = at->box.x;
    const std::vector<ListColumn>& columns = Columns(c->name);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].width > 0 && x >= left && x < left + columns[i].width)
        column = static_cast<int>(i) + 1;
      left += columns[i].width;
    }
    // A press below the last row sends no event, though the list has taken the focus by now.
    if (row > RowCount(c->name)) return;
    // A header press is delivered as row 0 but leaves the focused row alone.
    if (row > 0) focus_row_ = row;
    Deliver(c->name, 0, row, column);
  } else if (c->kind == kTabBox) {
    int count = TabPageCount(c->name);
    for (int i = 1; i <= count; ++i) {
      if (Inside(PageDot(at->box, count, i), x, y)) SwitchPage(c->name, i);
    }
  }
}

// Does from the keyboard what the pointer does with a component. A label gets event 5 and then 4
// at once, as if pressed and released in place.
void KitWindow::Activate(const std::string& component) {
  const Component* c = tree_.Find(component);
  if (c == nullptr) return;
  if (c->kind == kLabel) {
    Deliver(component, 5);
    Deliver(component, 4);
  } else if (c->kind == kCheckBox) {
    SetNumber(component, "checked", Number(component, "checked") != 0 ? 0 : 1);
  } else if (c->kind == kPictureButton) {
    Deliver(component, 0);
  } else if (c->kind == kListBox) {
    // The focused row may be 0, or past the end if the list has shrunk since; nothing is delivered
    // then.
    if (focus_row_ >= 1 && focus_row_ <= RowCount(component))
      Deliver(component, 0, focus_row_, 1);
  } else if (c->kind == kTabBox) {
    int count = TabPageCount(component);
    // Goes to the next page and round again: of three pages, 1 leads to 2 and 3 to 1, as 3 % 3 +
    // 1.
    if (count > 1)
      SwitchPage(component, std::max(Page(component), 1) % count + 1);
  }
}

// Row 0 means that no row is focused, and negative numbers become that. The change is noted
// because the list's highlight depends on it.
void KitWindow::SetFocusRow(int row) {
  focus_row_ = std::max(row, 0);
  NoteShownChange();
}

// A close sink, when set, replaces the close message to the window; the two never both happen.
void KitWindow::Close() {
  if (close_sink_) {
    close_sink_();
  } else {
    velk::platform::PostWindowMessage(window_, kWindowCloseMessage, 0, 0);
  }
}

// Scrolls the list under the pointer, whether or not it has the focus, and stops at the bounds
// Scroll keeps: from 8 of ten rows, three more gives 9.
void KitWindow::OnWheel(int x, int y, int rows) {
  if (!enabled_) return;
  std::optional<std::string> hit = ComponentAt(x, y);
  const Component* c = hit ? tree_.Find(*hit) : nullptr;
  if (c == nullptr || c->kind != kListBox) return;
  SetNumber(c->name, "scroll",
            std::clamp(Scroll(c->name) + rows, 0,
                       std::max(RowCount(c->name) - 1, 0)));
}

void KitWindow::OnKey(uint32_t keysym, bool shift) {
  // Handled ahead of the enabled test and the key sink, so Escape closes even a disabled window
  // and the sink never sees it.
  if (keysym == kKeyEscape) {
    Close();
    return;
  }
  if (!enabled_) return;
  // The sink comes before the keys below; returning true uses the key up, so a text field can take
  // Space or Return for itself.
  if (key_sink_ && key_sink_(keysym, shift)) {
    NoteShownChange();
    return;
  }
  if (keysym == kKeyTab || keysym == kKeyIsoLeftTab) {
    // The keyboard goes round the components that take input.
    std::vector<std::string> order;
    for (const Shown& s : ShownComponents()) {
      const Component& c = *s.component;
      if (s.opacity <= 0) continue;
      // Components that would do nothing are left out of the round: labels without text, lists
      // without rows, tab boxes without dots.
      if ((c.kind == kLabel && !TextOf(c, "text").empty()) ||
          c.kind == kCheckBox || c.kind == kPictureButton ||
          (c.kind == kListBox && RowCount(c.name) > 0) ||
          (c.kind == kTabBox && TabPageCount(c.name) > 1))
        order.push_back(c.name);
    }
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focus_);
    size_t at = it == order.end() ? 0 : static_cast<size_t>(it - order.begin());
    bool back = shift || keysym == kKeyIsoLeftTab;
    // When the focus is on nothing in the round, Tab starts at the first component and Shift+Tab
    // at the last.
    if (it == order.end()) {
      at = back ? order.size() - 1 : 0;
    } else {
      // Adding the size before taking 1 off keeps the unsigned index from dropping below zero:
      // from 0 of 3, going back gives 2.
      at = back ? (at + order.size() - 1) % order.size()
                : (at + 1) % order.size();
    }
    focus_ = order[at];
    // The same row number serves whichever list has the focus; it needs to be at least 1 before
    // Return can deliver a row.
    if (tree_.Find(focus_)->kind == kListBox && focus_row_ < 1) focus_row_ = 1;
  } else if (keysym == kKeyReturn || keysym == kKeySpace) {
    if (!focus_.empty()) Activate(focus_);
  } else if ((keysym == kKeyUp || keysym == kKeyDown) && !focus_.empty()) {
    const Component* c = tree_.Find(focus_);
    std::optional<Rect> box = ComponentBox(focus_);
    // A focused list that has gone out of view, say by a page switch, has no box and ignores the
    // arrows. The test for rows also keeps the clamp's upper bound from falling below 1.
    if (c != nullptr && c->kind == kListBox && RowCount(focus_) > 0 && box) {
      focus_row_ = std::clamp(focus_row_ + (keysym == kKeyUp ? -1 : 1), 1,
                              RowCount(focus_));
      ShowRow(focus_, focus_row_, box->height);
    }
  }
}

void KitWindow::DesktopStep() {
  if (desktop_ == nullptr) return;
  // A handler that runs the window's messages itself comes back here: its
  // input waits for the outer step, the image is still shown.
  if (!in_step_) {
    in_step_ = true;
    std::vector<DesktopInput> inputs = desktop_->TakeInput();
    // Input may move the focus, which the image shows.
    if (!inputs.empty()) NoteShownChange();
    for (const DesktopInput& input : inputs) {
      switch (input.kind) {
        case DesktopInput::Kind::kClose:
          Close();
          break;
        case DesktopInput::Kind::kPress:
        case DesktopInput::Kind::kRelease:
          if (input.button == 1) {
            OnPointer(input.kind == DesktopInput::Kind::kPress, input.x,
                      input.y);
          } else if ((input.button == 4 || input.button == 5) &&
                     input.kind == DesktopInput::Kind::kPress) {
            // A wheel turn arrives as a press and release of button 4 (up) or 5 (down), as X
            // reports it. Only the press counts, so each notch moves three rows once.
            OnWheel(input.x, input.y, input.button == 4 ? -3 : 3);
          }
          break;
        case DesktopInput::Kind::kKey:
          OnKey(input.keysym, input.shift);
          break;
      }
      if (desktop_ == nullptr) break;
    }
    in_step_ = false;
  }
  // Nothing shown has changed since the last frame: no need to draw.
  uint64_t changes = ShownChanges();
  if (painted_ && changes == painted_changes_) return;
  std::unique_ptr<Bitmap> image = Paint();
  // Without an image nothing is marked as painted, so the next step tries again.
  if (image == nullptr) return;
  painted_ = true;
  // Keeps the count read before painting, so a change that comes in while Paint runs is still
  // drawn by the next step.
  painted_changes_ = changes;
  // The counter may move without altering a pixel, such as when a hidden component changes; the
  // same picture is not presented again.
  if (image->pixels() == presented_) return;
  presented_ = image->pixels();
  desktop_->Present(*image);
}

// Returns at once without a desktop, and `done` is then never asked. The first step puts the
// window's image up before any waiting. When called from a handler of this same window, the steps
// inside only paint, since its input belongs to the outer step.
void KitWindow::RunModal(const std::function<bool()>& done) {
  if (desktop_ == nullptr) return;
  DesktopStep();
  while (!done()) {
    DesktopWindow::WaitForInput(30);
    desktop_->DiscardInputOfOthers();
    DesktopStep();
  }
}

}  // namespace setup::kit
