// Starting and waiting for child processes: programs the platform stand-in
// launches and the tests start.
#ifndef VELK_PLATFORM_PROCESS_H_
#define VELK_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velk::platform {

// A started program; it is killed and reaped on destruction unless it was
// waited for.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `path` (an absolute path, never searched for) with `args` after
  // the program name; it inherits the environment and standard streams.
  bool Start(const std::string& path, const std::vector<std::string>& args,
             std::string* error);

  // Starts `path` (an absolute path) with no arguments, /dev/null as its
  // standard streams, no other descriptor of this process and a process
  // group of its own, so that Kill also ends whatever it started. For
  // programs that files name, which must not read or write our streams.
  bool StartIsolated(const std::string& path, std::string* error);

  // Starts `path` (an absolute path) with `argv0` as the name it is started
  // under, `args` after it and `folder` (absolute, or empty for ours) as its
  // current folder; environment and standard streams are inherited. The way
  // a starter hands a program its whole command line as one text.
  bool StartAs(const std::string& path, const std::string& argv0,
               const std::vector<std::string>& args, const std::string& folder,
               std::string* error);

  // Waits at most `timeout_ms` (-1: no limit). True with the exit code (or
  // 128 + signal) in `*exit_code` once the process has ended.
  bool Wait(int timeout_ms, int* exit_code);

  void Kill();
  // Lets the process run on its own: this object forgets it, so neither
  // Wait nor the destructor touches it any more.
  void Release() { pid_ = -1; }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool own_group_ = false;
};

// The process's command line as one text: its arguments, the name it was
// started under first, joined by single spaces. Empty when unreadable.
std::string ProcessCommandLine();

// The id of the running process.
uint32_t CurrentProcessId();

// True while a process of that id exists (also one of another user).
bool ProcessIsRunning(uint32_t pid);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PROCESS_H_
