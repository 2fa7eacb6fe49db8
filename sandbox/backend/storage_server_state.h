// What the sandbox's "StorageServer" keeps per player: folders, files by
// server path with the bytes received so far, the uploads under way by
// check key, the next upload version, and how the calls are told to answer.
#ifndef VELK_SANDBOX_BACKEND_STORAGE_SERVER_STATE_H_
#define VELK_SANDBOX_BACKEND_STORAGE_SERVER_STATE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "sandbox/backend/sandbox_backend.h"

namespace velk::sandbox {

struct StorageServerState {
  using Owner = std::pair<uint64_t, uint64_t>;  // game, player
  struct Player {
    std::set<std::string> folders;  // "" is the root, else one level
    std::map<std::string, StorageServerFile> files;  // "folder/name"
    uint64_t next_version = 1;
  };
  struct Upload {
    Owner owner;
    std::string path;
  };
  std::map<Owner, Player> players;
  std::map<std::string, Upload> uploads;  // by check key
  StorageServerSwitches switches;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_STORAGE_SERVER_STATE_H_
