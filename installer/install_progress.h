// The core library's progress callback and the message steps the install
// keeps the window alive with. The callback may come on the install worker:
// there it copies what it shows and posts the update to the window's thread,
// the only one that touches the components.
#ifndef VELK_INSTALLER_INSTALL_PROGRESS_H_
#define VELK_INSTALLER_INSTALL_PROGRESS_H_

#include <cstdint>
#include <string>

#include "installer/kit/components.h"
#include "installer/kit/window_thread.h"

namespace setup {

// The components the progress shows on.
inline constexpr char kProgressBar[] = "进度条EX1";
inline constexpr char kPercentLabel[] = "标签EX_提示";
inline constexpr char kStepLabel[] = "标签EX_提示1";
// Their properties.
inline constexpr char kMaximumProperty[] = "maximum";
inline constexpr char kPositionProperty[] = "position";
inline constexpr char kCaptionProperty[] = "text";

// The window whose components the callback writes: its thread and its tree,
// both living until SetProgressWindow(nullptr, nullptr). Called on that
// window's thread.
void SetProgressWindow(kit::WindowThread* thread, kit::ComponentTree* tree);

// The core library's progress callback: type 2 sets the bar's maximum to
// `value`; 4 its position, and the percent label shows
// InstallerEngine::ComputePercent(value, maximum) followed by "%"; 8, 11 and
// 1024 put the text at address `value` on the step label; other types show
// nothing. On the window's thread the change is made and pending messages
// run; on another thread it is posted there. Answers `type`.
intptr_t OnCoreProgress(intptr_t type, intptr_t value);

// The last text the core library gave the callback (types 8, 11 and 1024)
// since ForgetReportedText, whichever thread it came on and whether or not a
// window shows it: what a refused command said of its refusal. Any thread.
std::string LastReportedText();
void ForgetReportedText();

// floor(value / maximum * 100) in double precision, as a 32-bit integer; 0
// for a maximum of 0, saturated at the 32-bit bounds.
int32_t ComputePercent(int64_t value, int64_t maximum);

// The run time's message step: the calling thread's window thread delivers
// what is pending (messages, posted tasks, due timers).
void DrainMessages();
// Pending messages run only when some are waiting.
void PumpPendingMessages();
// Waits `ms` on the window thread's clock, delivering whatever arrives
// meanwhile. Without a window thread it sleeps. True when the window's loop
// was asked to end (the wait then returns at once, and the request stays for
// the loop outside).
bool WaitWithMessages(uint32_t ms);

}  // namespace setup

#endif  // VELK_INSTALLER_INSTALL_PROGRESS_H_
