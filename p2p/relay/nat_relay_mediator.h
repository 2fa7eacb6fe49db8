// The relay mediator: the state machine that brings the relay path from
// nothing to a login on a relay server and keeps it there. It asks the relay
// cluster, has the ping servers tell the ISP (asking the cluster again for a
// different one), has the candidate servers measured, logs in to the best,
// fails over to the next and reports a fatal error when none is left. A
// fatal end is not the last: the cluster is asked again after a back-off
// (1 s, doubling to 8 s) until a login holds, so the path comes back when
// the network does.
#ifndef VELK_P2P_RELAY_NAT_RELAY_MEDIATOR_H_
#define VELK_P2P_RELAY_NAT_RELAY_MEDIATOR_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/relay_components.h"

namespace velk {
class RelayClientAddr;
}  // namespace velk

namespace velk::service {

// Relay worker thread only (or, while no worker runs, the thread that drives
// it); nothing is locked.
class NatRelayMediator final : public ClusterOperationEvent,
                               public PingSvrOperationEvent,
                               public RelaySvrMeasureOperationEvent,
                               public RelaySvrOperationEvent {
 public:
  // States, as the log names them.
  enum State {
    kUninited = 0,                  // "RELAY_STATE_UNINITED"
    kGetClusterInfo = 1,            // "RELAY_STATE_GET_CLUSTER_INFO"
    kDetermineIsp = 2,              // "RELAY_STATE_DETERMINE_ISP"
    kGetClusterInfoWithIsp = 3,     // "RELAY_STATE_GET_CLUSTER_INFO_WITH_ISP"
    kRelayServerTesting = 4,        // "RELAY_STATE_RELAY_SERVER_TESTING"
    kRelayServerCommunicating = 5,  // "RELAY_STATE_RELAY_SERVER_COMMUNICATING"
    kFatalError = 6,                // "RELAY_STATE_FATAL_ERROR"
  };
  static const char* StateName(int state);

  // The pinned test server's node id.
  static constexpr uint32_t kTestServerNodeId = 9999;
  // The wait before the cluster is asked again after a fatal end: the
  // first, doubled after each round that ends fatally again, up to the most.
  static constexpr uint64_t kRetryFirstMs = 1000;
  static constexpr uint64_t kRetryMostMs = 8000;

  // `worker` (the relay manager) and `factory` outlive the mediator.
  NatRelayMediator(RelayWorker* worker, RelayComponentFactory* factory);
  // Releases the cluster connection.
  ~NatRelayMediator() override;
  NatRelayMediator(const NatRelayMediator&) = delete;
  NatRelayMediator& operator=(const NatRelayMediator&) = delete;

  // Creates the cluster connection and starts the first request (ISP 0).
  // False when the connection cannot be created or its request cannot
  // start (a start failure has already been reported through the fatal
  // path).
  bool Init();
  // The tick: finished components are released (one tick after they
  // reported), the others ticked; in the fatal state the back-off runs down
  // and, once it has, the cluster is asked again (ISP 0) as at the start,
  // that request ticked with none of this tick's time. A login that holds
  // ends the back-off. Nothing while not initialised.
  void OnTimer(uint64_t elapsed_ms);
  // The ms of ticks until OnTimer has something to do, from the state it
  // leaves: 0 for a component to release, what is left of the back-off in
  // the fatal state, and the least of the live components' due times (the
  // probes are due at every pass). kRelayNothingDue while not initialised or
  // with nothing timed. The worker waits no longer than this.
  uint64_t MsUntilDue() const;

  void ReleaseRelayCluster();
  void ReleasePingServer();
  void ReleaseTestRelayServer();
  // Also tries the next candidate while initialised and communicating.
  void ReleaseRelayServer();

  // Enters the fatal state: tells every relay callback of the fatal end
  // (exception kind 1, ids 0) once an outage, ends the game's sends still
  // queued for a link (each pair hears exception kind 1), and arms the
  // back-off. In the fatal state already, nothing.
  void NotifyFatalError();

  // True while initialised, outside the fatal state, with a logged-in relay
  // server link whose traffic has been the game's unreliable data alone for
  // `span_ms` (INatRelayServerMgr::UnreliableOnlyFor).
  bool UnreliableOnlyFor(uint64_t span_ms);
  // The relay server link's count of timed traffic (0 without a link).
  uint64_t TimedEvents() const;
  // Pass lock held: hands `*item` to the relay server link at once
  // (INatRelayServerMgr::RunItemNow) while initialised and outside the
  // fatal state; false leaves it to the queue. Taken, `*alone` tells
  // whether the link's pass ran it by itself.
  bool RunItemNow(std::unique_ptr<NatOperationItem>* item, bool* alone);

  // What the sessions of the relay server link hold of the game's sends.
  void CollectHeldSendBytes(HeldSendTable* out);

  // ClusterOperationEvent
  void ClusterOpFailed(int32_t error, int32_t cluster_error) override;
  void ClusterOpComplete(const RelayClusterResponse& answer) override;
  // PingSvrOperationEvent
  void PingSvrOpFailed() override;
  void PingSvrOpComplete(uint32_t isp) override;
  // RelaySvrMeasureOperationEvent
  void MeasureSvrOpFailed(int32_t error) override;
  void MeasureSvrOpComplete(const std::vector<uint32_t>& node_ids) override;
  // RelaySvrOperationEvent
  void RelaySvrOpFailed() override;
  void RelaySvrOpComplete() override;
  bool GetNextRelayServer(RelayNodeInfo* out, bool peek) override;

  // Whether the probed ISP and the cluster's are the same ISP.
  static bool IsSameIsp(uint32_t probed, uint32_t cluster_isp);

  int state() const { return state_; }
  // What is left of the back-off (0 when none runs), and the next one's.
  uint64_t retry_left_ms() const { return retry_left_ms_; }
  uint64_t NextRetryWaitMs() const;
  bool initialised() const { return initialised_; }
  void set_initialised(bool initialised) { initialised_ = initialised; }
  const std::vector<uint32_t>& candidates() const { return candidates_; }
  const std::vector<RelayNodeInfo>& relay_servers() const {
    return relay_servers_;
  }
  const std::vector<PingServerInfo>& ping_servers() const {
    return ping_servers_;
  }
  const RelayClientAddr& client_addr() const;
  uint32_t inner_ip() const { return inner_ip_; }

 private:
  void EnterState(State state);
  bool IsInTestRelayServer();
  // Starts the next back-off wait.
  void ArmRetry();
  // Asks the cluster again, from the fatal state.
  void Restart();
  void StartPingServer();
  void StartTestRelayServer();
  void TryNextRelayServer();
  void StartRelayServer(const RelayNodeInfo& node);
  const RelayNodeInfo* FindRelayServer(uint32_t node_id) const;

  RelayWorker* worker_;
  RelayComponentFactory* factory_;

  bool initialised_ = false;
  State state_ = kUninited;
  uint32_t inner_ip_ = 0;
  std::unique_ptr<INatRelayCluster> cluster_;
  std::vector<uint32_t> candidates_;
  size_t next_candidate_ = 0;
  std::unique_ptr<RelayClientAddr> client_addr_;
  std::vector<RelayNodeInfo> relay_servers_;
  std::vector<PingServerInfo> ping_servers_;
  std::unique_ptr<INatPingServer> ping_server_;
  std::unique_ptr<INatRelayServerMeasure> measure_;
  std::unique_ptr<INatRelayServerMgr> relay_server_;
  // The back-off: armed by a fatal end, reset by a login that holds.
  bool retry_armed_ = false;
  uint64_t retry_left_ms_ = 0;
  uint32_t retry_rounds_ = 0;
  // The game heard of this outage already.
  bool fatal_told_ = false;
  // The further ids the game activated, carried from one link to the next:
  // a new login registers only the local user.
  std::set<uint64_t> carried_ids_;
  bool link_logged_in_ = false;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_RELAY_MEDIATOR_H_
