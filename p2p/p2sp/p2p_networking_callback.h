// The interface through which the peer-to-peer library reports to its users
// (the game network API, the room chat) and through which each path reports
// to the run-mode switch.
#ifndef VELK_P2P_P2SP_P2P_NETWORKING_CALLBACK_H_
#define VELK_P2P_P2SP_P2P_NETWORKING_CALLBACK_H_

#include <cstdint>

namespace velk::service {

// Message flags: the consumer a session and its packages belong to.
inline constexpr uint8_t kNetworkApiMessageFlag = 1;
inline constexpr uint8_t kRoomChatMessageFlag = 101;

// Called on the thread that raised the report: a path's worker thread, or,
// for packages saved before a session was accepted, the accepting thread.
// Implementations guard their own state. `data` stays the caller's: copy
// what is kept before returning. The slot order is fixed.
class IP2PNetworkingCallback {
 public:
  virtual ~IP2PNetworkingCallback() = default;
  virtual void OnUserPackageReceived(uint64_t remote_peer, uint64_t local_peer,
                                     const void* data, uint32_t data_len,
                                     uint32_t message_type,
                                     uint8_t message_flag) = 0;
  virtual void OnUserP2PRequestNotify(uint64_t local_peer, uint64_t remote_peer,
                                      uint8_t message_flag) = 0;
  virtual void OnP2PNetworkingException(uint64_t local_peer,
                                        uint64_t remote_peer,
                                        uint32_t exception_kind) = 0;
  virtual void OnVelkIdActivated(uint64_t velk_id, uint32_t result) = 0;
  virtual void OnVelkIdDeactivated(uint64_t velk_id, uint32_t result) = 0;
  // A package of a pair's reliable stream, offered in the stream's order.
  // False when the consumer holds all it may and cannot take it now: the
  // transport then keeps it, unacknowledged, and offers it again later, so
  // a consumer that stops reading slows its peer instead of losing its
  // packages. Refused for good (a package it will never take) counts as
  // taken. A consumer without a bound of its own takes it as any other.
  // Only one consumer takes a flag's packages, so a refusal never leaves
  // another with a copy it would get twice.
  virtual bool OnReliablePackageReceived(uint64_t remote_peer,
                                         uint64_t local_peer, const void* data,
                                         uint32_t data_len,
                                         uint32_t message_type,
                                         uint8_t message_flag) {
    OnUserPackageReceived(remote_peer, local_peer, data, data_len, message_type,
                          message_flag);
    return true;
  }
};

// Hands one package to `consumer`: an unreliable one as it is, a reliable
// one offered. False when a reliable one was not taken.
inline bool HandPackage(IP2PNetworkingCallback* consumer, bool reliable,
                        uint64_t remote_peer, uint64_t local_peer,
                        const void* data, uint32_t data_len,
                        uint32_t message_type, uint8_t message_flag) {
  if (reliable) {
    return consumer->OnReliablePackageReceived(
        remote_peer, local_peer, data, data_len, message_type, message_flag);
  }
  consumer->OnUserPackageReceived(remote_peer, local_peer, data, data_len,
                                  message_type, message_flag);
  return true;
}

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_P2P_NETWORKING_CALLBACK_H_
