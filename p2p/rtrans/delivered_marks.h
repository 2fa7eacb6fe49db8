// How far the connections an owner dropped handed up their peers' streams,
// kept by pair for each pair's next connection. The peer's side may live on
// past the dropped connection and send again, numbered for the new one, what
// that one delivered but never acknowledged; the next connection, given the
// mark, takes those packages as delivered instead of handing them up twice.
// The mark names the peer's stream, so a peer that restarted (a new stream)
// is not affected by it.
//
// Used under the lock (or on the thread) of the connections it serves.
#ifndef VELK_P2P_RTRANS_DELIVERED_MARKS_H_
#define VELK_P2P_RTRANS_DELIVERED_MARKS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "p2p/rtrans/connection_core.h"

namespace rtrans_core {

class DeliveredMarks {
 public:
  // (local id, peer id).
  using Pair = std::pair<uint64_t, uint64_t>;

  // At most `most` pairs' marks; past it the lowest pair's goes.
  explicit DeliveredMarks(size_t most) : most_(most) {}

  // The mark of the pair's connection, which is being dropped; nothing for
  // a null one or one that delivered nothing of a marked stream.
  template <class Policy>
  void Keep(const Pair& pair, const Connection<Policy>* connection) {
    if (connection == nullptr) return;
    const std::optional<DeliveredMark> mark = connection->delivered_mark();
    if (!mark || most_ == 0) return;
    if (marks_.count(pair) == 0 && marks_.size() >= most_) {
      marks_.erase(marks_.begin());
    }
    marks_[pair] = *mark;
  }
  // Gives the pair's kept mark, if any, to its new connection, once.
  template <class Policy>
  void HandTo(const Pair& pair, Connection<Policy>* connection) {
    auto it = marks_.find(pair);
    if (it == marks_.end()) return;
    if (connection != nullptr) connection->set_delivered_mark(it->second);
    marks_.erase(it);
  }

  size_t size() const { return marks_.size(); }

 private:
  size_t most_;
  std::map<Pair, DeliveredMark> marks_;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_DELIVERED_MARKS_H_
