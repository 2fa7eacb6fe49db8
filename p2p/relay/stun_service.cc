/*
 * Finds the NAT type by probing a STUN server from the host's addresses in turn. TestNatType
 * rebuilds the address list on each pass and hands the addresses to TestLocalIp, which resolves
 * the server, runs one probe and has MapProbeResult turn its code into a NAT type and an error.
 * The first test without an error ends the search, while failures add up across passes until the
 * bound is reached. The list is kept in network order and converted just before a test; results
 * are in host order. The members are shared without a lock, so one thread must own a service while
 * it runs.
 */
#include "p2p/relay/stun_service.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "p2p/p2sp/relay_utils.h"
#include "platform/net_adapter.h"
#include "platform/tick.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// Caps the host name fallback alone; addresses taken from adapters are not limited by it.
constexpr size_t kMaxHostAddresses = 10;
constexpr uint32_t kLoopbackNetworkOrder = 0x0100007F;

// The texts bring their own line ends. kStunTestNoServer has no case here and gets the default
// line.
const char* ErrorLine(int error) {
  switch (error) {
    case kStunTestServerBlock:
      return "[TestNatType][STUN] stun test failed: NATERROR_SERVERBLOCK\n";
    case kStunTestSocketError:
      return "[TestNatType][STUN] stun test failed: NATERROR_SOCKERROR\n";
    case kStunTestUnknown:
      return "[TestNatType][STUN] stun test failed: NATERROR_UNKNOWN\n";
    default:
      return "[TestNatType][STUN] stun test failed: default NATERROR_UNKNOWN\n";
  }
}

// NatType and error code of a probe result.
void MapProbeResult(int probe, StunTestResult* result) {
  // A filtered probe counts as symmetric. Codes without a row are failures and fall through to the
  // error mapping below the loop.
  struct Row {
    int probe;
    uint32_t nat_type;
  } constexpr kRows[] = {
      {kStunProbeOpen, kNatTypeOpen},
      {kStunProbeFullCone, kNatTypeFullCone},
      {kStunProbeRestricted, kNatTypeRestricted},
      {kStunProbePortRestricted, kNatTypePortRestricted},
      {kStunProbeSymmetric, kNatTypeSymmetric},
      {kStunProbeFiltered, kNatTypeSymmetric},
  };
  for (const Row& row : kRows) {
    if (row.probe == probe) {
      result->nat_type = row.nat_type;
      result->error = kStunTestOk;
      return;
    }
  }
  // A failed probe is marked unclassified (5), which stays distinct from the 99 of an address that
  // was not tested.
  result->nat_type = kNatTypeUnclassified;
  result->error = probe == kStunProbeBlocked       ? kStunTestServerBlock
                  : probe == kStunProbeSocketError ? kStunTestSocketError
                                                   : kStunTestUnknown;
}

// Sleeps in steps of at most 20 ms so that a stop is noticed soon: a wait of 50 ms takes steps of
// about 20, 20 and 10. The elapsed time is checked before the subtraction, which would otherwise
// wrap below zero.
void WaitUnlessStopped(uint32_t wait_ms, const std::atomic<bool>& stop) {
  const uint64_t start = platform::GetTickCount64();
  while (!stop.load(std::memory_order_relaxed)) {
    const uint64_t passed = platform::GetTickCount64() - start;
    if (passed >= wait_ms) return;
    const uint64_t step = std::min<uint64_t>(wait_ms - passed, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
  }
}

}  // namespace

// Adapters that have a gateway come first; the host name is resolved just when they give no usable
// address. The list is empty when both ways fail.
std::vector<uint32_t> ProcessLocalAddresses() {
  std::vector<uint32_t> list;
  std::vector<platform::NetworkAdapter> adapters;
  platform::ListNetworkAdapters(&adapters);
  for (const platform::NetworkAdapter& adapter : adapters) {
    VELK_LOGF_TRACE("\tAdapter Name: \t%s\n", adapter.name.c_str());
    VELK_LOGF_TRACE("\tIP Address: \t%s\n", adapter.address.c_str());
    VELK_LOGF_TRACE("\tIP Mask: \t%s\n", adapter.mask.c_str());
    VELK_LOGF_TRACE("\tGateway: \t%s\n", adapter.gateway.c_str());
    uint32_t ip = 0;
    if (!adapter.gateway.empty() &&
        platform::ParseDottedIpv4(adapter.address, &ip) && ip != 0) {
      list.push_back(ip);
    }
  }
  if (!list.empty()) return list;
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even when a long
  // name is cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return list;
  std::vector<uint32_t> resolved;
  int error = 0;
  if (!platform::ResolveIpv4(name, &resolved, &error)) return list;
  for (uint32_t ip : resolved) {
    if (list.size() == kMaxHostAddresses) break;
    if (ip == kLoopbackNetworkOrder) continue;
    VELK_LOGF_ERROR("TestNatType GetLocalIpList, gethostbyname:%s\n",
                    IpToText(ip).c_str());
    list.push_back(ip);
  }
  return list;
}

