// The peer-to-peer packet layer of the network module as its users inside the
// SDK see it: a callback list per message flag, packet sending and session
// acceptance. The transport underneath (relay engine or direct mode) plugs in
// through SetP2PTransport; until one does, nothing is sent.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_RELAY_RUN_MODE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_RELAY_RUN_MODE_H_

#include <cstdint>
#include <functional>

namespace velk {
namespace service {

// Called on the network layer's worker thread.
class IP2PNetworkingCallback {
 public:
  virtual ~IP2PNetworkingCallback() = default;
  virtual void OnUserPackageReceived(uint64_t remote_peer, uint64_t local_id,
                                     const void* data, uint32_t data_len,
                                     uint32_t message_type,
                                     uint8_t message_flag) = 0;
  virtual void OnUserP2PRequestNotify(uint64_t local_id, uint64_t peer_id,
                                      uint8_t message_flag) = 0;
  virtual void OnP2PNetworkingException(uint64_t local_id, uint64_t peer_id,
                                        uint32_t kind) = 0;
  virtual void OnVelkIdActivated(uint64_t velk_id, uint32_t result) = 0;
  virtual void OnVelkIdDeactivated(uint64_t velk_id, uint32_t result) = 0;
};

}  // namespace service

// What moves packets: the transport answers whether it took a packet, and
// accepts a peer's session for a flag. Any thread.
struct P2PTransport {
  std::function<bool(const void* data, uint32_t data_len, uint64_t local_id,
                     uint64_t peer_id, bool reliable, uint32_t message_type,
                     uint8_t message_flag)>
      send;
  std::function<void(uint8_t message_flag, uint64_t local_id, uint64_t peer_id)>
      accept;
};

// The run-mode switch's callback list. Any thread; the list has its own
// mutex, and deliveries go to a copy of it taken under that mutex.
class RelayRunMode {
 public:
  static void AddP2PNetworkCallback(service::IP2PNetworkingCallback* callback,
                                    uint8_t message_flag);
  static void DeleteP2PNetworkCallback(
      service::IP2PNetworkingCallback* callback);

  // For the transport, on its worker thread: each callback registered with
  // the packet's or request's flag hears it; exceptions reach every callback.
  static void DeliverPackage(uint64_t remote_peer, uint64_t local_id,
                             const void* data, uint32_t data_len,
                             uint32_t message_type, uint8_t message_flag);
  static void DeliverP2PRequest(uint64_t local_id, uint64_t peer_id,
                                uint8_t message_flag);
  static void DeliverException(uint64_t local_id, uint64_t peer_id,
                               uint32_t kind);
};

// True when the transport took the packet; false without one.
bool SendPackageToUser(const void* data, uint32_t data_len, uint64_t local_id,
                       uint64_t peer_id, bool reliable, uint32_t message_type,
                       uint8_t message_flag);
void AcceptP2PRequest(uint8_t message_flag, uint64_t local_id,
                      uint64_t peer_id);

// The transport from now on; an empty one takes nothing.
void SetP2PTransport(P2PTransport transport);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_RELAY_RUN_MODE_H_
