// The direct mode's binding of one (local user, peer) pair to one reliable
// transport connection: the connection's finished datagrams leave through
// the NAT manager's package path, its finished payloads go to the manager's
// receive path. The NAT manager owns the bindings and uses each only under
// its adapter lock.
#ifndef VELK_P2P_DIRECT_RTRANS_ADAPTER_H_
#define VELK_P2P_DIRECT_RTRANS_ADAPTER_H_

#include <cstdint>

#include "p2p/rtrans/connection_v1.h"

namespace velk::service {

// What a binding hands to its owner; the NAT manager implements it.
class RtransAdapterOwner {
 public:
  virtual ~RtransAdapterOwner() = default;
  // One transport datagram of the pair; true when it left or was queued.
  virtual bool SendRemotePacketToUser(uint64_t sender, uint64_t receiver,
                                      const uint8_t* data, uint32_t size) = 0;
  // One finished payload from `peer` for `local`, the transport's package
  // `package_seq` of its stream. False for a reliable one its consumer
  // cannot take now (the transport offers it again later).
  virtual bool PackageRecievedCallback(uint64_t peer, uint64_t local,
                                       const uint8_t* data, uint32_t size,
                                       bool reliable, uint32_t package_seq) = 0;
  // The connection found `peer` silent; the owner removes the binding once
  // the connection's tick has returned.
  virtual void OnRtransUnreachable(uint64_t local, uint64_t peer) = 0;
};

// Called by its connection, on the thread that drives it under the owner's
// adapter lock.
class RtransAdapter final : public rtrans_v1::NetworkAdapter {
 public:
  // Creates the pair's connection through `connections`.
  RtransAdapter(RtransAdapterOwner* owner,
                rtrans_v1::ConnectionMgr* connections, uint64_t local_id,
                uint64_t peer_id);
  // Hands the connection back to its manager.
  ~RtransAdapter() override;
  RtransAdapter(const RtransAdapter&) = delete;
  RtransAdapter& operator=(const RtransAdapter&) = delete;

  bool NetSend(const uint8_t* buffer, uint32_t size) override;
  // Always true; the package sequence goes to the owner.
  bool RecvToApp(uint32_t package_seq, int reliable, const uint8_t* data,
                 uint32_t size) override;
  void OnUnreachable() override;
  void OnRtt(uint32_t rtt_ms) override;

  rtrans_v1::Connection_v1* connection() const { return connection_; }
  uint64_t local_id() const { return local_id_; }
  uint64_t peer_id() const { return peer_id_; }

 private:
  RtransAdapterOwner* const owner_;
  rtrans_v1::ConnectionMgr* const connections_;
  rtrans_v1::Connection_v1* connection_ = nullptr;
  const uint64_t local_id_;
  const uint64_t peer_id_;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_RTRANS_ADAPTER_H_
