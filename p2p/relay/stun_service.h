// The NAT type check's driver: it lists the host's IPv4 addresses and probes
// from them one by one against the STUN server until one probe classifies
// the NAT, across passes, up to a bound on failed probes.
#ifndef VELK_P2P_RELAY_STUN_SERVICE_H_
#define VELK_P2P_RELAY_STUN_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "p2p/relay/stun_client.h"

namespace velk::service {

// NatType values.
inline constexpr uint32_t kNatTypeOpen = 0;
inline constexpr uint32_t kNatTypeFullCone = 1;
inline constexpr uint32_t kNatTypeRestricted = 2;
inline constexpr uint32_t kNatTypePortRestricted = 3;
inline constexpr uint32_t kNatTypeSymmetric = 4;
inline constexpr uint32_t kNatTypeUnclassified = 5;
inline constexpr uint32_t kNatTypeNotTested = 99;

// Per-address test errors (TestLocalIp).
inline constexpr int kStunTestOk = 0;
inline constexpr int kStunTestNoServer = 1;     // host or port unusable
inline constexpr int kStunTestServerBlock = 3;  // no answer to test I
inline constexpr int kStunTestSocketError = 4;  // sockets or the wait
inline constexpr int kStunTestUnknown = 5;      // no usable result

// The result of one per-address test; addresses in host order.
struct StunTestResult {
  uint32_t local_ip = 0;
  uint32_t mapped_ip = 0;
  uint16_t mapped_port = 0;
  uint32_t nat_type = kNatTypeNotTested;
  int error = kStunTestUnknown;
  bool port_preserved = false;
  bool hairpin = false;
};

// Where a service reads its server, its addresses and its probe's ways.
struct StunServiceEnv {
  // The STUN server: "stun_server_domain" and "stun_server_port", copied
  // on the relay worker so that the detection thread never reads the
  // configuration the worker may be replacing.
  std::string server_host;
  uint16_t server_port = 8000;
  // The host's addresses to test from, network order (null: the adapters
  // with a gateway, else the host name's addresses but 127.0.0.1).
  std::function<std::vector<uint32_t>()> local_addresses;
  StunProbeEnv probe;
  // The wait after a pass that found no address to test from.
  uint32_t no_address_wait_ms = 1000;
};

// The host's addresses as the check tests them when no provider is given.
std::vector<uint32_t> ProcessLocalAddresses();

// The detection thread only; no lock.
class StunService {
 public:
  static constexpr uint32_t kMaxFailures = 30;

  explicit StunService(StunServiceEnv env);

  // Passes over the address list until a probe classifies the NAT (true;
  // nat_type() holds it), 30 per-address tests have failed, or `stop` is
  // seen (false both). A pass without an address counts as one failure and
  // waits no_address_wait_ms (cut short by `stop`).
  bool TestNatType(const std::atomic<bool>& stop);
  // Rebuilds the address list; true when it holds an address.
  bool GetLocalIpList();
  // One complete probe from `local_ip` (host order): the error code, with
  // the result in GetResult.
  int TestLocalIp(uint32_t local_ip, const std::atomic<bool>* stop = nullptr);
  // The current per-address result when a test succeeded in this pass, else
  // an empty one with nat type 99.
  StunTestResult GetResult() const;

  uint32_t nat_type() const { return nat_type_; }
  bool ready() const { return ready_; }
  const std::vector<uint32_t>& local_ips() const { return local_ips_; }

 private:
  StunServiceEnv env_;
  std::string server_host_;
  uint16_t server_port_ = 8000;
  uint16_t local_port_ = 0;
  std::vector<uint32_t> local_ips_;  // network order
  uint32_t nat_type_ = kNatTypeNotTested;
  StunTestResult result_;
  bool ready_ = false;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_STUN_SERVICE_H_
