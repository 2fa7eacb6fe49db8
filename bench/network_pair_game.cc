// The players of network_pair_bench, run by
// `velk_sandbox_run --players=N --network=direct` (or relay).
//
// Two players: player 2 echoes every package of the game network API and
// every datagram of a plain UDP socket back to its sender; player 1 measures
// both in turns, in the same processes over the same loopback, and writes
// the figures to RENDEZVOUS/result.
//
//   network_pair_game --rendezvous=DIR [--rounds=N] [--batch=N]
//
// The players meet in DIR: each writes "playerI.port" (its UDP port) once
// VelkInitialize returned, so player 1 knows the peer has joined.
//
// Many players (--mesh): every player sends 128 bytes of unreliable state
// at 30 Hz to every other, in turns of the game network API and of plain
// UDP sockets between the same processes, and measures its own CPU time
// (every thread's) over each turn. Then latency turns: player 1 sends a
// stamped package every 5 ms to player 2, through the API or as a plain
// datagram through the forwarder of --hop (a file naming its two ports, as
// velk_sandbox_lossy_udp --port-file writes it), where a blocking receiver
// thread hands it to player 2's waiting game thread; player 2 keeps the
// one-way times (the steady clock is the machine's). The other players keep
// sending their state meanwhile. Each player writes RENDEZVOUS/playerI.result.
//
//   network_pair_game --mesh --rendezvous=DIR [--hop=FILE] [--cpu-rounds=N]
//       [--latency-rounds=N] [--turn-ms=N] [--latency-turn-ms=N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/public/velk_network.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_sdk.h"

namespace {

constexpr uint32_t kPing = 1;
constexpr uint32_t kStop = 99;
// The stop's sequence number: known by its bytes too, where a path loses the
// message type.
constexpr uint32_t kStopSeq = 0xFFFFFFFFu;
constexpr uint32_t kBytes = 64;
constexpr int kWindow = 16;  // packages in flight for the rate

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// A UDP socket on a free loopback port, its port (host order) in `port`;
// -1 when none could be bound.
int BindLoopback(uint16_t* port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  *port = ntohs(at.sin_port);
  return s;
}

// One line of a result file: the name, then the values.
void WriteFigures(std::ostream& out, const char* name,
                  const std::vector<double>& values) {
  out << name;
  for (double x : values) out << " " << x;
  out << "\n";
}

// Takes any package and asks for the next.
bool Any(const velk::VelkID&, uint32_t, uint32_t, const uint8_t*) {
  return true;
}

// Reads the packages of the game network API that wait, handing each to
// `each(from, length, type, bytes)`, until none waits or `each` answers
// false; answers how many were read.
template <class Each>
int ReadPackages(velk::IVelkNetwork* network, Each each) {
  int got = 0;
  uint8_t buffer[2048];
  velk::VelkID local;
  uint32_t length = 0;
  uint32_t type = 0;
  while (network->IsDataReady(&local, &length, &type)) {
    velk::VelkID from;
    if (network->ReadData(local, &from, buffer, sizeof buffer, type) !=
        velk::kSuccess) {
      break;
    }
    ++got;
    if (!each(from, length, type, buffer)) break;
  }
  return got;
}

struct Accept : velk::IVelkEvent {
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    if (id == velk::kVelkEventNetworkCreateSessionRequest) {
      auto* request =
          static_cast<velk::velk_event::CreateSessionRequest*>(event);
      network->AcceptSessionRequest(request->local_peer, request->remote_peer);
    } else if (id == velk::kVelkEventSystemStateChanged) {
      exiting = static_cast<velk::velk_event::VelkSystemStateChanged*>(event)
                    ->state == 3;
    }
  }
  // Accepts every request on `on` and hears the platform's exit.
  void Register(velk::IVelkNetwork* on) {
    network = on;
    VelkRegisterEvent(velk::kVelkEventNetworkCreateSessionRequest, this);
    VelkRegisterEvent(velk::kVelkEventSystemStateChanged, this);
  }
  void Unregister() {
    VelkUnregisterEvent(velk::kVelkEventNetworkCreateSessionRequest, this);
    VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, this);
  }
  velk::IVelkNetwork* network = nullptr;
  bool exiting = false;
};

