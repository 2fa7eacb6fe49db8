// The relay cluster client: one short TCP exchange (one request 10101, one
// answer 10102) that fetches the relay nodes, ping servers, settings, P2P
// rules and the client's public address, trying the cluster's resolved
// addresses and then its fixed ones, each once, until one answers.
#ifndef VELK_P2P_RELAY_NAT_RELAY_CLUSTER_H_
#define VELK_P2P_RELAY_NAT_RELAY_CLUSTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "p2p/relay/relay_components.h"
#include "p2p/relay/relay_env.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_worker.h"

namespace velk {
class RelayClientAddr;
}  // namespace velk

namespace velk::service {

// One failed attempt, as its QoS record carries it.
struct ClusterFailure {
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
  int32_t error = 0;
  int32_t cluster_error = 0;
  int32_t try_count = 0;
};

// What the client asks of the world; each is read at its use.
struct RelayClusterEnv : RelayEnv {
  // The cluster's host name and port, and the connect time-out.
  std::function<std::string()> host;
  std::function<uint16_t()> port;
  std::function<uint32_t()> connect_timeout_ms;
  // The host's addresses (network order); false when the look-up failed.
  std::function<bool(const std::string&, std::vector<uint32_t>*)> resolve;
  // The fixed address texts of the host from the service policy.
  std::function<bool(const std::string&, std::vector<std::string>*)> fixed_ips;
  // A uniform draw below `bound` (>= 1) for the shuffles.
  std::function<uint32_t(uint32_t bound)> draw;
  // The request's identity.
  std::function<std::string()> game_version;
  std::function<std::string()> client_version;
  // The QoS records: one per failed attempt, and the client's address as the
  // cluster saw it.
  std::function<void(const ClusterFailure&)> report_failure;
  std::function<void(const RelayClientAddr&)> report_client_addr;
};

// The process's environment: VelkConfig, the resolver, the service policy,
// the kernel's random bits, the service layer's identity; the QoS records go
// to `qos`.
RelayClusterEnv ProcessClusterEnv(RelayQosContext* qos);

// A draw below `bound` from the kernel's generator (0 when it has none).
uint32_t KernelDraw(uint32_t bound);

class NatRelayCluster final : public INatRelayCluster,
                              public IVelkSocketEventHandler {
 public:
  // `worker` watches the socket; it outlives the client.
  NatRelayCluster(RelayWorker* worker, RelayClusterEnv env);
  // Leaves the socket to the owner (the mediator closes it first).
  ~NatRelayCluster() override = default;

  // --- INatRelayCluster
  // -------------------------------------------------------
  void SetNotifier(ClusterOperationEvent* notifier) override;
  // One attempt at the next address: 0 when a connect is under way, 1 when
  // no socket could be made or the connect was refused at once, 4 when no
  // address is left. With `report_failures` a non-zero result is also
  // recorded and retried (and, when all fail, told to the notifier).
  int32_t Start(uint32_t isp, bool report_failures) override;
  int state() const override { return state_; }
  // The connect time-out runs while connecting, the exchange time-out (the
  // same setting) from the connect to the answer: a cluster that accepts and
  // never answers fails with 9 and the next address is tried.
  void OnTimer(uint64_t elapsed_ms) override;
  // What is left of the running time-out; nothing is due otherwise.
  uint64_t MsUntilDue() const override;
  uint32_t isp() const override { return isp_; }
  uint32_t inner_ip() const override { return local_ip_; }
  platform::SocketHandle socket() const override { return socket_; }
  void CloseSocket() override;

  // --- IVelkSocketEventHandler ---------------------------------------------
  void OnReadable(platform::SocketHandle socket) override;
  void OnWritable(platform::SocketHandle socket) override;
  void OnExcpetion(platform::SocketHandle socket) override;

  int32_t try_count() const { return try_count_; }

  static constexpr uint32_t kBufferSize = 10240;

 private:
  bool GetRelayClusterIP(uint32_t* address);
  bool ConnectRelayCluster(uint32_t address);
  void MakeRelayClusterReq();
  bool DoSendRequest();
  void ParseClusterRspHeader();
  void ParseClusterRspBody();
  void MarkFailure(int32_t error, int32_t cluster_error);
  void EnterState(int state);
  void DropSocket();
  void Shuffle();
  // A connect whose socket shows a pending error has failed (Linux reports
  // it as readable and writable, not always as an error event).
  bool ConnectFailed();

  RelayWorker* worker_;
  RelayClusterEnv env_;
  int state_ = kStateUninited;
  ClusterOperationEvent* notifier_ = nullptr;
  bool fixed_list_fetched_ = false;
  uint32_t address_index_ = 0;
  std::vector<uint32_t> addresses_;  // network order
  uint32_t cluster_ip_ = 0;          // host order, for the failure record
  uint16_t cluster_port_ = 0;
  int32_t try_count_ = 0;
  uint64_t elapsed_ms_ = 0;  // in the current attempt
  RelayPkgHead head_;
  uint8_t buffer_[kBufferSize] = {};
  int32_t expected_ = 0;
  int32_t done_ = 0;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint32_t isp_ = 0;
  uint32_t local_ip_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_RELAY_CLUSTER_H_
