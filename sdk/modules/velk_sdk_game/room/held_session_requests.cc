/*
 * Keeps a bounded list of session requests, ordered by first arrival, until they are taken out by
 * age or by peer. Both ways of taking only supply a condition; TakeIf does the removal for them.
 */
#include "sdk/modules/velk_sdk_game/room/held_session_requests.h"

#include <algorithm>

namespace velk {

HeldSessionRequests::HeldSessionRequests(size_t capacity, uint64_t hold_ms)
    : capacity_(capacity), hold_ms_(hold_ms) {
  held_.reserve(capacity);
}

std::vector<HeldSessionRequests::Request> HeldSessionRequests::TakeExpired(
    uint64_t now_ms) {
  // A reading before the arrival (another thread's, taken earlier) is no
  // time held, not a wrap to a huge one.
  return TakeIf([&](const Held& held) {
    return now_ms >= held.since_ms && now_ms - held.since_ms >= hold_ms_;
  });
}

bool HeldSessionRequests::Hold(const Request& request, uint64_t now_ms) {
  // The search comes before the capacity check, so a repeat is renewed even when the list is full.
  auto same = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
    return held.request == request;
  });
  if (same != held_.end()) {
    same->since_ms = now_ms;
    return true;
  }
  if (held_.size() >= capacity_) return false;
  held_.push_back({request, now_ms});
  return true;
}

// `is_ready` runs while the list is being compacted, so it must not call back into this object.
std::vector<HeldSessionRequests::Request> HeldSessionRequests::TakeReady(
    const std::function<bool(uint64_t peer_id)>& is_ready) {
  return TakeIf(
      [&](const Held& held) { return is_ready(held.request.peer_id); });
}

std::vector<HeldSessionRequests::Request> HeldSessionRequests::TakeIf(
    const std::function<bool(const Held&)>& take) {
  std::vector<Request> taken;
  size_t kept = 0;
  // Compacts in place: `kept` never passes the entry being read, so no unread entry is
  // overwritten. With A, B, C held and B taken, C moves to slot 1 and the list shrinks to 2.
  for (const Held& held : held_) {
    if (take(held)) {
      taken.push_back(held.request);
    } else {
      held_[kept++] = held;
    }
  }
  held_.resize(kept);
  return taken;
}

}  // namespace velk