class Pair {
 public:
  Pair(std::string dir, int player) : dir_(std::move(dir)), player_(player) {}

  bool Open() {
    network_ = VelkFactory()->VelkNetworkHelper();
    accept_.Register(network_);
    self_ = VelkFactory()->VelkPlayer()->GetVelkID();
    peer_.id = 1000 + static_cast<uint64_t>(3 - player_);
    uint16_t port = 0;
    socket_ = BindLoopback(&port);
    if (socket_ < 0) return false;
    const std::string path = dir_ + "/player" + std::to_string(player_);
    std::ofstream(path + ".tmp") << port << "\n";
    return std::rename((path + ".tmp").c_str(), (path + ".port").c_str()) == 0;
  }

  void Close() {
    accept_.Unregister();
    if (socket_ >= 0) close(socket_);
  }

  // Player 2: echoes until player 1 says stop or the platform exits.
  void Echo() {
    std::vector<uint8_t> buffer(2048);
    const auto begun = Clock::now();
    bool stopped = false;
    while (!stopped && !accept_.exiting && NsSince(begun) < 300e9) {
      VelkFireEvents();
      ReadPackages(network_,
                   [this, &stopped](const velk::VelkID& from, uint32_t length,
                                    uint32_t type, const uint8_t* bytes) {
                     uint32_t seq = 0;
                     if (length >= sizeof seq)
                       std::memcpy(&seq, bytes, sizeof seq);
                     stopped = type == kStop || seq == kStopSeq;
                     if (!stopped)
                       network_->SendData(self_, from, bytes, length, type);
                     return !stopped;
                   });
      if (stopped) return;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = 0;
      while ((n = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &size)) > 0) {
        sendto(socket_, buffer.data(), static_cast<size_t>(n), 0,
               reinterpret_cast<sockaddr*>(&from), size);
      }
    }
  }

  // Player 1: the first message after the join, then rounds of latency and
  // rate batches, ours and the anchor's in turns.
  bool Measure(int rounds, int batch) {
    int peer_port = 0;
    const auto waited = Clock::now();
    while (peer_port == 0 && NsSince(waited) < 60e9 && !accept_.exiting) {
      std::ifstream(dir_ + "/player2.port") >> peer_port;
      VelkFireEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (peer_port == 0) return false;
    peer_addr_.sin_family = AF_INET;
    peer_addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer_addr_.sin_port = htons(static_cast<uint16_t>(peer_port));
    // The first message: sent reliably at once; its echo closes the time.
    const auto first = Clock::now();
    std::vector<uint8_t> ping(kBytes, 0);
    uint32_t seq = 0;
    Stamp(&ping, seq);
    network_->SendReliableData(self_, peer_, ping.data(), kBytes, kPing);
    const double first_ns = WaitEchoOurs(seq, 30e9) ? NsSince(first) : -1;
    ++seq;
    std::vector<double> lat_ours, lat_anchor, rate_ours, rate_anchor;
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
      double ours = 0;
      double anchor = 0;
      // Alternating which goes first, so neither always meets a warm peer.
      for (int side = 0; side < 2; ++side) {
        const bool ours_now = (side == 0) == (round % 2 == 0);
        double total = 0;
        for (int i = 0; i < batch; ++i) {
          const auto start = Clock::now();
          const bool ok = ours_now ? PingOurs(seq++) : PingUdp(seq++);
          if (!ok) ++lost;
          total += NsSince(start);
        }
        (ours_now ? ours : anchor) = total / batch / 2;  // one way
        const double per_second =
            ours_now ? RateOurs(&seq, batch * 4) : RateUdp(&seq, batch * 4);
        (ours_now ? rate_ours : rate_anchor).push_back(per_second);
      }
      lat_ours.push_back(ours);
      lat_anchor.push_back(anchor);
    }
    std::vector<uint8_t> stop(kBytes, 0);
    Stamp(&stop, kStopSeq);
    network_->SendReliableData(self_, peer_, stop.data(), kBytes, kStop);
    std::ofstream out(dir_ + "/result.tmp");
    out << "first_ns " << first_ns << "\nlost " << lost << "\n";
    auto line = [&out](const char* name, const std::vector<double>& v) {
      WriteFigures(out, name, v);
    };
    line("lat_ours", lat_ours);
    line("lat_anchor", lat_anchor);
    line("rate_ours", rate_ours);
    line("rate_anchor", rate_anchor);
    out.close();
    // A moment for the stop to be acknowledged before this player leaves.
    const auto linger = Clock::now();
    while (NsSince(linger) < 500e6) {
      VelkFireEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::rename((dir_ + "/result.tmp").c_str(),
                       (dir_ + "/result").c_str()) == 0;
  }

 private:
  static void Stamp(std::vector<uint8_t>* bytes, uint32_t seq) {
    std::memcpy(bytes->data(), &seq, sizeof seq);
  }
  static uint32_t SeqOf(const uint8_t* bytes) {
    uint32_t seq = 0;
    std::memcpy(&seq, bytes, sizeof seq);
    return seq;
  }

  // Reads our echoes; true once the one of `seq` came (older ones are
  // counted as they pass), false after `timeout_ns`.
  bool WaitEchoOurs(uint32_t seq, double timeout_ns) {
    const auto start = Clock::now();
    while (NsSince(start) < timeout_ns) {
      bool echoed = false;
      ReadPackages(network_, [seq, &echoed](const velk::VelkID&, uint32_t,
                                            uint32_t, const uint8_t* bytes) {
        echoed = SeqOf(bytes) == seq;
        return !echoed;
      });
      if (echoed) return true;
      VelkFireEvents();
    }
    return false;
  }

  bool PingOurs(uint32_t seq) {
    std::vector<uint8_t> ping(kBytes, 0);
    Stamp(&ping, seq);
    network_->SendData(self_, peer_, ping.data(), kBytes, kPing);
    return WaitEchoOurs(seq, 1e9);
  }

  bool WaitEchoUdp(uint32_t seq, double timeout_ns) {
    const auto start = Clock::now();
    uint8_t buffer[2048];
    while (NsSince(start) < timeout_ns) {
      const ssize_t n = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n >= 4 && SeqOf(buffer) == seq) return true;
    }
    return false;
  }

  bool PingUdp(uint32_t seq) {
    std::vector<uint8_t> ping(kBytes, 0);
    Stamp(&ping, seq);
    sendto(socket_, ping.data(), kBytes, 0,
           reinterpret_cast<const sockaddr*>(&peer_addr_), sizeof peer_addr_);
    return WaitEchoUdp(seq, 1e9);
  }

  // Echoed packages a second with kWindow in flight, `count` of them.
  double RateOurs(uint32_t* seq, int count) {
    return Rate(
        seq, count,
        [this](uint32_t s) {
          std::vector<uint8_t> ping(kBytes, 0);
          Stamp(&ping, s);
          network_->SendData(self_, peer_, ping.data(), kBytes, kPing);
        },
        [this] { return ReadPackages(network_, Any); });
  }

  double RateUdp(uint32_t* seq, int count) {
    return Rate(
        seq, count,
        [this](uint32_t s) {
          std::vector<uint8_t> ping(kBytes, 0);
          Stamp(&ping, s);
          sendto(socket_, ping.data(), kBytes, 0,
                 reinterpret_cast<const sockaddr*>(&peer_addr_),
                 sizeof peer_addr_);
        },
        [this] {
          int got = 0;
          uint8_t buffer[2048];
          while (recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++got;
          return got;
        });
  }

  template <class SendOne, class Drain>
  double Rate(uint32_t* seq, int count, SendOne send_one, Drain drain) {
    const auto start = Clock::now();
    int sent = 0;
    int echoed = 0;
    // A lost echo would hold the window for good: one second bounds a batch.
    while (echoed < count && NsSince(start) < 1e9) {
      while (sent < count && sent - echoed < kWindow) {
        send_one((*seq)++);
        ++sent;
      }
      echoed += drain();
    }
    const double seconds = NsSince(start) / 1e9;
    // Late echoes of this batch are not the next one's.
    const auto settle = Clock::now();
    while (NsSince(settle) < 20e6) drain();
    return seconds > 0 ? echoed / seconds : 0;
  }

  std::string dir_;
  int player_;
  velk::IVelkNetwork* network_ = nullptr;
  Accept accept_;
  velk::VelkID self_;
  velk::VelkID peer_;
  int socket_ = -1;
  sockaddr_in peer_addr_{};
};

