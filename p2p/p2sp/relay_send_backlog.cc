#include "p2p/p2sp/relay_send_backlog.h"

#include <algorithm>

namespace velk::service {

RelaySendBacklog::Ticket RelaySendBacklog::Admit(SendPair pair, uint64_t cost,
                                                 bool reliable) {
  std::lock_guard<std::mutex> hold(lock_);
  if (cost > max_bytes_ || cost > all_.max_bytes) return nullptr;
  uint64_t all_hold = 0;
  size_t holding_pairs = 0;
  for (const auto& [other, counts] : pairs_) {
    all_hold += Holds(counts, reliable);
    if (Holds(counts, true) != 0) ++holding_pairs;
  }
  auto it = pairs_.find(pair);
  const uint64_t holds = it == pairs_.end() ? 0 : Holds(it->second, reliable);
  const bool holds_any = it != pairs_.end() && Holds(it->second, true) != 0;
  if (holds > max_bytes_ - cost || all_hold > all_.max_bytes - cost ||
      (!holds_any && holding_pairs >= all_.max_pairs)) {
    return nullptr;
  }
  Counts& counts = pairs_[pair];
  counts.admitted += cost;
  return Ticket(new Admitted(shared_from_this(), pair, cost));
}

uint64_t RelaySendBacklog::Holds(const Counts& counts, bool reliable) {
  uint64_t holds = counts.admitted + counts.moved + counts.held.waiting;
  if (reliable) holds += counts.held.in_transport;
  return holds;
}

void RelaySendBacklog::Release(const SendPair& pair, uint64_t cost) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pairs_.find(pair);
  if (it == pairs_.end()) return;
  const uint64_t released = std::min(cost, it->second.admitted);
  it->second.admitted -= released;
  it->second.moved += released;
}

void RelaySendBacklog::Publish(const HeldSendTable& held) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [pair, bytes] : held) pairs_[pair];
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Counts& counts = it->second;
    auto measured = held.find(it->first);
    counts.held = measured == held.end() ? HeldSendBytes{} : measured->second;
    counts.moved = 0;
    if (counts.admitted == 0 && counts.held.waiting == 0 &&
        counts.held.in_transport == 0) {
      it = pairs_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velk::service
