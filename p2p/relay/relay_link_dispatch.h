// What reaches the relay server link besides its own exchange with the
// server: the client messages a relay server forwards from a peer, and the
// operation items the game's threads queue. Both work through the link's
// seam, on the relay worker thread, so that a test's recording link runs
// them as the link does.
#ifndef VELK_P2P_RELAY_RELAY_LINK_DISPATCH_H_
#define VELK_P2P_RELAY_RELAY_LINK_DISPATCH_H_

#include <cstddef>
#include <cstdint>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"

namespace velk {
class RelayClientMessage;
}  // namespace velk

namespace velk::service {

// Dispatches one client message a relay server forwarded to `link`, by its
// cmd: connect request and response and disconnect notice (when their body
// is there), game data, address and info changes, relay-link heartbeats;
// commands 4, 5 and unknown ones are ignored.
void DispatchClientMessage(INatRelayServerMgr* link, uint64_t local_id,
                           uint64_t peer_id, const RelayClientMessage& message,
                           const uint8_t* payload, uint32_t payload_length);

// The operation items of one link: those taken from its source and those
// still waiting.
class OperationItemPass {
 public:
  // `source` (may be null) hands over the queued items.
  explicit OperationItemPass(OperationItemSource* source) : source_(source) {}

  // Takes the queued items, appends them to the pending ones and runs every
  // pending item in order on `link`: those that are done are deleted, the
  // others stay, in their order, for the next pass. `call_from` names the
  // caller in the log.
  void Run(INatRelayServerMgr* link, const char* call_from);
  // A pass with `item` after the queued ones, as if it had been queued;
  // true when it ran alone (nothing was queued or kept before it).
  bool RunWith(INatRelayServerMgr* link, std::unique_ptr<NatOperationItem> item,
               const char* call_from);
  size_t pending_item_count() const { return pending_.size(); }

 private:
  void TakeQueued();
  void RunPending(INatRelayServerMgr* link, const char* call_from);

  OperationItemSource* source_;
  OperationItemList pending_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_LINK_DISPATCH_H_
