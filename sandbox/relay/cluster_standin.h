// A stand-in of the relay cluster service on the address given: it accepts TCP
// connections, reads one request (10101), answers one response (10102) from its
// state with the caller's source as client_addr, and keeps each request as a
// JSON line. Switches make it answer wrongly, close early or stay silent, so
// the client's failure paths can be driven.
#ifndef VELK_SANDBOX_RELAY_CLUSTER_STANDIN_H_
#define VELK_SANDBOX_RELAY_CLUSTER_STANDIN_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "relay_cluster_message.pb.h"

namespace velk::sandbox {

enum class ClusterAnswer {
  kNormal,
  kCommand10101,    // the head carries the request's command
  kOversized,       // a body of 10240 bytes or more
  kBodyLenZero,     // body_len 0 with a body behind it
  kPkgLen20,        // a head alone: pkg_len 20, body_len 0
  kCloseAfterHead,  // the head of a normal answer, then the close
  kSilence,         // reads the request and never answers
  // Set with SetAnswer, these two end the serving at once:
  kFullBacklog,  // accepts no more and fills its backlog: connects pend
  kPortClosed,   // stops listening: connects are refused
};

class ClusterStandIn {
 public:
  ClusterStandIn() = default;
  // What the serving thread is called (/proc/self/task/*/comm), so that a
  // profile or a benchmark in the same process can tell it from the players'.
  static constexpr char kThreadName[] = "sb-relay-clust";
  ~ClusterStandIn() { Stop(); }
  ClusterStandIn(const ClusterStandIn&) = delete;
  ClusterStandIn& operator=(const ClusterStandIn&) = delete;

  // Listens on `ip`:`port` (network order; port 0 picks one) with a backlog
  // of `backlog`. False when the address cannot be had.
  bool Start(uint32_t ip, uint16_t port, int backlog = 16);
  void Stop();
  uint16_t port() const { return port_; }  // host order

  // What the answers carry (result, nodes, ping servers, settings, rules,
  // client_flag, area_type); client_addr is filled per caller.
  void SetState(const velk::RelayClusterResponse& state);
  // kFullBacklog and kPortClosed stop the serving before they return.
  void SetAnswer(ClusterAnswer answer);

  // {"cmd":10101,"request_relay_nodes":true,...} per request read.
  std::vector<std::string> requests();
  int connections() const { return connections_; }

 private:
  void Serve();
  void StopServing();
  void FillBacklog();
  void Handle(platform::SocketHandle client, uint32_t ip, uint16_t port);

  std::mutex lock_;
  velk::RelayClusterResponse state_;
  ClusterAnswer answer_ = ClusterAnswer::kNormal;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  platform::SocketHandle listener_ = platform::kInvalidSocket;
  uint32_t ip_ = 0;
  uint16_t port_ = 0;
  std::vector<platform::SocketHandle> fillers_;
  std::thread thread_;
};

// The request as one JSON line.
std::string ClusterRequestJson(const velk::RelayClusterRequest& request);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_RELAY_CLUSTER_STANDIN_H_
