// The debugger output channel. A Linux process has no debugger string sink, so
// the text goes to standard error, where a debugger or a terminal shows it.
#ifndef VELK_PLATFORM_DEBUG_OUTPUT_H_
#define VELK_PLATFORM_DEBUG_OUTPUT_H_

#include <string_view>

namespace velk::platform {

// Writes `text` in one write, so that texts of two threads never interleave.
// A debugger shows every text as an entry of its own; on a terminal a text
// that does not end its line gets a line break, so the next text (or the
// game's own output) does not run on after it. Async-signal-safe.
void OutputDebugText(std::string_view text);

// The UTF-16 variant: converted to UTF-8 in a stack buffer, so it allocates
// nothing and may run inside a crash handler. Up to 8192 code units reach the
// sink in one write; an unpaired surrogate becomes U+FFFD.
void OutputDebugText16(std::u16string_view text);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DEBUG_OUTPUT_H_
