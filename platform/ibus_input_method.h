// The desktop's input method through its IBus daemon, for the game's own X
// window. libibus (and through it GLib) is loaded at run time, so a game on
// a machine without it still starts, with the host's services.
//
// While the input method is open for a window (from ConversionStatus of a
// window that stands for an X window until StopTextServices), an input
// context of the daemon's serves that X window: a connection of the
// service's own to the X server takes the window's key presses and
// releases (X lets every client select them) and hands each to the
// context; the context's preedit, commits and lookup table come back as the
// window's messages:
//   preedit shown, changed or hidden  kWmImeComposition with kGcsCompStr
//                                     (CompositionString)
//   commit                            kWmImeComposition with kGcsResultStr
//                                     (ResultString)
//   lookup table shown / changed /    kWmImeNotify kImnOpenCandidate /
//   hidden                            kImnChangeCandidate / kImnCloseCandidate
//                                     with list bit 1 (CandidateList)
// Each comes after a kWmStandInReport that the stand-in's own procedure
// takes: it tells the text services of a changed preedit (their
// composition) and fixes what the queries answer while the message that
// follows is handled, the context's state when it sent that message.
// Threads: the game's thread (the one that owns the window) makes every call
// of the interface and handles the messages; a thread of the session's own
// runs GLib's main context with every call into libibus and reads the X
// connection. The session's lock guards what the two share: the states sent
// and not yet reported, and the position to show candidates at. The game's
// thread never waits for the daemon: a daemon that hangs or dies leaves the
// composition empty and the input method answering nothing new.
#ifndef VELK_PLATFORM_IBUS_INPUT_METHOD_H_
#define VELK_PLATFORM_IBUS_INPUT_METHOD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_method.h"

namespace velk::platform {

// A text of the daemon's (a commit, the preedit, a candidate: UTF-8 as
// libibus hands it, null for none) as the snapshot a message is answered
// from holds it: UTF-16, each malformed or cut-short sequence (overlong, a
// surrogate, beyond U+10FFFF, a stray continuation byte) one U+FFFD. Any
// thread.
std::u16string IBusTextToUtf16(const char* text);

// The candidate list a lookup table of `candidates` becomes: the page the
// cursor is on (the whole list when `page_size` is 0). Any thread.
ImmCandidateList IBusCandidateList(uint32_t page_size, uint32_t cursor,
                                   std::vector<std::u16string> candidates);

// Whether libibus loads and an IBus daemon accepts a connection at its
// address: IBUS_ADDRESS, else the address file the daemon writes for this
// display. Any thread.
bool IBusReachable();

// The service over IBus; `host` answers everything IBus has no part in (the
// windows, the layouts, the profiles, the registry). Null when libibus
// cannot be loaded.
std::unique_ptr<InputMethodService> OpenIBusInputMethodService(
    std::unique_ptr<InputMethodService> host);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_IBUS_INPUT_METHOD_H_
