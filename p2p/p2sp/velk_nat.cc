/*
 * Holds the library's start and stop and forwards the game's calls to the process-wide
 * RelayRunMode switch, which picks the path for each. A start resolves the master id, starts the
 * direct path, attaches the switch to it and then, if the run mode asks for it, starts the relay
 * worker. Start and stop are serialised by one mutex, while the started flag and the id are
 * atomics that the getters and the drain read without it. Apart from the drain, the forwarding
 * functions do not look at the started flag.
 */
#include "p2p/p2sp/velk_nat.h"

#include <atomic>
#include <mutex>

#include "p2p/p2sp/nat_mgr.h"
#include "p2p/p2sp/relay_mgr_interface.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

using ull = unsigned long long;

std::atomic<bool> g_inited{false};
std::atomic<uint64_t> g_nat_velk_id{0};
// Start and stop run on the game thread; the lock keeps a second caller
// from starting the paths twice all the same.
std::mutex g_start_lock;

}  // namespace

uint64_t GetNatVelkId() { return g_nat_velk_id; }
bool IsNatModuleInited() { return g_inited; }

int NatModuleInit(uint64_t master_id) {
  std::lock_guard<std::mutex> hold(g_start_lock);
  // A repeated start keeps the first id: after a start for 77, a call with 78 returns kNatInitOk
  // and GetNatVelkId still answers 77.
  if (g_inited) return kNatInitOk;
  VELK_LOGF_INFO("NatModuleInit, version=%s, nat_velk_id=%llu",
                 kNatLibraryVersion, static_cast<ull>(master_id));
  if (master_id == 0) master_id = GetServiceVelkId();
  if (master_id == 0) return kNatInitNoMasterId;
  g_nat_velk_id = master_id;
  if (!IsServiceStarted()) return kNatInitServiceNotStarted;
  RelayRunMode& run_mode = RelayRunMode::GetInstance();
  // The local shared_ptr keeps the direct path's object alive for the rest of the call.
  std::shared_ptr<NatMgr::Impl> direct = NatMgr::Instance().impl();
  if (!direct || !direct->Start()) return kNatInitPathFailed;
  run_mode.AttachToDirectPath();
  // Read once, so both tests below judge the same value. Mode 0 never calls StartRelayPath; mode 3
  // fails if the worker does not start; mode 1 goes on without it.
  const int32_t mode = run_mode.relay_run_mode();
  // In mode 1 the direct path carries everything while the relay worker is
  // missing; in the relay modes nothing could.
  if (mode != kRunModeOriginal && !run_mode.StartRelayPath() &&
      mode != kRunModeDual) {
    return kNatInitPathFailed;
  }
  // Set last, so DrainWaitingPackages stays idle until the start has gone through, and a failed
  // attempt does not make the next call return early.
  g_inited = true;
  return kNatInitOk;
}

void NatModuleUninit() {
  std::lock_guard<std::mutex> hold(g_start_lock);
  // Not conditional on g_inited: a start that failed part way may have stored an id or started the
  // direct path, and this clears both.
  if (std::shared_ptr<NatMgr::Impl> direct = NatMgr::Instance().impl()) {
    direct->Stop();
  }
  RelayRunMode::GetInstance().StopRelayPath();
  // A later start, in the same process, starts the paths again for the id
  // it is given.
  g_inited = false;
  g_nat_velk_id = 0;
}

void DrainWaitingPackages() {
  // The flag is sampled once on entry and g_start_lock is not taken here.
  if (!g_inited) return;
  if (std::shared_ptr<NatMgr::Impl> direct = NatMgr::Instance().impl()) {
    direct->DrainWaiting();
  }
  // Reads nothing unless the relay worker runs.
  if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) {
    relay->ReadWaiting();
  }
}

void ActivateP2PUser(uint64_t local_id) {
  RelayRunMode::GetInstance().ActivateUser(local_id);
}

bool SendPackageToUser(const void* data, uint32_t data_len, uint64_t local_id,
                       uint64_t peer_id, bool reliable, uint32_t message_type,
                       uint8_t message_flag) {
  // Every package of the game's, on its thread: deferred to the logger's
  // writer.
  VELK_LOGFD_TRACE(
      "VelkNat, SendPackageToUser, local_velk_id=%llu, peer_velk_id=%llu, "
      "data_len=%d, reliable=%s, message_type=%u, message_flag=%u",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      static_cast<int>(data_len),
      reliable ? velk::LogLiteral("true") : velk::LogLiteral("false"),
      message_type, static_cast<unsigned>(message_flag));
  return RelayRunMode::GetInstance().SendPackageToUser(
      local_id, peer_id, data, data_len, reliable, message_type, message_flag);
}

void AcceptP2PRequest(uint8_t message_flag, uint64_t local_id,
                      uint64_t peer_id) {
  VELK_LOGF_INFO(
      "VelkNat, AcceptP2PRequest, message_flag=%u, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      static_cast<unsigned>(message_flag), static_cast<ull>(local_id),
      static_cast<ull>(peer_id));
  // The flag is the first argument here but the last one of the switch. The integer types convert
  // silently, so a mixed-up order would still compile.
  RelayRunMode::GetInstance().AcceptP2PRequest(local_id, peer_id, message_flag);
}

void BlockP2PMessageType(uint64_t local_id, uint32_t message_type) {
  VELK_LOGF_INFO(
      "VelkNat, BlockP2PMessageType, local_velk_id=%llu, message_type=%u, "
      "message_flag=%u",
      static_cast<ull>(local_id), message_type,
      static_cast<unsigned>(kNetworkApiMessageFlag));
  // The flag appears only in the log line; the switch is given just the id and the type.
  RelayRunMode::GetInstance().BlockMessageType(local_id, message_type);
}

void UnblockP2PMessageType(uint64_t local_id, uint32_t message_type) {
  VELK_LOGF_INFO(
      "VelkNat, UnblockP2PMessageType, local_velk_id=%llu, message_type=%u, "
      "message_flag=%u",
      static_cast<ull>(local_id), message_type,
      static_cast<unsigned>(kNetworkApiMessageFlag));
  RelayRunMode::GetInstance().UnblockMessageType(local_id, message_type);
}

bool CloseUserP2PSession(uint64_t local_id, uint64_t peer_id) {
  VELK_LOGF_INFO(
      "VelkNat, CloseUserP2PSession, message_flag=%u, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      static_cast<unsigned>(kNetworkApiMessageFlag), static_cast<ull>(local_id),
      static_cast<ull>(peer_id));
  return RelayRunMode::GetInstance().CloseUserP2PSession(local_id, peer_id);
}

}  // namespace velk::service
