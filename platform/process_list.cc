#include "platform/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velk::platform {
namespace {

bool IsPid(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// argv[0]'s base name: unlike "comm" it is not cut at 15 characters.
std::string ProcessName(const std::string& pid) {
  std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  if (argv0.empty()) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, argv0);
    return argv0;
  }
  size_t slash = argv0.find_last_of('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

}  // namespace

bool RunningProcessNames(std::vector<std::string>* names) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  std::vector<long> pids;
  while (dirent* entry = ::readdir(proc)) {
    if (IsPid(entry->d_name))
      pids.push_back(std::strtol(entry->d_name, nullptr, 10));
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  for (long pid : pids) {
    std::string name = ProcessName(std::to_string(pid));
    if (!name.empty()) names->push_back(std::move(name));
  }
  return true;
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return 0;
  // The name field is in parentheses and may hold blanks or ')': the fields
  // are counted from its last ')'. The start time is the 22nd field, the
  // 20th after the name.
  size_t at = line.rfind(')');
  if (at == std::string::npos) return 0;
  const char* cursor = line.c_str() + at + 1;
  for (int field = 0; field < 20; ++field) {
    while (*cursor == ' ') ++cursor;
    if (*cursor == '\0') return 0;
    if (field == 19) return std::strtoull(cursor, nullptr, 10);
    while (*cursor != ' ' && *cursor != '\0') ++cursor;
  }
  return 0;
}

}  // namespace velk::platform
