// The STUN client of the NAT type check: the server address parser, the UDP
// sockets of one probe and the probe itself, which runs the classic tests
// (I: plain, II: change IP, III: change port, I2: plain to the changed
// address, and a hairpin test to the own mapped address) over two sockets
// and classifies what answered.
#ifndef VELK_P2P_RELAY_STUN_CLIENT_H_
#define VELK_P2P_RELAY_STUN_CLIENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "p2p/relay/stun_message.h"
#include "platform/net.h"

namespace velk::service {

// Results of RunNatTypeProbe.
enum StunProbeResult : int {
  kStunProbeOpen = 1,            // own address public, test II answered
  kStunProbeFullCone = 6,        // behind a NAT, test II answered
  kStunProbeRestricted = 7,      // mapping kept, test III answered
  kStunProbePortRestricted = 8,  // mapping kept, tests II and III silent
  kStunProbeSymmetric = 9,       // the mapping changed with the destination
  kStunProbeFiltered = 10,       // own address public, test II silent
  kStunProbeBlocked = 11,        // no answer to test I
  kStunProbeSocketError = 12,    // a socket did not open or the wait failed
  kStunProbeStopped = 13,        // the stop flag ended the probe
};

// The probe's waits. Settings: see docs/environment.md.
struct StunProbeTiming {
  // How long a round waits for answers once the first requests are out.
  uint32_t wait_ms = 150;
  // The pause after each request sent, on the monotonic clock.
  uint32_t pause_ms = 100;
};

// The process's timing: the defaults, replaced by VELK_STUN_WAIT_MS and
// VELK_STUN_PAUSE_MS when they hold a number.
StunProbeTiming ProcessStunProbeTiming();

// What a probe reads besides its arguments. Null members take the
// process's own: the host's interface addresses, the kernel's random bytes.
struct StunProbeEnv {
  StunProbeTiming timing;
  // True for an address of this host (host order). A mapped address that is
  // one of them means no NAT stands between (every 127/8 address binds here,
  // so a bind test would tell nothing).
  std::function<bool(uint32_t)> is_own_address;
  // Fills the bytes; false when none can be had.
  std::function<bool(void*, size_t)> random;
  // Read before each request: set, the probe ends with kStunProbeStopped.
  const std::atomic<bool>* stop = nullptr;
};

// The host and port of "host" or "host:port" (longer than 511 characters:
// cut). A missing port, or one followed by other characters, is
// `default_port`. False for a port outside 1024 to 65534 and for a host that
// does not parse (dotted, when it begins with a digit) or resolve. Host order
// out. With `stop`, a lookup of the name is given up as `*stop` turns true
// (platform::ResolveIpv4), and the answer is false.
bool StunResolveServer(const std::string& text, uint16_t default_port,
                       StunAddress* out,
                       const std::atomic<bool>* stop = nullptr);

// A UDP socket bound to `port` on `local_ip` (host order), or on any address
// for 0 and 127.0.0.1. kInvalidSocket when it cannot be opened or bound.
platform::SocketHandle OpenUdpPort(uint16_t port, uint32_t local_ip);

// One probe from `*local` (host order; its ip in, the mapped address out)
// against `server`, from `local_port` and the port after it (0: random,
// 16384 to 32767, drawn again while taken). An answer counts only when it
// carries the id of the request and comes from where that test's answer must
// come from. Takes some seconds; any thread.
int RunNatTypeProbe(const StunAddress& server, bool* port_preserved,
                    bool* hairpin, uint16_t local_port, StunAddress* local,
                    const StunProbeEnv& env);

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_STUN_CLIENT_H_
