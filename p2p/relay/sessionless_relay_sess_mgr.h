// The session manager of a relay server link before relay sessions exist:
// it owns the link's id manager, reports empty traffic rates and drops, with
// a log line, what would concern a session (data packages, quit notices,
// route exceptions, host-to-host packages and sends).
#ifndef VELK_P2P_RELAY_SESSIONLESS_RELAY_SESS_MGR_H_
#define VELK_P2P_RELAY_SESSIONLESS_RELAY_SESS_MGR_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "p2p/p2sp/nat_relay_server_mgr.h"
#include "p2p/p2sp/velk_id_mgr.h"
#include "p2p/relay/velk_net_checker.h"

namespace velk::service {

// Relay worker thread only; no lock.
class SessionlessRelaySessMgr final : public NatRelaySessMgr {
 public:
  // How many of each call arrived (for tests).
  struct Counts {
    uint32_t data_pkgs = 0;
    uint32_t quit_notices = 0;
    uint32_t exception_notices = 0;
    uint32_t p2p_packages = 0;
    uint32_t relay_logins = 0;
    uint32_t uninits = 0;
    uint32_t comm_infos = 0;
    uint64_t comm_info_start_ms = 0;
  };

  // `checker` (may be null) is the NAT check a login starts.
  explicit SessionlessRelaySessMgr(
      std::function<VelkIdTiming()> timing = nullptr,
      std::unique_ptr<VelkNetChecker> checker = nullptr);

  VelkIdMgr* id_mgr() override { return &ids_; }
  bool IsLocalId(uint64_t id, bool* pending) override {
    return ids_.IsActivated(id, pending);
  }
  bool SetVelkIdActivated(uint64_t id) override {
    return ids_.SetActivated(id);
  }
  bool SetVelkIdDeactivated(uint64_t id) override {
    return ids_.SetDeactivated(id);
  }
  // The id manager's retry timer.
  void OnUpdate(uint64_t elapsed_ms) override {
    ids_.OnUpdate(elapsed_ms, false);
  }
  // Zero rates and no connections; false for null.
  bool FillCommInfo(RelayClientCommInfo* info) override;
  void SetCommInfoStart(uint64_t now_ms) override {
    counts_.comm_info_start_ms = now_ms;
  }
  void OnRelayLogin() override { ++counts_.relay_logins; }
  // Stops and waits for a running NAT check.
  void Uninit() override;
  void StartNatCheck() override {
    if (checker_ != nullptr) checker_->Start();
  }

  void RecvInPackage(uint64_t local_id, uint64_t peer_id, const uint8_t*,
                     uint32_t length) override;
  void RequestToSendPackage(uint64_t local_id, uint64_t peer_id,
                            PendingPackage package) override;
  void UpdateLocalNatType(uint32_t nat_type) override {
    local_nat_type_ = nat_type;
  }
  SessData* FindSession(uint64_t, uint64_t) override { return nullptr; }
  void DispatchP2PPackage(const uint8_t* data, uint32_t length, uint32_t ip,
                          uint16_t port) override;
  void OnDataPkg(const RelayPkgHead& head, const uint8_t* package,
                 uint32_t length) override;
  void OnUserQuitNotify(const RelayPkgHead& head, const uint8_t* package,
                        uint32_t length) override;
  void OnExceptionNotify(const RelayPkgHead& head, const uint8_t* package,
                         uint32_t length) override;

  const Counts& counts() const { return counts_; }
  uint32_t local_nat_type() const { return local_nat_type_; }

 private:
  VelkIdMgr ids_;
  std::unique_ptr<VelkNetChecker> checker_;
  Counts counts_;
  uint32_t local_nat_type_ = 99;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_SESSIONLESS_RELAY_SESS_MGR_H_
