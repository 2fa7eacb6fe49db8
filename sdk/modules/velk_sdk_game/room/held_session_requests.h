// Session requests from peers that share no room with the player yet, kept a
// while: a member's request can come before its room's member list, which
// travels another path. The room chat-data manager accepts them once a list
// names the peer; the bounds keep a stranger from growing memory.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_HELD_SESSION_REQUESTS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_HELD_SESSION_REQUESTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velk {

// Not thread-safe: its owner guards it. Times are milliseconds on one
// monotonic clock, passed in, so that expiry needs no waiting to test.
class HeldSessionRequests {
 public:
  struct Request {
    uint64_t local_id = 0;
    uint64_t peer_id = 0;
    bool operator==(const Request&) const = default;
  };

  // At most `capacity` requests, each held for `hold_ms` from its last
  // arrival.
  HeldSessionRequests(size_t capacity, uint64_t hold_ms);

  // Takes out the requests held `hold_ms` or longer at `now_ms`, in the
  // order they were first held.
  std::vector<Request> TakeExpired(uint64_t now_ms);
  // Holds `request` from `now_ms`. The same request again is held from
  // `now_ms` in its old place, not twice. False, holding nothing new, when
  // `capacity` others are held.
  bool Hold(const Request& request, uint64_t now_ms);
  // Takes out the requests whose peer `is_ready` answers true for, in the
  // order they were first held.
  std::vector<Request> TakeReady(
      const std::function<bool(uint64_t peer_id)>& is_ready);
  void Clear() { held_.clear(); }
  size_t size() const { return held_.size(); }

 private:
  struct Held {
    Request request;
    uint64_t since_ms;
  };

  // Takes out, in order, the requests `take` answers true for.
  std::vector<Request> TakeIf(const std::function<bool(const Held&)>& take);

  const size_t capacity_;
  const uint64_t hold_ms_;
  std::vector<Held> held_;  // first held first; never more than capacity_
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_HELD_SESSION_REQUESTS_H_
