// What the transport's tests share: a stepped clock, adapters that record
// what a connection sends and hands up, and a pair of connections of one
// build joined by the in-process lossy link.
#ifndef VELK_P2P_RTRANS_RTRANS_TEST_SUPPORT_H_
#define VELK_P2P_RTRANS_RTRANS_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/rtrans/connection.h"
#include "p2p/rtrans/connection_v1.h"
#include "sandbox/lossy_link/lossy_pair.h"

namespace rtrans_test {

class StepClock {
 public:
  explicit StepClock(uint32_t start = 1000) : now_(start) {}
  std::function<uint32_t()> Source() {
    return [this] { return now_; };
  }
  void Advance(uint32_t ms) { now_ += ms; }
  uint32_t now() const { return now_; }

 private:
  uint32_t now_;
};

// Message `i` of `size` bytes (at least 4): i big-endian, then i * `step`
// + the byte's offset.
inline std::vector<uint8_t> Numbered(uint32_t i, size_t size, uint8_t step) {
  std::vector<uint8_t> m(size);
  m[0] = uint8_t(i >> 24);
  m[1] = uint8_t(i >> 16);
  m[2] = uint8_t(i >> 8);
  m[3] = uint8_t(i);
  for (size_t k = 4; k < m.size(); ++k) m[k] = uint8_t(i * step + k);
  return m;
}

struct Sent {
  std::vector<uint8_t> bytes;
  bool rtrans_internal = false;
  uint32_t message_type = 0;
  uint8_t message_flag = 0;
};

struct Payload {
  uint32_t package_seq = 0;
  int reliable = 0;
  uint32_t message_type = 0;
  uint8_t message_flag = 0;
  std::vector<uint8_t> data;
};

// What both recording adapters keep.
struct Recorder {
  std::vector<Sent> sent;
  std::vector<Payload> delivered;
  int unreachable = 0;
  std::vector<uint32_t> rtts;
  bool refuse_sends = false;
  // Takes no reliable payload (a receiver that holds all it may), counting
  // the offers.
  bool hold_reliable = false;
  int reliable_refused = 0;
  // Called with every datagram the adapter accepts (the link's Send).
  std::function<void(const uint8_t*, uint32_t)> forward;

  bool Accept(const uint8_t* buffer, uint32_t size, bool internal,
              uint32_t type, uint8_t flag) {
    if (refuse_sends) return false;
    sent.push_back(
        {std::vector<uint8_t>(buffer, buffer + size), internal, type, flag});
    if (forward) forward(buffer, size);
    return true;
  }
  bool Take(uint32_t seq, int reliable, uint32_t type, uint8_t flag,
            const uint8_t* data, uint32_t size) {
    if (hold_reliable && reliable != 0) {
      ++reliable_refused;
      return false;
    }
    Payload p{seq, reliable, type, flag, {}};
    if (size != 0) p.data.assign(data, data + size);
    delivered.push_back(std::move(p));
    return true;
  }
};

class DirectAdapter : public rtrans_v1::NetworkAdapter, public Recorder {
 public:
  bool NetSend(const uint8_t* buffer, uint32_t size) override {
    return Accept(buffer, size, false, 0, 0);
  }
  bool RecvToApp(uint32_t seq, int reliable, const uint8_t* data,
                 uint32_t size) override {
    return Take(seq, reliable, 0, 0, data, size);
  }
  void OnUnreachable() override { ++unreachable; }
  void OnRtt(uint32_t rtt) override { rtts.push_back(rtt); }
};

class RelayAdapter : public rtrans::NetworkAdapter, public Recorder {
 public:
  bool NetSend(const uint8_t* buffer, uint32_t size, bool internal,
               uint32_t type, uint8_t flag) override {
    return Accept(buffer, size, internal, type, flag);
  }
  bool RecvToApp(uint32_t seq, int reliable, uint32_t type, uint8_t flag,
                 const uint8_t* data, uint32_t size) override {
    return Take(seq, reliable, type, flag, data, size);
  }
  void OnUnreachable() override { ++unreachable; }
  void OnRtt(uint32_t rtt) override { rtts.push_back(rtt); }
};

// One build's names, so a test runs against both.
struct DirectBuild {
  using Mgr = rtrans_v1::ConnectionMgr;
  using Conn = rtrans_v1::Connection_v1;
  using Adapter = DirectAdapter;
  static constexpr auto kForm = rtrans_v1::kSubPackageForm;
  static bool Reliable(Conn* c, const void* d, uint32_t n, uint32_t = 0,
                       uint8_t = 0) {
    return c->SendReliableData(d, n);
  }
  static bool Unreliable(Conn* c, const void* d, uint32_t n, uint32_t = 0,
                         uint8_t = 0) {
    return c->SendUnreliableData(d, n);
  }
};

struct RelayBuild {
  using Mgr = rtrans::ConnectionMgr;
  using Conn = rtrans::Connection;
  using Adapter = RelayAdapter;
  static constexpr auto kForm = rtrans::kSubPackageForm;
  static bool Reliable(Conn* c, const void* d, uint32_t n, uint32_t type = 0,
                       uint8_t flag = 0) {
    return c->SendReliableData(d, n, type, flag);
  }
  static bool Unreliable(Conn* c, const void* d, uint32_t n, uint32_t type = 0,
                         uint8_t flag = 0) {
    return c->SendUnreliableData(d, n, type, flag);
  }
};

// Two connections of one build, A and B, on one manager and one stepped
// clock, joined by a lossy pair. Step ticks both, pumps the link and moves
// the clock on.
template <class Build>
class Peers {
 public:
  using Conn = typename Build::Conn;

