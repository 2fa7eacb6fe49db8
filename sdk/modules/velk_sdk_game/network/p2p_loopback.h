// A loopback transport under the peer-to-peer layer, for tests and
// benchmarks: two local ids in one process, every packet delivered on a
// worker thread of its own as a relay would, and switches that refuse the
// next sends or raise a networking exception.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_P2P_LOOPBACK_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_P2P_LOOPBACK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sdk/modules/velk_sdk_game/network/relay_run_mode.h"

namespace velk {

class P2PLoopback {
 public:
  struct Sent {
    uint64_t local_id;
    uint64_t peer_id;
    std::string data;
    bool reliable;
    uint32_t message_type;
    uint8_t message_flag;
  };

  // Installs itself as the transport; the destructor removes it.
  P2PLoopback() : worker_([this] { Work(); }) {
    P2PTransport transport;
    transport.send = [this](const void* data, uint32_t len, uint64_t local,
                            uint64_t peer, bool reliable, uint32_t type,
                            uint8_t flag) {
      return Take(data, len, local, peer, reliable, type, flag);
    };
    transport.accept = [this](uint8_t flag, uint64_t local, uint64_t peer) {
      std::lock_guard<std::mutex> hold(lock_);
      accepted_.emplace_back(flag, local, peer);
    };
    SetP2PTransport(std::move(transport));
  }
  ~P2PLoopback() {
    SetP2PTransport(P2PTransport{});
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  P2PLoopback(const P2PLoopback&) = delete;
  P2PLoopback& operator=(const P2PLoopback&) = delete;

  // The next `count` sends are refused.
  void RefuseSends(int count) { refuse_ = count; }
  // The next send is refused and raises a networking exception of `kind`
  // for its local and peer ids.
  void RaiseExceptionOnSend(uint32_t kind) { exception_kind_ = kind; }

  // A remote peer's packet or session request reaching `local_id`.
  void ArriveFrom(uint64_t remote_peer, uint64_t local_id,
                  const std::string& data, uint32_t message_type,
                  uint8_t message_flag) {
    Queue([=] {
      RelayRunMode::DeliverPackage(remote_peer, local_id, data.data(),
                                   static_cast<uint32_t>(data.size()),
                                   message_type, message_flag);
    });
  }
  void RequestFrom(uint64_t remote_peer, uint64_t local_id,
                   uint8_t message_flag) {
    Queue([=] {
      RelayRunMode::DeliverP2PRequest(local_id, remote_peer, message_flag);
    });
  }

  // Until the worker has delivered everything queued so far.
  void WaitIdle() {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [this] { return queue_.empty() && !busy_; });
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
  }
  std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> accepted() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
  }
  uint64_t delivered() const { return delivered_; }

 private:
  bool Take(const void* data, uint32_t len, uint64_t local, uint64_t peer,
            bool reliable, uint32_t type, uint8_t flag) {
    if (uint32_t kind = exception_kind_.exchange(0)) {
      Queue([=] { RelayRunMode::DeliverException(local, peer, kind); });
      return false;
    }
    if (refuse_ > 0) {
      --refuse_;
      return false;
    }
    std::string bytes(static_cast<const char*>(data), len);
    {
      std::lock_guard<std::mutex> hold(lock_);
      sent_.push_back({local, peer, bytes, reliable, type, flag});
    }
    // The peer hears it from the sender, addressed to itself.
    ArriveFrom(local, peer, bytes, type, flag);
    return true;
  }

  void Queue(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_all();
  }

  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      hold.unlock();
      job();
      ++delivered_;
      hold.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::vector<Sent> sent_;
  std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> accepted_;
  std::atomic<int> refuse_{0};
  std::atomic<uint32_t> exception_kind_{0};
  std::atomic<uint64_t> delivered_{0};
  std::thread worker_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_NETWORK_P2P_LOOPBACK_H_
