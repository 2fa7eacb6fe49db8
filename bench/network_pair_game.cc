// The two players of network_pair_bench, run by
// `velk_sandbox_run --players=2 --network=direct`: player 2 echoes every
// package of the game network API and every datagram of a plain UDP socket
// back to its sender; player 1 measures both in turns, in the same processes
// over the same loopback, and writes the figures to RENDEZVOUS/result.
//
//   network_pair_game --rendezvous=DIR [--rounds=N] [--batch=N]
//
// The players meet in DIR: each writes "playerI.port" (its UDP port) once
// VelkInitialize returned, so player 1 knows the peer has joined.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
  velk::IVelkNetwork* network = nullptr;
  bool exiting = false;
};

class Pair {
 public:
  Pair(std::string dir, int player) : dir_(std::move(dir)), player_(player) {}

  bool Open() {
    network_ = VelkFactory()->VelkNetworkHelper();
    accept_.network = network_;
    VelkRegisterEvent(velk::kVelkEventNetworkCreateSessionRequest, &accept_);
    VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &accept_);
    self_ = VelkFactory()->VelkPlayer()->GetVelkID();
    peer_.id = 1000 + static_cast<uint64_t>(3 - player_);
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return false;
    }
    const std::string path = dir_ + "/player" + std::to_string(player_);
    std::ofstream(path + ".tmp") << ntohs(at.sin_port) << "\n";
    return std::rename((path + ".tmp").c_str(), (path + ".port").c_str()) == 0;
  }

  void Close() {
    VelkUnregisterEvent(velk::kVelkEventNetworkCreateSessionRequest, &accept_);
    VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &accept_);
    if (socket_ >= 0) close(socket_);
  }

  // Player 2: echoes until player 1 says stop or the platform exits.
  void Echo() {
    std::vector<uint8_t> buffer(2048);
    const auto begun = Clock::now();
    while (!accept_.exiting && NsSince(begun) < 300e9) {
      VelkFireEvents();
      velk::VelkID local;
      uint32_t length = 0;
      uint32_t type = 0;
      while (network_->IsDataReady(&local, &length, &type)) {
        velk::VelkID from;
        if (network_->ReadData(local, &from, buffer.data(),
                               static_cast<uint32_t>(buffer.size()),
                               type) != velk::kSuccess) {
          break;
        }
        uint32_t seq = 0;
        if (length >= sizeof seq) std::memcpy(&seq, buffer.data(), sizeof seq);
        if (type == kStop || seq == kStopSeq) return;
        network_->SendData(self_, from, buffer.data(), length, type);
      }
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
      out << name;
      for (double x : v) out << " " << x;
      out << "\n";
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
    uint8_t buffer[2048];
    while (NsSince(start) < timeout_ns) {
      velk::VelkID local;
      uint32_t length = 0;
      uint32_t type = 0;
      while (network_->IsDataReady(&local, &length, &type)) {
        velk::VelkID from;
        if (network_->ReadData(local, &from, buffer, sizeof buffer, type) !=
            velk::kSuccess) {
          break;
        }
        if (SeqOf(buffer) == seq) return true;
      }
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
        [this] {
          int got = 0;
          uint8_t buffer[2048];
          velk::VelkID local;
          uint32_t length = 0;
          uint32_t type = 0;
          while (network_->IsDataReady(&local, &length, &type)) {
            velk::VelkID from;
            if (network_->ReadData(local, &from, buffer, sizeof buffer, type) !=
                velk::kSuccess) {
              break;
            }
            ++got;
          }
          return got;
        });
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

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int rounds = 15;
  int batch = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rendezvous=", 0) == 0) dir = arg.substr(13);
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::atoi(arg.c_str() + 9);
    if (arg.rfind("--batch=", 0) == 0) batch = std::atoi(arg.c_str() + 8);
  }
  const char* number = std::getenv("VELK_SANDBOX_PLAYER");
  const int player = number != nullptr ? std::atoi(number) : 0;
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
