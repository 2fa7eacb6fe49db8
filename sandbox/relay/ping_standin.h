// Stand-ins of the UDP ping peers on the address given: ping servers, which
// answer a ping (100) with how they see the caller (101 with client_ip, their
// own client_isp and client_province), and the ping ports of relay nodes, which
// echo the ping's time_ms. Switches make them stay silent, answer wrongly,
// twice or from another port; a relay node can look farther away (its echo
// lowered, no waiting), lose pings in a seeded pattern or send a time from the
// future. Each request is kept as a JSON line.
#ifndef VELK_SANDBOX_RELAY_PING_STANDIN_H_
#define VELK_SANDBOX_RELAY_PING_STANDIN_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace velk::sandbox {

enum class PingAnswer {
  kNormal,
  kSilence,     // reads and never answers
  kCommand100,  // the answer carries the request's command
  kGarbage,     // bytes that are no package
  kDuplicates,  // every answer twice
  kOtherPort,   // the answer leaves from another port
};

struct PingServerScript {
  uint32_t client_isp = 0;
  uint32_t client_province = 0;
  PingAnswer answer = PingAnswer::kNormal;
};

struct RelayNodeScript {
  PingAnswer answer = PingAnswer::kNormal;
  // The echoed time_ms is lowered by this: the round trip looks that much
  // longer at once.
  uint64_t delay_ms = 0;
  // Each ping is lost with this chance, drawn from a generator seeded with
  // `loss_seed`, so a run loses the same pings every time.
  uint32_t loss_percent = 0;
  uint32_t loss_seed = 1;
  // The echo carries a time_ms this far after the one sent.
  uint64_t future_ms = 0;
};

class PingStandIn {
 public:
  PingStandIn() = default;
  // What the serving thread is called (/proc/self/task/*/comm), so that a
  // profile or a benchmark in the same process can tell it from the players'.
  static constexpr char kThreadName[] = "sb-relay-ping";
  ~PingStandIn() { Stop(); }
  PingStandIn(const PingStandIn&) = delete;
  PingStandIn& operator=(const PingStandIn&) = delete;

  // Each opens a UDP socket on `ip` (network order; port 0 picks one) before
  // Start; the port (host order), or 0 when it cannot be had.
  uint16_t AddPingServer(uint32_t ip, uint16_t port,
                         const PingServerScript& script);
  uint16_t AddRelayNode(uint32_t ip, uint16_t port,
                        const RelayNodeScript& script);
  // Serves every socket on one thread until Stop.
  bool Start();
  void Stop();

  // {"cmd":100,"to":"ping_server"|"relay_node","port":N,"node_id":..}
  std::vector<std::string> requests();

 private:
  struct Peer {
    bool relay_node = false;
    PingServerScript server;
    RelayNodeScript node;
    platform::SocketHandle socket = platform::kInvalidSocket;
    platform::SocketHandle other = platform::kInvalidSocket;
    uint16_t port = 0;  // host order
    std::mt19937 loss;
  };

  uint16_t Add(uint32_t ip, uint16_t port, Peer peer);
  void Serve();
  void Handle(Peer* peer);

  std::mutex lock_;
  std::vector<Peer> peers_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_RELAY_PING_STANDIN_H_