// The host and port are copied from env_, not from the parameter, which has been moved from by
// then. This relies on env_ being declared before them.
StunService::StunService(StunServiceEnv env)
    : env_(std::move(env)),
      server_host_(env_.server_host),
      server_port_(env_.server_port) {
  GetLocalIpList();
}

// A provider replaces the system's list entirely, even when it returns nothing. Zero addresses are
// dropped from either source.
bool StunService::GetLocalIpList() {
  local_ips_ =
      env_.local_addresses ? env_.local_addresses() : ProcessLocalAddresses();
  std::erase(local_ips_, 0u);
  return !local_ips_.empty();
}

int StunService::TestLocalIp(uint32_t local_ip, const std::atomic<bool>* stop) {
  // The old result is cleared first, so when the server cannot be resolved the NAT type stays 99
  // and no earlier mapping shows through.
  result_ = StunTestResult();
  result_.local_ip = local_ip;
  StunAddress server;
  if (!StunResolveServer(server_host_, server_port_, &server, stop)) {
    result_.error = kStunTestNoServer;
    return result_.error;
  }
  // The probe settings are copied for each test, so this call's stop flag does not stay behind in
  // env_. Without one, the flag already in env_.probe applies.
  StunProbeEnv probe_env = env_.probe;
  if (stop != nullptr) probe_env.stop = stop;
  // Goes in as the tested address with port 0; after the probe it is read as the mapped address.
  StunAddress local{local_ip, 0};
  const int probe =
      RunNatTypeProbe(server, &result_.port_preserved, &result_.hairpin,
                      local_port_, &local, probe_env);
  MapProbeResult(probe, &result_);
  result_.mapped_ip = local.ip;
  result_.mapped_port = local.port;
  return result_.error;
}

// TestNatType is what raises ready_, so on a fresh service a direct TestLocalIp leaves this
// returning an empty result.
StunTestResult StunService::GetResult() const {
  return ready_ ? result_ : StunTestResult();
}

// The bound counts tests, not passes: with one address it is reached after 30 passes, with three
// after 10.
bool StunService::TestNatType(const std::atomic<bool>& stop) {
  VELK_LOGF_ERROR("[STUN] start");
  uint32_t failures = 0;
  if (stop.load()) return false;
  for (;;) {
    // Cleared for each pass, so a success from an earlier run is not taken for one of this pass.
    ready_ = false;
    if (!GetLocalIpList()) {
      ++failures;
      VELK_LOGF_ERROR("[STUN] no local address to test from");
      WaitUnlessStopped(env_.no_address_wait_ms, stop);
    }
    for (uint32_t ip : local_ips_) {
      if (ready_ || stop.load()) break;
      VELK_LOGF_ERROR("[STUN] testing local ip: %s\n", IpToText(ip).c_str());
      const int error = TestLocalIp(ntohl(ip), &stop);
      if (error == kStunTestOk) {
        ready_ = true;
        VELK_LOGF_ERROR("[TestNatType][STUN] stun test ok, nat:%d\n",
                        int(result_.nat_type));
      } else {
        ++failures;
        VELK_LOGF_ERROR("%s", ErrorLine(error));
        // Leaves just the address loop; the check at the end of the pass then returns false.
        if (failures >= kMaxFailures) break;
      }
    }
    const StunTestResult result = GetResult();
    VELK_LOGF_ERROR("[STUN]nat:%d, ready:%u", int(result.nat_type),
                    unsigned(ready_));
    if (ready_ && result.nat_type < kNatTypeUnclassified) {
      nat_type_ = result.nat_type;
      return true;
    }
    if (failures >= kMaxFailures || stop.load()) return false;
  }
}

}  // namespace velk::service
