// What the run-mode switch and the library's entry points ask of the relay
// manager. The relay engine implements it and installs its one object with
// InstallRelayMgr when the library loads; until then the relay path cannot
// start and takes nothing.
#ifndef VELK_P2P_P2SP_RELAY_MGR_INTERFACE_H_
#define VELK_P2P_P2SP_RELAY_MGR_INTERFACE_H_

#include <cstdint>
#include <memory>

#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/p2p_networking_callback.h"

namespace velk::service {

// Called from the game thread (through the switch) and from the direct
// path's thread (a new client configuration); implementations lock their own
// state. The switch calls StartWorker, AddP2PCallback and Stop under its own
// relay-path lock, never from inside a report.
class IRelayMgr {
 public:
  virtual ~IRelayMgr() = default;

  // Starts the relay worker thread. True when it runs (also when it already
  // ran); false when the thread cannot be created.
  virtual bool StartWorker() = 0;
  // Stops the worker loop and releases the relay components.
  virtual void Stop() = 0;

  // Queues `item` for the relay worker; the queue owns it from here. False
  // for a null item.
  virtual bool PushOperation(std::unique_ptr<NatOperationItem> item) = 0;
  // Builds the send item, holding a copy of the data, and queues it. False
  // for a peer id of 0 or a refused post.
  virtual bool SendPackageToUser(uint64_t local_id, uint64_t peer_id,
                                 const void* data, uint32_t data_len,
                                 bool reliable, uint32_t message_type,
                                 uint8_t message_flag) = 0;
  // Builds the accept item and queues it.
  virtual bool AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) = 0;

  // The game thread's read of what waits on the relay link's data socket,
  // without waiting: every datagram there is handled as the worker's pass
  // handles it, and the packages reach the relay callbacks on the calling
  // thread before it returns. Call it with no lock of a callback held. It
  // reads nothing (false) while no worker runs or the worker is in its own
  // pass (which reads them); true when it handled a datagram. Reads keep
  // the worker from waking per datagram of the game's unreliable traffic
  // while they come at least every few frames.
  virtual bool ReadWaiting() = 0;

  // Adds to the relay callback set: the relay path reports packages,
  // requests, exceptions and id reports there, on the relay worker thread.
  // The callback must outlive the manager's use of it.
  virtual void AddP2PCallback(IP2PNetworkingCallback* callback) = 0;
};

// The process's relay manager; null removes it. Any thread.
void InstallRelayMgr(std::shared_ptr<IRelayMgr> relay_mgr);
std::shared_ptr<IRelayMgr> CurrentRelayMgr();

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_MGR_INTERFACE_H_
