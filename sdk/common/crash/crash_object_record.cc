#include "sdk/common/crash/crash_object_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/private_dir.h"
#include "platform/process_list.h"

namespace velk::crash {
namespace {

constexpr char kShmFolder[] = "/dev/shm/";

// A record names "<pid>-<tag>"; the tag holds no '-' of its own concern.
pid_t PidOfRecord(const std::string& name) {
  size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 10) return 0;
  pid_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Only an object directly below /dev/shm, never a path that leaves it.
bool IsShmObject(const std::string& path) {
  const size_t prefix = sizeof(kShmFolder) - 1;
  if (path.size() <= prefix || path.compare(0, prefix, kShmFolder) != 0) {
    return false;
  }
  const std::string name = path.substr(prefix);
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::string CrashObjectRecordFolder() {
  const char* dir = std::getenv("VELK_CRASH_OBJECT_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return platform::DefaultPrivateDir("crash_objects");
}

CrashObjectRecord::CrashObjectRecord(std::string folder, const std::string& tag)
    : folder_(std::move(folder)),
      path_(folder_ + "/" + std::to_string(getpid()) + "-" + tag) {}

bool CrashObjectRecord::Write(const std::vector<std::string>& files) {
  // A file costs a create and a rename on the game's start-up path.
  if (written_ == files) return true;
  std::string error;
  if (!platform::EnsurePrivateDir(folder_, &error)) return false;
  std::ostringstream text;
  text << "start " << platform::ProcessStartTime(getpid()) << "\n";
  for (const std::string& file : files) {
    if (!file.empty()) text << file << "\n";
  }
  const std::string body = text.str();
  const std::string temp = path_ + ".new";
  int fd = open(temp.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool written =
      write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  written = close(fd) == 0 && written;
  if (!written || rename(temp.c_str(), path_.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  written_ = files;
  return true;
}

void CrashObjectRecord::Remove() {
  unlink(path_.c_str());
  written_.reset();
}

int RemoveObjectsOfEndedProcesses(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    const pid_t pid = PidOfRecord(name);
    if (pid <= 0) continue;
    const std::string path = folder + "/" + name;
    // A ".new" left by a kill in the middle of a write carries nothing the
    // finished record does not.
    const bool partial =
        name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
    std::ifstream in(path);
    std::string word;
    unsigned long long start = 0;
    in >> word >> start;
    if (word != "start") {  // unreadable: nothing in it to trust
      unlink(path.c_str());
      continue;
    }
    const uint64_t running = platform::ProcessStartTime(pid);
    if (running != 0 && (partial || running == start)) {
      continue;  // its process still runs: the objects are in use
    }
    for (std::string file; !partial && in >> file;) {
      if (IsShmObject(file) && unlink(file.c_str()) == 0) ++removed;
    }
    unlink(path.c_str());
  }
  return removed;
}

}  // namespace velk::crash
