// Test support: a key typed on an X window as the server would send it to
// every client that selected key events there (a press, then a release).
#ifndef VELK_PLATFORM_INPUT_METHOD_TESTING_X11_KEYS_TEST_SUPPORT_H_
#define VELK_PLATFORM_INPUT_METHOD_TESTING_X11_KEYS_TEST_SUPPORT_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace velk::testing {

inline constexpr uint32_t kKeysymReturn = 0xFF0D;

// The keycode whose first keysym is `keysym`, or 0.
inline uint8_t KeycodeOf(xcb_connection_t* x, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(x);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      x,
      xcb_get_keyboard_mapping(x, setup->min_keycode,
                               static_cast<uint8_t>(count)),
      nullptr);
  uint8_t found = 0;
  if (map != nullptr) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < count && found == 0; ++i) {
      if (syms[i * map->keysyms_per_keycode] == keysym) {
        found = static_cast<uint8_t>(setup->min_keycode + i);
      }
    }
  }
  std::free(map);
  return found;
}

// False when no key has the keysym. Waits until the server has sent both.
inline bool TypeKey(xcb_connection_t* x, uint32_t root, uint32_t window,
                    uint32_t keysym) {
  const uint8_t keycode = KeycodeOf(x, keysym);
  if (keycode == 0) return false;
  for (uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
    xcb_key_press_event_t key = {};
    key.response_type = type;
    key.detail = keycode;
    key.root = root;
    key.event = window;
    key.same_screen = 1;
    xcb_send_event(x, 0, window,
                   type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
                                         : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&key));
  }
  std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
  return true;
}

}  // namespace velk::testing

#endif  // VELK_PLATFORM_INPUT_METHOD_TESTING_X11_KEYS_TEST_SUPPORT_H_
