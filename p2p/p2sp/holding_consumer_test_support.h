// For the tests of the peer-to-peer paths: a consumer that can stop taking
// reliable packages, as a game with all it may hold unread.
#ifndef VELK_P2P_P2SP_HOLDING_CONSUMER_TEST_SUPPORT_H_
#define VELK_P2P_P2SP_HOLDING_CONSUMER_TEST_SUPPORT_H_

#include <atomic>
#include <cstdint>

#include "p2p/p2sp/p2p_networking_callback.h"

namespace velk::service {

class HoldingConsumer : public IP2PNetworkingCallback {
 public:
  // Takes reliable packages as any other unless it holds.
  bool OnReliablePackageReceived(uint64_t remote, uint64_t local,
                                 const void* data, uint32_t len, uint32_t type,
                                 uint8_t flag) override {
    if (hold_reliable) return false;
    OnUserPackageReceived(remote, local, data, len, type, flag);
    return true;
  }

  std::atomic<bool> hold_reliable{false};
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_HOLDING_CONSUMER_TEST_SUPPORT_H_
