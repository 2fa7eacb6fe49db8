// What a relay component asks of the relay worker: the reactor that watches
// its sockets, the login that turns wake-ups on, the tick rate, and the queue
// of operation items other threads post; the mediator also asks it to stop,
// where the debug folder is, and for the relay callbacks. The relay manager
// is the worker; the components and the mediator hold it by this face, so
// they need nothing else of it. Everything here runs on the relay worker
// thread.
#ifndef VELK_P2P_RELAY_RELAY_WORKER_H_
#define VELK_P2P_RELAY_RELAY_WORKER_H_

#include <cstdint>
#include <set>
#include <string>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/p2p_networking_callback.h"
#include "platform/net.h"

namespace velk::service {

// Whoever owns a socket registered with the relay manager. The slot order is
// fixed.
class IVelkSocketEventHandler {
 public:
  virtual ~IVelkSocketEventHandler() = default;
  virtual void OnReadable(platform::SocketHandle socket) = 0;
  // The socket has just left the write set: arm it again to hear of it again.
  virtual void OnWritable(platform::SocketHandle socket) = 0;
  // An error on the socket (for a non-blocking connect: it failed).
  virtual void OnExcpetion(platform::SocketHandle socket) = 0;
};

// The queued operation items come through the OperationItemSource side.
class RelayWorker : public OperationItemSource {
 public:
  // Maps the socket to `handler` and watches it for reading (not when the
  // read set is full). A socket already mapped keeps its first handler.
  virtual void RegisterSocket(platform::SocketHandle socket,
                              IVelkSocketEventHandler* handler) = 0;
  // Marks a mapped socket as the data socket of the game's traffic: the
  // game thread may read it between the worker's passes (IRelayMgr::
  // ReadWaiting), and while the traffic is the game's unreliable data alone
  // and the game reads, the worker leaves it out of its wait and reads it on
  // its own passes. Unregistering forgets the mark.
  virtual void MarkDataSocket(platform::SocketHandle socket) = 0;
  // Forgets the socket (without closing it); its handler, or null.
  virtual IVelkSocketEventHandler* UnregisterSocket(
      platform::SocketHandle socket) = 0;
  // Forgets and closes `*socket` and sets it to kInvalidSocket; nothing for
  // an invalid one.
  virtual void CloseRegisteredSocket(platform::SocketHandle* socket) = 0;
  // Watches a mapped socket for writing once (not when the write set is
  // full), or stops watching it.
  virtual void SetWriteInterest(platform::SocketHandle socket, bool on) = 0;
  // Ticks at the high rate while a measurement runs, or back at the normal.
  virtual void SetHighFreqTickMode(bool is_open) = 0;
  // Turns wake-ups on (to `ip`:`port`, network order) or off.
  virtual void SetLogin(bool enable, uint32_t ip, uint16_t port) = 0;

  // --- What the mediator asks besides --------------------------------------

  // Ends the worker's run; on the worker it only asks, and the loop ends
  // after its last passes.
  virtual void Stop() = 0;
  // Where "velk.cfg" of a pinned test server is looked for (empty: nowhere).
  virtual std::string DebugFolder() const = 0;
  // A copy of the relay callback set.
  virtual std::set<IP2PNetworkingCallback*> CopyCallbacks() = 0;
  // Drops the game's sends still queued (the other items stay, in order)
  // and tells each of their pairs once, exception kind 1: the path has no
  // link to carry them. A pair is not told again for sends the game made
  // before the pair's last failure notice (NoteFailureTold), which told the
  // game of them already.
  virtual void FailQueuedSends() = 0;
  // Notes that the pair is being told its session failed (any kind): every
  // send the game made for it until now is covered by that notice.
  virtual void NoteFailureTold(uint64_t local_id, uint64_t peer_id) = 0;

 protected:
  ~RelayWorker() override = default;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_WORKER_H_
