/*
 * Shows bitmaps in X11 windows and collects their input over one xcb connection, opened on first
 * use and shared by the process. Whichever window reads events sorts them into queues for all
 * windows, under one mutex. Present converts an image to premultiplied pixels, updates the
 * window's outline and keeps the pixels, so that TakeInput can repaint after an expose without
 * asking for the image again. A window's queue must exist before its events are read, since input
 * for an unknown id is dropped.
 */
#include "installer/kit/desktop.h"

#include <poll.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "installer/kit/kit_settings.h"

namespace setup::kit {
namespace {

// The process's one connection. The lock guards the queues and the
// connection's event reads; requests need no lock (xcb is thread-safe).
struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  // Zero means no suitable visual was found, and windows then use the root's visual and depth.
  xcb_visualid_t argb_visual = 0;
  bool shape = false;
  xcb_atom_t wm_protocols = 0, wm_delete = 0, net_wm_name = 0, utf8 = 0;
  xcb_atom_t motif_wm_hints = 0;
  xcb_keycode_t min_keycode = 0;
  // Stays zero when no keyboard mapping was loaded, which makes Keysym return 0 for every key.
  uint8_t syms_per_code = 0;
  std::vector<xcb_keysym_t> keymap;
  std::mutex mutex;
  // An entry also marks a window as live: DrainLocked queues input only for ids found here.
  std::map<uint32_t, std::deque<DesktopInput>> queues;
  std::map<uint32_t, bool> exposed;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  // Sends the request and waits for its answer, so each call costs a round trip to the server.
  // Zero stands for failure.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
  std::free(reply);
  return atom;
}

void LoadKeymap(Display* d) {
  const xcb_setup_t* setup = xcb_get_setup(d->connection);
  d->min_keycode = setup->min_keycode;
  // X keycodes lie between 8 and 255, so the count is at most 248 and fits the byte.
  uint8_t count =
      static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      d->connection,
      xcb_get_keyboard_mapping(d->connection, setup->min_keycode, count),
      nullptr);
  if (reply == nullptr) return;
  d->syms_per_code = reply->keysyms_per_keycode;
  xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  d->keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
  std::free(reply);
}

Display* Open() {
  // The result is never null: a null connection inside it is what tells callers there is no
  // desktop, whether switched off by the settings or unreachable.
  auto* d = new Display;
  if (!Settings().desktop) return d;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    // xcb_connect returns an object even when it fails, and that object still has to be released.
    xcb_disconnect(c);
    return d;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  d->connection = c;
  d->screen = it.data;
  // A 32-bit TrueColor visual carries the alpha a compositor blends with.
  for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(it.data);
       depth.rem > 0 && d->argb_visual == 0; xcb_depth_next(&depth)) {
    if (depth.data->depth != 32) continue;
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(depth.data);
         v.rem > 0; xcb_visualtype_next(&v)) {
      // The masks select the layout with red in bits 16 to 23 and blue in the low byte, which is
      // how Present packs its words.
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
          v.data->red_mask == 0xff0000 && v.data->blue_mask == 0xff) {
        d->argb_visual = v.data->visual_id;
        break;
      }
    }
  }
  // This reply belongs to xcb's own cache and must not be freed, unlike the other replies here.
  const xcb_query_extension_reply_t* shape =
      xcb_get_extension_data(c, &xcb_shape_id);
  d->shape = shape != nullptr && shape->present;
  d->wm_protocols = Atom(c, "WM_PROTOCOLS");
  d->wm_delete = Atom(c, "WM_DELETE_WINDOW");
  d->net_wm_name = Atom(c, "_NET_WM_NAME");
  d->utf8 = Atom(c, "UTF8_STRING");
  d->motif_wm_hints = Atom(c, "_MOTIF_WM_HINTS");
  LoadKeymap(d);
  return d;
}

Display& TheDisplay() {
  // Opened once, even if several threads arrive together. A failed attempt is kept too, so a
  // display that appears later is not noticed.
  static Display* display = Open();
  return *display;
}

uint32_t Keysym(const Display& d, xcb_keycode_t code, bool shift) {
  if (d.syms_per_code == 0 || code < d.min_keycode) return 0;
  // The table holds a row of symbols per key. With a lowest code of 8 and 4 symbols per code, code
  // 10 starts at index 8 and its shifted symbol is at 9. An empty shifted slot falls back to the
  // plain one.
  size_t at = static_cast<size_t>(code - d.min_keycode) * d.syms_per_code;
  if (shift && d.syms_per_code > 1 && at + 1 < d.keymap.size() &&
      d.keymap[at + 1] != 0)
    return d.keymap[at + 1];
  return at < d.keymap.size() ? d.keymap[at] : 0;
}