  explicit Peers(const velk::sandbox::ImpairmentSettings& settings = {},
                 uint64_t seed = 1, uint32_t start = 1000)
      : clock_(start), mgr_(clock_.Source()), link_(settings, seed) {
    using velk::sandbox::LossyPair;
    adapter_a_.forward = [this](const uint8_t* d, uint32_t n) {
      link_.Send(LossyPair::kA, d, n);
    };
    adapter_b_.forward = [this](const uint8_t* d, uint32_t n) {
      link_.Send(LossyPair::kB, d, n);
    };
    link_.SetReceiver(LossyPair::kB, [this](const uint8_t* d, size_t n) {
      if (b_ != nullptr) b_->OnRecvNetworkData(d, static_cast<uint32_t>(n));
    });
    link_.SetReceiver(LossyPair::kA, [this](const uint8_t* d, size_t n) {
      if (a_ != nullptr) a_->OnRecvNetworkData(d, static_cast<uint32_t>(n));
    });
    a_ = mgr_.CreateConnection(&adapter_a_);
    b_ = mgr_.CreateConnection(&adapter_b_);
  }

  void Step(uint32_t ms) {
    a_->Tick();
    b_->Tick();
    link_.Pump();
    clock_.Advance(ms);
  }
  // A's (or B's) connection replaced by a new one, as after a restart of
  // that side.
  void RestartA() { Restart(&a_, &adapter_a_); }
  void RestartB() { Restart(&b_, &adapter_b_); }

  Conn* a() { return a_; }
  Conn* b() { return b_; }
  typename Build::Adapter& adapter_a() { return adapter_a_; }
  typename Build::Adapter& adapter_b() { return adapter_b_; }
  StepClock& clock() { return clock_; }
  typename Build::Mgr& mgr() { return mgr_; }
  velk::sandbox::LossyPair& link() { return link_; }

 private:
  void Restart(Conn** conn, typename Build::Adapter* adapter) {
    mgr_.DestroyConnection(*conn);
    *conn = nullptr;
    adapter->sent.clear();
    adapter->delivered.clear();
    *conn = mgr_.CreateConnection(adapter);
  }

  StepClock clock_;
  typename Build::Mgr mgr_;
  velk::sandbox::LossyPair link_;
  typename Build::Adapter adapter_a_;
  typename Build::Adapter adapter_b_;
  Conn* a_ = nullptr;
  Conn* b_ = nullptr;
};

}  // namespace rtrans_test

#endif  // VELK_P2P_RTRANS_RTRANS_TEST_SUPPORT_H_
