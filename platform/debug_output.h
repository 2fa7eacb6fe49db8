// The debugger output: text for a developer watching the process, which has
// no log of its own. Here it goes to standard error, one line per call.
#ifndef VELK_PLATFORM_DEBUG_OUTPUT_H_
#define VELK_PLATFORM_DEBUG_OUTPUT_H_

namespace velk::platform {

void OutputDebugText(const char* text);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DEBUG_OUTPUT_H_
