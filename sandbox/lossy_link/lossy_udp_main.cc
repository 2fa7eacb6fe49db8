// velk_sandbox_lossy_udp: a UDP forwarder between two loopback endpoints that
// impairs each direction with the lossy link's seeded core, so the n-th
// datagram of a direction has the same fate as in the in-process pair.
//
//   velk_sandbox_lossy_udp [--port-a N] [--port-b N] [--peer-a 127.0.0.1:P]
//       [--peer-b 127.0.0.1:P] [--seed S] [--drop PCT] [--burst PCT]
//       [--burst-length N] [--duplicate PCT] [--reorder PCT]
//       [--reorder-window N] [--reorder-flush-ms N] [--delay-ms N]
//       [--port-file FILE] [--counts-file FILE] [--run-ms N]
//
// Side A sends to port A and side B to port B; what arrives at one port
// leaves from the other to that side's peer (given, or the last sender seen
// there). A held datagram waits for up to N-1 later ones or
// --reorder-flush-ms (default 20). At the end (--run-ms, SIGINT or SIGTERM)
// it prints {"a_to_b":{...},"b_to_a":{...},"no_peer":N} on one line, and
// into --counts-file. Only addresses of 127.0.0.0/8 are served.
#include <arpa/inet.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "platform/socket_io.h"
#include "platform/tick.h"
#include "sandbox/lossy_link/impairment.h"
#include "sandbox/options/option_table.h"

namespace {

namespace pf = velk::platform;
using velk::sandbox::Fate;
using velk::sandbox::Impairment;
using velk::sandbox::ImpairmentSettings;

// Forwards UDP datagrams between two loopback sockets from one single-threaded loop. The options
// are parsed and checked first, then both sockets are bound and their ports published, and only
// then does the loop start. Each pass waits for traffic or for the next queued datagram to fall
// due, hands arrivals to the direction of their side, and flushes both directions. A direction
// keeps datagrams to be overtaken in a held list and those on their way out in a ready queue. A
// signal or the run limit ends the loop, and the counts are written last.
volatile std::sig_atomic_t g_stop = 0;
// Does nothing but set the flag, since little else is allowed in a signal handler; the main loop
// tests it once per pass.
void OnSignal(int) { g_stop = 1; }

constexpr uint32_t kLoopback = 0x7F000001;  // host order

bool IsLoopback(uint32_t address_network_order) {
  return (ntohl(address_network_order) >> 24) == 127;
}

// A fixed endpoint is known from the start. One that is not fixed is rewritten by each accepted
// datagram, so traffic towards it follows the latest sender.
struct Endpoint {
  bool known = false;
  bool fixed = false;    // given on the command line: other senders ignored
  uint32_t address = 0;  // network order
  uint16_t port = 0;     // network order
};

// Writes to `out` only after the last check, so a refused text leaves the endpoint as it was.
bool ParseEndpoint(const std::string& text, Endpoint* out) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  uint32_t address = 0;
  if (!pf::ParseDottedIpv4(text.substr(0, colon), &address)) return false;
  if (!IsLoopback(address)) return false;
  const std::string port = text.substr(colon + 1);
  // Digits alone rule out signs and spaces, which stoul would take, and five of them cannot
  // overflow it. 99999 still gets past here and is refused by the range check below.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned long value = std::stoul(port);
  if (value == 0 || value > 65535) return false;
  out->known = true;
  out->fixed = true;
  out->address = address;
  out->port = htons(static_cast<uint16_t>(value));
  return true;
}

// One direction: datagrams in from one socket, impaired, out of the other.
class Direction {
 public:
  Direction(const ImpairmentSettings& settings, uint64_t seed,
            uint32_t flush_ms)
      : impairment_(settings, seed), flush_ms_(flush_ms) {}

