// What the relay path's build of the reliable transport needs of the one who
// carries its datagrams; beside the direct build's calls it passes the game's
// message type and flag, and tells the transport's own packets from data.
// The relay session's transport adapter implements it.
#ifndef VELK_P2P_RTRANS_NETWORK_ADAPTER_H_
#define VELK_P2P_RTRANS_NETWORK_ADAPTER_H_

#include <cstdint>

namespace rtrans {

// Called by a connection on the relay worker thread; an adapter never
// destroys its connection from inside one of these calls.
class NetworkAdapter {
 public:
  // One finished datagram (up to 1243 bytes). `rtrans_internal` is true for
  // an acknowledgement-only packet (type 0, flag 0) and false for every data
  // packet, which passes its package's type and flag. True when sent.
  virtual bool NetSend(const uint8_t* buffer, uint32_t size,
                       bool rtrans_internal, uint32_t message_type,
                       uint8_t message_flag) = 0;
  // One complete payload with its sub-package's type and flag (for a joined
  // large payload those of the fragment that completed it). False for a
  // reliable payload the receiver cannot take now, as in the direct
  // build's adapter (network_adapter_v1.h).
  virtual bool RecvToApp(uint32_t package_seq, int reliable,
                         uint32_t message_type, uint8_t message_flag,
                         const uint8_t* data, uint32_t size) = 0;
  // Silent longer than the connection's max_alive_interval after a reliable
  // transmission, or heard but without an acknowledgement of the oldest
  // outstanding reliable packet within that interval of its first
  // transmission; at the first tick past it, once per silence or per
  // stalled packet.
  virtual void OnUnreachable() = 0;
  virtual void OnRtt(uint32_t rtt_ms) = 0;
  virtual ~NetworkAdapter() = default;
};

}  // namespace rtrans

#endif  // VELK_P2P_RTRANS_NETWORK_ADAPTER_H_
