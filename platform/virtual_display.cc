/*
 * Runs Xvfb as a child process and learns its display number from a pipe. Start ends any earlier
 * server, spawns the new one with the pipe's write end as descriptor 3, and collects text until a
 * newline, the end of the pipe or the deadline. The name is set only after a valid number has
 * come. Stop clears it, then ends and reaps the child that pid_ holds; a pid_ of -1 means there is
 * none to end.
 */
#include "platform/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace velk::platform {
namespace {

// The descriptor the server writes its display number on.
constexpr int kDisplayFd = 3;
constexpr int kStartTimeoutMs = 20000;

}  // namespace

std::string VirtualDisplay::FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends the loop. Empty and
  // relative entries are skipped, since Start takes only an absolute path.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + "/Xvfb";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

bool VirtualDisplay::Start(std::string* error, int width, int height,
                           const std::string& xvfb) {
  Stop();
  const std::string program = xvfb.empty() ? FindXvfb() : xvfb;
  if (program.empty() || program[0] != '/') {
    *error = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string screen =
      std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {program, "-displayfd", "3",  "-screen", "0",
                                   screen,  "-nolisten",  "tcp"};
  args.push_back(end_with_last_client_ ? "-terminate" : "-noreset");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must stay unchanged until posix_spawn has
  // returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes descriptor 3 of the server (dup2 clears the
  // close-on-exec mark); its output goes nowhere.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                             argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must not keep a write end: otherwise read would not see the end of the pipe when
  // the server dies early, and the wait would run to its deadline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    *error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  // Set before the wait, so that the Stop on the failure path below can end and reap the server.
  pid_ = pid;
  std::string number;
  const auto give_up = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          give_up - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd wait = {fds[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      break;
    }
    char chunk[16];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;  // the server ended before it served
    // The number may come in pieces, such as "10" and then "7\n", so only the newline completes
    // it.
    number.append(chunk, static_cast<size_t>(got));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
    number.pop_back();
  }
  if (number.empty() ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    Stop();
    *error = "Xvfb did not come up";
    return false;
  }
  name_ = ":" + number;
  return true;
}

void VirtualDisplay::Stop() {
  name_.clear();
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // waitpid gives 0 while the server still runs; its pid (now reaped) or -1 ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
}

}  // namespace velk::platform
