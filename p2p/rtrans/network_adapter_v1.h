// What the direct mode's build of the reliable transport needs of the one
// who carries its datagrams: the adapter sends finished datagrams to the
// peer and takes finished payloads. The direct mode's peer binding
// implements it; tests implement it over sandbox/lossy_link.
#ifndef VELK_P2P_RTRANS_NETWORK_ADAPTER_V1_H_
#define VELK_P2P_RTRANS_NETWORK_ADAPTER_V1_H_

#include <cstdint>

namespace rtrans_v1 {

// Called by a connection, on the thread that drives it and under the
// owner's lock; an adapter never destroys its connection from inside one of
// these calls.
class NetworkAdapter {
 public:
  // One finished datagram for the peer (up to 1238 bytes); true when it was
  // handed to the path. The buffer is the connection's: copy it.
  virtual bool NetSend(const uint8_t* buffer, uint32_t size) = 0;
  // One complete payload: `reliable` is 1 for the reliable stream (in order,
  // once) and 0 for an unreliable packet. False for a reliable payload that
  // the receiver cannot take now: the connection keeps it unacknowledged,
  // with the stream behind it, and offers it again later. The result of an
  // unreliable one is ignored.
  virtual bool RecvToApp(uint32_t package_seq, int reliable,
                         const uint8_t* data, uint32_t size) = 0;
  // The peer cannot be reached: silent longer than the liveness threshold
  // (30000 ms) after a reliable transmission, or heard but without an
  // acknowledgement of the oldest outstanding reliable packet within that
  // threshold of its first transmission. Called at the first tick past the
  // threshold, once per silence or per stalled packet.
  virtual void OnUnreachable() = 0;
  // A round-trip sample in milliseconds.
  virtual void OnRtt(uint32_t rtt_ms) = 0;
  virtual ~NetworkAdapter() = default;
};

}  // namespace rtrans_v1

#endif  // VELK_P2P_RTRANS_NETWORK_ADAPTER_V1_H_
