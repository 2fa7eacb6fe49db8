/*
 * Starts child programs with posix_spawn, waits for or kills them, and answers questions about
 * process ids and this process's command line. A successful start stores the child's pid in pid_;
 * Wait and Kill work on that pid and set it back to -1 once the child is reaped, so a later call
 * cannot hit a number the system has given to another process. StartIsolated also sets own_group_,
 * which makes Kill address a whole process group. The current process id is cached in an atomic
 * that a fork handler clears in the child.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace velk::platform {

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& path,
                         const std::vector<std::string>& args,
                         std::string* error) {
  if (path.empty() || path[0] != '/') {
    *error = "not an absolute path: " + path;
    return false;
  }
  // The array borrows the strings' own storage, which outlives the spawn call. With args {"5"} it
  // holds path, "5" and the null that ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error code instead of setting errno, so the message is made from rc.
  if (rc != 0) {
    *error = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::StartIsolated(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/') {
    *error = "not an absolute path: " + path;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // File actions run in the child in the order added: descriptors 0 to 2 are replaced first, then
  // all from 3 up are closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is why Kill can reach it as
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    *error = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  own_group_ = true;
  return true;
}

bool ChildProcess::StartAs(const std::string& path, const std::string& argv0,
                           const std::vector<std::string>& args,
                           const std::string& folder, std::string* error) {
  if (path.empty() || path[0] != '/' || (!folder.empty() && folder[0] != '/')) {
    *error = "not an absolute path: " + (folder.empty() ? path : folder);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes in the child only; this process keeps its own.
  if (!folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::Wait(int timeout_ms, int* exit_code) {
  if (pid_ <= 0) return false;
  int waited_ms = 0;
  for (;;) {
    int status = 0;
    // Without a limit this blocks until the child ends; with one it returns 0 at once while the
    // child still runs.
    pid_t done = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (done == pid_) {
      // An exit with code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
      pid_ = -1;
      *exit_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : -1;
      return true;
    }
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return false;
    }
    // Checked after the poll, so a timeout of 0 still looks once. A timeout of 12 gives up after
    // three pauses, at 15. pid_ is kept, so the caller may wait again or kill.
    if (timeout_ms >= 0 && waited_ms >= timeout_ms) return false;
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    waited_ms += 5;
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(own_group_ ? -pid_ : pid_, SIGKILL);
  int status = 0;
  // SIGKILL does not remove the process entry; this wait does, and is repeated when a signal
  // interrupts it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string ProcessCommandLine() {
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  // Each argument ends in a NUL: the separators become spaces, the last one
  // goes.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

namespace {

// The id is asked on hot paths (the pocket lock asks it on every hold, to
// notice a forked child), and glibc no longer caches it: a system call each
// time. A forked child forgets the parent's id before its own code runs. The
// raw clone of the crash sender only execs. Plain loads and stores keep it
// usable from a signal handler.
std::atomic<uint32_t> known_process_id{0};

void ForgetProcessId() { known_process_id.store(0, std::memory_order_relaxed); }

// Registered during static initialisation; only the child's handler is given, as the parent's id
// stays valid.
[[maybe_unused]] const bool kForgetsOnFork =
    pthread_atfork(nullptr, nullptr, &ForgetProcessId) == 0;

}  // namespace

uint32_t CurrentProcessId() {
  // 0 stands for "not asked yet". Threads that race here store the same value, so relaxed order is
  // enough.
  uint32_t pid = known_process_id.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  pid = static_cast<uint32_t>(getpid());
  known_process_id.store(pid, std::memory_order_relaxed);
  return pid;
}

bool ProcessIsRunning(uint32_t pid) {
  // kill treats 0 as the caller's own group, and larger values would turn negative in the cast and
  // name groups too.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  // Signal 0 delivers nothing and only checks; EPERM means the process exists but may not be
  // signalled.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace velk::platform