// --- Many players: 30 Hz state to every other player, in turns ---

constexpr uint32_t kState = 2;
constexpr uint32_t kHello = 3;
constexpr uint32_t kLatencyPing = 4;
constexpr uint32_t kStateBytes = 128;
constexpr double kFrameNs = 1e9 / 30;
constexpr double kPingEveryNs = 5e6;
// Untimed between turns: the last turn's stragglers are drained.
constexpr double kGapNs = 300e6;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch())
      .count();
}

void SleepUntilNs(int64_t at) {
  std::this_thread::sleep_until(
      Clock::time_point(std::chrono::nanoseconds(at)));
}

// The process's own CPU time, every thread (the SDK's workers too).
double CpuUs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// A state message: its sender, sequence and send time (steady clock, which
// every process of the machine shares), padded to kStateBytes.
struct Stamped {
  uint32_t from = 0;
  uint32_t seq = 0;
  int64_t sent_ns = 0;
};

void Encode(const Stamped& stamped, uint8_t* out) {
  std::memset(out, 0x5A, kStateBytes);
  std::memcpy(out, &stamped, sizeof stamped);
}

Stamped Decode(const uint8_t* bytes) {
  Stamped stamped;
  std::memcpy(&stamped, bytes, sizeof stamped);
  return stamped;
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The fair anchor's receiving end: a blocking receiver thread on a plain
// UDP socket behind the forwarding hop hands each datagram to the game
// thread, which waits for it.
class HandOff {
 public:
  bool Open(uint16_t* port) {
    socket_ = BindLoopback(port);
    if (socket_ < 0) return false;
    port_ = htons(*port);
    receiver_ = std::thread([this] { Receive(); });
    return true;
  }

  int fd() const { return socket_; }

  // Waits until a datagram came or `deadline_ns`; false at the deadline.
  bool Take(int64_t deadline_ns, Stamped* out, int64_t* taken_ns) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!ready_.wait_until(
            hold, Clock::time_point(std::chrono::nanoseconds(deadline_ns)),
            [this] { return !queue_.empty(); })) {
      return false;
    }
    *out = queue_.front();
    queue_.pop_front();
    hold.unlock();
    *taken_ns = NowNs();
    return true;
  }

  void Close() {
    if (!receiver_.joinable()) return;
    stop_ = true;
    // A datagram to itself ends the blocking receive.
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = port_;
    const char end = 0;
    sendto(socket_, &end, 1, 0, reinterpret_cast<sockaddr*>(&self),
           sizeof self);
    receiver_.join();
    close(socket_);
  }

 private:
  void Receive() {
    uint8_t buffer[2048];
    while (!stop_) {
      const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
      if (n < static_cast<ssize_t>(kStateBytes)) continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        // Bounded: a game thread that stopped taking loses the newest.
        if (queue_.size() < 4096) queue_.push_back(Decode(buffer));
      }
      ready_.notify_one();
    }
  }

  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Stamped> queue_;
};

