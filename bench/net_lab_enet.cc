// ENet's end of the test network's megabyte rounds (sandbox/net_lab's
// --megabyte), in a namespace of the lab as each game is:
//
//   net_lab_enet serve IP PORT ROUND_FILE
//   net_lab_enet send IP PORT ROUND_FILE BYTES
//
// The sender connects to the server; once connected it prints
// "net_lab_enet: ready", and for each round number the test writes into
// ROUND_FILE it sends one reliable message of BYTES ("net_lab_enet: megabyte
// K sent at US"); the server prints each one's arrival ("net_lab_enet:
// megabyte K arrived at US"), on the monotonic clock in microseconds, as
// the game's lines are. "end" in ROUND_FILE ends both. Each services its
// host with a 1 ms time-out, as the in-process ENet anchor does.
#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The first word of the test's file; empty while it is not there.
std::string FirstWord(const char* path) {
  std::string word;
  std::ifstream(path) >> word;
  return word;
}

// The time-out that ends an end whose test is gone.
constexpr uint64_t kLifetimeUs = 280'000'000;

int Serve(const ENetAddress& address, const char* round_file) {
  ENetHost* host = enet_host_create(&address, 1, 1, 0, 0);
  if (host == nullptr) {
    std::fprintf(stderr, "net_lab_enet: no host on port %u\n", address.port);
    return 1;
  }
  const uint64_t start = NowUs();
  uint64_t next_look = 0;
  ENetEvent event;
  while (NowUs() - start < kLifetimeUs) {
    if (enet_host_service(host, &event, 1) > 0 &&
        event.type == ENET_EVENT_TYPE_RECEIVE) {
      const uint64_t arrived = NowUs();
      uint32_t round = 0;
      if (event.packet->dataLength >= sizeof round) {
        std::memcpy(&round, event.packet->data, sizeof round);
      }
      std::printf("net_lab_enet: megabyte %u arrived at %llu\n", round,
                  static_cast<unsigned long long>(arrived));
      enet_packet_destroy(event.packet);
    }
    if (NowUs() >= next_look) {
      if (FirstWord(round_file) == "end") break;
      next_look = NowUs() + 10'000;
    }
  }
  enet_host_destroy(host);
  return 0;
}

int Send(const ENetAddress& address, const char* round_file, size_t bytes) {
  ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
  ENetPeer* peer =
      host != nullptr ? enet_host_connect(host, &address, 1, 0) : nullptr;
  if (peer == nullptr) {
    std::fprintf(stderr, "net_lab_enet: no connection\n");
    return 1;
  }
  const uint64_t start = NowUs();
  bool connected = false;
  uint32_t round = 0;
  std::vector<uint8_t> data(bytes < sizeof round ? sizeof round : bytes, 0x5A);
  ENetEvent event;
  while (NowUs() - start < kLifetimeUs) {
    if (enet_host_service(host, &event, 1) > 0 &&
        event.type == ENET_EVENT_TYPE_CONNECT && !connected) {
      connected = true;
      std::printf("net_lab_enet: ready\n");
    }
    const std::string word = FirstWord(round_file);
    if (word == "end") break;
    const auto asked =
        static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10));
    if (!connected || asked <= round) continue;
    std::memcpy(data.data(), &asked, sizeof asked);
    ENetPacket* packet =
        enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE);
    const uint64_t sent = NowUs();
    enet_peer_send(peer, 0, packet);
    std::printf("net_lab_enet: megabyte %u sent at %llu\n", asked,
                static_cast<unsigned long long>(sent));
    round = asked;
  }
  enet_peer_reset(peer);
  enet_host_destroy(host);
  return connected ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "serve" && argc == 5) || (mode == "send" && argc == 6))) {
    std::fprintf(stderr,
                 "usage: net_lab_enet serve IP PORT ROUND_FILE\n"
                 "       net_lab_enet send IP PORT ROUND_FILE BYTES\n");
    return 2;
  }
  if (enet_initialize() != 0) {
    std::fprintf(stderr, "net_lab_enet: enet_initialize failed\n");
    return 1;
  }
  ENetAddress address{};
  enet_address_set_host(&address, argv[2]);
  address.port = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
  const int status =
      mode == "serve"
          ? Serve(address, argv[4])
          : Send(address, argv[4], std::strtoull(argv[5], nullptr, 10));
  enet_deinitialize();
  return status;
}
