/*
 * Keeps the books on the bytes each pair holds on the relay path. Admit counts a send and hands
 * out a ticket; the ticket's end runs Release, which either drops the bytes or parks them as
 * moved; Publish then replaces the moved bytes with what the worker measured.
 */
#include "p2p/p2sp/relay_send_backlog.h"

#include <algorithm>

namespace velk::service {

RelaySendBacklog::Ticket RelaySendBacklog::Admit(SendPair pair, uint64_t cost,
                                                 bool reliable) {
  std::lock_guard<std::mutex> hold(lock_);
  // Checked first, so that max_bytes_ - cost below cannot wrap.
  if (cost > max_bytes_) return nullptr;
  const uint64_t all_hold =
      reliable ? all_held_ : all_held_ - all_in_transport_;
  auto it = pairs_.find(pair);
  const uint64_t holds = it == pairs_.end() ? 0 : Holds(it->second, reliable);
  const bool holds_any = it != pairs_.end() && Holds(it->second, true) != 0;
  // With a bound of 250 and 200 held, a send of 100 fails: 200 > 150.
  if (holds > max_bytes_ - cost ||
      !all_.Admits(all_hold, holding_pairs_, holds_any, cost)) {
    return nullptr;
  }
  // The entry is made only after both bounds passed, so a refused send leaves none behind.
  Counts& counts = pairs_[pair];
  counts.admitted += cost;
  all_held_ += cost;
  if (!holds_any) ++holding_pairs_;
  return Ticket(new Admitted(shared_from_this(), pair, cost));
}

uint64_t RelaySendBacklog::Holds(const Counts& counts, bool reliable) {
  uint64_t holds = counts.admitted + counts.moved + counts.held.waiting;
  if (reliable) holds += counts.held.in_transport;
  return holds;
}

void RelaySendBacklog::Release(const SendPair& pair, uint64_t cost, bool left) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pairs_.find(pair);
  if (it == pairs_.end()) return;
  Counts& counts = it->second;
  const uint64_t released = std::min(cost, counts.admitted);
  counts.admitted -= released;
  // From admitted to moved the pair's total is unchanged, so all_held_ and holding_pairs_ stay as
  // they are.
  if (!left) {
    counts.moved += released;
    released_since_publish_ = true;
    return;
  }
  // Gone: no publication has it to measure. The pair's entry stays (the
  // next publication clears it), so a game's steady sends find it.
  all_held_ -= released;
  if (Holds(counts, true) == 0) --holding_pairs_;
}

bool RelaySendBacklog::HasUnpublishedReleases() {
  std::lock_guard<std::mutex> hold(lock_);
  return released_since_publish_;
}

void RelaySendBacklog::Publish(const HeldSendTable& held) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!released_since_publish_ && held == published_) return;
  published_ = held;
  released_since_publish_ = false;
  // Gives pairs known only from the table an entry, so the loop below counts them too.
  for (const auto& [pair, bytes] : held) pairs_[pair];
  all_held_ = 0;
  all_in_transport_ = 0;
  holding_pairs_ = 0;
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Counts& counts = it->second;
    auto measured = held.find(it->first);
    counts.held = measured == held.end() ? HeldSendBytes{} : measured->second;
    // Cleared as the new measure comes in, or the same bytes would count twice; live tickets stay
    // in admitted.
    counts.moved = 0;
    const uint64_t holds = Holds(counts, true);
    if (holds == 0) {
      it = pairs_.erase(it);
      continue;
    }
    all_held_ += holds;
    all_in_transport_ += counts.held.in_transport;
    ++holding_pairs_;
    ++it;
  }
}

}  // namespace velk::service