// One turn of the schedule every player builds alike.
enum class Turn { kIdle, kOurs, kUdp, kLatencyOurs, kLatencyUdp };

class Mesh {
 public:
  Mesh(std::string dir, int player, int players, std::string hop_file)
      : dir_(std::move(dir)),
        player_(player),
        players_(players),
        hop_file_(std::move(hop_file)) {}

  bool Open() {
    network_ = VelkFactory()->VelkNetworkHelper();
    accept_.Register(network_);
    self_ = VelkFactory()->VelkPlayer()->GetVelkID();
    uint16_t port = 0;
    socket_ = BindLoopback(&port);
    if (socket_ < 0) return false;
    // The state of seven players over a latency turn waits unread.
    const int buffer = 1 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    uint16_t latency_port = 0;
    if (player_ == 2 && !hand_off_.Open(&latency_port)) return false;
    return Publish("port",
                   std::to_string(port) + " " + std::to_string(latency_port));
  }

  void Close() {
    accept_.Unregister();
    hand_off_.Close();
    if (socket_ >= 0) close(socket_);
  }

  // Every player's ports, a session with every other player (a reliable
  // hello each way), then the common start time from player 1.
  bool Meet() {
    const auto begun = Clock::now();
    udp_peers_.assign(players_ + 1, sockaddr_in{});
    for (int other = 1; other <= players_; ++other) {
      int port = 0;
      int latency_port = 0;
      while (port == 0 && NsSince(begun) < 90e9 && !accept_.exiting) {
        std::ifstream(dir_ + "/player" + std::to_string(other) + ".port") >>
            port >> latency_port;
        if (port == 0) Idle(1);
      }
      if (port == 0) return false;
      udp_peers_[other] = Loopback(port);
      if (other == 2) latency_to_ = Loopback(latency_port);
    }
    if (!hop_file_.empty()) {
      int port_a = 0;
      int port_b = 0;
      std::ifstream(hop_file_) >> port_a >> port_b;
      if (port_a == 0 || port_b == 0) return false;
      // The hop forwards what comes to A to the last sender seen at B.
      latency_to_ = Loopback(port_a);
      if (player_ == 2) {
        const sockaddr_in b = Loopback(port_b);
        const char hello = 1;
        sendto(hand_off_.fd(), &hello, 1, 0,
               reinterpret_cast<const sockaddr*>(&b), sizeof b);
      }
    }
    std::vector<bool> said(players_ + 1, false);
    std::vector<bool> heard(players_ + 1, false);
    said[player_] = heard[player_] = true;
    while (NsSince(begun) < 120e9 && !accept_.exiting) {
      for (int other = 1; other <= players_; ++other) {
        if (said[other]) continue;
        const uint8_t hello[16] = {};
        said[other] =
            network_->SendReliableData(self_, Peer(other), hello, sizeof hello,
                                       kHello) == velk::kSuccess;
      }
      ReadPackages(network_, [&heard, this](const velk::VelkID& from, uint32_t,
                                            uint32_t, const uint8_t*) {
        const uint64_t other = from.id - 1000;
        if (other >= 1 && other <= static_cast<uint64_t>(players_)) {
          heard[other] = true;
        }
        return true;
      });
      if (std::count(heard.begin() + 1, heard.end(), true) == players_ &&
          std::count(said.begin() + 1, said.end(), true) == players_) {
        break;
      }
      Idle(2);
    }
    if (std::count(heard.begin() + 1, heard.end(), true) != players_) {
      std::fprintf(
          stderr, "network_pair_game: player %d heard only %d\n", player_,
          static_cast<int>(std::count(heard.begin() + 1, heard.end(), true)));
      return false;
    }
    if (!Publish("ready", "1")) return false;
    if (player_ == 1) {
      for (int other = 2; other <= players_; ++other) {
        while (!std::ifstream(dir_ + "/player" + std::to_string(other) +
                              ".ready")) {
          if (NsSince(begun) > 150e9 || accept_.exiting) return false;
          Idle(2);
        }
      }
      start_ns_ = NowNs() + static_cast<int64_t>(1e9);
      std::ofstream(dir_ + "/start.tmp") << start_ns_ << "\n";
      return std::rename((dir_ + "/start.tmp").c_str(),
                         (dir_ + "/start").c_str()) == 0;
    }
    while (start_ns_ == 0) {
      std::ifstream(dir_ + "/start") >> start_ns_;
      if (NsSince(begun) > 180e9 || accept_.exiting) return false;
      if (start_ns_ == 0) Idle(2);
    }
    return true;
  }

