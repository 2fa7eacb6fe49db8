// The connection manager of one transport build: the set of live
// connections, the build's one buffer pool and its clock. Each build has one
// process-wide instance; tests make their own with a stepped clock.
#ifndef VELK_P2P_RTRANS_CONNECTION_MGR_CORE_H_
#define VELK_P2P_RTRANS_CONNECTION_MGR_CORE_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "p2p/rtrans/buffer_pool.h"
#include "p2p/rtrans/connection_core.h"
#include "p2p/rtrans/tick_clock.h"

namespace rtrans_core {

// Used under the same lock as the connections it made.
template <class Policy>
class ConnectionMgr {
 public:
  using Conn = Connection<Policy>;

  // The build's process-wide manager on the system tick. Its connections
  // offer the fast form, on the direct and the relay path alike: a peer of
  // the older form keeps its timings. Never destroyed: the paths' workers of
  // a game that ends without VelkFinalize go on with its connections while
  // the process exits, and its destruction only freed them.
  static ConnectionMgr& Instance() {
    static ConnectionMgr* const instance = new ConnectionMgr({}, true);
    return *instance;
  }

  // `tick_source` replaces the system tick (tests step it); with
  // `offer_fast_form` every connection made offers the fast form
  // (connection_core.h), else it keeps the older timings throughout.
  explicit ConnectionMgr(std::function<uint32_t()> tick_source = {},
                         bool offer_fast_form = false)
      : clock_(std::move(tick_source)), offer_fast_form_(offer_fast_form) {}
  ConnectionMgr(const ConnectionMgr&) = delete;
  ConnectionMgr& operator=(const ConnectionMgr&) = delete;

  // A new connection bound to `adapter`, null for a null adapter. The
  // manager owns it; the caller keeps the pointer until DestroyConnection.
  Conn* CreateConnection(typename Policy::Adapter* adapter) {
    if (adapter == nullptr) return nullptr;
    connections_.push_back(std::make_unique<Conn>(adapter, &pool_, &clock_));
    connections_.back()->set_offer_fast_form(offer_fast_form_);
    return connections_.back().get();
  }

  // Deletes a connection this manager made (its queued buffers go back to
  // the pool); anything else is ignored. Not from inside the connection's
  // own adapter calls.
  void DestroyConnection(Conn* connection) {
    auto it = std::find_if(
        connections_.begin(), connections_.end(),
        [connection](const auto& c) { return c.get() == connection; });
    if (it != connections_.end()) connections_.erase(it);
  }

  // The relay worker's tick: every connection in creation order runs its
  // receive control's Update, its send control's Update, then CheckAlive.
  void Update() requires(Policy::kRelay) {
    for (size_t i = 0; i < connections_.size(); ++i) connections_[i]->Tick();
  }

  // The ms until a connection's tick has timed work, at most `cap` (see
  // Connection::MsUntilDue): the relay worker waits no longer on its
  // sockets.
  uint32_t MsUntilDue(uint32_t cap) const requires(Policy::kRelay) {
    for (const auto& connection : connections_) {
      cap = connection->MsUntilDue(cap);
    }
    return cap;
  }

  // For the connections made from now on.
  void set_offer_fast_form(bool offer) { offer_fast_form_ = offer; }
  bool offers_fast_form() const { return offer_fast_form_; }

  BufferPool& pool() { return pool_; }
  const TickClock& clock() const { return clock_; }
  size_t connection_count() const { return connections_.size(); }

 private:
  // Declared before the connections, which give buffers back as they go.
  BufferPool pool_;
  TickClock clock_;
  bool offer_fast_form_;
  std::vector<std::unique_ptr<Conn>> connections_;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_CONNECTION_MGR_CORE_H_
