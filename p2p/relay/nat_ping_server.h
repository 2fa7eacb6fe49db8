// The ping-server client: asks each ping server of the cluster's answer, a
// few at a time over one UDP socket, how it sees the client, and ends with
// the OR of the ISP values told and the number of servers that answered.
#ifndef VELK_P2P_RELAY_NAT_PING_SERVER_H_
#define VELK_P2P_RELAY_NAT_PING_SERVER_H_

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "p2p/relay/relay_components.h"
#include "p2p/relay/relay_env.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_worker.h"

namespace velk::service {

struct PingClientEnv : RelayEnv {
  std::function<uint32_t()> ping_max_count;
  std::function<uint32_t()> quota;  // servers per sending pass
  std::function<uint32_t()> timeout_ms;
  // The result for the QoS context (ISP bits, answering servers).
  std::function<void(uint32_t isp, uint32_t count)> report;
};

// VelkConfig, the relay clock, the service layer's identity; the result goes
// to `qos`.
PingClientEnv ProcessPingEnv(RelayQosContext* qos);

class NatPingServer final : public INatPingServer,
                            public IVelkSocketEventHandler {
 public:
  NatPingServer(RelayWorker* worker, PingClientEnv env);
  ~NatPingServer() override = default;

  void SetNotifier(PingSvrOperationEvent* notifier) override;
  // Opens and registers the socket and runs the first sending pass. False
  // (without a callback) for an empty list, without a socket, or when the
  // pass sent nothing.
  bool Start(const std::vector<PingServerInfo>& servers) override;
  int state() const override { return state_; }
  // Ends at the time-out (failed without an answer) or when a pass has
  // nothing left to send; otherwise sends the next pass. Reads the clock.
  void OnTimer(uint64_t elapsed_ms) override;
  platform::SocketHandle socket() const override { return socket_; }
  void CloseSocket() override;

  void OnReadable(platform::SocketHandle socket) override;
  void OnWritable(platform::SocketHandle) override {}
  void OnExcpetion(platform::SocketHandle) override {}

  uint32_t isp_bits() const { return isp_bits_; }
  size_t response_count() const { return responders_.size(); }

 private:
  struct Entry {
    uint32_t node_id = 0;
    uint32_t ip = 0;    // network order
    uint16_t port = 0;  // network order
    uint32_t remaining = 0;
  };

  uint32_t SendPingPkgs();
  void OnPingPkgRsp(const Entry& from, uint32_t length);
  void MarkComplete();
  void MarkFailure();
  void EnterState(int state);
  void DropSocket();

  RelayWorker* worker_;
  PingClientEnv env_;
  PingSvrOperationEvent* notifier_ = nullptr;
  int state_ = kStateUninited;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint8_t buffer_[10240] = {};
  std::vector<Entry> entries_;
  uint32_t next_index_ = 0;
  uint32_t isp_bits_ = 0;
  std::set<uint32_t> responders_;
  uint64_t start_ms_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_PING_SERVER_H_
