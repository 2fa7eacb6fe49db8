/*
 * Stands in for a session manager while there are no sessions: packages and notices are logged and
 * dropped, and traffic reports are filled with zeros. The notices, host-to-host packages, reports
 * and Uninit also raise a counter, which is what tests read. The id manager and the optional NAT
 * checker are the only parts that do real work, and both are owned here.
 */
#include "p2p/relay/sessionless_relay_sess_mgr.h"

#include <utility>

#include "p2p/p2sp/relay_pkg_head.h"
#include "p2p/p2sp/relay_utils.h"
#include "relay_service_comm_cs.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// On some platforms uint64_t is unsigned long, which does not match the %llu of the log formats
// without this cast.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// Setting a zero marks the field as present in the message, which leaving it at its default would
// not.
void ZeroRates(RelayCommData* data) {
  data->set_send_bytes_per_sec(0);
  data->set_send_pkgs_per_sec(0);
  data->set_recv_bytes_per_sec(0);
  data->set_recv_pkgs_per_sec(0);
}

}  // namespace

SessionlessRelaySessMgr::SessionlessRelaySessMgr(
    std::function<VelkIdTiming()> timing,
    std::unique_ptr<VelkNetChecker> checker)
    : ids_(std::move(timing)), checker_(std::move(checker)) {}

bool SessionlessRelaySessMgr::FillCommInfo(RelayClientCommInfo* info) {
  // A null target is turned away before the counter, so only reports really filled are counted.
  if (info == nullptr) return false;
  ++counts_.comm_infos;
  ZeroRates(info->mutable_p2s_all());
  ZeroRates(info->mutable_p2p_all());
  ZeroRates(info->mutable_p2s_bus());
  ZeroRates(info->mutable_p2p_bus());
  info->set_user_count(0);
  info->set_p2s_conn_count(0);
  info->set_p2p_conn_count(0);
  return true;
}

void SessionlessRelaySessMgr::Uninit() {
  ++counts_.uninits;
  VELK_LOGF_ERROR("NatRelaySessMgr::Uninit");
  // The checker is told to end but not released; it lives as long as the manager.
  if (checker_ != nullptr) checker_->Uninit();
}

void SessionlessRelaySessMgr::RecvInPackage(uint64_t local_id, uint64_t peer_id,
                                            const uint8_t*, uint32_t length) {
  VELK_LOGF_TRACE(
      "NatRelaySessMgr::RecvInPackage, no session, local_velk_id=%llu, "
      "peer_velk_id=%llu, size=%u",
      U64(local_id), U64(peer_id), length);
}

void SessionlessRelaySessMgr::RequestToSendPackage(uint64_t local_id,
                                                   uint64_t peer_id,
                                                   PendingPackage package) {
  // The package was passed by value and is destroyed on return. The caller gets no result, so this
  // line is the only trace of the loss.
  VELK_LOGF_ERROR(
      "NatRelaySessMgr::RequestToSendPackage, no relay sessions, package "
      "dropped, local_velk_id=%llu, peer_velk_id=%llu, size=%zu",
      U64(local_id), U64(peer_id), package.data.size());
}

void SessionlessRelaySessMgr::DispatchP2PPackage(const uint8_t*,
                                                 uint32_t length, uint32_t ip,
                                                 uint16_t port) {
  ++counts_.p2p_packages;
  // The port arrives in network byte order and is swapped for display: 8080 is 0x1F90, read as
  // 0x901F on a little-endian host, and comes out as 0x1F90 again. The inner cast cuts off the
  // bits that the left shift pushes above 16.
  VELK_LOGF_TRACE(
      "DispatchP2PPackage, no relay sessions, from %s:%u, size=%u dropped",
      IpToText(ip).c_str(),
      static_cast<unsigned>(static_cast<uint16_t>((port >> 8) | (port << 8))),
      length);
}

void SessionlessRelaySessMgr::OnDataPkg(const RelayPkgHead& head,
                                        const uint8_t*, uint32_t length) {
  ++counts_.data_pkgs;
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::OnDataPkg, no relay sessions, cmd=%u, "
      "size=%u dropped",
      unsigned{head.cmd}, length);
}

void SessionlessRelaySessMgr::OnUserQuitNotify(const RelayPkgHead& head,
                                               const uint8_t*,
                                               uint32_t length) {
  ++counts_.quit_notices;
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::OnUserQuitNotify, no relay sessions, cmd=%u, "
      "size=%u",
      unsigned{head.cmd}, length);
}

void SessionlessRelaySessMgr::OnExceptionNotify(const RelayPkgHead& head,
                                                const uint8_t*,
                                                uint32_t length) {
  ++counts_.exception_notices;
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::OnExceptionNotify, no relay sessions, cmd=%u, "
      "size=%u",
      unsigned{head.cmd}, length);
}

}  // namespace velk::service
