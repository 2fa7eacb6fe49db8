// Packets between players: sessions opened by a first send and accepted by
// the peer, unreliable and reliable sends tagged with a message type, and the
// received packages polled and read on the game's thread.
#ifndef VELK_SDK_PUBLIC_VELK_NETWORK_H_
#define VELK_SDK_PUBLIC_VELK_NETWORK_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_network_types.h"

namespace velk {

// The order of the operations is the binary interface; do not reorder.
class IVelkNetwork {
 public:
  virtual VelkResult AcceptSessionRequest(const VelkID& local_peer,
                                          const VelkID& remote_peer) = 0;
  virtual VelkResult SendData(const VelkID& local_peer,
                              const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len, uint32_t message_type = 0) = 0;
  virtual VelkResult SendReliableData(const VelkID& local_peer,
                                      const VelkID& remote_peer,
                                      const void* data_buf, uint32_t data_len,
                                      uint32_t message_type = 0) = 0;
  // The local id, the length and the type of the next package; `local_peer`
  // and `data_len` must not be null, `message_type` may be.
  virtual bool IsDataReady(VelkID* local_peer, uint32_t* data_len,
                           uint32_t* message_type = nullptr) = 0;
  // Reads the oldest package of `message_type` for `local_peer` into
  // `data_buf` (`data_len` bytes); `remote_peer` must not be null.
  virtual VelkResult ReadData(const VelkID& local_peer, VelkID* remote_peer,
                              void* data_buf, uint32_t data_len,
                              uint32_t message_type = 0) = 0;
  virtual VelkResult BlockMessageType(const VelkID& local_peer,
                                      uint32_t message_type) = 0;
  virtual VelkResult UnblockMessageType(const VelkID& local_peer,
                                        uint32_t message_type) = 0;
  virtual VelkResult CloseSession(const VelkID& local_peer,
                                  const VelkID& remote_peer) = 0;
  virtual VelkResult ResolveHostname(const VelkString& domain,
                                     VelkArray<VelkString>* ip_list) = 0;
  // Not reported: answers 1 and leaves `session_state` as it was.
  virtual VelkResult GetSessionState(
      const VelkID& remote_peer, VelkNetworkSessionState* session_state) = 0;
  virtual ~IVelkNetwork() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_NETWORK_H_
