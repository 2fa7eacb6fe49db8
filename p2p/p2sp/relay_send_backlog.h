// What the relay path holds of the game's sends to each peer, counted where
// the game sends: the relay worker owns the path's queues and its transport,
// so a send it could not take there would be lost after the game was told it
// is on its way. With this count the game thread refuses such a send at once,
// as the direct path's transport does, and what waits for a session that
// never connects stays bounded.
#ifndef VELK_P2P_P2SP_RELAY_SEND_BACKLOG_H_
#define VELK_P2P_P2SP_RELAY_SEND_BACKLOG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace velk::service {

using SendPair = std::pair<uint64_t, uint64_t>;  // (local id, peer id)

// What the sends of all pairs together may hold on one path, beside each
// pair's own bound: a game that sends to many peers who never come would
// otherwise hold a pair's bound for each of them. A send past either is
// refused as one past the pair's bound is.
struct AllPairsSendLimits {
  uint64_t max_bytes = 64ull << 20;
  // Pairs whose sends wait at once (for the session to connect, or for the
  // peer's acknowledgement); a pair that holds nothing is not counted.
  size_t max_pairs = 256;

  // The rule both paths measure a send by: a send of `cost` bytes has room
  // beside the `held` bytes that all pairs hold, and its pair, which holds
  // sends already (`pair_holds`) or not, beside the `holding_pairs` that do.
  bool Admits(uint64_t held, size_t holding_pairs, bool pair_holds,
              uint64_t cost) const {
    return (pair_holds || holding_pairs < max_pairs) && cost <= max_bytes &&
           held <= max_bytes - cost;
  }
};

// What one pair's session holds on the worker, as the worker measured it.
struct HeldSendBytes {
  uint64_t waiting = 0;       // packages waiting for the session to connect
  uint64_t in_transport = 0;  // the transport's send queue, unacknowledged
  bool operator==(const HeldSendBytes&) const = default;
};
using HeldSendTable = std::map<SendPair, HeldSendBytes>;

// Any thread; one mutex guards the counts. Costs are in the transport's
// measure (its heads included), so that everything admitted fits its queue.
class RelaySendBacklog : public std::enable_shared_from_this<RelaySendBacklog> {
 public:
  // One admitted send, counted until it is destroyed (with the item that
  // carries the package to the worker).
  class Admitted {
   public:
    ~Admitted() { backlog_->Release(pair_, cost_, left_); }
    Admitted(const Admitted&) = delete;
    Admitted& operator=(const Admitted&) = delete;
    // The package left the path as it was handed over (an unreliable
    // datagram on a connected session): nothing of it is held anywhere, so
    // its bytes stop counting when it is released, not at the worker's next
    // publication.
    void Left() { left_ = true; }

   private:
    friend class RelaySendBacklog;
    Admitted(std::shared_ptr<RelaySendBacklog> backlog, SendPair pair,
             uint64_t cost)
        : backlog_(std::move(backlog)), pair_(pair), cost_(cost) {}
    const std::shared_ptr<RelaySendBacklog> backlog_;
    const SendPair pair_;
    const uint64_t cost_;
    bool left_ = false;
  };
  using Ticket = std::unique_ptr<Admitted>;

  // `max_bytes`: the most a pair holds, the transport's send-queue bound;
  // `all`: the bounds over all pairs.
  explicit RelaySendBacklog(uint64_t max_bytes, AllPairsSendLimits all = {})
      : max_bytes_(max_bytes), all_(all) {}

  // Admits a send of `cost` for the pair. A reliable one needs room beside
  // all the pair holds and all that every pair holds; an unreliable one,
  // which the transport never keeps, beside what has not reached the
  // transport. A pair that holds nothing is admitted only while fewer than
  // the bound's pairs hold sends. Null when there is no room: nothing was
  // counted.
  Ticket Admit(SendPair pair, uint64_t cost, bool reliable);
  // Worker, after each pass: what the sessions hold now. Tickets released
  // since the last publication count until it: their bytes moved into what
  // it measures, or were dropped. A publication equal to the last, with no
  // ticket released since, changes nothing and is passed over.
  void Publish(const HeldSendTable& held);
  // Whether a ticket was released since the last publication without having
  // left the path: its bytes moved into what the sessions hold (or were
  // dropped), and only a publication measures them. Without one, a
  // publication after a pass that ran nothing but sends that left would
  // change nothing.
  bool HasUnpublishedReleases();

  uint64_t max_bytes() const { return max_bytes_; }

 private:
  struct Counts {
    uint64_t admitted = 0;  // live tickets
    uint64_t moved = 0;     // tickets released since the last publication
    HeldSendBytes held;
  };
  void Release(const SendPair& pair, uint64_t cost, bool left);

  // What a pair holds in the measure of a send of that kind.
  static uint64_t Holds(const Counts& counts, bool reliable);

  const uint64_t max_bytes_;
  const AllPairsSendLimits all_;
  std::mutex lock_;
  std::map<SendPair, Counts> pairs_;  // under lock_
  // The sums over pairs_, kept with it (under lock_): a send is measured
  // without a walk over every pair.
  uint64_t all_held_ = 0;
  uint64_t all_in_transport_ = 0;
  size_t holding_pairs_ = 0;
  // The last publication, and whether a ticket was released since (under
  // lock_): the worker publishes after every pass, mostly the same.
  HeldSendTable published_;
  bool released_since_publish_ = false;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_SEND_BACKLOG_H_