  // The schedule: an idle turn, `cpu_rounds` pairs of state turns (ours and
  // plain UDP, the first of a pair alternating), `latency_rounds` pairs of
  // latency turns; a gap between turns.
  bool Play(int cpu_rounds, int latency_rounds, int turn_ms,
            int latency_turn_ms) {
    std::vector<std::pair<Turn, int>> turns = {{Turn::kIdle, turn_ms}};
    for (int round = 0; round < cpu_rounds; ++round) {
      const bool ours_first = round % 2 == 0;
      turns.push_back({ours_first ? Turn::kOurs : Turn::kUdp, turn_ms});
      turns.push_back({ours_first ? Turn::kUdp : Turn::kOurs, turn_ms});
    }
    for (int round = 0; round < latency_rounds; ++round) {
      const bool ours_first = round % 2 == 0;
      turns.push_back({ours_first ? Turn::kLatencyOurs : Turn::kLatencyUdp,
                       latency_turn_ms});
      turns.push_back({ours_first ? Turn::kLatencyUdp : Turn::kLatencyOurs,
                       latency_turn_ms});
    }
    int64_t at = start_ns_;
    for (const auto& [turn, ms] : turns) {
      SleepUntilNs(at);
      const int64_t end = at + static_cast<int64_t>(ms) * 1000000;
      RunTurn(turn, at, end);
      at = end + static_cast<int64_t>(kGapNs);
      // The gap: both sides drained, untimed.
      while (NowNs() < at - 20000000) {
        VelkFireEvents();
        ReadPackages(network_, Any);
        DrainUdp();
        Idle(5);
      }
    }
    return !accept_.exiting;
  }

