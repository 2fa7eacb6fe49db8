// The debugger output channel. A Linux process has no debugger string sink:
// the text goes to standard error while a debugger traces the process or
// VELK_DEBUG_OUTPUT is "stderr", and nowhere otherwise, as a debugger string
// with no debugger attached; so a game's own standard streams stay its own.
// What the user must read (the loader's refusal to start) goes to standard
// error always, through WriteStandardError.
#ifndef VELK_PLATFORM_DEBUG_OUTPUT_H_
#define VELK_PLATFORM_DEBUG_OUTPUT_H_

#include <string_view>

namespace velk::platform {

// Writes `text` in one write, so that texts of two threads never interleave.
// A debugger shows every text as an entry of its own; on a terminal a text
// that does not end its line gets a line break, so the next text (or the
// game's own output) does not run on after it. Nothing when the channel is
// off (see above). Async-signal-safe.
void OutputDebugText(std::string_view text);

// Whether the channel is on: VELK_DEBUG_OUTPUT "stderr" (on) or "off", else
// whether a debugger traced the process when it was first asked. Decided
// once. Async-signal-safe.
bool DebugOutputOn();

// As OutputDebugText, always to standard error: for the few lines a user
// must see whether or not a debugger runs. Async-signal-safe.
void WriteStandardError(std::string_view text);

// The UTF-16 variant: converted to UTF-8 in a stack buffer, so it allocates
// nothing and may run inside a crash handler. Up to 8192 code units reach the
// sink in one write; an unpaired surrogate becomes U+FFFD.
void OutputDebugText16(std::u16string_view text);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DEBUG_OUTPUT_H_
