// velk_sandbox_stun: a STUN Binding server that answers as the NAT classes
// would let answers through, for the NAT type check.
//
//   velk_sandbox_stun [--ip A.B.C.D] [--second-ip A.B.C.D] [--port S]
//       [--mode MODE] [--fault KIND] [--fault-test N]... [--ignore-test1 N]
//       [--port-file FILE] [--run-ms N]
//
// It serves the first and second address (127.0.0.2 and 127.0.0.3 unless
// given) on ports S and S+1 (S 0: a free pair); given one address alone, or
// the same one twice, it serves that one on S to S+3, the "second address"
// being its ports S+2 and S+3. It answers whoever sends to them. A classic
// Binding Request gets MAPPED-, SOURCE- and CHANGED-ADDRESS (the second
// address, second port) from the socket that CHANGE-REQUEST names; one with
// the magic cookie gets XOR-MAPPED-ADDRESS, MAPPED-ADDRESS, RESPONSE-ORIGIN
// and OTHER-ADDRESS the same way, and either form a 420 error naming the
// comprehension-required attributes it does not know. MODE decides the
// mapped address and which answers a NAT of that class would pass: open
// (the true source, all), full_cone (127.0.0.100, all), restricted (no
// change-IP answers), port_restricted (no change answers), symmetric (the
// mapped port depends on the destination, no change answers), filtered (the
// true source, no change answers), blocked (nothing). A fault changes the
// answers of the tests named by --fault-test (the first byte of the id;
// default every test): garbage (a datagram of noise first), wrong_id (the
// id's last byte changed), foreign_source (sent from 127.0.0.4:S, or from
// the first address's port S+4 when the addresses are given), bad_length (4
// bytes more than the header says). Each request is printed as one line.
#include <arpa/inet.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "p2p/relay/stun_message.h"
#include "platform/net.h"
#include "platform/random.h"
#include "platform/socket_io.h"
#include "platform/tick.h"
#include "sandbox/options/option_table.h"
#include "sandbox/stun/stun_request.h"

namespace {

namespace pf = velk::platform;
using velk::sandbox::StunRequest;
using velk::service::StunAddress;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The defaults, host order.
constexpr uint32_t kPrimaryIp = 0x7F000002;
constexpr uint32_t kSecondIp = 0x7F000003;
constexpr uint32_t kForeignIp = 0x7F000004;
constexpr uint32_t kNatMappedIp = 0x7F000064;  // 127.0.0.100

enum class Mode {
  kOpen,
  kFullCone,
  kRestricted,
  kPortRestricted,
  kSymmetric,
  kFiltered,
  kBlocked
};
enum class Fault { kNone, kGarbage, kWrongId, kForeignSource, kBadLength };

struct Settings {
  Mode mode = Mode::kOpen;
  Fault fault = Fault::kNone;
  std::set<uint32_t> fault_tests;  // empty: every test
  uint64_t ignore_test1 = 0;
};

std::string Text(const StunAddress& a) {
  return std::to_string(a.ip >> 24) + "." + std::to_string((a.ip >> 16) & 255) +
         "." + std::to_string((a.ip >> 8) & 255) + "." +
         std::to_string(a.ip & 255) + ":" + std::to_string(a.port);
}

// The four serving sockets: index = (second ip ? 2 : 0) + (second port ? 1 :
// 0).
struct Sockets {
  pf::SocketHandle serving[4] = {pf::kInvalidSocket, pf::kInvalidSocket,
                                 pf::kInvalidSocket, pf::kInvalidSocket};
  pf::SocketHandle foreign = pf::kInvalidSocket;
  StunAddress address[4];

  void Close() {
    for (pf::SocketHandle& s : serving) {
      if (s != pf::kInvalidSocket) pf::CloseSocket(s);
      s = pf::kInvalidSocket;
    }
    if (foreign != pf::kInvalidSocket) pf::CloseSocket(foreign);
    foreign = pf::kInvalidSocket;
  }

