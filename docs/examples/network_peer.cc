// Two players exchange packages over the peer-to-peer network (the network
// service, velk_network.h): each sends the other a reliable hello tagged
// with its message type, accepts the peer's session (event 16001) and reads
// what arrives; a session that cannot be opened raises event 16002. Run both
// players at once with
//   velk_sandbox_run --players=2 --network=direct network_peer
// (or --network=relay): the run tells each game its number in
// VELK_SANDBOX_PLAYER, and player I is velk id 1000+I, so the peer of player
// 1 is 1002 and the peer of player 2 is 1001.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "example_loop.h"
#include "sdk/public/velk_network.h"
#include "sdk/public/velk_player.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkNetwork* network = VelkFactory()->VelkNetworkHelper();
  velk::VelkID self = VelkFactory()->VelkPlayer()->GetVelkID();
  const char* number = std::getenv("VELK_SANDBOX_PLAYER");
  velk::VelkID peer;
  peer.id = number != nullptr && std::atoi(number) == 2 ? 1001 : 1002;
  constexpr uint32_t kHelloType = 7;
  {
    example::Listener asked(
        velk::kVelkEventNetworkCreateSessionRequest,
        [network](velk::EventBase* event) {
          auto* request =
              static_cast<velk::velk_event::CreateSessionRequest*>(event);
          network->AcceptSessionRequest(request->local_peer,
                                        request->remote_peer);
        });
    example::Listener failed(
        velk::kVelkEventNetworkCreateSessionFailed, [](velk::EventBase* event) {
          auto* session =
              static_cast<velk::velk_event::CreateSessionFailed*>(event);
          std::printf("network_peer: no session with %llu, result %d\n",
                      static_cast<unsigned long long>(session->remote_peer.id),
                      event->result);
        });
    char hello[64];
    std::snprintf(hello, sizeof(hello), "hello from %llu",
                  static_cast<unsigned long long>(self.id));
    velk::VelkResult sent = network->SendReliableData(
        self, peer, hello, static_cast<uint32_t>(std::strlen(hello) + 1),
        kHelloType);
    std::printf("network_peer: SendReliableData to %llu answered %d\n",
                static_cast<unsigned long long>(peer.id), sent);
    int received = 0;
    int frames_after = 0;
    example::RunFrames(
        &watch,
        [&] {
          velk::VelkID local;
          uint32_t length = 0;
          uint32_t type = 0;
          // At most so many a frame: a peer that floods keeps IsDataReady
          // true as fast as the game reads, and the frame must still end.
          // The rest wait for the next frame (within the unread bounds).
          constexpr int kMostPerFrame = 256;
          for (int n = 0; n < kMostPerFrame &&
                          network->IsDataReady(&local, &length, &type);
               ++n) {
            char buffer[1200] = {};
            velk::VelkID from;
            if (network->ReadData(local, &from, buffer, sizeof(buffer) - 1,
                                  type) != velk::kSuccess) {
              break;
            }
            std::printf("network_peer: %u bytes of type %u from %llu: %s\n",
                        length, type, static_cast<unsigned long long>(from.id),
                        buffer);
            ++received;
          }
          // A second more once the peer's hello came, so that the peer's
          // copy of ours is acknowledged before this player leaves.
          if (received > 0) ++frames_after;
          return frames_after > 60 || failed.count > 0;
        },
        3000);
  }
  example::Stop(&watch);
  return 0;
}
