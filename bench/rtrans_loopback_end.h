// One end of a bare transport pair on loopback UDP: a socket with one peer
// and a connection of either build on it, driven by one thread. The
// transport's side in its benchmark against libenet, and the anchor the
// direct mode's benchmark measures its managers against.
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

// The socket of an end: its one peer is the first address heard from, or
// the one set.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    int err = 0;
    socket_ = platform::BindUdp(kLoopbackAddress, 0, &port_, &err);
    platform::SetSocketNonBlocking(socket_, true, &err);
    platform::SetSocketBufferSize(socket_, platform::SocketBuffer::kReceive,
                                  4 << 20, &err);
    platform::SetSocketBufferSize(socket_, platform::SocketBuffer::kSend,
                                  4 << 20, &err);
  }
  ~LoopbackSocket() { platform::CloseSocket(socket_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  uint16_t port() const { return port_; }  // network order
  void set_peer(uint16_t port) { peer_port_ = port; }
  uint64_t wire_bytes() const { return wire_bytes_; }

  // Runs `tick` when `tick_ms` have passed since the last, waits up to the
  // next one for datagrams and hands each to `feed`.
  template <class Tick, class Feed>
  void Pump(uint32_t tick_ms, Tick&& tick, Feed&& feed) {
    uint64_t now = platform::GetTickCount64();
    if (now >= next_tick_) {
      tick();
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
      feed(buffer, static_cast<uint32_t>(got));
    }
  }

  bool Send(const uint8_t* buffer, uint32_t size) {
    if (peer_port_ == 0) return false;
    int err = 0;
    if (platform::SendToIpv4(socket_, buffer, size, kLoopbackAddress,
                             peer_port_, &err) < 0) {
      return false;
    }
    wire_bytes_ += size;
    return true;
  }

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint16_t port_ = 0;
  uint16_t peer_port_ = 0;
  uint64_t next_tick_ = 0;
  uint64_t wire_bytes_ = 0;
};

// What an end of either build holds: its socket, its manager and the one
// connection, which offers the fast form as the process-wide managers' do.
// `Adapter` is the build's adapter, whose calls the final end answers.
template <class Adapter, class Mgr, class Conn>
class LoopbackEndOf : public Adapter {
 public:
  LoopbackEndOf() : mgr_({}, true) {
    connection_ = mgr_.CreateConnection(this);
  }
  ~LoopbackEndOf() override { mgr_.DestroyConnection(connection_); }

  uint16_t port() const { return socket_.port(); }  // network order
  void set_peer(uint16_t port) { socket_.set_peer(port); }
  Conn* connection() { return connection_; }
  uint64_t wire_bytes() const { return socket_.wire_bytes(); }

  // Waits up to the next tick for datagrams, feeds them, ticks when due.
  void Pump(uint32_t tick_ms) {
    socket_.Pump(
        tick_ms, [this] { connection_->Tick(); },
        [this](const uint8_t* data, uint32_t size) {
          connection_->OnRecvNetworkData(data, size);
        });
  }

  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}

  std::function<void(const uint8_t*, uint32_t)> on_payload;

 protected:
  LoopbackSocket socket_;
  Mgr mgr_;
  Conn* connection_ = nullptr;
};

// The direct build's end (the direct path's transport).
class LoopbackEnd
    : public LoopbackEndOf<rtrans_v1::NetworkAdapter, rtrans_v1::ConnectionMgr,
                           rtrans_v1::Connection_v1> {
 public:
  bool SendReliable(const uint8_t* data, uint32_t size) {
    return connection_->SendReliableData(data, size);
  }
  bool NetSend(const uint8_t* buffer, uint32_t size) override {
    return socket_.Send(buffer, size);
  }
  bool RecvToApp(uint32_t, int reliable, const uint8_t* data,
                 uint32_t size) override {
    if (on_payload && reliable) on_payload(data, size);
    if (on_unreliable && !reliable) on_unreliable(data, size);
    return true;
  }

  std::function<void(const uint8_t*, uint32_t)> on_unreliable;
};

// The relay build's end (the relay path's transport), its payloads of one
// message type and flag.
class RelayLoopbackEnd
    : public LoopbackEndOf<rtrans::NetworkAdapter, rtrans::ConnectionMgr,
                           rtrans::Connection> {
 public:
  bool SendReliable(const uint8_t* data, uint32_t size) {
    return connection_->SendReliableData(data, size, kMessageType,
                                         kMessageFlag);
  }
  bool NetSend(const uint8_t* buffer, uint32_t size, bool, uint32_t,
               uint8_t) override {
    return socket_.Send(buffer, size);
  }
  bool RecvToApp(uint32_t, int reliable, uint32_t, uint8_t, const uint8_t* data,
                 uint32_t size) override {
    if (on_payload && reliable) on_payload(data, size);
    return true;
  }

 private:
  static constexpr uint32_t kMessageType = 7;
  static constexpr uint8_t kMessageFlag = 1;
};

}  // namespace velk::bench

#endif  // VELK_BENCH_RTRANS_LOOPBACK_END_H_
