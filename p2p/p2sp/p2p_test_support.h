// For the tests of the peer-to-peer core: a consumer that records what the
// switch hands it, and a rig with a scripted direct path and a recording
// relay manager installed around a switch of its own.
#ifndef VELK_P2P_P2SP_P2P_TEST_SUPPORT_H_
#define VELK_P2P_P2SP_P2P_TEST_SUPPORT_H_

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "p2p/p2sp/holding_consumer_test_support.h"
#include "p2p/p2sp/p2p_loopback_test_support.h"
#include "p2p/p2sp/recording_relay_mgr_test_support.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {

class RecordingConsumer final : public HoldingConsumer {
 public:
  void OnUserPackageReceived(uint64_t remote, uint64_t local, const void* data,
                             uint32_t len, uint32_t, uint8_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    packages_.push_back(std::to_string(remote) + ">" + std::to_string(local) +
                        ":" + std::string(static_cast<const char*>(data), len));
  }
  void OnUserP2PRequestNotify(uint64_t local, uint64_t remote,
                              uint8_t flag) override {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.emplace_back(local, remote, flag);
  }
  void OnP2PNetworkingException(uint64_t local, uint64_t remote,
                                uint32_t kind) override {
    std::lock_guard<std::mutex> hold(lock_);
    exceptions_.emplace_back(local, remote, kind);
  }
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}

  std::vector<std::string> packages() {
    std::lock_guard<std::mutex> hold(lock_);
    return packages_;
  }
  std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> exceptions() {
    std::lock_guard<std::mutex> hold(lock_);
    return exceptions_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> packages_;
  std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> requests_;
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> exceptions_;
};

// A switch whose global mode is `mode` for every user, over a scripted
// direct path and a recording relay manager, with one consumer of flag 1.
struct SwitchRig {
  explicit SwitchRig(int32_t mode, bool relay_ready = true) {
    InstallRelayMgr(relay);
    SetRelayModeParams(mode, mode, 99);
    run_mode = std::make_unique<RelayRunMode>();
    run_mode->AddP2PNetworkCallback(&consumer, kNetworkApiMessageFlag);
    if (relay_ready) run_mode->StartRelayPath();
  }
  ~SwitchRig() {
    run_mode.reset();
    InstallRelayMgr(nullptr);
    SetRelayModeParams(0, 0, 0);
  }
  // The peer's package as each path reports it.
  void Direct(uint64_t from, uint64_t to, const std::string& data,
              uint8_t flag = kNetworkApiMessageFlag) {
    run_mode->direct_adapter()->OnUserPackageReceived(
        from, to, data.data(), static_cast<uint32_t>(data.size()), 0, flag);
  }
  // The same for a package of the pair's reliable stream: false when it was
  // not taken.
  bool DirectReliable(uint64_t from, uint64_t to, const std::string& data,
                      uint8_t flag = kNetworkApiMessageFlag) {
    return run_mode->direct_adapter()->OnReliablePackageReceived(
        from, to, data.data(), static_cast<uint32_t>(data.size()), 0, flag);
  }
  bool RelayReliable(uint64_t from, uint64_t to, const std::string& data) {
    return run_mode->relay_adapter()->OnReliablePackageReceived(
        from, to, data.data(), static_cast<uint32_t>(data.size()), 0,
        kNetworkApiMessageFlag);
  }
  void Relay(uint64_t from, uint64_t to, const std::string& data,
             uint8_t flag = kNetworkApiMessageFlag) {
    run_mode->relay_adapter()->OnUserPackageReceived(
        from, to, data.data(), static_cast<uint32_t>(data.size()), 0, flag);
  }
  bool Send(uint64_t local, uint64_t peer, const std::string& data = "x") {
    return run_mode->SendPackageToUser(local, peer, data.data(),
                                       static_cast<uint32_t>(data.size()), true,
                                       0, kNetworkApiMessageFlag);
  }

  P2PLoopback direct;
  std::shared_ptr<RecordingRelayMgr> relay =
      std::make_shared<RecordingRelayMgr>();
  RecordingConsumer consumer;
  std::unique_ptr<RelayRunMode> run_mode;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_P2P_TEST_SUPPORT_H_