  // On `primary` and `second` (host order), ports from `port`; one address
  // twice takes four ports of it.
  bool Open(uint32_t primary, uint32_t second, uint32_t foreign_ip,
            uint16_t port) {
    int error = 0;
    uint16_t bound = 0;
    const uint16_t second_offset = second == primary ? 2 : 0;
    for (int i = 0; i < 4; ++i) {
      address[i] = {
          i >= 2 ? second : primary,
          static_cast<uint16_t>(port + (i % 2) + (i >= 2 ? second_offset : 0))};
      serving[i] = pf::BindUdp(htonl(address[i].ip), htons(address[i].port),
                               &bound, &error);
      if (serving[i] == pf::kInvalidSocket) return false;
    }
    const uint16_t foreign_port =
        static_cast<uint16_t>(port + (foreign_ip == primary ? 4 : 0));
    foreign =
        pf::BindUdp(htonl(foreign_ip), htons(foreign_port), &bound, &error);
    return foreign != pf::kInvalidSocket;
  }
};

// Whether a NAT of `mode` lets an answer from `from` reach the client whose
// request went to `to`.
bool Passes(Mode mode, const StunAddress& to, const StunAddress& from) {
  switch (mode) {
    case Mode::kOpen:
    case Mode::kFullCone:
      return true;
    case Mode::kRestricted:
      return from.ip == to.ip;
    case Mode::kPortRestricted:
    case Mode::kSymmetric:
    case Mode::kFiltered:
      return from == to;
    case Mode::kBlocked:
      return false;
  }
  return false;
}

StunAddress Mapped(Mode mode, const Sockets& sockets, const StunAddress& source,
                   const StunAddress& to) {
  switch (mode) {
    case Mode::kOpen:
    case Mode::kFiltered:
      return source;
    case Mode::kSymmetric:
      // A new mapping per destination address.
      return {kNatMappedIp,
              static_cast<uint16_t>(source.port +
                                    (to.ip == sockets.address[2].ip &&
                                             to.ip != sockets.address[0].ip
                                         ? 1000
                                         : 0))};
    default:
      return {kNatMappedIp, source.port};
  }
}

void Answer(const Settings& settings, const Sockets& sockets, int at,
            const StunRequest& request, const StunAddress& source) {
  int error = 0;
  uint8_t buffer[512];
  if (!request.unknown_required.empty()) {
    // Refused from where it came: nothing of the request is acted on.
    const size_t size = velk::sandbox::WriteStunUnknownAttributes(
        request, buffer, sizeof buffer);
    if (size != 0) {
      pf::SendToIpv4(sockets.serving[at], buffer, size, htonl(source.ip),
                     htons(source.port), &error);
    }
    return;
  }
  const uint32_t change =
      request.has_change_request ? request.change_request : 0;
  const int answer_at = at ^ ((change & velk::service::kStunChangeIp) ? 2 : 0) ^
                        ((change & velk::service::kStunChangePort) ? 1 : 0);
  if (!Passes(settings.mode, sockets.address[at], sockets.address[answer_at])) {
    return;
  }
  StunRequest answered = request;
  const bool faulty = settings.fault != Fault::kNone &&
                      (settings.fault_tests.empty() ||
                       settings.fault_tests.count(request.id[0]));
  if (faulty && settings.fault == Fault::kWrongId) answered.id[15] ^= 0x5A;
  size_t size = velk::sandbox::WriteStunSuccess(
      answered,
      {Mapped(settings.mode, sockets, source, sockets.address[at]),
       sockets.address[answer_at], sockets.address[3]},
      buffer, sizeof buffer - 4);
  if (size == 0) return;
  if (faulty && settings.fault == Fault::kBadLength) {
    std::memset(buffer + size, 0xEE, 4);
    size += 4;
  }
  pf::SocketHandle out = sockets.serving[answer_at];
  if (faulty && settings.fault == Fault::kForeignSource) out = sockets.foreign;
  if (faulty && settings.fault == Fault::kGarbage) {
    uint8_t noise[32];
    pf::RandomBytes(noise, sizeof noise, nullptr);
    pf::SendToIpv4(out, noise, sizeof noise, htonl(source.ip),
                   htons(source.port), &error);
  }
  pf::SendToIpv4(out, buffer, size, htonl(source.ip), htons(source.port),
                 &error);
}

// An IPv4 address in dotted form into `*host_order`.
velk::sandbox::OptionTake AddressInto(uint32_t* host_order, bool* given) {
  return [host_order, given](velk::sandbox::CommandLine& line,
                             std::string* reason) {
    std::string text;
    if (!line.Text(&text)) return false;
    uint32_t network_order = 0;
    if (!pf::ParseDottedIpv4(text, &network_order)) {
      *reason = line.name() + ": not an IPv4 address: " + text;
      return false;
    }
    *host_order = ntohl(network_order);
    *given = true;
    return true;
  };
}

template <typename T>
velk::sandbox::OptionTake NamedInto(
    std::initializer_list<std::pair<const char*, T>> names, T* value) {
  std::vector<std::pair<std::string, T>> table(names.begin(), names.end());
  return [table, value](velk::sandbox::CommandLine& line, std::string* reason) {
    std::string text;
    if (!line.Text(&text)) return false;
    for (const auto& [name, v] : table) {
      if (text == name) {
        *value = v;
        return true;
      }
    }
    *reason = line.name() + ": unknown value: " + text;
    return false;
  };
}

constexpr char kUsage[] =
    "velk_sandbox_stun [--ip A.B.C.D] [--second-ip A.B.C.D] [--port S] "
    "[--mode open|full_cone|restricted|"
    "port_restricted|symmetric|filtered|blocked] [--fault garbage|wrong_id|"
    "foreign_source|bad_length] [--fault-test N]... [--ignore-test1 N] "
    "[--port-file FILE] [--run-ms N]\n";

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  uint64_t port = 0, run_ms = 0;
  std::string port_file;
  uint32_t primary = kPrimaryIp, second = kSecondIp;
  bool primary_given = false, second_given = false;
  const velk::sandbox::OptionRow rows[] = {
      {"--ip", AddressInto(&primary, &primary_given)},
      {"--second-ip", AddressInto(&second, &second_given)},
      {"--port", velk::sandbox::NumberInto(0, 65530, &port)},
      {"--mode", NamedInto<Mode>({{"open", Mode::kOpen},
                                  {"full_cone", Mode::kFullCone},
                                  {"restricted", Mode::kRestricted},
                                  {"port_restricted", Mode::kPortRestricted},
                                  {"symmetric", Mode::kSymmetric},
                                  {"filtered", Mode::kFiltered},
                                  {"blocked", Mode::kBlocked}},
                                 &settings.mode)},
      {"--fault", NamedInto<Fault>({{"garbage", Fault::kGarbage},
                                    {"wrong_id", Fault::kWrongId},
                                    {"foreign_source", Fault::kForeignSource},
                                    {"bad_length", Fault::kBadLength}},
                                   &settings.fault)},
      {"--fault-test",
       [&settings](velk::sandbox::CommandLine& line, std::string* reason) {
         uint64_t test = 0;
         if (!velk::sandbox::NumberInto(0, 255, &test)(line, reason)) {
           return false;
         }
         settings.fault_tests.insert(static_cast<uint32_t>(test));
         return true;
       }},
      {"--ignore-test1",
       velk::sandbox::NumberInto(0, 1000000, &settings.ignore_test1)},
      {"--port-file", velk::sandbox::TextInto(&port_file)},
      {"--run-ms", velk::sandbox::NumberInto(0, 86400000, &run_ms)},
  };
  std::string refused;
  const int status = velk::sandbox::FinishOptions(
      velk::sandbox::ParseOptions(argc, argv, rows, &refused),
      "velk_sandbox_stun", kUsage, refused);
  if (status >= 0) return status;

