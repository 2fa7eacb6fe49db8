#include "platform/crash_signals.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/loaded_images.h"
#include "platform/shared_memory.h"

namespace velk::platform {
namespace {

// Room for a few hundred directory entries per getdents64 call; the loop
// reads on until the folder is done.
alignas(8) char g_task_buffer[16 * 1024];

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

uint32_t ParseDecimal(const char* text) {
  uint32_t value = 0;
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  }
  return value;
}

size_t AltStackMappingBytes() {
  static const size_t bytes =
      kAltSignalStackBytes + static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// Takes down, as its thread ends, the alternate stack given to that thread
// here, so that short-lived threads leave no mapping behind.
void ReleaseAltStack(void* memory) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory, AltStackMappingBytes());
}

// The stacks are handed to their thread's end by a key's destructor, not by
// a thread-local object's: registering one of those takes the dynamic
// loader's lock, which a library being loaded holds for its whole load
// (libcurl's, while the start-up's threads start), and every thread started
// meanwhile waited there before its first step. A thread's end calls into
// this code, so the library holding it stays in the process once it has
// made its key (the executable always does). False when no key could be had.
bool AltStackKey(pthread_key_t* key) {
  struct Made {
    pthread_key_t key{};
    bool ok = false;
  };
  static const Made made = [] {
    Made m;
    m.ok = pthread_key_create(&m.key, &ReleaseAltStack) == 0;
    LoadedImage image;
    if (m.ok &&
        ImageContaining(reinterpret_cast<const void*>(&ReleaseAltStack),
                        &image) &&
        !image.path.empty()) {
      // The reference taken is never given back.
      dlopen(image.path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return m;
  }();
  *key = made.key;
  return made.ok;
}

}  // namespace

bool InstallCrashSignal(int signal, CrashSignalHandler handler,
                        SavedSignalAction* previous, int* error) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  struct sigaction old {};
  if (sigaction(signal, &action, &old) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  if (previous != nullptr && !previous->saved) {
    previous->action = old;
    previous->saved = true;
  }
  return true;
}

void RestoreCrashSignal(int signal, SavedSignalAction* previous) {
  if (previous == nullptr || !previous->saved) return;
  sigaction(signal, &previous->action, nullptr);
  previous->saved = false;
}

bool IsCrashSignalHandler(int signal, CrashSignalHandler handler) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == handler;
}

bool EnsureAltSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 &&
      (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_size >= kAltSignalStackBytes / 2) {
    return true;
  }
  const size_t page = AltStackMappingBytes() - kAltSignalStackBytes;
  void* memory = mmap(nullptr, AltStackMappingBytes(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  // A guard page below, so an overflow on the alternate stack faults
  // instead of writing over whatever lies there.
  mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = kAltSignalStackBytes;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, AltStackMappingBytes());
    return false;
  }
  // Without a key the stack stays until the process ends: a crash on this
  // thread is still reported from it.
  pthread_key_t key{};
  if (AltStackKey(&key)) {
    // One made here before that another took away or replaced is unused.
    if (void* before = pthread_getspecific(key)) {
      munmap(before, AltStackMappingBytes());
    }
    pthread_setspecific(key, memory);
  }
  return true;
}

int ParkSignal() {
  // Read once: SIGRTMIN is a library call, and the first few real-time
  // signals belong to the thread library.
  static const int signal = SIGRTMIN + 5;
  return signal;
}

uint32_t SignalSafeThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t SignalSafeProcessId() { return static_cast<uint32_t>(getpid()); }

int SignalOtherThreads(int signal, uint32_t spared) {
  int folder = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  const pid_t process = getpid();
  const uint32_t self = SignalSafeThreadId();
  int sent = 0;
  for (;;) {
    long n =
        syscall(SYS_getdents64, folder, g_task_buffer, sizeof(g_task_buffer));
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(g_task_buffer + at);
      at += entry->d_reclen;
      uint32_t tid = ParseDecimal(entry->d_name);
      if (tid == 0 || tid == self || tid == spared) continue;
      if (syscall(SYS_tgkill, process, tid, signal) == 0) ++sent;
    }
  }
  close(folder);
  return sent;
}

void RaiseOnThisThread(int signal) {
  syscall(SYS_tgkill, getpid(), SignalSafeThreadId(), signal);
}

void SignalSafeSleepMs(uint32_t ms) {
  struct timespec wait {};
  wait.tv_sec = ms / 1000;
  wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint64_t SignalSafeNowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u +
         static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

pid_t SpawnWithoutAtfork(const char* path, char* const* argv, char* const* envp,
                         int* error) {
  // The raw clone system call: fork() would run the process's atfork
  // handlers, which take locks a parked thread may hold.
  long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child < 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  if (child == 0) {
    // The crash handler's signal mask and handlers must not reach the
    // sender: execve resets the handlers, the mask is cleared here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, envp);
    _exit(127);
  }
  return static_cast<pid_t>(child);
}

HandOverResult WaitForHandOver(void* semaphore, pid_t child,
                               uint32_t timeout_ms) {
  const uint64_t deadline = SignalSafeNowMs() + timeout_ms;
  auto* handle = static_cast<sem_t*>(semaphore);
  for (;;) {
    if (handle != nullptr && sem_trywait(handle) == 0) {
      return HandOverResult::kSignalled;
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
      // The sender may have signalled just before it ended.
      if (handle != nullptr && sem_trywait(handle) == 0) {
        return HandOverResult::kSignalled;
      }
      return HandOverResult::kSenderEnded;
    }
    if (SignalSafeNowMs() >= deadline) return HandOverResult::kTimedOut;
    // A quarter of a millisecond: the hand-over is a few milliseconds, and
    // each poll is two system calls.
    struct timespec pause {};
    pause.tv_nsec = 250000;
    nanosleep(&pause, nullptr);
  }
}

std::string SharedMemoryObjectFile(const std::string& mapping_name) {
  return "/dev/shm" + SharedMemoryObjectName(mapping_name);
}

std::string NamedSemaphoreFile(const std::string& name) {
  // glibc keeps a named semaphore "/NAME" as /dev/shm/sem.NAME.
  return "/dev/shm/sem." + SharedMemoryObjectName(name).substr(1);
}

std::string NamedMutexFile(const std::string& name) {
  return "/dev/shm" + SharedMemoryObjectName(name) + ".mutex";
}

void UnlinkFile(const char* path) {
  if (path != nullptr && *path != '\0') unlink(path);
}

bool SendPrepared(int socket, const void* data, size_t length) {
  if (socket < 0 || data == nullptr || length == 0) return false;
  ssize_t n;
  do {
    n = send(socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(length);
}

// The system call itself rather than _exit: a sanitizer's runtime hooks _exit
// for its end-of-run checks, which would report every thread the crash cut
// off as never joined and end the process with the sanitizer's exit code
// instead of `code`. Nothing of a process that crashed runs on its way out.
void ExitAtOnce(int code) {
  syscall(SYS_exit_group, code);
  _exit(code);
}

}  // namespace velk::platform