  // Draws one fate per call, whether or not the datagram survives, which is what ties the n-th
  // arrival to the n-th fate. A dropped one has 0 copies, so the loop queues nothing.
  void Arrive(const uint8_t* data, size_t size, uint64_t now) {
    const Fate fate = impairment_.Next();
    for (uint32_t copy = 0; copy < fate.copies; ++copy) {
      std::vector<uint8_t> bytes(data, data + size);
      // Only the first copy is held. The second goes straight to Ready and counts as one datagram
      // passing the first: with a hold of 1, the first copy leaves right behind it.
      if (fate.hold > 0 && copy == 0) {
        held_.push_back({fate.hold, now + flush_ms_, std::move(bytes)});
      } else {
        Ready(std::move(bytes), now);
      }
    }
  }

  // Releases held datagrams whose time ran out and sends what is due.
  void Flush(uint64_t now, pf::SocketHandle out, const Endpoint& to,
             uint64_t* no_peer) {
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->deadline <= now) {
        // A release by timeout does not go through Ready, so it does not count as a passing
        // datagram for the others still held.
        ready_.push_back({now + Delay(), std::move(it->bytes)});
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    // The delay is the same for the whole direction, so as long as the clock does not run
    // backwards the queue is sorted by due time and looking at the front is enough.
    while (!ready_.empty() && ready_.front().due <= now) {
      if (to.known) {
        int error = 0;
        pf::SendToIpv4(out, ready_.front().bytes.data(),
                       ready_.front().bytes.size(), to.address, to.port,
                       &error);
      } else {
        // With no destination yet, the datagram is counted and discarded, not kept until a peer
        // shows up.
        ++*no_peer;
      }
      ready_.pop_front();
    }
  }

  // Milliseconds until the next thing to do, -1 when idle.
  int NextWait(uint64_t now) const {
    uint64_t next = UINT64_MAX;
    if (!ready_.empty()) next = ready_.front().due;
    for (const Held& h : held_) next = std::min(next, h.deadline);
    if (next == UINT64_MAX) return -1;
    // An overdue entry gives 0; the plain unsigned difference would wrap, for example with next 90
    // and now 100.
    return next <= now ? 0 : static_cast<int>(next - now);
  }

  const velk::sandbox::ImpairmentCounts& counts() const {
    return impairment_.counts();
  }

 private:
  struct Held {
    uint32_t left;  // later datagrams still to pass it
    uint64_t deadline;
    std::vector<uint8_t> bytes;
  };
  struct Ready_ {
    uint64_t due;
    std::vector<uint8_t> bytes;
  };

