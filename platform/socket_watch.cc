#include "platform/socket_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velk::platform {
namespace {

uint32_t EventsOf(const PollEntry& entry) {
  return (entry.want_read ? EPOLLIN : 0u) | (entry.want_write ? EPOLLOUT : 0u);
}

}  // namespace

SocketWatch::~SocketWatch() { Reset(); }

void SocketWatch::Reset() {
  if (epoll_ >= 0) ::close(epoll_);
  epoll_ = -1;
  open_failed_ = false;
  watched_.clear();
  last_.clear();
}

bool SocketWatch::Open() {
  if (epoll_ >= 0) return true;
  if (open_failed_) return false;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  open_failed_ = epoll_ < 0;
  return !open_failed_;
}

bool SocketWatch::Follow(const PollEntry& entry, uint64_t key, size_t i) {
  const uint32_t events = EventsOf(entry);
  // The same socket twice in one wait shares its first entry's watch.
  for (size_t j = 0; j < i; ++j) {
    if (watched_[j].socket == entry.socket) return watched_[j].added;
  }
  // Nearly always the entry sits where it sat in the last wait.
  Watched* found = nullptr;
  if (i < last_.size() && last_[i].socket == entry.socket) {
    found = &last_[i];
  } else {
    for (Watched& old : last_) {
      if (old.socket == entry.socket) {
        found = &old;
        break;
      }
    }
  }
  Watched now;
  now.socket = entry.socket;
  now.key = key;
  now.events = events;
  epoll_event event{};
  event.events = events;
  event.data.fd = entry.socket;
  if (found != nullptr && found->added && found->key == key) {
    now.added = found->events == events ||
                ::epoll_ctl(epoll_, EPOLL_CTL_MOD, entry.socket, &event) == 0;
  } else {
    // Another socket under a number the list knew: the old one was closed
    // (which took it off the list) or is still open and goes now.
    if (found != nullptr && found->added) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.socket, nullptr);
    }
    now.added = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, entry.socket, &event) == 0;
  }
  if (found != nullptr) found->socket = kInvalidSocket;  // carried over
  watched_[i] = now;
  return now.added;
}

int SocketWatch::Wait(PollEntry* entries, const uint64_t* keys, size_t count,
                      int timeout_ms, int* error) {
  if (!Open()) return PollSockets(entries, count, timeout_ms, error);
  last_.swap(watched_);
  watched_.assign(count, Watched());
  bool refused = false;
  for (size_t i = 0; i < count; ++i) {
    PollEntry& entry = entries[i];
    entry.readable = entry.writable = entry.failed = false;
    if (!Follow(entry, keys[i], i)) {
      entry.failed = true;
      refused = true;
    }
  }
  // What left the entries leaves the list. A closed socket left it by
  // itself; its number may be another's now, which the list does not hold.
  for (const Watched& old : last_) {
    if (old.socket != kInvalidSocket && old.added) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, old.socket, nullptr);
    }
  }
  last_.clear();
  // Kept from wait to wait: a wait makes no allocation once it has its
  // size.
  const size_t most = count > 0 ? count : 1;
  if (events_.size() < most) events_.resize(most);
  epoll_event* events = events_.data();
  const int got =
      ::epoll_wait(epoll_, events, static_cast<int>(most),
                   refused ? 0 : (timeout_ms < 0 ? -1 : timeout_ms));
  if (got < 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  for (int e = 0; e < got; ++e) {
    const uint32_t seen = events[e].events;
    for (size_t i = 0; i < count; ++i) {
      PollEntry& entry = entries[i];
      if (entry.socket != events[e].data.fd) continue;
      entry.failed = (seen & EPOLLERR) != 0;
      entry.readable =
          entry.want_read &&
          ((seen & EPOLLIN) || ((seen & EPOLLHUP) && !entry.failed));
      entry.writable = entry.want_write && (seen & EPOLLOUT) && !entry.failed;
    }
  }
  int ready = 0;
  for (size_t i = 0; i < count; ++i) {
    const PollEntry& entry = entries[i];
    if (entry.readable || entry.writable || entry.failed) ++ready;
  }
  return ready;
}

}  // namespace velk::platform