  // Addresses of one's own take their ports from the first one: one given
  // alone serves on its own, and a foreign source is its port S+4.
  if (primary_given && !second_given) second = primary;
  const uint32_t foreign_ip =
      primary_given || second_given ? primary : kForeignIp;
  Sockets sockets;
  bool opened = false;
  for (int attempt = 0; attempt < 200 && !opened; ++attempt) {
    uint16_t s = static_cast<uint16_t>(port);
    if (s == 0) {
      uint16_t drawn = 0;
      pf::RandomBytes(&drawn, sizeof drawn, nullptr);
      s = static_cast<uint16_t>(20000 + drawn % 40000);
    }
    opened = sockets.Open(primary, second, foreign_ip, s);
    if (!opened) sockets.Close();
    if (port != 0) break;
  }
  if (!opened) {
    std::fprintf(stderr, "velk_sandbox_stun: cannot bind the ports\n");
    return 1;
  }
  const uint16_t s = sockets.address[0].port;
  int error = 0;
  for (pf::SocketHandle socket : sockets.serving) {
    pf::SetSocketNonBlocking(socket, true, &error);
  }
  std::printf("{\"port\":%u}\n", unsigned(s));
  std::fflush(stdout);
  if (!port_file.empty()) {
    const std::string temp = port_file + ".tmp";
    std::ofstream(temp) << "{\"port\":" << s << "}\n";
    std::rename(temp.c_str(), port_file.c_str());
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  uint64_t test1_seen = 0;
  const uint64_t start = pf::GetTickCount64();
  while (!g_stop) {
    if (run_ms != 0 && pf::GetTickCount64() - start >= run_ms) break;
    bool readable[4] = {};
    pf::WaitAnyReadable(sockets.serving, 4, 50, readable);
    for (int at = 0; at < 4; ++at) {
      if (!readable[at]) continue;
      uint8_t buffer[2048];
      uint32_t ip = 0;
      uint16_t from_port = 0;
      for (;;) {
        const long got =
            pf::ReceiveFromIpv4(sockets.serving[at], buffer, sizeof buffer, &ip,
                                &from_port, &error);
        if (got < 0) break;
        const StunAddress source{ntohl(ip), ntohs(from_port)};
        StunRequest request;
        if (!velk::sandbox::ReadStunRequest(buffer, static_cast<size_t>(got),
                                            &request)) {
          continue;
        }
        std::printf("request test=%u from=%s to=%s change=%u\n",
                    unsigned(request.id[0]), Text(source).c_str(),
                    Text(sockets.address[at]).c_str(),
                    unsigned(request.change_request));
        std::fflush(stdout);
        if (request.id[0] == 1 && test1_seen++ < settings.ignore_test1) {
          continue;
        }
        if (settings.mode == Mode::kBlocked) continue;
        Answer(settings, sockets, at, request, source);
      }
    }
  }
  sockets.Close();
  return 0;
}
