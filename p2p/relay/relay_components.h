// The relay components the mediator drives (the relay-cluster connection,
// the ping-server probe, the relay-server measurement and the relay-server
// connection) as interfaces, and the seam of the factory that makes them and
// names the QoS context they write. The relay manager takes a factory: the
// real components (relay_component_factory.h) and the test doubles stand
// behind the same one. Everything here runs on the relay worker thread.
#ifndef VELK_P2P_RELAY_RELAY_COMPONENTS_H_
#define VELK_P2P_RELAY_RELAY_COMPONENTS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/relay_worker.h"
#include "platform/net.h"

namespace velk {
class RelayClusterResponse;
}  // namespace velk

namespace velk::service {

class RelayQosContext;

// The mediator's side of each component; a component reports only while its
// notifier is set, and the mediator detaches inside its handlers.
class ClusterOperationEvent {
 public:
  // `error`: 7 answer unreadable, 8 the answer's result is not 0, others for
  // connect and time-out failures; `cluster_error` the answer's result (0
  // without an answer).
  virtual void ClusterOpFailed(int32_t error, int32_t cluster_error) = 0;
  // An answer whose result is 0.
  virtual void ClusterOpComplete(const RelayClusterResponse& answer) = 0;
  virtual ~ClusterOperationEvent() = default;
};

class PingSvrOperationEvent {
 public:
  virtual void PingSvrOpFailed() = 0;
  // The ISP bits the answers carried.
  virtual void PingSvrOpComplete(uint32_t isp) = 0;

 protected:
  ~PingSvrOperationEvent() = default;
};

class RelaySvrMeasureOperationEvent {
 public:
  virtual void MeasureSvrOpFailed(int32_t error) = 0;
  // Node ids, best first.
  virtual void MeasureSvrOpComplete(const std::vector<uint32_t>& node_ids) = 0;

 protected:
  ~RelaySvrMeasureOperationEvent() = default;
};

// Cluster error codes the mediator tells apart.
inline constexpr int32_t kClusterErrorNoServerIp = 4;
inline constexpr int32_t kClusterErrorBadAnswer = 7;
inline constexpr int32_t kClusterErrorAnswerFailed = 8;
inline constexpr int32_t kRelayErrRelayNotSupport = 200;

// The TCP request to the relay cluster service.
class INatRelayCluster {
 public:
  static constexpr int kStateUninited = 0;    // "CLUSTER_STAT_UNINITED"
  static constexpr int kStateConnecting = 1;  // "CLUSTER_STAT_CONNECTTING"
  static constexpr int kStateRequesting = 2;
  static constexpr int kStateHeadReceiving = 3;
  static constexpr int kStateBodyReceiving = 4;
  static constexpr int kStateCompleted = 5;  // "CLUSTER_STAT_COMPLETED"
  static constexpr int kStateFailed = 6;     // "CLUSTER_STAT_FAILED"

  virtual ~INatRelayCluster() = default;
  virtual void SetNotifier(ClusterOperationEvent* notifier) = 0;
  // Starts the request for `isp` (0: the first request, which also asks for
  // the configuration). 0 when under way; 4 without a cluster server address;
  // 1 when no socket or no connect. With `report_failures` a failure is
  // reported before Start returns.
  virtual int32_t Start(uint32_t isp, bool report_failures) = 0;
  virtual int state() const = 0;
  virtual void OnTimer(uint64_t elapsed_ms) = 0;
  // The ms of ticks until OnTimer has timed work (0: at the next pass);
  // kRelayNothingDue when none. One that works at every pass answers
  // kRelayPassMs (the probes below always do: they pace their pings by the
  // ticks).
  virtual uint64_t MsUntilDue() const { return kRelayPassMs; }
  // The ISP it was started with.
  virtual uint32_t isp() const = 0;
  // The local address of its connected socket (network order), 0 before.
  virtual uint32_t inner_ip() const = 0;
  // kInvalidSocket when closed.
  virtual platform::SocketHandle socket() const = 0;
  // Closes the socket (the mediator has unregistered it) and forgets the
  // server address.
  virtual void CloseSocket() = 0;
};

// The ping-server probe that tells the client's ISP.
class INatPingServer {
 public:
  static constexpr int kStateUninited = 0;  // "PINGSVR_STATE_UNINITED"
  static constexpr int kStateTesting = 1;
  static constexpr int kStateCompleted = 2;
  static constexpr int kStateFailed = 3;

  virtual ~INatPingServer() = default;
  virtual void SetNotifier(PingSvrOperationEvent* notifier) = 0;
  // Opens and registers its socket and starts pinging.
  virtual bool Start(const std::vector<PingServerInfo>& servers) = 0;
  virtual int state() const = 0;
  virtual void OnTimer(uint64_t elapsed_ms) = 0;
  virtual platform::SocketHandle socket() const = 0;
  virtual void CloseSocket() = 0;
};

// The measurement of the candidate relay servers.
class INatRelayServerMeasure {
 public:
  static constexpr int kStateUninited = 0;  // "MEASURE_SVR_STATE_UNINITED"
  static constexpr int kStateTesting = 1;
  static constexpr int kStateCompleted = 2;
  static constexpr int kStateFailed = 3;

  virtual ~INatRelayServerMeasure() = default;
  virtual void SetNotifier(RelaySvrMeasureOperationEvent* notifier) = 0;
  // False for an empty list or without a socket.
  virtual bool Start(const std::vector<RelayNodeInfo>& servers) = 0;
  virtual int state() const = 0;
  virtual void OnTimer(uint64_t elapsed_ms) = 0;
  virtual platform::SocketHandle socket() const = 0;
  virtual void CloseSocket() = 0;
};

// Makes the components for one worker run; null means the component cannot
// be created. The components may keep `worker` (the relay manager) for their
// life (to register sockets, set the login and the tick mode, take the
// operation queue).
class RelayComponentFactory {
 public:
  virtual ~RelayComponentFactory() = default;
  virtual std::unique_ptr<INatRelayCluster> CreateCluster(
      RelayWorker* worker) = 0;
  virtual std::unique_ptr<INatPingServer> CreatePingServer(
      RelayWorker* worker) = 0;
  virtual std::unique_ptr<INatRelayServerMeasure> CreateMeasure(
      RelayWorker* worker) = 0;
  virtual std::unique_ptr<INatRelayServerMgr> CreateRelayServer(
      RelayWorker* worker) = 0;
  // The QoS context the components write; never null.
  virtual RelayQosContext* QosContext() = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_COMPONENTS_H_
