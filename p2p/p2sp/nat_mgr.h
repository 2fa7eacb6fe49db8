// The direct-path manager as the run-mode switch and the library's entry
// points see it: a list of callbacks for the direct path's reports and an
// implementation object that the direct mode installs. Without one, sends
// answer false and the other calls are skipped.
#ifndef VELK_P2P_P2SP_NAT_MGR_H_
#define VELK_P2P_P2SP_NAT_MGR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "p2p/p2sp/p2p_networking_callback.h"

namespace velk::service {

class NatMgr {
 public:
  // The direct path itself. Its operations are called on the game thread
  // (through the switch); it reports to NatMgr's callbacks on its own
  // threads, and calls RelayRunMode::UpdateRelayMode when the server's client
  // configuration arrives, RelayRunMode::DeleteRelaySession when a direct
  // session ends and RelayRunMode::OfferHeldSaved on each pass of its worker
  // (the one periodic pass that runs whatever the run mode).
  class Impl {
   public:
    virtual ~Impl() = default;
    // Creates the direct path's socket and starts its threads; false when
    // that fails.
    virtual bool Start() = 0;
    // Signals and joins those threads.
    virtual void Stop() = 0;
    // True when the path took the package, of the consumer `message_flag`.
    virtual bool SendPackageToUser(uint64_t local_id, uint64_t peer_id,
                                   const void* data, uint32_t data_len,
                                   bool reliable, uint32_t message_type,
                                   uint8_t message_flag) = 0;
    virtual void AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) = 0;
    // Each queues the change for the path's worker.
    virtual void ActivateUser(uint64_t local_id) = 0;
    virtual void DeactivateUser(uint64_t local_id) = 0;
    virtual void BlockMessageType(uint64_t local_id, uint32_t message_type,
                                  bool block) = 0;
    virtual void CloseSession(uint64_t local_id, uint64_t peer_id) = 0;
    // Game thread, as it looks for received packages, holding none of the
    // consumers' locks: reads once, without waiting, what waits on the
    // path's sockets, unless the path's own thread is reading them just
    // then. What it reads reaches the callbacks on this thread before the
    // call returns. A path without it leaves its reads to its own thread.
    virtual void DrainWaiting() {}
  };

  NatMgr();

  static NatMgr& Instance();

  // The direct mode installs its implementation; null removes it. Any thread.
  void SetImpl(std::shared_ptr<Impl> impl);
  // The current implementation, held by the caller for its call; null when
  // none is installed.
  std::shared_ptr<Impl> impl() const;

  // False without an implementation object.
  bool SendPackageToUser(uint64_t local_id, uint64_t peer_id, const void* data,
                         uint32_t data_len, bool reliable,
                         uint32_t message_type,
                         uint8_t message_flag = kNetworkApiMessageFlag);
  void AcceptP2PRequest(uint64_t local_id, uint64_t peer_id);

  // Appends a callback of the direct path's reports; duplicates are kept.
  // Any thread. A report under way keeps the list it began with: the new
  // callback hears the reports that begin after this call.
  void AddCallback(IP2PNetworkingCallback* callback);
  // The list as it is now, without a lock or a copy: every package walks
  // it. Any thread; the list stays whole for this object's life, even
  // after a later AddCallback.
  const std::vector<IP2PNetworkingCallback*>& Callbacks() const;

 private:
  using CallbackList = std::vector<IP2PNetworkingCallback*>;

  mutable std::mutex lock_;  // guards impl_ and lists_
  std::shared_ptr<Impl> impl_;
  // Every list this object published, the current one last. A list is
  // replaced whole on each AddCallback and never freed, so a reader may
  // walk the one it loaded while the next is published; registrations come
  // a few times in a process's life.
  std::vector<std::unique_ptr<const CallbackList>> lists_;
  std::atomic<const CallbackList*> current_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_NAT_MGR_H_
