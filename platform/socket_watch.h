// A wait over the same sockets pass after pass: the system keeps the list
// between the waits, so a wait costs what is ready, not what is watched.
#ifndef VELK_PLATFORM_SOCKET_WATCH_H_
#define VELK_PLATFORM_SOCKET_WATCH_H_

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "platform/socket_io.h"

namespace velk::platform {

// One thread at a time. Backed by an epoll instance; PollSockets when none
// can be made.
class SocketWatch {
 public:
  SocketWatch() = default;
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // What PollSockets answers for the entries, in place. `keys[i]` names
  // what entry i's socket is: a socket made under a closed one's number
  // must come with a key of its own, or it is taken for the closed one,
  // which the system no longer watches. The watch follows the entries from
  // wait to wait: a socket that joins is added, one that left is dropped,
  // the rest cost nothing. A new entry the system will not watch (a number
  // not open) is reported failed, and the wait does not wait.
  int Wait(PollEntry* entries, const uint64_t* keys, size_t count,
           int timeout_ms, int* error);
  // Forgets every socket; the next wait starts a new list.
  void Reset();

 private:
  struct Watched {
    SocketHandle socket = kInvalidSocket;
    uint64_t key = 0;
    uint32_t events = 0;
    bool added = false;  // false: the system refused it
  };
  bool Open();
  // The watched socket of entry `i`, made or carried over from `last_`
  // (or an earlier entry's of the same socket); whether the system watches
  // it.
  bool Follow(const PollEntry& entry, uint64_t key, size_t i);

  int epoll_ = -1;
  bool open_failed_ = false;
  std::vector<Watched> watched_;  // in the order of the last wait's entries
  std::vector<Watched> last_;     // the list being followed
  std::vector<epoll_event> events_;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SOCKET_WATCH_H_