// Moves what the server sent into the windows' queues. Lock held.
void DrainLocked(Display& d) {
  // Never blocks: the loop ends when no event is waiting. Each event is heap memory owned by this
  // loop, so the cases must reach the free at the bottom.
  while (xcb_generic_event_t* event = xcb_poll_for_event(d.connection)) {
    DesktopInput input;
    uint32_t window = 0;
    bool take = true;
    // The top bit only marks events sent by another client, as window managers do for close
    // requests, so it is masked off.
    switch (event->response_type & 0x7f) {
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        window = e->event;
        input.kind = (event->response_type & 0x7f) == XCB_BUTTON_PRESS
                         ? DesktopInput::Kind::kPress
                         : DesktopInput::Kind::kRelease;
        input.x = e->event_x;
        input.y = e->event_y;
        input.button = e->detail;
        break;
      }
      case XCB_KEY_PRESS: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
        window = e->event;
        input.kind = DesktopInput::Kind::kKey;
        input.shift = (e->state & XCB_MOD_MASK_SHIFT) != 0;
        input.keysym = Keysym(d, e->detail, input.shift);
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
        window = e->window;
        // Of all client messages, only the window manager's request to close becomes input.
        take = e->type == d.wm_protocols && e->data.data32[0] == d.wm_delete;
        input.kind = DesktopInput::Kind::kClose;
        break;
      }
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
        // Exposes are not queued; several of them merge into one flag and so into one repaint.
        d.exposed[e->window] = true;
        take = false;
        break;
      }
      default:
        take = false;
    }
    // Looking the id up first keeps late events of a destroyed window from creating its queue
    // anew.
    if (take && d.queues.count(window) != 0) d.queues[window].push_back(input);
    std::free(event);
  }
}

void SetProperty(Display& d, uint32_t window, xcb_atom_t property,
                 xcb_atom_t type, uint8_t format, uint32_t count,
                 const void* data) {
  xcb_change_property(d.connection, XCB_PROP_MODE_REPLACE, window, property,
                      type, format, count, data);
}

}  // namespace

bool DesktopAvailable() { return TheDisplay().connection != nullptr; }