  bool Write() {
    std::ostringstream out;
    const std::pair<const char*, const std::vector<double>*> figures[] = {
        {"idle_us", &idle_us_},
        {"cpu_ours_us", &cpu_ours_us_},
        {"cpu_udp_us", &cpu_udp_us_},
        {"msgs_ours", &msgs_ours_},
        {"msgs_udp", &msgs_udp_},
        {"got_ours", &got_ours_},
        {"got_udp", &got_udp_},
        {"lat_ours", &lat_ours_},
        {"lat_anchor", &lat_anchor_},
        {"lat_count_ours", &lat_count_ours_},
        {"lat_count_anchor", &lat_count_anchor_},
    };
    for (const auto& [name, values] : figures) {
      WriteFigures(out, name, *values);
    }
    // The last turn's packages ride out before this player leaves.
    const auto linger = Clock::now();
    while (NsSince(linger) < 500e6) Idle(5);
    return Publish("result", out.str());
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    return at;
  }

  static velk::VelkID Peer(int other) {
    velk::VelkID id;
    id.id = 1000 + static_cast<uint64_t>(other);
    return id;
  }

  bool Publish(const std::string& what, const std::string& text) {
    const std::string path = dir_ + "/player" + std::to_string(player_);
    std::ofstream(path + "." + what + ".tmp") << text << "\n";
    return std::rename((path + "." + what + ".tmp").c_str(),
                       (path + "." + what).c_str()) == 0;
  }

