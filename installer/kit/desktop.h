// The kit on a desktop: the X display the kit's windows and dialogs go to,
// and one such window, which shows a whole ARGB image at a time and hands
// back the pointer, keyboard and close-box input meant for it. Without a
// display (or with SETUP_KIT_DISPLAY=none) there is none and the kit stays
// headless. One connection serves the process; any thread may use it.
#ifndef VELK_INSTALLER_KIT_DESKTOP_H_
#define VELK_INSTALLER_KIT_DESKTOP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/kit/raster.h"

namespace setup::kit {

// Whether the kit's windows go to a desktop. Opens the connection at the
// first call; later calls answer the same.
bool DesktopAvailable();

// Key symbols the kit reacts to (X11 keysym values).
inline constexpr uint32_t kKeyTab = 0xff09;
inline constexpr uint32_t kKeyReturn = 0xff0d;
inline constexpr uint32_t kKeyEscape = 0xff1b;
inline constexpr uint32_t kKeyUp = 0xff52;
inline constexpr uint32_t kKeyDown = 0xff54;
inline constexpr uint32_t kKeyIsoLeftTab = 0xfe20;  // shift + tab
inline constexpr uint32_t kKeySpace = 0x20;
inline constexpr uint32_t kKeyBackSpace = 0xff08;
inline constexpr uint32_t kKeyKpEnter = 0xff8d;

// The text a key symbol types (UTF-8): Latin-1 and Unicode symbols give
// their character; a key that types nothing (a function key, a control
// character) gives an empty text.
std::string KeysymText(uint32_t keysym);

struct DesktopInput {
  enum class Kind { kPress, kRelease, kKey, kClose };
  Kind kind = Kind::kPress;
  int x = 0, y = 0;     // inside the window, for the pointer kinds
  int button = 0;       // 1 left, 2 middle, 3 right
  uint32_t keysym = 0;  // for kKey
  bool shift = false;
};

class DesktopWindow {
 public:
  // A window titled `title` (UTF-8) of `place`'s size at its position, of
  // fixed size, on the 32-bit (alpha) visual when the display has one.
  // `owner` (0: none) makes it a dialog over that window. A `skinned`
  // window draws its own frame and title: the window manager is asked to
  // add no decoration of its own. None without a desktop or when the
  // display refuses the window.
  static std::unique_ptr<DesktopWindow> Open(const std::string& title,
                                             const Rect& place,
                                             uint32_t owner = 0,
                                             bool skinned = false);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  void SetTitle(const std::string& title);
  // Shows `image` (straight alpha, the window's size) as the window's
  // content and keeps it for exposures. Transparent pixels are cut out of
  // the window's shape, so they show what lies behind also without a
  // compositing window manager.
  void Present(const Bitmap& image);
  // The input that reached this window since the last call; also repaints
  // what the display lost.
  std::vector<DesktopInput> TakeInput();
  // Waits up to `timeout_ms` for input to any window of the kit.
  static void WaitForInput(int timeout_ms);
  // Drops the input of every other window of the kit: what a modal dialog
  // does to the windows below it.
  void DiscardInputOfOthers();

  // The X window id.
  uint32_t id() const { return id_; }

 private:
  DesktopWindow() = default;
  void PutImage();

  uint32_t id_ = 0;
  uint32_t gc_ = 0;
  int width_ = 0, height_ = 0;
  uint8_t depth_ = 24;
  std::vector<uint32_t> shown_;  // premultiplied, as the display takes it
  std::vector<uint8_t> mask_;    // 1 bit a pixel: inside the shape
  bool shaped_ = false;
};

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_DESKTOP_H_