  uint32_t Delay() const { return impairment_.settings().delay_ms; }
  // Queues the datagram first and then counts it against the held ones, so a datagram released
  // here leaves behind the one that passed it. One held by 2 drops to 1 at the next call and goes
  // out after the second. Arrive holds only when the hold is above 0, so the decrement cannot
  // wrap.
  void Ready(std::vector<uint8_t> bytes, uint64_t now) {
    ready_.push_back({now + Delay(), std::move(bytes)});
    for (auto it = held_.begin(); it != held_.end();) {
      if (--it->left == 0) {
        ready_.push_back({now + Delay(), std::move(it->bytes)});
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Impairment impairment_;
  uint32_t flush_ms_;
  std::list<Held> held_;
  std::deque<Ready_> ready_;
};

constexpr char kUsage[] =
    "velk_sandbox_lossy_udp [--port-a N] [--port-b N] [--peer-a "
    "127.0.0.1:P] [--peer-b 127.0.0.1:P] [--seed S] [--drop PCT] "
    "[--burst PCT] [--burst-length N] [--duplicate PCT] [--reorder PCT] "
    "[--reorder-window N] [--reorder-flush-ms N] [--delay-ms N] "
    "[--port-file FILE] [--counts-file FILE] [--run-ms N]\n";

// Answers the exit code for the caller to return; a refused setting and a failed bind both end
// with 2.
int Usage(const std::string& error) {
  std::fprintf(stderr, "velk_sandbox_lossy_udp: %s\n", error.c_str());
  return 2;
}

bool Percent(velk::sandbox::CommandLine& line, double* value) {
  std::string text;
  if (!line.Text(&text)) return false;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  // An empty text needs its own test because strtod then stops at the terminator, as it does after
  // a good number. The negated comparison also refuses NaN, which strtod can read and which a test
  // for below 0 would let through.
  if (text.empty() || end == nullptr || *end != '\0' || !(parsed >= 0) ||
      parsed > 100) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ImpairmentSettings settings;
  uint64_t seed = 1, port_a = 0, port_b = 0, run_ms = 0, flush_ms = 20;
  Endpoint peer_a, peer_b;
  std::string port_file, counts_file;
  using velk::sandbox::CommandLine;
  // A percentage is a decimal from 0 to 100.
  auto percent_into = [](double* value) {
    // Captures the pointer by value: the handler runs during option parsing, after percent_into
    // has returned and its parameter is gone.
    return [value](CommandLine& line, std::string* reason) {
      if (Percent(line, value)) return true;
      if (line.error().empty()) *reason = line.name() + ": bad value";
      return false;
    };
  };
  auto peer_into = [](Endpoint* peer) {
    return [peer](CommandLine& line, std::string* reason) {
      std::string text;
      if (!line.Text(&text)) return false;
      if (ParseEndpoint(text, peer)) return true;
      *reason = line.name() + ": not a 127.0.0.0/8 address:port: " + text;
      return false;
    };
  };
  const velk::sandbox::OptionRow rows[] = {
      {"--port-a", velk::sandbox::NumberInto(0, 65535, &port_a)},
      {"--port-b", velk::sandbox::NumberInto(0, 65535, &port_b)},
      {"--peer-a", peer_into(&peer_a)},
      {"--peer-b", peer_into(&peer_b)},
      {"--seed", velk::sandbox::NumberInto(0, UINT64_MAX, &seed)},
      {"--drop", percent_into(&settings.drop_percent)},
      {"--burst", percent_into(&settings.burst_percent)},
      {"--duplicate", percent_into(&settings.duplicate_percent)},
      {"--reorder", percent_into(&settings.reorder_percent)},
      {"--burst-length",
       velk::sandbox::CountInto(0, 1000000, &settings.burst_length)},
      {"--reorder-window",
       velk::sandbox::CountInto(0, 1000000, &settings.reorder_window)},
      {"--delay-ms", velk::sandbox::CountInto(0, 60000, &settings.delay_ms)},
      {"--reorder-flush-ms", velk::sandbox::NumberInto(1, 60000, &flush_ms)},
      {"--run-ms", velk::sandbox::NumberInto(0, 86400000, &run_ms)},
      {"--port-file", velk::sandbox::TextInto(&port_file)},
      {"--counts-file", velk::sandbox::TextInto(&counts_file)},
  };
  std::string refused;
  const int status = velk::sandbox::FinishOptions(
      velk::sandbox::ParseOptions(argc, argv, rows, &refused),
      "velk_sandbox_lossy_udp", kUsage, refused);
  // A negative status means carry on; from 0 up it is the exit code.
  if (status >= 0) return status;
  std::string error;
  if (!velk::sandbox::CheckImpairmentSettings(settings, &error)) {
    return Usage(error);
  }

  int err = 0;
  uint16_t bound_a = 0, bound_b = 0;
  // Port 0, the default, lets the system pick a free port. The port actually bound comes back in
  // network order, hence the ntohs where it is written out.
  pf::SocketHandle sock_a = pf::BindUdp(
      htonl(kLoopback), htons(static_cast<uint16_t>(port_a)), &bound_a, &err);
  pf::SocketHandle sock_b = pf::BindUdp(
      htonl(kLoopback), htons(static_cast<uint16_t>(port_b)), &bound_b, &err);
  if (sock_a == pf::kInvalidSocket || sock_b == pf::kInvalidSocket) {
    return Usage("cannot bind 127.0.0.1: errno " + std::to_string(err));
  }
  // The receive loop reads until nothing is left; on a blocking socket that last read would hang
  // and stall both directions.
  pf::SetSocketNonBlocking(sock_a, true, &err);
  pf::SetSocketNonBlocking(sock_b, true, &err);
  pf::SetSocketBufferSize(sock_a, pf::SocketBuffer::kReceive, 4 << 20, &err);
  pf::SetSocketBufferSize(sock_b, pf::SocketBuffer::kReceive, 4 << 20, &err);
  if (!port_file.empty()) {
    std::string temp = port_file + ".tmp";
    // Written under another name and then renamed, so a process polling for the port file does not
    // read half a line. The stream is a temporary, closed at the end of this statement and so
    // before the rename.
    std::ofstream(temp) << ntohs(bound_a) << " " << ntohs(bound_b) << "\n";
    std::rename(temp.c_str(), port_file.c_str());
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // The stream numbers must stay 0 for A to B and 1 for B to A, as in the in-process pair, or the
  // same seed would give different fates there and here.
  Direction a_to_b(settings, Impairment::DirectionSeed(seed, 0),
                   static_cast<uint32_t>(flush_ms));
  Direction b_to_a(settings, Impairment::DirectionSeed(seed, 1),
                   static_cast<uint32_t>(flush_ms));
  uint64_t no_peer = 0;
  const uint64_t start = pf::GetTickCount64();
  // A UDP payload over IPv4 is at most 65507 bytes, so this size cuts none short.
  std::vector<uint8_t> buffer(65536);
  while (!g_stop) {
    uint64_t now = pf::GetTickCount64();
    if (run_ms != 0 && now - start >= run_ms) break;
    // Caps the wait even when both directions are idle, so that the stop flag and the run limit
    // are looked at again.
    int wait = 50;
    for (int w : {a_to_b.NextWait(now), b_to_a.NextWait(now)}) {
      if (w >= 0 && w < wait) wait = w;
    }
    pf::SocketHandle sockets[2] = {sock_a, sock_b};
    bool readable[2] = {false, false};
    pf::WaitAnyReadable(sockets, 2, wait, readable);
    // The wait may have taken a while, and deadlines and due times counted from the older reading
    // would come too early.
    now = pf::GetTickCount64();
    for (int side = 0; side < 2; ++side) {
      if (!readable[side]) continue;
      Endpoint& from_peer = side == 0 ? peer_a : peer_b;
      Direction& direction = side == 0 ? a_to_b : b_to_a;
      for (;;) {
        uint32_t address = 0;
        uint16_t port = 0;
        long got = pf::ReceiveFromIpv4(sockets[side], buffer.data(),
                                       buffer.size(), &address, &port, &err);
        // Only a negative result ends the reading; 0 is passed on as an empty datagram.
        if (got < 0) break;
        if (!IsLoopback(address)) continue;
        // Senders turned away here do not reach Arrive, so they are not counted and use up no
        // fate.
        if (from_peer.fixed &&
            (address != from_peer.address || port != from_peer.port)) {
          continue;
        }
        from_peer.known = true;
        from_peer.address = address;
        from_peer.port = port;
        direction.Arrive(buffer.data(), static_cast<size_t>(got), now);
      }
    }
    // Runs on each pass, traffic or not, since held datagrams can time out in silence. What came
    // in on one socket leaves by the other, so a peer sees its datagrams come from the port it
    // sends to.
    a_to_b.Flush(now, sock_b, peer_b, &no_peer);
    b_to_a.Flush(now, sock_a, peer_a, &no_peer);
  }
  // CountsJson is found through the namespace of its argument; no using line names it.
  const std::string json = "{\"a_to_b\":" + CountsJson(a_to_b.counts()) +
                           ",\"b_to_a\":" + CountsJson(b_to_a.counts()) +
                           ",\"no_peer\":" + std::to_string(no_peer) + "}";
  std::printf("%s\n", json.c_str());
  std::fflush(stdout);
  if (!counts_file.empty()) std::ofstream(counts_file) << json << "\n";
  pf::CloseSocket(sock_a);
  pf::CloseSocket(sock_b);
  return 0;
}