  void Idle(int ms) {
    VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  int DrainUdp() {
    int got = 0;
    uint8_t buffer[2048];
    while (recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++got;
    return got;
  }

  // One 30 Hz frame of the game: the platform's events, what came, and the
  // state to every other player.
  void Frame(bool ours, bool send, uint32_t* seq, double* sent, double* got) {
    VelkFireEvents();
    *got += ours ? ReadPackages(network_, Any) : DrainUdp();
    if (!send) return;
    uint8_t state[kStateBytes];
    Stamped stamped;
    stamped.from = static_cast<uint32_t>(player_);
    stamped.seq = (*seq)++;
    stamped.sent_ns = NowNs();
    Encode(stamped, state);
    for (int other = 1; other <= players_; ++other) {
      if (other == player_) continue;
      if (ours) {
        network_->SendData(self_, Peer(other), state, kStateBytes, kState);
      } else {
        sendto(socket_, state, kStateBytes, 0,
               reinterpret_cast<const sockaddr*>(&udp_peers_[other]),
               sizeof(sockaddr_in));
      }
      ++*sent;
    }
  }

  void RunTurn(Turn turn, int64_t begin, int64_t end) {
    const bool latency =
        turn == Turn::kLatencyOurs || turn == Turn::kLatencyUdp;
    const bool ours = turn == Turn::kOurs || turn == Turn::kLatencyOurs;
    if (latency && player_ == 1) return Ping(ours, end);
    if (latency && player_ == 2) return ours ? TakeOurs(end) : TakeUdp(end);
    // The players' frames fall apart within the frame, as they would.
    const int64_t phase =
        static_cast<int64_t>(kFrameNs * (player_ - 1) / players_);
    uint32_t seq = 0;
    double sent = 0;
    double got = 0;
    const double cpu_before = CpuUs();
    for (int64_t frame = begin + phase; frame < end;
         frame += static_cast<int64_t>(kFrameNs)) {
      SleepUntilNs(frame);
      Frame(ours, turn != Turn::kIdle, &seq, &sent, &got);
    }
    const double cpu = CpuUs() - cpu_before;
    const double seconds = (end - begin) / 1e9;
    if (turn == Turn::kIdle) idle_us_.push_back(cpu / seconds);
    if (turn == Turn::kOurs || turn == Turn::kUdp) {
      (ours ? cpu_ours_us_ : cpu_udp_us_).push_back(cpu / seconds);
      (ours ? msgs_ours_ : msgs_udp_).push_back((sent + got) / seconds);
      (ours ? got_ours_ : got_udp_).push_back(got);
    }
  }

  // Player 1 in a latency turn: a stamped ping to player 2 every 5 ms.
  void Ping(bool ours, int64_t end) {
    uint32_t seq = 0;
    uint8_t ping[kStateBytes];
    int64_t next_frame = NowNs();
    for (int64_t at = NowNs(); at < end;
         at += static_cast<int64_t>(kPingEveryNs)) {
      SleepUntilNs(at);
      Stamped stamped;
      stamped.from = 1;
      stamped.seq = seq++;
      stamped.sent_ns = NowNs();
      Encode(stamped, ping);
      if (ours) {
        network_->SendData(self_, Peer(2), ping, kStateBytes, kLatencyPing);
      } else {
        sendto(socket_, ping, kStateBytes, 0,
               reinterpret_cast<const sockaddr*>(&latency_to_),
               sizeof latency_to_);
      }
      if (NowNs() >= next_frame) {
        next_frame += static_cast<int64_t>(kFrameNs);
        VelkFireEvents();
        ReadPackages(network_, Any);
      }
    }
  }

  // Player 2 in a latency turn of ours: the game thread waits for each
  // package as fast as it can ask.
  void TakeOurs(int64_t end) {
    std::vector<double> one_way;
    int64_t next_frame = NowNs();
    while (NowNs() < end) {
      ReadPackages(network_, [&one_way](const velk::VelkID&, uint32_t,
                                        uint32_t type, const uint8_t* bytes) {
        if (type == kLatencyPing) {
          one_way.push_back(
              static_cast<double>(NowNs() - Decode(bytes).sent_ns));
        }
        return true;
      });
      if (NowNs() >= next_frame) {
        next_frame += static_cast<int64_t>(kFrameNs);
        VelkFireEvents();
      }
    }
    lat_ours_.push_back(MedianOf(one_way));
    lat_count_ours_.push_back(static_cast<double>(one_way.size()));
  }

  // Player 2 in a latency turn of the anchor: the hand-off's waiting thread.
  void TakeUdp(int64_t end) {
    std::vector<double> one_way;
    Stamped stamped;
    int64_t taken = 0;
    while (hand_off_.Take(end, &stamped, &taken)) {
      if (stamped.from == 1) {
        one_way.push_back(static_cast<double>(taken - stamped.sent_ns));
      }
    }
    lat_anchor_.push_back(MedianOf(one_way));
    lat_count_anchor_.push_back(static_cast<double>(one_way.size()));
  }

  std::string dir_;
  int player_;
  int players_;
  std::string hop_file_;
  velk::IVelkNetwork* network_ = nullptr;
  Accept accept_;
  velk::VelkID self_;
  int socket_ = -1;
  std::vector<sockaddr_in> udp_peers_;
  sockaddr_in latency_to_{};
  HandOff hand_off_;
  int64_t start_ns_ = 0;
  std::vector<double> idle_us_, cpu_ours_us_, cpu_udp_us_, msgs_ours_,
      msgs_udp_, got_ours_, got_udp_, lat_ours_, lat_anchor_, lat_count_ours_,
      lat_count_anchor_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string hop;
  bool mesh = false;
  int rounds = 15;
  int batch = 50;
  int cpu_rounds = 6;
  int latency_rounds = 6;
  int turn_ms = 3000;
  int latency_turn_ms = 1500;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&arg](const char* name, int* out) {
      const size_t length = std::strlen(name);
      if (arg.compare(0, length, name) == 0) {
        *out = std::atoi(arg.c_str() + length);
      }
    };
    if (arg.rfind("--rendezvous=", 0) == 0) dir = arg.substr(13);
    if (arg.rfind("--hop=", 0) == 0) hop = arg.substr(6);
    if (arg == "--mesh") mesh = true;
    number("--rounds=", &rounds);
    number("--batch=", &batch);
    number("--cpu-rounds=", &cpu_rounds);
    number("--latency-rounds=", &latency_rounds);
    number("--turn-ms=", &turn_ms);
    number("--latency-turn-ms=", &latency_turn_ms);
  }
  const char* number = std::getenv("VELK_SANDBOX_PLAYER");
  const int player = number != nullptr ? std::atoi(number) : 0;
  const char* count = std::getenv("VELK_SANDBOX_PLAYERS");
  const int players = count != nullptr ? std::atoi(count) : 0;
  if (mesh) {
    if (dir.empty() || players < 2 || player < 1 || player > players) {
      std::fprintf(stderr,
                   "network_pair_game: --mesh --rendezvous=DIR and two or "
                   "more players\n");
      return 2;
    }
    if (!VelkPrepareEnvironment(2100, argc, argv) || !VelkInitialize()) {
      return 1;
    }
    Mesh game(dir, player, players, hop);
    const bool ok =
        game.Open() && game.Meet() &&
        game.Play(cpu_rounds, latency_rounds, turn_ms, latency_turn_ms) &&
        game.Write();
    game.Close();
    VelkFinalize();
    return ok ? 0 : 1;
  }
  if (dir.empty() || (player != 1 && player != 2)) {
    std::fprintf(stderr,
                 "network_pair_game: --rendezvous=DIR and player 1 or 2\n");
    return 2;
  }
  if (!VelkPrepareEnvironment(2100, argc, argv) || !VelkInitialize()) return 1;
  Pair pair(dir, player);
  bool ok = pair.Open();
  if (ok && player == 2) pair.Echo();
  if (ok && player == 1) ok = pair.Measure(rounds, batch);
  pair.Close();
  VelkFinalize();
  return ok ? 0 : 1;
}
