// The operating-system services of the crash path: signal dispositions and
// alternate stacks, parking the other threads of the process, starting the
// sender without atfork handlers and waiting for it. Everything below marked
// signal-safe allocates nothing, takes no lock and uses async-signal-safe
// system calls only, so a crash handler may call it.
#ifndef VELK_PLATFORM_CRASH_SIGNALS_H_
#define VELK_PLATFORM_CRASH_SIGNALS_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::platform {

using CrashSignalHandler = void (*)(int signal, siginfo_t* info, void* context);

// The disposition a signal had before ours, kept to chain to and to restore.
struct SavedSignalAction {
  struct sigaction action {};
  bool saved = false;
};

// Installs `handler` for `signal` with SA_SIGINFO | SA_ONSTACK, keeping the
// previous action in `*previous`. False with errno's value in `*error`.
bool InstallCrashSignal(int signal, CrashSignalHandler handler,
                        SavedSignalAction* previous, int* error);
// Puts the saved action back (nothing when none was saved). Signal-safe.
void RestoreCrashSignal(int signal, SavedSignalAction* previous);
// True when `signal`'s current handler is `handler`.
bool IsCrashSignalHandler(int signal, CrashSignalHandler handler);

// Gives the calling thread an alternate signal stack of its own (with a
// guard page below it) unless it has one; a thread keeps it until it ends.
// Takes no lock of the dynamic loader, so a thread starting while a library
// loads does not wait for that load, except in the process's first call,
// which keeps the library holding this code in the process (a thread's end
// calls into it). False when no stack could be made.
bool EnsureAltSignalStack();
inline constexpr size_t kAltSignalStackBytes = 256 * 1024;

// The real-time signal whose handler parks a thread.
int ParkSignal();

// Signal-safe identifiers.
uint32_t SignalSafeThreadId();
uint32_t SignalSafeProcessId();

// Sends `signal` to every thread of this process except the caller and the
// thread `spared` (0: none), reading /proc/self/task with getdents64 into a
// static buffer. Answers how many were sent. Signal-safe; one caller at a
// time (the crash lock's owner).
int SignalOtherThreads(int signal, uint32_t spared);

// Raises `signal` again on the calling thread (after its previous action has
// been restored). Signal-safe.
void RaiseOnThisThread(int signal);

// Sleeps for `ms` milliseconds. Signal-safe.
void SignalSafeSleepMs(uint32_t ms);
// Monotonic milliseconds. Signal-safe.
uint64_t SignalSafeNowMs();

// Starts `path` with `argv` and `envp` through a fork that runs no atfork
// handlers, then execve. The child's process id, or -1 with errno's value in
// `*error`. Signal-safe.
pid_t SpawnWithoutAtfork(const char* path, char* const* argv, char* const* envp,
                         int* error);

// A semaphore opened by name in advance, for the hand-over wait.
enum class HandOverResult { kSignalled, kSenderEnded, kTimedOut };
// Polls `semaphore` (a sem_t*) and the child `child` until either one
// answers or `timeout_ms` passes. Signal-safe.
HandOverResult WaitForHandOver(void* semaphore, pid_t child,
                               uint32_t timeout_ms);

// The file behind a POSIX shared-memory object or named semaphore, so that
// the crash path can remove it with a plain unlink.
std::string SharedMemoryObjectFile(const std::string& mapping_name);
std::string NamedSemaphoreFile(const std::string& name);
std::string NamedMutexFile(const std::string& name);
// Signal-safe.
void UnlinkFile(const char* path);

// Sends a prepared datagram on a socket opened in advance, without waiting.
// Signal-safe.
bool SendPrepared(int socket, const void* data, size_t length);

// Ends the process at once with `code`, running no handler. Signal-safe.
[[noreturn]] void ExitAtOnce(int code);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_CRASH_SIGNALS_H_
