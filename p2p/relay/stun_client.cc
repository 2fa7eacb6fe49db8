/*
 * Determines what kind of NAT the host is behind, by sending STUN binding requests to a server
 * from two neighbouring UDP ports. RunNatTypeProbe hands the work to a Probe, whose Run opens the
 * sockets, draws the transaction ids and then loops: a timed-out wait sends every test still due,
 * and a readable socket goes to Receive, which notes the answer. Once enough waits have timed out,
 * the set of answered tests decides the result. Addresses are kept in host byte order and
 * converted only at the socket calls.
 */
#include "p2p/relay/stun_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "p2p/p2sp/relay_utils.h"
#include "platform/environment.h"
#include "platform/net_adapter.h"
#include "platform/random.h"
#include "platform/socket_io.h"
#include "platform/tick.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

constexpr size_t kHostTextMax = 511;
constexpr int kMaxTimeouts = 7;
// Ports drawn before a probe gives up on finding a free pair.
constexpr int kPortDraws = 8;
constexpr size_t kReceiveBuffer = 2048;

// The tests, by the first byte of their transaction ids.
enum Test : uint8_t {
  kTest1 = 1,
  kTest2 = 2,
  kTest3 = 3,
  kTestI2 = 10,
  kTestHairpin = 11,
};
// The position in this table is the index into `ids_` and `answered_`, so the three must keep the
// same order and size.
constexpr Test kTests[] = {kTest1, kTest2, kTest3, kTestI2, kTestHairpin};

// An unknown byte gives the size of the table, which is not a valid index; a caller passing a byte
// from the network must check for it.
size_t TestIndex(uint8_t test) {
  for (size_t i = 0; i < std::size(kTests); ++i) {
    if (kTests[i] == test) return i;
  }
  return std::size(kTests);
}

// The whole text must be one unsigned decimal number that fits 32 bits. "25ms", "-5" and
// "5000000000" all give the fallback, while "0" is accepted.
uint32_t NumberOr(const char* name, uint32_t fallback) {
  const std::string text = platform::EnvironmentOr(name, "");
  uint32_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return fallback;
  }
  return value;
}

bool KernelRandom(void* out, size_t size) {
  return platform::RandomBytes(out, size, nullptr);
}

bool IsInterfaceAddress(uint32_t host_ip) {
  std::vector<platform::NetworkAdapter> adapters;
  platform::ListNetworkAdapters(&adapters);
  for (const platform::NetworkAdapter& adapter : adapters) {
    uint32_t ip = 0;
    // The parser yields network byte order, hence the conversion before comparing; adapter
    // addresses that are not dotted IPv4 are passed over.
    if (platform::ParseDottedIpv4(adapter.address, &ip) &&
        ntohl(ip) == host_ip) {
      return true;
    }
  }
  return false;
}

// The tick may be coarser than the sleep, so the time is measured again after each sleep and only
// the remainder is slept. A pause of 0 returns at once.
void PauseAfterSend(uint32_t pause_ms) {
  const uint64_t start = platform::GetTickCount64();
  for (;;) {
    const uint64_t passed = platform::GetTickCount64() - start;
    if (passed >= pause_ms) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms - passed));
  }
}

// The two sockets of a probe, closed on every way out.
struct SocketPair {
  platform::SocketHandle a = platform::kInvalidSocket;
  platform::SocketHandle b = platform::kInvalidSocket;
  ~SocketPair() { Close(); }
  // Socket A on `port` and B on the port after it; false when either is
  // taken, with neither kept.
  bool Open(uint16_t port, uint32_t local_ip) {
    // Frees a pair from an earlier attempt, so that opening again does not leak its sockets.
    Close();
    a = OpenUdpPort(port, local_ip);
    b = OpenUdpPort(static_cast<uint16_t>(port + 1), local_ip);
    if (a != platform::kInvalidSocket && b != platform::kInvalidSocket) {
      return true;
    }
    Close();
    return false;
  }
  void Close() {
    if (a != platform::kInvalidSocket) platform::CloseSocket(a);
    if (b != platform::kInvalidSocket) platform::CloseSocket(b);
    // Resetting the handles lets the destructor run after an explicit Close without closing
    // anything twice.
    a = b = platform::kInvalidSocket;
  }
};

// Good for one run: answers, ids and the timeout count are never reset as a whole. The environment
// is held by reference and must outlive the probe.
class Probe {
 public:
  Probe(const StunAddress& server, const StunProbeEnv& env)
      : server_(server), env_(env) {}

