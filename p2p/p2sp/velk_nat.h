// The peer-to-peer library's entry points: start and stop for a master local
// id, activation of local ids, sends, accepts, message-type blocks and
// session closes. Each logs its arguments and hands the work to the run-mode
// switch. Callers: the game thread (network component, room chat).
#ifndef VELK_P2P_P2SP_VELK_NAT_H_
#define VELK_P2P_P2SP_VELK_NAT_H_

#include <cstdint>

namespace velk::service {

inline constexpr char kNatLibraryVersion[] = "1.0.5.2";

// Results of NatModuleInit.
inline constexpr int kNatInitOk = 0;
inline constexpr int kNatInitNoMasterId = 4;
inline constexpr int kNatInitServiceNotStarted = 5;
inline constexpr int kNatInitPathFailed = 6;

// Starts the library for `master_id` (0: the service layer's id): the
// direct path, and the relay worker when the global run mode is not 0.
// 0 once started (at once, without a log line, when it already was); 4 no
// id anywhere; 5 the service layer has not started (the id is stored all
// the same); 6 the direct path could not start, or the relay worker could
// not outside mode 1. A failure leaves the library stopped, so a later call
// tries again.
int NatModuleInit(uint64_t master_id);
// Stops both paths and returns the library to its state before
// NatModuleInit: not started, no master id.
void NatModuleUninit();
// The master id stored by NatModuleInit, 0 when none.
uint64_t GetNatVelkId();
bool IsNatModuleInited();

// The local id takes part on both paths (queued until the relay path is
// ready).
void ActivateP2PUser(uint64_t local_id);
// True when the session's path took the package.
bool SendPackageToUser(const void* data, uint32_t data_len, uint64_t local_id,
                       uint64_t peer_id, bool reliable, uint32_t message_type,
                       uint8_t message_flag);
// Accepts the peer's session of `message_flag`; its saved packages reach the
// flag's callbacks on this thread before the call returns.
void AcceptP2PRequest(uint8_t message_flag, uint64_t local_id,
                      uint64_t peer_id);
// The network API's message types (flag 1) of a local id.
void BlockP2PMessageType(uint64_t local_id, uint32_t message_type);
void UnblockP2PMessageType(uint64_t local_id, uint32_t message_type);
// Closes the network API's session with the peer; false for a wrong mode.
bool CloseUserP2PSession(uint64_t local_id, uint64_t peer_id);
// Game thread, before it looks for received packages, holding none of the
// consumers' locks: each path reads once, without waiting, what waits on its
// sockets (NatMgr::Impl::DrainWaiting, IRelayMgr::ReadWaiting), its packages
// reaching the callbacks before the call returns. Nothing while the library
// is stopped.
void DrainWaitingPackages();

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_VELK_NAT_H_
