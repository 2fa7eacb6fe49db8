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

// What one pair's session holds on the worker, as the worker measured it.
struct HeldSendBytes {
  uint64_t waiting = 0;       // packages waiting for the session to connect
  uint64_t in_transport = 0;  // the transport's send queue, unacknowledged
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
    ~Admitted() { backlog_->Release(pair_, cost_); }
    Admitted(const Admitted&) = delete;
    Admitted& operator=(const Admitted&) = delete;

   private:
    friend class RelaySendBacklog;
    Admitted(std::shared_ptr<RelaySendBacklog> backlog, SendPair pair,
             uint64_t cost)
        : backlog_(std::move(backlog)), pair_(pair), cost_(cost) {}
    const std::shared_ptr<RelaySendBacklog> backlog_;
    const SendPair pair_;
    const uint64_t cost_;
  };
  using Ticket = std::unique_ptr<Admitted>;

  // `max_bytes`: the most a pair holds, the transport's send-queue bound.
  explicit RelaySendBacklog(uint64_t max_bytes) : max_bytes_(max_bytes) {}

  // Admits a send of `cost` for the pair. A reliable one needs room beside
  // all the pair holds; an unreliable one, which the transport never keeps,
  // beside what has not reached the transport. Null when there is no
  // room: nothing was counted.
  Ticket Admit(SendPair pair, uint64_t cost, bool reliable);
  // Worker, after each pass: what the sessions hold now. Tickets released
  // since the last publication count until it: their bytes moved into what
  // it measures, or were dropped.
  void Publish(const HeldSendTable& held);

  uint64_t max_bytes() const { return max_bytes_; }

 private:
  struct Counts {
    uint64_t admitted = 0;  // live tickets
    uint64_t moved = 0;     // tickets released since the last publication
    HeldSendBytes held;
  };
  void Release(const SendPair& pair, uint64_t cost);

  const uint64_t max_bytes_;
  std::mutex lock_;
  std::map<SendPair, Counts> pairs_;  // under lock_
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_SEND_BACKLOG_H_
