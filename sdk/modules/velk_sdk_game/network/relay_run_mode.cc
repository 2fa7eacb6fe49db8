/*
 * Fans arriving packets, session requests and exceptions out to the registered callbacks, and
 * passes outgoing packets and session accepts to the installed transport. The callback list and
 * the transport sit in one process-wide object behind a single mutex. Deliveries and sends copy
 * what they need under that mutex and make the outside call after releasing it.
 */
#include "sdk/modules/velk_sdk_game/network/relay_run_mode.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/common/velk_log.h"

namespace velk {
namespace {

struct Registered {
  service::IP2PNetworkingCallback* callback;
  uint8_t message_flag;
};

// Created on first use, like the run-mode switch it stands for.
struct Switch {
  std::mutex lock;
  std::vector<Registered> callbacks;
  P2PTransport transport;
};

Switch& TheSwitch() {
  static Switch* s = new Switch();  // outlives every static user
  return *s;
}

// The mutex is not recursive: a callback called under it would deadlock as soon as it added or
// removed a callback.
std::vector<Registered> CallbacksCopy() {
  Switch& s = TheSwitch();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.callbacks;
}

P2PTransport TransportCopy() {
  Switch& s = TheSwitch();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.transport;
}

}  // namespace

// Duplicates are kept: a callback added twice with one flag hears each packet of that flag twice.
void RelayRunMode::AddP2PNetworkCallback(
    service::IP2PNetworkingCallback* callback, uint8_t message_flag) {
  Switch& s = TheSwitch();
  std::lock_guard<std::mutex> hold(s.lock);
  s.callbacks.push_back({callback, message_flag});
}

// Removes every entry of the callback, whatever its flag. A delivery that took its copy earlier
// may still call it, so the callback must stay alive until that delivery ends.
void RelayRunMode::DeleteP2PNetworkCallback(
    service::IP2PNetworkingCallback* callback) {
  Switch& s = TheSwitch();
  std::lock_guard<std::mutex> hold(s.lock);
  std::erase_if(s.callbacks, [callback](const Registered& r) {
    return r.callback == callback;
  });
}

void RelayRunMode::DeliverPackage(uint64_t remote_peer, uint64_t local_id,
                                  const void* data, uint32_t data_len,
                                  uint32_t message_type, uint8_t message_flag) {
  for (const Registered& r : CallbacksCopy()) {
    if (r.message_flag != message_flag) continue;
    // The bytes are passed on without a copy.
    r.callback->OnUserPackageReceived(remote_peer, local_id, data, data_len,
                                      message_type, message_flag);
  }
}

void RelayRunMode::DeliverP2PRequest(uint64_t local_id, uint64_t peer_id,
                                     uint8_t message_flag) {
  for (const Registered& r : CallbacksCopy()) {
    if (r.message_flag != message_flag) continue;
    r.callback->OnUserP2PRequestNotify(local_id, peer_id, message_flag);
  }
}

void RelayRunMode::DeliverException(uint64_t local_id, uint64_t peer_id,
                                    uint32_t kind) {
  // No flag is compared here: a callback registered under two flags hears one exception twice.
  for (const Registered& r : CallbacksCopy()) {
    r.callback->OnP2PNetworkingException(local_id, peer_id, kind);
  }
}

bool SendPackageToUser(const void* data, uint32_t data_len, uint64_t local_id,
                       uint64_t peer_id, bool reliable, uint32_t message_type,
                       uint8_t message_flag) {
  VELK_LOGF_TRACE(
      "VelkNat, SendPackageToUser, local_velk_id=%llu, peer_velk_id=%llu, "
      "data_len=%d, reliable=%s, message_type=%u, message_flag=%u",
      static_cast<unsigned long long>(local_id),
      static_cast<unsigned long long>(peer_id), static_cast<int>(data_len),
      reliable ? "true" : "false", message_type,
      static_cast<unsigned>(message_flag));
  P2PTransport transport = TransportCopy();
  // Calling an empty std::function would throw, so a missing transport becomes a plain refusal.
  if (!transport.send) return false;
  return transport.send(data, data_len, local_id, peer_id, reliable,
                        message_type, message_flag);
}

void AcceptP2PRequest(uint8_t message_flag, uint64_t local_id,
                      uint64_t peer_id) {
  P2PTransport transport = TransportCopy();
  if (transport.accept) transport.accept(message_flag, local_id, peer_id);
}

void SetP2PTransport(P2PTransport transport) {
  Switch& s = TheSwitch();
  std::lock_guard<std::mutex> hold(s.lock);
  // Replaces both functions together; a call that already copied the old transport still finishes
  // on it.
  s.transport = std::move(transport);
}

}  // namespace velk
