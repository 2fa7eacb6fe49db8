// The operating-system id of the calling thread, as log lines and diagnostics
// print it.
#ifndef VELK_PLATFORM_THREAD_ID_H_
#define VELK_PLATFORM_THREAD_ID_H_

#include <cstdint>

namespace velk::platform {

// An address that tells the calling thread from every other running thread
// of the process (its thread-control block), read with one load: no call,
// and none of a loaded library's thread-local lookup. A thread started after
// one ended may get the ended one's address; RunAtThreadEnd tells that end.
inline uintptr_t CurrentThreadAddress() {
#if defined(__x86_64__)
  uintptr_t address;
  // The thread pointer's first word holds the pointer itself.
  asm("mov %%fs:0, %0" : "=r"(address));
  return address;
#else
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#endif
}

// Runs `on_end` on the calling thread as it ends, after its thread-local
// objects are destroyed and before any thread can get its
// CurrentThreadAddress; once, however often the thread asks (a thread keeps
// one such call: the last given). Unlike a thread-local object's destructor,
// registering takes no lock of the dynamic loader's. False when the system
// has no room left to keep it; `on_end` then never runs for the thread. A
// thread that asks again from a destructor run at its end is told too, as
// long as the system runs another round of them.
bool RunAtThreadEnd(void (*on_end)());

// Runs `before` ahead of each fork of the process, and after it `in_parent`
// in the parent or `in_child` in the child, which has only the thread that
// forked: the others' addresses are free for its new threads. False when
// the system has no room left to keep them.
bool RunAroundFork(void (*before)(), void (*in_parent)(), void (*in_child)());

uint32_t CurrentThreadId();

// True while a thread of this process has the id `thread_id` (as
// CurrentThreadId gives it); false once that thread has ended, until the
// system gives the id to a new one. Any thread; a system call, no signal.
bool ThreadOfThisProcessExists(uint32_t thread_id);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_THREAD_ID_H_
