// The direct mode's binding of one (local user, peer) pair to one reliable
// transport connection: the connection's finished datagrams leave through
// the NAT manager's package path, its finished payloads go to the manager's
// receive path. The NAT manager owns the bindings and uses each only under
// its adapter lock.
#ifndef VELK_P2P_DIRECT_RTRANS_ADAPTER_H_
#define VELK_P2P_DIRECT_RTRANS_ADAPTER_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "p2p/direct/channel_data_way.h"
#include "p2p/direct/package_types.h"
#include "p2p/rtrans/connection_v1.h"

namespace velk::service {

class RtransAdapter;

// What a binding hands to its owner; the NAT manager implements it. The
// binding comes along, so the owner finds what it keeps of the pair there
// instead of in tables of its own.
class RtransAdapterOwner {
 public:
  virtual ~RtransAdapterOwner() = default;
  // One transport datagram of the binding's pair (from its local user to
  // its peer); true when it left or was queued.
  virtual bool SendRemotePacketToUser(RtransAdapter& binding,
                                      const uint8_t* data, uint32_t size) = 0;
  // One finished payload from the binding's peer for its local user, the
  // transport's package `package_seq` of its stream. False for a reliable
  // one its consumer cannot take now (the transport offers it again later).
  virtual bool PackageRecievedCallback(RtransAdapter& binding,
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
  // Whether the connection's send queue holds anything.
  bool holds_sends() const {
    return connection_ != nullptr &&
           connection_->send_ctl().queued_bytes() != 0;
  }
  // The message types of the pair's packages; they go with the binding.
  PackageTypes& types() { return types_; }
  // The way out through the local user's own channel as the owner last found
  // it; null until then. The owner looks again once it has ended.
  const std::shared_ptr<ChannelDataWay>& way() const { return way_; }
  void set_way(std::shared_ptr<ChannelDataWay> way) { way_ = std::move(way); }

 private:
  RtransAdapterOwner* const owner_;
  rtrans_v1::ConnectionMgr* const connections_;
  rtrans_v1::Connection_v1* connection_ = nullptr;
  const uint64_t local_id_;
  const uint64_t peer_id_;
  PackageTypes types_;
  std::shared_ptr<ChannelDataWay> way_;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_RTRANS_ADAPTER_H_