  int Run(bool* port_preserved, bool* hairpin, uint16_t local_port,
          StunAddress* local);

 private:
  bool Stopped() const {
    // Relaxed order is enough, as no other data is read on the strength of this flag.
    return env_.stop != nullptr && env_.stop->load(std::memory_order_relaxed);
  }
  void Send(platform::SocketHandle socket, Test test,
            const StunAddress& destination);
  void Receive(platform::SocketHandle socket, uint16_t local_port,
               bool* port_preserved, bool* hairpin, StunAddress* local);
  // Whether an answer to `test` may come from `source`.
  bool FitsSource(Test test, const StunAddress& source) const;

  StunAddress server_;
  const StunProbeEnv& env_;
  uint8_t ids_[std::size(kTests)][kStunIdSize] = {};
  bool answered_[std::size(kTests)] = {};
  // Starts as true, so if test I2 is never answered the NAT is not taken for symmetric.
  bool mapping_unchanged_ = true;
  bool have_changed_ = false;
  StunAddress changed_;
  StunAddress i2_destination_;
  StunAddress mapped_;
  int timeouts_ = 0;
};

void Probe::Send(platform::SocketHandle socket, Test test,
                 const StunAddress& destination) {
  const size_t index = TestIndex(test);
  // Test II asks for an answer from another IP and test III for one from another port; the
  // remaining tests send a plain request.
  const StunMessage request =
      StunBuildBindingRequest(ids_[index], test == kTest2, test == kTest3);
  uint8_t buffer[64];
  const size_t size = StunMsgEncode(request, buffer, sizeof buffer);
  int error = 0;
  // A failed send is repeated by the next round like a lost one.
  platform::SendToIpv4(socket, buffer, size, htonl(destination.ip),
                       htons(destination.port), &error);
  PauseAfterSend(env_.timing.pause_ms);
}

bool Probe::FitsSource(Test test, const StunAddress& source) const {
  switch (test) {
    case kTest1:
      return source == server_;
    case kTest2:
      // Changed IP, same port; unknown until test I told the changed address.
      return have_changed_ && source.ip == changed_.ip &&
             source.ip != server_.ip && source.port == server_.port;
    case kTest3:
      return have_changed_ && source.ip == server_.ip &&
             source.port == changed_.port && source.port != server_.port;
    case kTestI2:
      return have_changed_ && source == i2_destination_;
    case kTestHairpin:
      // The own request, come back through the mapping.
      return source == mapped_;
  }
  return false;
}

void Probe::Receive(platform::SocketHandle socket, uint16_t local_port,
                    bool* port_preserved, bool* hairpin, StunAddress* local) {
  uint8_t buffer[kReceiveBuffer];
  uint32_t ip = 0;
  uint16_t port = 0;
  int error = 0;
  const long got = platform::ReceiveFromIpv4(socket, buffer, sizeof buffer, &ip,
                                             &port, &error);
  // The comparison is signed on purpose: a negative error result would turn into a huge number if
  // compared as size_t.
  if (got < static_cast<long>(kStunHeaderSize)) return;
  StunMessage message;
  const bool whole = StunMsgDecode(buffer, static_cast<size_t>(got), &message);
  const size_t index = TestIndex(message.id[0]);
  // The first byte only picks the test; the full id must match the one sent, which keeps out stray
  // packages and answers to an earlier probe.
  if (index == std::size(kTests) ||
      std::memcmp(message.id, ids_[index], kStunIdSize) != 0) {
    return;
  }
  const Test test = kTests[index];
  const StunAddress source{ntohl(ip), ntohs(port)};
  // An answer ignored here is not marked as received, so its test stays due and is sent again in
  // the next round.
  if (!FitsSource(test, source)) {
    VELK_LOGF_TRACE("[STUN] answer to test %d from %s:%u ignored", int(test),
                    HostIpToText(source.ip).c_str(), unsigned(source.port));
    return;
  }
  // Tests I and I2 take addresses from their answer, which a message that
  // does not decode whole cannot give; the others learn all they need from
  // the answer's arrival.
  if (!whole && (test == kTest1 || test == kTestI2)) return;
  switch (test) {
    case kTest1:
      // Repeated requests can bring several answers, and only the first counts. If later ones also
      // reset the timeout count, they could keep the loop from ending.
      if (!answered_[index]) {
        mapped_ = message.mapped_address;
        *port_preserved = mapped_.port == local_port;
        have_changed_ = message.has_changed_address;
        changed_ = message.changed_address;
        // Same port but other IP than test I, so a difference in the mapping can only come from
        // the changed destination address.
        i2_destination_ = {changed_.ip, server_.port};
        local->ip = mapped_.ip;
        local->port = mapped_.port;
        // With the count at zero the next wait does not block, so tests I2 and hairpin, which have
        // just become possible, go out at once and get the full number of rounds.
        timeouts_ = 0;
      }
      break;
    case kTestI2:
      if (!answered_[index]) {
        // Test I2 leaves from the same socket as test I; another mapped address for it means the
        // NAT maps by destination, which Run reports as symmetric.
        mapping_unchanged_ = message.mapped_address == mapped_;
      }
      break;
    case kTestHairpin:
      *hairpin = true;
      break;
    default:
      break;
  }
  answered_[index] = true;
}

