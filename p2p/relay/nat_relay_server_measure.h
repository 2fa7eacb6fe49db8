// The relay server measurement: pings the ping port of every candidate relay
// node many times over one UDP socket, measures each one's delay, spread and
// loss from the echoed send times, and hands the best few node ids, best
// first, to the mediator (the best three also to the relay QoS context).
#ifndef VELK_P2P_RELAY_NAT_RELAY_SERVER_MEASURE_H_
#define VELK_P2P_RELAY_NAT_RELAY_SERVER_MEASURE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "p2p/relay/relay_components.h"
#include "p2p/relay/relay_env.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_worker.h"

namespace velk::service {

// How one candidate measured.
struct NodeMeasureData {
  uint32_t ip = 0;    // network order
  uint16_t port = 0;  // network order
  uint32_t node_id = 0;
  uint8_t lost = 0;  // percent
  uint16_t delay_avg = 0;
  uint16_t delay_amp = 0;
  // "node_id=1, ip:port=a.b.c.d:9000, delay_avg=20, delay_amp=8, lost=96",
  // followed by the samples when given.
  std::string ToString(const std::vector<uint64_t>* samples = nullptr) const;
};

// Computes a candidate's figures from its round-trip times and the pings
// sent to it (`sent` >= the number of samples, both > 0); each figure is
// clamped to its field.
NodeMeasureData MeasureNode(const RelayMeasureTarget& target, uint32_t sent,
                            const std::vector<uint64_t>& samples);

// The loss-adjusted delay plus the spread above the tolerated one, from the
// process's VelkConfig; lower is better.
uint32_t MeasureScore(const NodeMeasureData& m);

struct MeasureEnv : RelayEnv {
  std::function<uint32_t()> ping_max_count;  // pings per candidate
  std::function<uint32_t()> quota;           // candidates per sending pass
  std::function<uint32_t()> timeout_ms;
  std::function<uint32_t()> top_count;
  std::function<uint32_t(const NodeMeasureData&)> score;
  // The best three (zero-filled) for the QoS context.
  std::function<void(const std::array<RelayServerQosEntry, 3>&)> report_top3;
};

// VelkConfig, the relay clock, the service layer's identity, `qos`.
MeasureEnv ProcessMeasureEnv(RelayQosContext* qos);

// Relay worker thread only.
class NatRelayServerMeasure final : public INatRelayServerMeasure,
                                    public IVelkSocketEventHandler {
 public:
  NatRelayServerMeasure(RelayWorker* worker, MeasureEnv env);
  ~NatRelayServerMeasure() override = default;

  void SetNotifier(RelaySvrMeasureOperationEvent* notifier) override;
  // Switches the worker to its high-frequency ticks, opens and registers the
  // socket and sends the first pass. False without a callback for an empty
  // list or without a socket; false with MeasureSvrOpFailed(1) when the
  // first pass sent nothing.
  bool Start(const std::vector<RelayNodeInfo>& servers) override;
  int state() const override { return state_; }
  // Reads the clock: at the time-out, or when every ping has been answered
  // and nothing is left to send, it finishes (MeasureSvrOpComplete with the
  // ranked ids, or MeasureSvrOpFailed(2) when no candidate answered);
  // otherwise the next pass goes out.
  void OnTimer(uint64_t elapsed_ms) override;
  platform::SocketHandle socket() const override { return socket_; }
  void CloseSocket() override;

  void OnReadable(platform::SocketHandle socket) override;
  void OnWritable(platform::SocketHandle) override {}
  void OnExcpetion(platform::SocketHandle) override {}

  // The round-trip times kept per node id.
  const std::map<uint32_t, std::vector<uint64_t>>& samples() const {
    return samples_;
  }

  static constexpr int32_t kFailedFirstPass = 1;
  static constexpr int32_t kFailedNoAnswer = 2;

 private:
  struct Candidate {
    RelayMeasureTarget target;  // the relay process
    uint16_t ping_port = 0;     // network order, same host
    uint32_t remaining = 0;
  };

  uint32_t SendPingPkgs();
  bool OnPingPkgRsp(const Candidate& from, uint32_t length);
  bool IsAllAnswered() const;
  std::vector<NodeMeasureData> CalcNodeMeasureData() const;
  bool is_better_than(const NodeMeasureData& m1,
                      const NodeMeasureData& m2) const;
  void SendTestResult();
  void EnterState(int state);
  void DropSocket();

  RelayWorker* worker_;
  MeasureEnv env_;
  RelaySvrMeasureOperationEvent* notifier_ = nullptr;
  int state_ = kStateUninited;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint8_t buffer_[10240] = {};
  std::vector<Candidate> candidates_;
  std::map<uint32_t, std::vector<uint64_t>> samples_;
  uint32_t next_index_ = 0;
  uint64_t start_ms_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_RELAY_SERVER_MEASURE_H_
