// A scripted direct path for tests and benchmarks: installed as the direct
// path's implementation under the real run-mode switch, it records what the
// switch hands it and delivers scripted packages, requests and exceptions to
// the switch's direct-path adapter on a worker thread of its own, as the
// direct mode would. A package it takes is delivered back to the peer id,
// so two local ids of one process talk to each other.
#ifndef VELK_P2P_P2SP_P2P_LOOPBACK_TEST_SUPPORT_H_
#define VELK_P2P_P2SP_P2P_LOOPBACK_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "p2p/p2sp/nat_mgr.h"
#include "p2p/p2sp/relay_run_mode.h"

namespace velk {

class P2PLoopback {
 public:
  struct Sent {
    uint64_t local_id;
    uint64_t peer_id;
    std::string data;
    bool reliable;
    uint32_t message_type;
  };
  struct Calls {
    int starts = 0;
    int stops = 0;
    std::vector<std::pair<uint64_t, uint64_t>> accepted;
    std::vector<std::pair<uint64_t, uint64_t>> closed;
    std::vector<uint64_t> activated;
    std::vector<uint64_t> deactivated;
    // (local id, message type, block)
    std::vector<std::tuple<uint64_t, uint32_t, bool>> blocks;
  };

  // Installs itself as the direct path of the process's switch; the
  // destructor removes it.
  P2PLoopback() : path_(std::make_shared<Path>(this)) {
    worker_ = std::thread([this] { Work(); });
    service::RelayRunMode::GetInstance().AttachToDirectPath();
    service::NatMgr::Instance().SetImpl(path_);
  }
  ~P2PLoopback() {
    service::NatMgr::Instance().SetImpl(nullptr);
    path_->owner = nullptr;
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
  // Start answers false while set.
  void FailStart(bool fail) { fail_start_ = fail; }
  // While set, a send waits for the delivery under way, as the direct
  // mode's sends wait for the adapter lock its deliveries hold; a send that
  // waited 10 s gives up and is refused (counted in sends_waited_out).
  void HoldDeliveriesAgainstSends(bool hold) { hold_deliveries_ = hold; }
  // A delivery runs on the worker now.
  bool delivering() const { return delivering_; }
  int sends_waited_out() const { return sends_waited_out_; }

  // A remote peer's package, session request or failure reaching `local_id`
  // over the direct path.
  void ArriveFrom(uint64_t remote_peer, uint64_t local_id,
                  const std::string& data, uint32_t message_type,
                  uint8_t message_flag = service::kNetworkApiMessageFlag) {
    Queue([=](service::IP2PNetworkingCallback* cb) {
      cb->OnUserPackageReceived(remote_peer, local_id, data.data(),
                                static_cast<uint32_t>(data.size()),
                                message_type, message_flag);
    });
  }
  void RequestFrom(uint64_t remote_peer, uint64_t local_id,
                   uint8_t message_flag = service::kNetworkApiMessageFlag) {
    Queue([=](service::IP2PNetworkingCallback* cb) {
      cb->OnUserP2PRequestNotify(local_id, remote_peer, message_flag);
    });
  }
  void ExceptionFor(uint64_t local_id, uint64_t remote_peer, uint32_t kind) {
    Queue([=](service::IP2PNetworkingCallback* cb) {
      cb->OnP2PNetworkingException(local_id, remote_peer, kind);
    });
  }
  void Activated(uint64_t velk_id, uint32_t result = 0) {
    Queue([=](service::IP2PNetworkingCallback* cb) {
      cb->OnVelkIdActivated(velk_id, result);
    });
  }
  void Deactivated(uint64_t velk_id, uint32_t result = 0) {
    Queue([=](service::IP2PNetworkingCallback* cb) {
      cb->OnVelkIdDeactivated(velk_id, result);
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
  Calls calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<std::pair<uint64_t, uint64_t>> accepted() {
    return calls().accepted;
  }
  uint64_t delivered() const { return delivered_; }

 private:
  using Job = std::function<void(service::IP2PNetworkingCallback*)>;

  struct Path final : service::NatMgr::Impl {
    explicit Path(P2PLoopback* o) : owner(o) {}
    bool Start() override {
      P2PLoopback* o = owner;
      if (o == nullptr || o->fail_start_) return false;
      o->Record([](Calls& c) { ++c.starts; });
      return true;
    }
    void Stop() override {
      if (P2PLoopback* o = owner) o->Record([](Calls& c) { ++c.stops; });
    }
    bool SendPackageToUser(uint64_t local, uint64_t peer, const void* data,
                           uint32_t len, bool reliable, uint32_t type,
                           uint8_t /*flag*/) override {
      P2PLoopback* o = owner;
      if (o == nullptr) return false;
      std::unique_lock<std::recursive_timed_mutex> delivery(o->delivery_lock_,
                                                            std::defer_lock);
      if (o->hold_deliveries_ &&
          !delivery.try_lock_for(std::chrono::seconds(10))) {
        ++o->sends_waited_out_;
        return false;
      }
      return o->Take(data, len, local, peer, reliable, type);
    }
    void AcceptP2PRequest(uint64_t local, uint64_t peer) override {
      if (P2PLoopback* o = owner) {
        o->Record([=](Calls& c) { c.accepted.emplace_back(local, peer); });
      }
    }
    void ActivateUser(uint64_t local) override {
      if (P2PLoopback* o = owner) {
        o->Record([=](Calls& c) { c.activated.push_back(local); });
      }
    }
    void DeactivateUser(uint64_t local) override {
      if (P2PLoopback* o = owner) {
        o->Record([=](Calls& c) { c.deactivated.push_back(local); });
      }
    }
    void BlockMessageType(uint64_t local, uint32_t type, bool block) override {
      if (P2PLoopback* o = owner) {
        o->Record([=](Calls& c) { c.blocks.emplace_back(local, type, block); });
      }
    }
    void CloseSession(uint64_t local, uint64_t peer) override {
      if (P2PLoopback* o = owner) {
        o->Record([=](Calls& c) { c.closed.emplace_back(local, peer); });
      }
    }
    std::atomic<P2PLoopback*> owner;
  };

  template <typename F>
  void Record(F change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(calls_);
  }

  bool Take(const void* data, uint32_t len, uint64_t local, uint64_t peer,
            bool reliable, uint32_t type) {
    if (uint32_t kind = exception_kind_.exchange(0)) {
      ExceptionFor(local, peer, kind);
      return false;
    }
    if (refuse_ > 0) {
      --refuse_;
      return false;
    }
    std::string bytes(static_cast<const char*>(data), len);
    {
      std::lock_guard<std::mutex> hold(lock_);
      sent_.push_back({local, peer, bytes, reliable, type});
    }
    // The peer hears it from the sender, addressed to itself.
    ArriveFrom(local, peer, bytes, type);
    return true;
  }

  void Queue(Job job) {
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
      Job job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      hold.unlock();
      {
        std::unique_lock<std::recursive_timed_mutex> delivery(delivery_lock_,
                                                              std::defer_lock);
        if (hold_deliveries_) delivery.lock();
        delivering_ = true;
        // Every callback of the direct path's list, as the direct mode calls
        // them.
        for (service::IP2PNetworkingCallback* cb :
             service::NatMgr::Instance().Callbacks()) {
          job(cb);
        }
        delivering_ = false;
      }
      ++delivered_;
      hold.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::shared_ptr<Path> path_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::vector<Sent> sent_;
  Calls calls_;
  std::atomic<int> refuse_{0};
  std::atomic<uint32_t> exception_kind_{0};
  std::atomic<bool> fail_start_{false};
  std::atomic<uint64_t> delivered_{0};
  std::recursive_timed_mutex delivery_lock_;
  std::atomic<bool> hold_deliveries_{false};
  std::atomic<bool> delivering_{false};
  std::atomic<int> sends_waited_out_{0};
  std::thread worker_;
};

}  // namespace velk

#endif  // VELK_P2P_P2SP_P2P_LOOPBACK_TEST_SUPPORT_H_
