// A memory barrier run by every thread of this process at once
// (FlushProcessWriteBuffers): it lets one thread's rare path stand in for the
// fence the common path of the others leaves out.
#ifndef VELK_PLATFORM_PROCESS_BARRIER_H_
#define VELK_PLATFORM_PROCESS_BARRIER_H_

namespace velk::platform {

// Any thread. true when ProcessBarrier works in this process; asked once,
// and the answer kept. A path that leaves out its fence must not be taken
// while this is false.
bool ProcessBarrierAvailable();

// Any thread, without waiting: true once ProcessBarrierAvailable has answered
// true on some thread. Registering the process for the barrier can wait tens
// of milliseconds once it has several threads, so a thread that must not wait
// (the game's, at start-up) asks this instead and keeps its fence until then.
bool ProcessBarrierReady();

// Any thread; only after ProcessBarrierAvailable answered true. On return
// every other thread of the process has passed a full memory barrier since
// the call began: a store it made before that point is visible to the
// caller, and a load it makes after sees what the caller stored before the
// call.
void ProcessBarrier();

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PROCESS_BARRIER_H_
