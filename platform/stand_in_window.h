// The message windows that stand for the game's X windows (made by the
// input-method services of input_method.cc), as an input method inside
// platform/ sees them. A stand-in has a procedure of its own under whatever
// subclasses it, as a real window does: it runs, on the window's thread,
// what an input method asked it to report to the text services.
#ifndef VELK_PLATFORM_STAND_IN_WINDOW_H_
#define VELK_PLATFORM_STAND_IN_WINDOW_H_

#include <cstdint>
#include <functional>

#include "platform/message_window.h"

namespace velk::platform {

// Posted to a stand-in: its own procedure runs the window's reporter.
inline constexpr uint32_t kWmStandInReport = 0x8000 + 0x0491;

// The X window a stand-in stands for; 0 for any other window.
uint32_t StandInX11Window(WindowHandle window);

// What the stand-in runs on kWmStandInReport; an empty function clears it.
// Any thread; the reporter runs on the window's thread, never after it was
// cleared.
void SetStandInReporter(WindowHandle window, std::function<void()> reporter);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_STAND_IN_WINDOW_H_
