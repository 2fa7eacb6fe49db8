#include "p2p/p2sp/relay_send_backlog.h"

#include <algorithm>

namespace velk::service {

RelaySendBacklog::Ticket RelaySendBacklog::Admit(SendPair pair, uint64_t cost,
                                                 bool reliable) {
  std::lock_guard<std::mutex> hold(lock_);
  Counts& counts = pairs_[pair];
  uint64_t holds = counts.admitted + counts.moved + counts.held.waiting;
  if (reliable) holds += counts.held.in_transport;
  if (cost > max_bytes_ || holds > max_bytes_ - cost) return nullptr;
  counts.admitted += cost;
  return Ticket(new Admitted(shared_from_this(), pair, cost));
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
