// Sends a package to another player over the peer-to-peer network and reads
// what arrives, accepting each peer that asks for a session (event 16001):
// the network service (velk_network.h). The peer's id is the first argument
// (1002 when none is given); a session that cannot be opened raises event
// 16002.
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
  velk::VelkID peer;
  peer.id = argc > 1 && argv[1][0] != '-' ? std::strtoull(argv[1], nullptr, 10)
                                          : 1002;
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
    const char hello[] = "hello";
    velk::VelkResult sent =
        network->SendData(self, peer, hello, sizeof(hello), 1);
    std::printf("network_peer: SendData to %llu answered %d\n",
                static_cast<unsigned long long>(peer.id), sent);
    int received = 0;
    example::RunFrames(
        &watch,
        [&] {
          velk::VelkID local;
          uint32_t length = 0;
          uint32_t type = 0;
          while (network->IsDataReady(&local, &length, &type)) {
            char buffer[1200];
            velk::VelkID from;
            if (network->ReadData(local, &from, buffer, sizeof(buffer), type) !=
                velk::kSuccess) {
              break;
            }
            std::printf("network_peer: %u bytes of type %u from %llu\n", length,
                        type, static_cast<unsigned long long>(from.id));
            ++received;
          }
          return received > 0 || failed.count > 0;
        },
        300);
  }
  example::Stop(&watch);
  return 0;
}
