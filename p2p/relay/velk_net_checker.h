// The NAT type check of a relay session manager: after the first successful
// relay login it classifies the host's NAT once, on a thread of its own,
// and hands the result to the relay worker.
#ifndef VELK_P2P_RELAY_VELK_NET_CHECKER_H_
#define VELK_P2P_RELAY_VELK_NET_CHECKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "p2p/relay/stun_service.h"

namespace velk::service {

class VelkConfig;

struct VelkNetCheckerEnv {
  // "enable_nat_check" and the STUN server, read at each Start.
  const VelkConfig* config = nullptr;
  // Addresses and probe ways of the detection (the server comes from
  // `config` when there is one).
  StunServiceEnv stun;
  // Called on the detection thread with a classified NAT type (0 to 4);
  // hands it to the relay worker (the process's: a NatOperSetLocalNatType
  // pushed to the relay manager). Never called for a failed detection.
  std::function<void(uint32_t nat_type)> report;
};

// The process's environment: VelkConfig, the host's addresses (or what
// SetProcessLocalAddresses installed), the timing settings, the relay
// manager's queue.
VelkNetCheckerEnv ProcessVelkNetCheckerEnv();

// Replaces the address list that the process's detections test from; null
// goes back to the host's own (ProcessLocalAddresses). For a program whose
// STUN server is a loopback stand-in, which the host's list leaves out. Any
// thread; a checker made before keeps the list it was given.
void SetProcessLocalAddresses(std::function<std::vector<uint32_t>()> provider);

// Start, RequestStop and Uninit on the relay worker thread. The detection
// thread reads the stop flag, which it shares with the checker: the flag lives
// as long as either.
class VelkNetChecker {
 public:
  explicit VelkNetChecker(VelkNetCheckerEnv env = ProcessVelkNetCheckerEnv());
  // Uninit.
  ~VelkNetChecker();
  VelkNetChecker(const VelkNetChecker&) = delete;
  VelkNetChecker& operator=(const VelkNetChecker&) = delete;

  // Starts the detection thread unless "enable_nat_check" is off or a
  // detection was started before (each logged); true only when it started
  // one now. A detection ends after a classification (reported), 30 failed
  // probes, or a stop.
  bool Start();
  // Asks a running detection to stop and returns at once. The detection
  // stops at its next request, within a probe's wait, or within 20 ms of a
  // lookup of the STUN server's name, which it leaves to the resolver's own
  // thread. Later Starts start nothing.
  void RequestStop();
  // RequestStop, then waits for the detection's thread: so long at most as
  // one of those, however long the resolver takes.
  void Uninit();

  bool started() const { return started_; }

 private:
  struct Shared {
    std::atomic<bool> stop{false};
  };

  static void Worker(std::shared_ptr<Shared> shared, VelkNetCheckerEnv env);

  VelkNetCheckerEnv env_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool started_ = false;
  std::thread thread_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_VELK_NET_CHECKER_H_