int Probe::Run(bool* port_preserved, bool* hairpin, uint16_t local_port,
               StunAddress* local) {
  auto random = env_.random ? env_.random : KernelRandom;
  // A drawn port is drawn again when it, or the one after it, is taken: a
  // socket of another program there says nothing of the network. A port
  // given is the caller's to keep free.
  const bool draw = local_port == 0;
  SocketPair sockets;
  for (int attempt = 1;; ++attempt) {
    if (draw) {
      uint16_t drawn = 0;
      if (!random(&drawn, sizeof drawn)) return kStunProbeSocketError;
      // Maps any draw into 16384 to 32767: 0 becomes 16384 and 0xFFFF becomes 32767. Socket B then
      // gets 32768 at most, so adding one cannot overflow.
      local_port = static_cast<uint16_t>((drawn & 0x3FFF) | 0x4000);
    }
    if (sockets.Open(local_port, local->ip)) break;
    if (!draw || attempt == kPortDraws) return kStunProbeSocketError;
  }
  for (size_t i = 0; i < std::size(kTests); ++i) {
    // The test's number leads the id so that Receive can tell which test an answer belongs to; the
    // other bytes are random.
    ids_[i][0] = kTests[i];
    if (!random(&ids_[i][1], kStunIdSize - 1)) return kStunProbeSocketError;
  }
  int error = 0;
  // A socket reported as readable may still have nothing to deliver, for instance after a bad
  // checksum, and a blocking receive would then hang the probe.
  platform::SetSocketNonBlocking(sockets.a, true, &error);
  platform::SetSocketNonBlocking(sockets.b, true, &error);
  auto answered = [this](Test test) { return answered_[TestIndex(test)]; };
  while (timeouts_ < kMaxTimeouts) {
    const platform::SocketHandle both[2] = {sockets.a, sockets.b};
    bool readable[2] = {false, false};
    const auto waited = platform::WaitAnyReadable(
        both, 2, timeouts_ == 0 ? 0 : static_cast<int>(env_.timing.wait_ms),
        readable);
    if (waited == platform::SocketWaitResult::kFailed) {
      return kStunProbeSocketError;
    }
    // An interrupted wait is repeated without counting as a timeout.
    if (waited == platform::SocketWaitResult::kInterrupted) continue;
    if (waited == platform::SocketWaitResult::kTimedOut) {
      ++timeouts_;
      struct Request {
        bool due;
        platform::SocketHandle socket;
        Test test;
        StunAddress destination;
      };
      // Tests II and III use socket B, which never sends to the changed address. Test I2 does so
      // from socket A and thereby opens the NAT for answers from there; had test II used A as
      // well, its answer could arrive even through a filtering NAT.
      const Request requests[] = {
          {!answered(kTest1), sockets.a, kTest1, server_},
          {answered(kTest1) && !answered(kTestI2) && i2_destination_.ip != 0 &&
               i2_destination_.port != 0,
           sockets.a, kTestI2, i2_destination_},
          {!answered(kTest2), sockets.b, kTest2, server_},
          {!answered(kTest3), sockets.b, kTest3, server_},
          {answered(kTest1) && !answered(kTestHairpin) && mapped_.ip != 0 &&
               mapped_.port != 0,
           sockets.a, kTestHairpin, mapped_},
      };
      for (const Request& request : requests) {
        if (!request.due) continue;
        // Looked at before each send, since every send is followed by a pause and a full round may
        // take several of them.
        if (Stopped()) return kStunProbeStopped;
        Send(request.socket, request.test, request.destination);
      }
      continue;
    }
    if (readable[0]) {
      Receive(sockets.a, local_port, port_preserved, hairpin, local);
    }
    if (readable[1]) {
      Receive(sockets.b, local_port, port_preserved, hairpin, local);
    }
  }
  // Nothing can be said without test I, which supplies the mapped address and the addresses the
  // other tests are checked against.
  if (!answered(kTest1)) return kStunProbeBlocked;
  auto is_own = env_.is_own_address ? env_.is_own_address : IsInterfaceAddress;
  const bool behind_nat = !is_own(mapped_.ip);
  // A mapped address found on one of the host's own interfaces means no translation; test II then
  // tells an open path from a filtered one.
  if (!behind_nat) {
    return answered(kTest2) ? kStunProbeOpen : kStunProbeFiltered;
  }
  // The order decides: an answer to test II means full cone before the mapping is looked at. With
  // test II silent and the mapping unchanged, an answer to test III gives restricted, and silence
  // port-restricted.
  if (answered(kTest2)) return kStunProbeFullCone;
  if (!mapping_unchanged_) return kStunProbeSymmetric;
  return answered(kTest3) ? kStunProbeRestricted : kStunProbePortRestricted;
}

}  // namespace

