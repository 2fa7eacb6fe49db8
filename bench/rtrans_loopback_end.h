// One end of a bare transport pair on loopback UDP: a socket with one peer
// and a direct-build connection on it, driven by one thread. The transport's
// side in its benchmark against libenet, and the anchor the direct mode's
// benchmark measures its managers against.
#ifndef VELK_BENCH_RTRANS_LOOPBACK_END_H_
#define VELK_BENCH_RTRANS_LOOPBACK_END_H_

#include <cstdint>
#include <functional>

#include "p2p/rtrans/connection.h"
#include "p2p/rtrans/connection_v1.h"
#include "platform/socket_io.h"
#include "platform/tick.h"

namespace velk::bench {

inline constexpr uint32_t kLoopbackAddress = 0x0100007F;  // network order

class LoopbackEnd : public rtrans_v1::NetworkAdapter {
 public:
  // Its connection offers the fast form, as the process-wide managers do.
  LoopbackEnd() : mgr_({}, true) {
    int err = 0;
    socket_ = platform::BindUdp(kLoopbackAddress, 0, &port_, &err);
    platform::SetSocketNonBlocking(socket_, true, &err);
    platform::SetSocketBufferSize(socket_, platform::SocketBuffer::kReceive,
                                  4 << 20, &err);
    platform::SetSocketBufferSize(socket_, platform::SocketBuffer::kSend,
                                  4 << 20, &err);
    connection_ = mgr_.CreateConnection(this);
  }
  ~LoopbackEnd() override {
    mgr_.DestroyConnection(connection_);
    platform::CloseSocket(socket_);
  }

  uint16_t port() const { return port_; }  // network order
  void set_peer(uint16_t port) { peer_port_ = port; }
  rtrans_v1::Connection_v1* connection() { return connection_; }
  uint64_t wire_bytes() const { return wire_bytes_; }

  // Waits up to the next tick for datagrams, feeds them, ticks when due.
  void Pump(uint32_t tick_ms) {
    uint64_t now = platform::GetTickCount64();
    if (now >= next_tick_) {
      connection_->Tick();
      next_tick_ = now + tick_ms;
    }
    int wait = static_cast<int>(next_tick_ > now ? next_tick_ - now : 0);
    if (platform::WaitSocket(socket_, platform::SocketWaitFor::kRead, wait) !=
        platform::SocketWaitResult::kReady) {
      return;
    }
    uint8_t buffer[2048];
    int err = 0;
    long got;
    uint32_t address = 0;
    uint16_t from = 0;
    while ((got = platform::ReceiveFromIpv4(socket_, buffer, sizeof buffer,
                                            &address, &from, &err)) >= 0) {
      if (peer_port_ == 0) peer_port_ = from;
      connection_->OnRecvNetworkData(buffer, static_cast<uint32_t>(got));
    }
  }

  bool NetSend(const uint8_t* buffer, uint32_t size) override {
    if (peer_port_ == 0) return false;
    int err = 0;
    if (platform::SendToIpv4(socket_, buffer, size, kLoopbackAddress,
                             peer_port_, &err) < 0) {
      return false;
    }
    wire_bytes_ += size;
    return true;
  }
  bool RecvToApp(uint32_t, int reliable, const uint8_t* data,
                 uint32_t size) override {
    if (on_payload && reliable) on_payload(data, size);
    if (on_unreliable && !reliable) on_unreliable(data, size);
    return true;
  }
  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}

  std::function<void(const uint8_t*, uint32_t)> on_payload;
  std::function<void(const uint8_t*, uint32_t)> on_unreliable;

 private:
  rtrans_v1::ConnectionMgr mgr_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint16_t port_ = 0;
  uint16_t peer_port_ = 0;
  rtrans_v1::Connection_v1* connection_ = nullptr;
  uint64_t next_tick_ = 0;
  uint64_t wire_bytes_ = 0;
};

}  // namespace velk::bench

#endif  // VELK_BENCH_RTRANS_LOOPBACK_END_H_
