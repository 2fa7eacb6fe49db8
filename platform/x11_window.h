// The game's own X11 window on a desktop: the window the player types into,
// as a Linux game has it, for the input-method support. libxcb is loaded at
// run time, so a host without it (or without a display) simply has no such
// window.
#ifndef VELK_PLATFORM_X11_WINDOW_H_
#define VELK_PLATFORM_X11_WINDOW_H_

#include <cstdint>

namespace velk::platform {

// The setting that names the game's window (an X window id, decimal or
// 0x-prefixed hex) for a game the window manager cannot tell apart.
inline constexpr char kGameX11WindowSetting[] = "VELK_GAME_X11_WINDOW";

// The X window of this process that holds the player's input: the one the
// setting names, when it exists; else the window manager's active window
// (_NET_ACTIVE_WINDOW) when its _NET_WM_PID is this process; else the
// top-level window holding the input focus when its _NET_WM_PID is this
// process. 0 without a display or such a window. Any thread.
uint32_t FindGameX11Window();

// Whether the X window exists on the display.
bool X11WindowExists(uint32_t window);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_X11_WINDOW_H_