StunProbeTiming ProcessStunProbeTiming() {
  StunProbeTiming timing;
  timing.wait_ms = NumberOr("VELK_STUN_WAIT_MS", timing.wait_ms);
  timing.pause_ms = NumberOr("VELK_STUN_PAUSE_MS", timing.pause_ms);
  return timing;
}

// Accepts "host" or "host:port" and writes `out` only on success, with address and port in host
// byte order.
bool StunResolveServer(const std::string& text, uint16_t default_port,
                       StunAddress* out, const std::atomic<bool>* stop) {
  const std::string cut = text.substr(0, kHostTextMax);
  std::string host = cut;
  uint32_t port = default_port;
  const size_t colon = cut.find(':');
  if (colon != std::string::npos) {
    host = cut.substr(0, colon);
    const char* digits = cut.c_str() + colon + 1;
    const char* end = cut.c_str() + cut.size();
    uint64_t value = 0;
    auto [stop, ec] = std::from_chars(digits, end, value);
    // "host:12x" keeps the default port because the text is not all digits. "host:" and
    // "host:99999" are read to the end but give port 0, which the range check below refuses.
    if (stop == end) {
      // All digits (or none): an overflowing number is simply out of range.
      port = ec == std::errc() && value <= 65535 ? static_cast<uint32_t>(value)
                                                 : 0;
    }
  }
  if (port < 1024 || port > 65534) return false;
  uint32_t ip = 0;
  // A host starting with a digit must be a dotted address; if it does not parse, it is refused and
  // not looked up as a name.
  if (!host.empty() && host[0] >= '0' && host[0] <= '9') {
    if (!platform::ParseDottedIpv4(host, &ip)) return false;
  } else {
    std::vector<uint32_t> addresses;
    int error = 0;
    if (host.empty() ||
        !platform::ResolveIpv4(host, &addresses, &error, stop) ||
        addresses.empty()) {
      return false;
    }
    ip = addresses.front();
  }
  out->ip = ntohl(ip);
  out->port = static_cast<uint16_t>(port);
  return true;
}

platform::SocketHandle OpenUdpPort(uint16_t port, uint32_t local_ip) {
  // A socket bound to loopback could not reach an outside server, so loopback is treated like no
  // address and binds to all interfaces.
  const uint32_t bind_ip =
      local_ip == 0 || local_ip == 0x7F000001 ? 0 : htonl(local_ip);
  int error = 0;
  uint16_t bound = 0;
  return platform::BindUdp(bind_ip, htons(port), &bound, &error);
}

// Both flags are cleared first, so they read false on every early return, including a socket error
// or a stop.
int RunNatTypeProbe(const StunAddress& server, bool* port_preserved,
                    bool* hairpin, uint16_t local_port, StunAddress* local,
                    const StunProbeEnv& env) {
  *port_preserved = false;
  *hairpin = false;
  Probe probe(server, env);
  return probe.Run(port_preserved, hairpin, local_port, local);
}

}  // namespace velk::service
