/// \file
/// Packets between players: sessions opened by a first send and accepted by
/// the peer, unreliable and reliable sends tagged with a message type, and the
/// received packages polled and read on the game's thread.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_network_events.h"
#include "sdk/public/velk_network_types.h"

namespace velk {

/// The game network: IVelkFactory::VelkNetworkHelper (slot 14) answers it;
/// the game never frees it. The order of the operations is the binary
/// interface; do not reorder. Call on the game's thread after VelkInitialize
/// (with the network module enabled). Results common to all: 8 in offline mode
/// (not for IsDataReady, ReadData), 2 (kErrorInvalidParam) for an id of 0.
class IVelkNetwork {
 public:
  /// Accepts the session that `remote_peer` asked for (event 16001
  /// kVelkEventNetworkCreateSessionRequest, velk_event::CreateSessionRequest);
  /// the packages it sent before are read through IsDataReady / ReadData
  /// from now on; no event answers.
  /// Results: 0; kErrorInvalidParam (2) for an id of 0; kResultOfflineMode
  /// (8) offline.
  virtual VelkResult AcceptSessionRequest(const VelkID& local_peer,
                                          const VelkID& remote_peer) = 0;
  /// Sends at most 1200 bytes, unreliably, tagged with `message_type`; the
  /// first send opens the session. A failed session later raises event 16002
  /// kVelkEventNetworkCreateSessionFailed (velk_event::CreateSessionFailed).
  /// Results: 0 sent; kErrorNetworkInitializeFailed (15001) while the
  /// network is not started (its module off, or its start failed); 15010
  /// for a longer buffer; kFailure (1) when the network refused it;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult SendData(const VelkID& local_peer,
                              const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len, uint32_t message_type = 0) = 0;
  /// As SendData, reliably, at most 1048576 bytes. Results as SendData.
  virtual VelkResult SendReliableData(const VelkID& local_peer,
                                      const VelkID& remote_peer,
                                      const void* data_buf, uint32_t data_len,
                                      uint32_t message_type = 0) = 0;
  /// The local id, the length and the type of the next package; `local_peer`
  /// and `data_len` must not be null, `message_type` may be. False, with a
  /// local id of 0, when nothing waits.
  virtual bool IsDataReady(VelkID* local_peer, uint32_t* data_len,
                           uint32_t* message_type = nullptr) = 0;
  /// Reads the oldest package of `message_type` for `local_peer` into
  /// `data_buf` (`data_len` bytes) and removes it; `remote_peer` receives the
  /// sender and must not be null. Results: 0; kErrorNetChannelInitializeFailed
  /// (2001) while the network is not started (its module off, or its start
  /// failed); kErrorInvalidParam (2) for a null buffer or sender;
  /// kErrorNetworkNoAvailableDataToRead (15003) when no such package waits;
  /// kErrorBufferTooSmall (4) when the package is longer than the buffer: it
  /// stays, to be read again.
  virtual VelkResult ReadData(const VelkID& local_peer, VelkID* remote_peer,
                              void* data_buf, uint32_t data_len,
                              uint32_t message_type = 0) = 0;
  /// Packages of `message_type` (not 0) to `local_peer` are dropped until
  /// unblocked. Results: 0; kErrorInvalidParam (2) for an id or a type of 0;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult BlockMessageType(const VelkID& local_peer,
                                      uint32_t message_type) = 0;
  /// Hears packages of `message_type` to `local_peer` again. Results as
  /// BlockMessageType.
  virtual VelkResult UnblockMessageType(const VelkID& local_peer,
                                        uint32_t message_type) = 0;
  /// Closes an accepted or used session and drops the peer's unread
  /// packages. Results: 0; kErrorInvalidParam (2) for an id of 0 or when
  /// `local_peer` has no session with `remote_peer`; kResultOfflineMode (8)
  /// offline.
  virtual VelkResult CloseSession(const VelkID& local_peer,
                                  const VelkID& remote_peer) = 0;
  /// Appends the addresses the platform knows for `domain` to `ip_list`.
  /// Results: 0; kErrorInvalidParam (2) for an empty domain or a null list;
  /// kFailure (1) when none are known; kResultOfflineMode (8) offline.
  virtual VelkResult ResolveHostname(const VelkString& domain,
                                     VelkArray<VelkString>* ip_list) = 0;
  /// Not reported: leaves `session_state` as it was. Results: always
  /// kFailure (1).
  virtual VelkResult GetSessionState(
      const VelkID& remote_peer, VelkNetworkSessionState* session_state) = 0;
  virtual ~IVelkNetwork() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_H_