std::string KeysymText(uint32_t keysym) {
  uint32_t code = 0;
  // Latin-1 keysyms equal their code points, and those with 0x01 in the top byte carry a Unicode
  // code point below it. Others, such as arrow keys, leave code at 0 and yield empty text.
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
    code = keysym;
  else if ((keysym & 0xff000000u) == 0x01000000u)
    code = keysym & 0x00ffffffu;
  // No control character, surrogate or code point past Unicode's.
  if (code < 0x20 || (code >= 0x7f && code < 0xa0) ||
      (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
    return {};
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xc0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    // For example, keysym 0x010020ac gives code 0x20ac, the euro sign, written as the bytes e2 82
    // ac.
    text += static_cast<char>(0xe0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    text += static_cast<char>(0xf0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  }
  return text;
}

std::unique_ptr<DesktopWindow> DesktopWindow::Open(const std::string& title,
                                                   const Rect& place,
                                                   uint32_t owner,
                                                   bool skinned) {
  Display& d = TheDisplay();
  // The upper bound keeps both sides within the 16-bit fields of the X requests and limits the
  // pixel buffer's size.
  if (d.connection == nullptr || place.width < 1 || place.height < 1 ||
      place.width > 16384 || place.height > 16384)
    return nullptr;
  std::unique_ptr<DesktopWindow> window(new DesktopWindow);
  xcb_connection_t* c = d.connection;
  window->width_ = place.width;
  window->height_ = place.height;
  window->id_ = xcb_generate_id(c);
  xcb_visualid_t visual = d.screen->root_visual;
  uint8_t depth = d.screen->root_depth;
  uint32_t colormap = 0;
  // A window whose visual differs from its parent's needs a colormap of that visual and an
  // explicit border pixel, or the server refuses to create it.
  if (d.argb_visual != 0) {
    visual = d.argb_visual;
    depth = 32;
    colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, d.screen->root,
                        visual);
  }
  window->depth_ = depth;
  uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
  std::vector<uint32_t> values = {
      0, 0,
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
          XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  if (colormap != 0) {
    // The values must follow the order of their mask bits; the colormap's bit is the highest used,
    // so it goes last.
    mask |= XCB_CW_COLORMAP;
    values.push_back(colormap);
  }
  xcb_void_cookie_t made = xcb_create_window_checked(
      c, depth, window->id_, d.screen->root, static_cast<int16_t>(place.x),
      static_cast<int16_t>(place.y), static_cast<uint16_t>(place.width),
      static_cast<uint16_t>(place.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      visual, mask, values.data());
  if (xcb_generic_error_t* error = xcb_request_check(c, made)) {
    std::free(error);
    return nullptr;
  }
  if (colormap != 0) xcb_free_colormap(c, colormap);
  {
    // Registered before the window is mapped, so no early input is dropped.
    std::lock_guard<std::mutex> lock(d.mutex);
    d.queues[window->id_];
  }
  window->gc_ = xcb_generate_id(c);
  xcb_create_gc(c, window->gc_, window->id_, 0, nullptr);
  SetProperty(d, window->id_, d.wm_protocols, XCB_ATOM_ATOM, 32, 1,
              &d.wm_delete);
  // Fixed size at the given place: position, size, minimum and maximum.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 4 | 8 | 16 | 32;
  hints[1] = static_cast<uint32_t>(place.x);
  hints[2] = static_cast<uint32_t>(place.y);
  // Minimum and maximum equal the size, which tells the window manager that the window cannot be
  // resized.
  hints[3] = hints[5] = hints[7] = static_cast<uint32_t>(place.width);
  hints[4] = hints[6] = hints[8] = static_cast<uint32_t>(place.height);
  SetProperty(d, window->id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
              32, 18, hints);
  // The property holds two strings, each ended by a zero byte; sizeof counts both terminators, 12
  // bytes in all.
  const char wm_class[] = "setup\0Setup";
  SetProperty(d, window->id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
              sizeof(wm_class), wm_class);
  if (owner != 0)
    SetProperty(d, window->id_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                1, &owner);
  if (skinned && d.motif_wm_hints != 0) {
    // The window draws its own frame, title and close button: the window
    // manager is asked for none of its decorations (flags: decorations
    // given; functions, decorations, input mode, status all 0), before
    // the window is mapped, when the manager reads it.
    const uint32_t motif[5] = {2, 0, 0, 0, 0};
    SetProperty(d, window->id_, d.motif_wm_hints, d.motif_wm_hints, 32, 5,
                motif);
  }
  window->SetTitle(title);
  // PutImage reads width times height pixels from here, so an expose before the first Present
  // paints zeros.
  window->shown_.assign(static_cast<size_t>(place.width) * place.height, 0);
  xcb_map_window(c, window->id_);
  xcb_flush(c);
  return window;
}

DesktopWindow::~DesktopWindow() {
  Display& d = TheDisplay();
  xcb_free_gc(d.connection, gc_);
  xcb_destroy_window(d.connection, id_);
  xcb_flush(d.connection);
  std::lock_guard<std::mutex> lock(d.mutex);
  // Once the entry is gone, events still on their way for this id are dropped by DrainLocked.
  d.queues.erase(id_);
  d.exposed.erase(id_);
}

void DesktopWindow::SetTitle(const std::string& title) {
  Display& d = TheDisplay();
  // Set twice: for window managers that read the UTF-8 property and for those that know only the
  // older one.
  SetProperty(d, id_, d.net_wm_name, d.utf8, 8,
              static_cast<uint32_t>(title.size()), title.data());
  SetProperty(d, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
              static_cast<uint32_t>(title.size()), title.data());
  xcb_flush(d.connection);
}

void DesktopWindow::Present(const Bitmap& image) {
  // The pixel buffer and mask are sized for the window, so an image of another size is ignored and
  // the last one stays.
  if (image.width() != width_ || image.height() != height_) return;
  Display& d = TheDisplay();
  // An alpha visual takes premultiplied pixels; a plain one shows the
  // colour over black.
  const std::vector<Argb>& pixels = image.pixels();
  std::vector<uint8_t> mask;
  size_t row_bytes = 0;
  if (d.shape) {
    // Mask rows are padded to 32 bits: a width of 100 takes 4 words, or 16 bytes.
    row_bytes = (static_cast<size_t>(width_) + 31) / 32 * 4;
    mask.assign(row_bytes * height_, 0);
  }
  bool lsb = xcb_get_setup(d.connection)->bitmap_format_bit_order ==
             XCB_IMAGE_ORDER_LSB_FIRST;
  for (size_t i = 0; i < pixels.size(); ++i) {
    Argb p = pixels[i];
    uint32_t a = AlphaOf(p);
    // Adding 127 rounds to the nearest value: red 200 at alpha 128 gives 25727 / 255 = 100.
    shown_[i] = (a << 24) | (((RedOf(p) * a + 127) / 255) << 16) |
                (((GreenOf(p) * a + 127) / 255) << 8) |
                ((BlueOf(p) * a + 127) / 255);
    // Any alpha above zero belongs to the outline, so soft edges survive; fully clear pixels are
    // cut out of the window.
    if (d.shape && a != 0) {
      size_t x = i % width_, y = i / width_;
      // The server dictates the bit order. Column 10 lies in byte 1 as 0x04 when the lowest bit
      // comes first, otherwise as 0x20.
      uint8_t bit =
          static_cast<uint8_t>(lsb ? 1u << (x % 8) : 0x80u >> (x % 8));
      mask[y * row_bytes + x / 8] |= bit;
    }
  }
  // The outline is sent only when it differs from the last one, which spares the server a new
  // region on every frame.
  if (d.shape && (mask != mask_ || !shaped_)) {
    mask_ = std::move(mask);
    shaped_ = true;
    xcb_pixmap_t bitmap = xcb_generate_id(d.connection);
    xcb_create_pixmap(d.connection, 1, bitmap, id_,
                      static_cast<uint16_t>(width_),
                      static_cast<uint16_t>(height_));
    xcb_gcontext_t gc = xcb_generate_id(d.connection);
    xcb_create_gc(d.connection, gc, bitmap, 0, nullptr);
    xcb_put_image(d.connection, XCB_IMAGE_FORMAT_XY_PIXMAP, bitmap, gc,
                  static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
                  0, 0, 0, 1, static_cast<uint32_t>(mask_.size()),
                  mask_.data());
    xcb_shape_mask(d.connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id_,
                   0, 0, bitmap);
    // Requests run in order, so the server has already taken the shape from the bitmap when it
    // frees it.
    xcb_free_gc(d.connection, gc);
    xcb_free_pixmap(d.connection, bitmap);
  }
  PutImage();
}

void DesktopWindow::PutImage() {
  Display& d = TheDisplay();
  // A request holds at most the server's maximum length: send bands of rows.
  uint32_t max_bytes = xcb_get_maximum_request_length(d.connection) * 4;
  size_t row = static_cast<size_t>(width_) * 4;
  int rows = static_cast<int>(std::max<size_t>(1, (max_bytes - 64) / row));
  for (int y = 0; y < height_; y += rows) {
    int band = std::min(rows, height_ - y);
    xcb_put_image(d.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, gc_,
                  static_cast<uint16_t>(width_), static_cast<uint16_t>(band), 0,
                  static_cast<int16_t>(y), 0, depth_,
                  static_cast<uint32_t>(row * band),
                  reinterpret_cast<const uint8_t*>(
                      shown_.data() + static_cast<size_t>(y) * width_));
  }
  xcb_flush(d.connection);
}

std::vector<DesktopInput> DesktopWindow::TakeInput() {
  Display& d = TheDisplay();
  std::vector<DesktopInput> inputs;
  bool exposed = false;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    // Reads events for all windows, not just this one; the others find theirs in their queues.
    DrainLocked(d);
    std::deque<DesktopInput>& queue = d.queues[id_];
    inputs.assign(queue.begin(), queue.end());
    queue.clear();
    exposed = d.exposed[id_];
    d.exposed[id_] = false;
  }
  // Done after the lock is released, since sending requests does not need it.
  if (exposed) PutImage();
  return inputs;
}

void DesktopWindow::DiscardInputOfOthers() {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Drained first, so that input which has arrived but is not yet sorted is discarded too. Expose
  // flags are kept, so the other windows still repaint.
  DrainLocked(d);
  for (auto& [id, queue] : d.queues) {
    if (id != id_) queue.clear();
  }
}

void DesktopWindow::WaitForInput(int timeout_ms) {
  Display& d = TheDisplay();
  if (d.connection == nullptr) return;
  {
    // Events xcb has read already would not wake the poll.
    std::lock_guard<std::mutex> lock(d.mutex);
    DrainLocked(d);
    for (const auto& [id, queue] : d.queues) {
      // Input for any window ends the wait, not only for this one.
      if (!queue.empty()) return;
    }
  }
  pollfd fd = {xcb_get_file_descriptor(d.connection), POLLIN, 0};
  // The lock is free during the wait, so other threads can read events. The result is not
  // reported: the caller learns from TakeInput whether anything came. A negative timeout waits
  // without limit.
  poll(&fd, 1, timeout_ms);
}

}  // namespace setup::kit
