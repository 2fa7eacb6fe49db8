// A clean link of fixed delay between loopback UDP peers, run on a thread of
// the benchmark's process: whoever sends to its port gets an outside socket
// of its own towards one target (one mapping per inside endpoint, as a home
// router keeps them), and every datagram, either way, leaves `delay_us`
// after it came (plus a jitter, when asked, which may reorder them). Nothing
// is lost or duplicated; the link's sockets hold 8 MiB, so a burst waits
// rather than drops.
#ifndef VELK_BENCH_DELAY_LINK_H_
#define VELK_BENCH_DELAY_LINK_H_

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/socket_io.h"

namespace velk::bench {

class DelayLink {
 public:
  // `target_port` in network order, on 127.0.0.1.
  // `jitter_us`: each datagram waits up to that much longer, drawn anew for
  // each (a seeded draw), so datagrams close together may pass each other.
  DelayLink(uint16_t target_port, uint32_t delay_us, uint32_t jitter_us = 0)
      : target_port_(target_port),
        delay_ns_(int64_t{delay_us} * 1000),
        jitter_ns_(int64_t{jitter_us} * 1000) {
    inside_ = Open(&inside_port_);
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), kThreadName);
  }
  ~DelayLink() {
    stop_ = true;
    thread_.join();
    platform::CloseSocket(inside_);
    for (const Mapping& m : mappings_) platform::CloseSocket(m.outside);
  }
  DelayLink(const DelayLink&) = delete;
  DelayLink& operator=(const DelayLink&) = delete;

  uint16_t port() const { return inside_port_; }  // network order

  // What the link's thread is called (/proc/self/task/*/comm), so that a
  // bench can place it apart from the threads of the peers it joins.
  static constexpr char kThreadName[] = "bench-delaylink";

 private:
  static constexpr uint32_t kLoopback = 0x0100007F;  // network order
  struct Mapping {
    uint32_t address = 0;
    uint16_t port = 0;
    platform::SocketHandle outside = platform::kInvalidSocket;
  };
  struct Held {
    int64_t due_ns = 0;
    platform::SocketHandle from = platform::kInvalidSocket;
    uint32_t address = 0;
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
  };

  static int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  platform::SocketHandle Open(uint16_t* bound) {
    int err = 0;
    uint16_t port = 0;
    platform::SocketHandle s = platform::BindUdp(kLoopback, 0, &port, &err);
    platform::SetSocketNonBlocking(s, true, &err);
    platform::SetSocketBufferSize(s, platform::SocketBuffer::kReceive, 8 << 20,
                                  &err);
    platform::SetSocketBufferSize(s, platform::SocketBuffer::kSend, 8 << 20,
                                  &err);
    if (bound != nullptr) *bound = port;
    return s;
  }
  // Reads every datagram waiting on `socket`: from the outside of the
  // mapping `from_outside`, or from inside when that is null.
  void Drain(platform::SocketHandle socket, const Mapping* from_outside) {
    uint8_t buffer[65536];
    for (;;) {
      uint32_t address = 0;
      uint16_t port = 0;
      int err = 0;
      const long got = platform::ReceiveFromIpv4(socket, buffer, sizeof buffer,
                                                 &address, &port, &err);
      if (got < 0) return;
      Held held;
      held.due_ns = NowNs() + delay_ns_;
      if (jitter_ns_ > 0) {
        held.due_ns += static_cast<int64_t>(random_() % (jitter_ns_ + 1));
      }
      held.bytes.assign(buffer, buffer + got);
      if (from_outside != nullptr) {
        held.from = inside_;
        held.address = from_outside->address;
        held.port = from_outside->port;
      } else {
        held.from = OutsideFor(address, port);
        held.address = kLoopback;
        held.port = target_port_;
      }
      // Kept in the order they are due: after every one due no later.
      auto at = std::upper_bound(
          held_.begin(), held_.end(), held.due_ns,
          [](int64_t due, const Held& h) { return due < h.due_ns; });
      held_.insert(at, std::move(held));
    }
  }

  platform::SocketHandle OutsideFor(uint32_t address, uint16_t port) {
    for (const Mapping& m : mappings_) {
      if (m.address == address && m.port == port) return m.outside;
    }
    Mapping m;
    m.address = address;
    m.port = port;
    m.outside = Open(nullptr);
    mappings_.push_back(m);
    return m.outside;
  }

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds;
      fds.push_back({inside_, POLLIN, 0});
      for (const Mapping& m : mappings_) fds.push_back({m.outside, POLLIN, 0});
      int64_t wait_ns = 20'000'000;
      if (!held_.empty()) {
        wait_ns = std::max<int64_t>(0, held_.front().due_ns - NowNs());
      }
      timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000),
                       static_cast<long>(wait_ns % 1'000'000'000)};
      if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0) {
        // The mappings may grow while the inside socket drains.
        const std::vector<Mapping> seen = mappings_;
        if (fds[0].revents != 0) Drain(inside_, nullptr);
        for (size_t i = 1; i < fds.size(); ++i) {
          if (fds[i].revents != 0) Drain(seen[i - 1].outside, &seen[i - 1]);
        }
      }
      const int64_t now = NowNs();
      while (!held_.empty() && held_.front().due_ns <= now) {
        const Held& h = held_.front();
        int err = 0;
        platform::SendToIpv4(h.from, h.bytes.data(), h.bytes.size(), h.address,
                             h.port, &err);
        held_.pop_front();
      }
    }
  }

  uint16_t target_port_;
  int64_t delay_ns_;
  int64_t jitter_ns_;
  std::mt19937_64 random_{20261228};
  platform::SocketHandle inside_ = platform::kInvalidSocket;
  uint16_t inside_port_ = 0;
  std::vector<Mapping> mappings_;  // the link's thread only
  std::deque<Held> held_;          // in the order they are due
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velk::bench

#endif  // VELK_BENCH_DELAY_LINK_H_
